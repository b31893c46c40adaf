// When another station's candidate confirms ours: a carrier from the sky is heard by both at
// the same place on the sky and at the same frequency once each station's own motion is
// taken out; interference is heard by one.
//
// Each station moves with the Earth's spin at up to 465 m/s, which shifts what it hears at
// 1420 MHz by up to 2.2 kHz, differently at each site and beam. A candidate's frequency is
// therefore compared as it would be heard at the Earth's centre. What is left between two
// stations (the Earth's motion round the Sun, the same for both) does not matter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "exchange/messages.h"

namespace velnard::exchange {

// The station's speed toward where its beam points, as a fraction of the speed of light:
// heard = at the Earth's centre x (1 + factor).
double earth_spin_factor(const Site& site, const Beam& beam);
// What a frequency heard at the station would be at the Earth's centre.
double sky_frequency_hz(double heard_hz, const Site& site, const Beam& beam);

struct SkyPoint {
  double ra_hours = 0;
  double dec_degrees = 0;
};

// Where the beam points at a time, by the scan's own sky line: the mean equator and
// equinox of the date.
SkyPoint beam_position(const Site& site, const Beam& beam, std::int64_t utc_s);

// The angle between two points of the sky, in degrees.
double separation_deg(const SkyPoint& a, const SkyPoint& b);

// A candidate's position must be where its own beam pointed at its transit: one far outside
// it is not a carrier anybody heard. Empty when it is; otherwise why not.
std::string position_fault(const CandidateMessage& candidate);

// Sites closer than this are one site: what one station's interference is, the other hears too.
inline constexpr double kSameSiteKm = 1;

// The distance between two sites along the Earth's surface, in kilometres.
double distance_km(const Site& a, const Site& b);

// Whether `other` can stand witness for `local` at all, whatever its figures say; nothing when
// it can, otherwise why not. It must be heard at another site than ours, and must not be a
// copy of our own candidate sent back to us (the same track times, number of detections and
// frequency, to the last bit), whoever's name it carries.
std::optional<std::string> witness_fault(const CandidateMessage& local,
                                         const CandidateMessage& other);

struct MatchTolerances {
  // Between the two frequencies at the Earth's centre, beyond one bin of each station.
  double frequency_hz = 20;
  // Between the two transits: a source crosses beams at other longitudes hours apart.
  double window_s = 86400;
};

// Why `other` does not confirm `local`; nothing when it does: both are sky candidates, the
// beams overlap at the two transits (the source can lie in both), the frequencies at the
// Earth's centre agree within the tolerance and the transits lie within the window.
std::optional<std::string> mismatch(const CandidateMessage& local, const CandidateMessage& other,
                                    const MatchTolerances& tolerances);

}  // namespace velnard::exchange
