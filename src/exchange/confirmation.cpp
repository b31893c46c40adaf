/*
 * Judges whether another station's candidate can stand as confirmation of the local one.
 * witness_fault looks for a copy or a shared site, position_fault holds one message against its
 * own beam, and mismatch compares two messages by class, position, frequency and time. These three
 * do not call one another, so passing one says nothing about the others. Each returns the text of
 * the first fault it finds; no fault is an empty optional, or an empty string from position_fault.
 * The geometry functions beneath them keep no state.
 */
#include "exchange/confirmation.h"

#include <cmath>
#include <cstdio>

#include "sky/sky_line.h"
#include "text/iso_time.h"

namespace velnard::exchange {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadiansPerDegree = kPi / 180;
// The WGS84 ellipsoid, the Earth's rotation rate and the speed of light.
constexpr double kEquatorialRadiusM = 6378137.0;
constexpr double kFlattening = 1 / 298.257223563;
constexpr double kEarthRotationRadPerS = 7.292115e-5;
constexpr double kSpeedOfLightMPerS = 299792458.0;
// A position a sky line gives lies within a few arc seconds of what its beam gives; this
// much more than the beam's half width is a different place altogether.
constexpr double kPositionSlackDeg = 0.5;
constexpr double kMeanEarthRadiusKm = 6371.0;

// Angles are kept in the settings as whole seconds of time (1/240 degree).
std::int32_t seconds_of_time(double degrees) {
  // Rounds to the nearest 15 arc seconds: 15 degrees becomes 3600, one hour.
  return static_cast<std::int32_t>(std::lround(degrees * 240));
}

std::string fixed_text(double value) {
  char text[32];
  // Two decimals can make a value just over its limit print the same as the limit.
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

// The site's speed along the beam as a fraction of the speed of light: positive looking east,
// negative looking west, zero due north or overhead. On the equator, with the beam on the eastern
// horizon, it is about 1.55e-6.
double earth_spin_factor(const Site& site, const Beam& beam) {
  const double latitude = site.latitude_deg * kRadiansPerDegree;
  // The site's distance from the Earth's axis, on the ellipsoid.
  const double e2 = kFlattening * (2 - kFlattening);
  const double from_axis = kEquatorialRadiusM * std::cos(latitude) /
                           std::sqrt(1 - e2 * std::sin(latitude) * std::sin(latitude));
  // The site moves east; the beam's share of east is sin(azimuth) cos(altitude).
  const double toward_beam = std::sin(beam.azimuth_deg * kRadiansPerDegree) *
                             std::cos(beam.altitude_deg * kRadiansPerDegree);
  return kEarthRotationRadPerS * from_axis * toward_beam / kSpeedOfLightMPerS;
}

double sky_frequency_hz(double heard_hz, const Site& site, const Beam& beam) {
  // A site moving toward the source hears it high by this factor, so dividing undoes the shift:
  // about 2.2 kHz at 1420 MHz in the equator case. The Earth's motion round the Sun is not
  // removed.
  return heard_hz / (1 + earth_spin_factor(site, beam));
}

SkyPoint beam_position(const Site& site, const Beam& beam, std::int64_t utc_s) {
  const SkyPosition sky =
      locate_beam(utc_s, seconds_of_time(site.longitude_deg), seconds_of_time(site.latitude_deg),
                  seconds_of_time(beam.altitude_deg), seconds_of_time(beam.azimuth_deg));
  return {sky.ra_hours, sky.dec_degrees};
}

// Right ascension needs no wrapping, because the squared sine repeats: 23.9 h and 0.1 h on the
// equator come out 3 degrees apart.
double separation_deg(const SkyPoint& a, const SkyPoint& b) {
  const double ra_a = a.ra_hours * 15 * kRadiansPerDegree,
               ra_b = b.ra_hours * 15 * kRadiansPerDegree;
  const double dec_a = a.dec_degrees * kRadiansPerDegree, dec_b = b.dec_degrees * kRadiansPerDegree;
  // The haversine form, exact for small angles too.
  const double h = std::pow(std::sin((dec_b - dec_a) / 2), 2) +
                   std::cos(dec_a) * std::cos(dec_b) * std::pow(std::sin((ra_b - ra_a) / 2), 2);
  // Rounding can lift h just above 1 for opposite points, where asin would give not a number; fmin
  // holds it at 1.
  return 2 * std::asin(std::sqrt(std::fmin(1.0, h))) / kRadiansPerDegree;
}

double distance_km(const Site& a, const Site& b) {
  // Longitude goes in as hours because separation_deg multiplies by 15 again. On this sphere one
  // degree is about 111.2 km.
  const double angle = separation_deg({a.longitude_deg / 15, a.latitude_deg},
                                      {b.longitude_deg / 15, b.latitude_deg});
  return angle * kRadiansPerDegree * kMeanEarthRadiusKm;
}

std::optional<std::string> witness_fault(const CandidateMessage& local,
                                         const CandidateMessage& other) {
  // The station name is left out, so a copy under another name is still caught. Testing this
  // before the distance reports a copy as a copy even when it carries our site.
  if (other.first_utc_s == local.first_utc_s && other.last_utc_s == local.last_utc_s &&
      other.detections == local.detections && other.frequency_hz == local.frequency_hz) {
    return other.station + "'s is a copy of ours";
  }
  const double apart = distance_km(local.site, other.site);
  if (apart < kSameSiteKm) {
    return other.station + " is at our own site (" + fixed_text(apart) + " km away)";
  }
  return std::nullopt;
}

std::string position_fault(const CandidateMessage& candidate) {
  const SkyPoint beam = beam_position(candidate.site, candidate.beam, candidate.transit_utc_s);
  const double off = separation_deg(beam, {candidate.ra_hours, candidate.dec_degrees});
  // For a beam 3 degrees wide the limit is 1.5 + 0.5 = 2 degrees, and exactly 2 still passes.
  if (off <= candidate.beam_width_deg / 2 + kPositionSlackDeg) return {};
  return "its position lies " + fixed_text(off) + " degrees from where its beam pointed at " +
         iso_utc_text(candidate.transit_utc_s);
}

std::optional<std::string> mismatch(const CandidateMessage& local, const CandidateMessage& other,
                                    const MatchTolerances& tolerances) {
  for (const CandidateMessage* c : {&local, &other}) {
    if (c->track_class != "sky candidate") return c->station + "'s is " + c->track_class;
  }
  const double apart =
      separation_deg({local.ra_hours, local.dec_degrees}, {other.ra_hours, other.dec_degrees});
  // The sum of the two half widths: beams of 3 and 1 degrees may have centres up to 2 degrees
  // apart.
  const double overlap = (local.beam_width_deg + other.beam_width_deg) / 2;
  if (apart > overlap) {
    return "the beams are " + fixed_text(apart) + " degrees apart, more than " +
           fixed_text(overlap);
  }
  // The two sites turn at different speeds relative to their beams, so the heard frequencies are
  // comparable after each has its own shift removed.
  const double f_local = sky_frequency_hz(local.frequency_hz, local.site, local.beam);
  const double f_other = sky_frequency_hz(other.frequency_hz, other.site, other.beam);
  // Both bin widths are added in full: a tolerance of 10 Hz with bins of 1 and 2 Hz allows 13 Hz.
  const double allowed = tolerances.frequency_hz + local.bin_hz + other.bin_hz;
  if (std::fabs(f_local - f_other) > allowed) {
    return "the frequencies differ by " + fixed_text(std::fabs(f_local - f_other)) +
           " Hz, more than " + fixed_text(allowed);
  }
  const double between_s =
      std::fabs(static_cast<double>(local.transit_utc_s - other.transit_utc_s));
  // The window is in seconds though the message speaks of hours: 5400 s reads 1.50.
  if (between_s > tolerances.window_s) {
    return "the transits are " + fixed_text(between_s / 3600) + " hours apart";
  }
  return std::nullopt;
}

}  // namespace velnard::exchange
