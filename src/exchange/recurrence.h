// When a sky candidate is the same source heard again on another day: a fixed beam points at
// the same right ascension (the same hour angle) once every sidereal day, and a source in it
// drifts down the same line each time. Two candidates recur when their fitted lines, each taken
// where the beam pointed at the same right ascension, give the same frequency.
//
// A 20-minute transit sweeps 150 Hz, so sources 50 Hz apart sweep overlapping ranges: the
// lines are compared at one moment of the sky, never by their ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "exchange/messages.h"

namespace velnard::exchange {

inline constexpr double kSiderealDayS = 86164.0905;

// A sky candidate's fitted line and where the beam pointed in its middle.
struct CandidateLine {
  std::int64_t first_utc_s = 0;
  std::int64_t last_utc_s = 0;
  double middle_hz = 0;       // the line halfway between its first and last time
  double drift_hz_per_s = 0;  // positive when the frequency falls
  double ra_hours = 0;        // the beam's, halfway
  double dec_degrees = 0;
  double beam_width_deg = 0;
};

// The line of a candidate as the network tells it.
CandidateLine candidate_line(const CandidateMessage& candidate);

// Why `b` is not `a` heard again a whole number of sidereal days apart; nothing when it is:
// the beams cover the same declination, the two spans of right ascension meet (or come within
// half a transit), their middles are a whole number (not 0) of sidereal days apart within half
// a transit, and at one right ascension the two lines lie within `allowed_hz`.
std::optional<std::string> recurrence_mismatch(const CandidateLine& a, const CandidateLine& b,
                                               double allowed_hz);

}  // namespace velnard::exchange
