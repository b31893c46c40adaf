#include "exchange/confirmation.h"

#include <erfa.h>
#include <erfam.h>
#include <gtest/gtest.h>

#include <cmath>

namespace velnard::exchange {
namespace {

// The station's velocity toward its beam, from ERFA: the observer's velocity in the
// celestial frame (eraPvtob, on the WGS84 ellipsoid) along the beam's direction.
double erfa_spin_factor(const Site& site, const Beam& beam, double utc_jd) {
  const double elong = site.longitude_deg * ERFA_DD2R, phi = site.latitude_deg * ERFA_DD2R;
  const double era = eraEra00(utc_jd, 0);
  double pv[2][3];
  eraPvtob(elong, phi, 0, 0, 0, 0, era, pv);
  double ha = 0, dec = 0;
  eraAe2hd(beam.azimuth_deg * ERFA_DD2R, beam.altitude_deg * ERFA_DD2R, phi, &ha, &dec);
  const double ra = era + elong - ha;
  double toward[3] = {std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
  return eraPdp(pv[1], toward) / ERFA_CMPS;
}

TEST(Confirmation, TheEarthSpinShiftAgreesWithErfa) {
  const struct {
    Site site;
    Beam beam;
  } kStations[] = {
      {{8.5, 47.25}, {45, 180}},    // on the meridian: no shift at all
      {{-88, 40}, {30, 90}},        // low in the east: coming toward the sky
      {{151.2, -33.9}, {60, 250}},  // west of south, southern hemisphere
      {{0, 0}, {0, 90}},            // the equator, the horizon due east: the largest shift
      {{-20, 70}, {80, 10}},
  };
  for (const auto& s : kStations) {
    for (const double jd : {2451545.0, 2460000.25, 2461000.7}) {
      const double ours = earth_spin_factor(s.site, s.beam);
      EXPECT_NEAR(ours, erfa_spin_factor(s.site, s.beam, jd), 2e-12)
          << s.site.latitude_deg << " " << s.beam.azimuth_deg;
    }
  }
  // 1420 MHz on the equator looking east along the horizon: 2.2 kHz higher.
  const double heard = 1420e6 * (1 + earth_spin_factor({0, 0}, {0, 90}));
  EXPECT_NEAR(heard - 1420e6, 2203, 1);
  EXPECT_NEAR(sky_frequency_hz(heard, {0, 0}, {0, 90}), 1420e6, 1e-6);
  EXPECT_NEAR(earth_spin_factor({8.5, 47.25}, {45, 180}), 0, 1e-20);
}

CandidateMessage candidate(const std::string& station, Site site, Beam beam,
                           std::int64_t transit_utc_s, double frequency_hz) {
  CandidateMessage c;
  c.station = station;
  c.track_class = "sky candidate";
  c.first_utc_s = transit_utc_s - 600;
  c.transit_utc_s = transit_utc_s;
  c.last_utc_s = transit_utc_s + 600;
  c.site = site;
  c.beam = beam;
  const SkyPoint at = beam_position(site, beam, transit_utc_s);
  c.ra_hours = at.ra_hours;
  c.dec_degrees = at.dec_degrees;
  c.frequency_hz = frequency_hz;
  c.bin_hz = 4;
  c.beam_width_deg = 5;
  return c;
}

TEST(Confirmation, TheSameSourceSeenFromTwoSitesConfirms) {
  // Both beams on the meridian at declination 0; the western station sees the source pass
  // 40 minutes after the eastern one, and off the meridian a beam hears it shifted.
  const std::int64_t t = 1000000000;
  const CandidateMessage east = candidate("EAST", {10, 50}, {40, 180}, t, 1420006000);
  const std::int64_t later = t + 2393;  // 10 degrees of the Earth's turn
  CandidateMessage west = candidate("WEST", {0, 45}, {45, 180}, later, 1420006003);
  EXPECT_LT(separation_deg({east.ra_hours, east.dec_degrees}, {west.ra_hours, west.dec_degrees}),
            0.05);
  const MatchTolerances tolerances;
  EXPECT_EQ(mismatch(east, west, tolerances), std::nullopt);
  EXPECT_EQ(mismatch(west, east, tolerances), std::nullopt);

  // A beam east of the meridian hears the same source higher up in frequency.
  const Beam tilted{44.9, 170};
  CandidateMessage shifted = candidate("WEST", {0, 45}, tilted, later - 2400, 0);
  shifted.frequency_hz = 1420006000 * (1 + earth_spin_factor({0, 45}, tilted));
  EXPECT_GT(shifted.frequency_hz - 1420006000, 50);
  EXPECT_EQ(mismatch(east, shifted, tolerances), std::nullopt);

  const struct {
    const char* what;
    void (*change)(CandidateMessage&);
    const char* reason;
  } kCases[] = {
      {"interference", [](CandidateMessage& c) { c.track_class = "interference"; },
       "WEST's is interference"},
      {"elsewhere", [](CandidateMessage& c) { c.dec_degrees += 6; }, "degrees apart, more than 5"},
      {"frequency", [](CandidateMessage& c) { c.frequency_hz += 40; }, "frequencies differ by"},
      {"a day later", [](CandidateMessage& c) { c.transit_utc_s += 2 * 86400; }, "hours apart"},
  };
  for (const auto& c : kCases) {
    CandidateMessage changed = west;
    c.change(changed);
    const std::optional<std::string> why = mismatch(east, changed, tolerances);
    ASSERT_TRUE(why) << c.what;
    EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
  }
}

TEST(Confirmation, ACandidateOutsideItsOwnBeamIsFound) {
  const CandidateMessage c = candidate("EAST", {10, 50}, {40, 180}, 1000000000, 1420006000);
  EXPECT_EQ(position_fault(c), "");
  CandidateMessage moved = c;
  moved.dec_degrees = 60;
  EXPECT_NE(position_fault(moved).find("lies 60.00 degrees from where its beam pointed at "
                                       "2001-09-09T01:46:40Z"),
            std::string::npos)
      << position_fault(moved);
  moved = c;
  moved.ra_hours = std::fmod(c.ra_hours + 1, 24);
  EXPECT_NE(position_fault(moved), "");
}

// Only another station's own hearing counts: not one at our site, which hears our
// interference too, and not our own candidate sent back under another name.
TEST(Confirmation, AWitnessIsElsewhereAndNoCopyOfOurs) {
  const std::int64_t t = 1000000000;
  const CandidateMessage ours = candidate("HOME", {10, 50}, {40, 180}, t, 1420006000);
  const struct {
    const char* what;
    void (*change)(CandidateMessage&);
    const char* fault;  // empty: it can stand witness
  } kCases[] = {
      {"an echo under another name", [](CandidateMessage&) {}, "ECHO's is a copy of ours"},
      {"an echo from elsewhere",
       [](CandidateMessage& c) {
         c.site = {20, 40};
       },
       "ECHO's is a copy of ours"},
      {"our site, its own figures", [](CandidateMessage& c) { c.detections = 31; },
       "ECHO is at our own site (0.00 km away)"},
      {"500 m away", [](CandidateMessage& c) { c.detections = 31, c.site.latitude_deg += 0.0045; },
       "at our own site (0.50 km away)"},
      {"10 km away", [](CandidateMessage& c) { c.detections = 31, c.site.latitude_deg += 0.09; },
       ""},
      {"its own track elsewhere",
       [](CandidateMessage& c) {
         c.site = {0, 45}, c.first_utc_s += 2393, c.last_utc_s += 2393;
       },
       ""},
  };
  for (const auto& c : kCases) {
    CandidateMessage other = ours;
    other.station = "ECHO";
    c.change(other);
    const std::optional<std::string> fault = witness_fault(ours, other);
    if (*c.fault == '\0') {
      EXPECT_EQ(fault, std::nullopt) << c.what;
    } else {
      ASSERT_TRUE(fault) << c.what;
      EXPECT_NE(fault->find(c.fault), std::string::npos) << c.what << ": " << *fault;
    }
  }
  EXPECT_NEAR(distance_km({0, 0}, {1, 0}), 111.19, 0.01);
}

}  // namespace
}  // namespace velnard::exchange
