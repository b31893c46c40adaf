#include "exchange/recurrence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velnard::exchange {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Hours of right ascension the beam passes in a second of time.
constexpr double kRaHoursPerS = 24.0 / kSiderealDayS;

std::string fixed_text(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

double middle_s(const CandidateLine& c) {
  return (static_cast<double>(c.first_utc_s) + static_cast<double>(c.last_utc_s)) / 2;
}

// How long a point of the sky at the line's declination takes to cross its beam.
double transit_s(const CandidateLine& c) {
  const double cos_dec = std::max(1e-3, std::cos(c.dec_degrees * kPi / 180));
  return c.beam_width_deg * 240 * (kSiderealDayS / 86400) / cos_dec;
}

double line_at(const CandidateLine& c, double utc_s) {
  return c.middle_hz - c.drift_hz_per_s * (utc_s - middle_s(c));
}

}  // namespace

CandidateLine candidate_line(const CandidateMessage& m) {
  CandidateLine line;
  line.first_utc_s = m.first_utc_s;
  line.last_utc_s = m.last_utc_s;
  // The message gives the line at the transit, its middle; a middle of odd seconds lies half a
  // second later.
  line.middle_hz =
      m.frequency_hz - m.drift_hz_per_s * (middle_s(line) - static_cast<double>(m.transit_utc_s));
  line.drift_hz_per_s = m.drift_hz_per_s;
  line.ra_hours = m.ra_hours;
  line.dec_degrees = m.dec_degrees;
  line.beam_width_deg = m.beam_width_deg;
  return line;
}

std::optional<std::string> recurrence_mismatch(const CandidateLine& a, const CandidateLine& b,
                                               double allowed_hz) {
  const double dec_apart = std::fabs(a.dec_degrees - b.dec_degrees);
  const double beams = (a.beam_width_deg + b.beam_width_deg) / 2;
  if (dec_apart > beams) {
    return "the declinations are " + fixed_text(dec_apart, 2) + " degrees apart, more than " +
           fixed_text(beams, 2);
  }
  // When b's beam pointed at a's middle right ascension, on b's day.
  const double ra_apart = std::remainder(a.ra_hours - b.ra_hours, 24.0);
  const double b_at_a = middle_s(b) + ra_apart / kRaHoursPerS;
  const double shift = b_at_a - middle_s(a);
  const double days = std::round(shift / kSiderealDayS);
  const double slack = std::min(transit_s(a), transit_s(b)) / 2;
  if (days == 0) return std::string("heard on the same sidereal day");
  if (std::fabs(shift - days * kSiderealDayS) > slack) {
    return "not a whole number of sidereal days apart at the same right ascension";
  }
  // b's span on a's day, moved by the shift that brings the same right ascension over the beam.
  const double a_from = static_cast<double>(a.first_utc_s),
               a_to = static_cast<double>(a.last_utc_s);
  const double b_from = static_cast<double>(b.first_utc_s) - shift;
  const double b_to = static_cast<double>(b.last_utc_s) - shift;
  const double gap = std::max(b_from - a_to, a_from - b_to);
  if (gap > slack) {
    return "the right ascensions are " + fixed_text(gap * kRaHoursPerS * 15, 2) + " degrees apart";
  }
  // One moment of a's day whose right ascension both heard: the middle of the common span,
  // or of the short gap between them.
  const double at = (std::max(a_from, b_from) + std::min(a_to, b_to)) / 2;
  const double apart_hz = std::fabs(line_at(a, at) - line_at(b, at + shift));
  if (apart_hz > allowed_hz) {
    return "at the same right ascension the lines are " + fixed_text(apart_hz, 1) +
           " Hz apart, more than " + fixed_text(allowed_hz, 1);
  }
  return std::nullopt;
}

}  // namespace velnard::exchange
