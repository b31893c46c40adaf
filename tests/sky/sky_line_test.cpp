// The sky line: worked examples as whole lines, the field-splitting edge cases and
// the line read from the emulated PC's clock.
#include "sky/sky_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/pc_clock.h"
#include "support/test_clock.h"

namespace velnard {
namespace {

// The example station: 88 deg west, 40 deg north, beam 45 deg up. The settings
// file's LONGITUDE=-880000, LATITUDE=400000, ALTITUDE=450000 are stored as these
// seconds of time.
constexpr std::int32_t kLongitude = -21120;
constexpr std::int32_t kLatitude = 9600;
constexpr std::int32_t kAltitude = 10800;
constexpr std::int32_t kSouth = 43200;      // AZIMUTH=1800000
constexpr std::int32_t kSouthEast = 32400;  // AZIMUTH=1350000

constexpr std::int64_t kT = 1000000000;  // 2001-09-09 01:46:40 UTC
constexpr const char* kCalendar = "Sun Sep 09 01:46:40 2001";

std::string line_at(std::int64_t t, std::int32_t longitude, std::int32_t latitude,
                    std::int32_t altitude, std::int32_t azimuth, const char* calendar = kCalendar) {
  char buffer[80];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(compose_sky_line(buffer, t, calendar, longitude, latitude, altitude, azimuth), buffer);
  return buffer;
}

// Columns 51..62 and 65..76.
std::string declination_field(const std::string& line) {
  return line.substr(51, 12);
}
std::string right_ascension_field(const std::string& line) {
  return line.substr(65, 12);
}

TEST(SkyLine, WorkedExamplesAsWholeLines) {
  const std::string head = std::string(kCalendar) + "  19:07:24" + "  2452161.57407" + "  ";
  // Due south: on the meridian the right ascension equals the sidereal time.
  EXPECT_EQ(line_at(kT, kLongitude, kLatitude, kAltitude, kSouth),
            head + " -5d  0m  0s" + "  " + " 19h  7m 24s");
  // South-east: 4.099975 deg is truncated to 4 5 59, not rounded to 4 6 0.
  EXPECT_EQ(line_at(kT, kLongitude, kLatitude, kAltitude, kSouthEast),
            head + "  4d  5m 59s" + "  " + " 21h  7m 44s");
}

TEST(SkyLine, ValuesOfTheWorkedExample) {
  const SkyPosition due_south = locate_beam(kT, kLongitude, kLatitude, kAltitude, kSouth);
  EXPECT_DOUBLE_EQ(due_south.julian_date, 2440588.0 + (kT - 43200) / 86400.0);
  EXPECT_FLOAT_EQ(due_south.lst_hours, 19.12346f);
  EXPECT_FLOAT_EQ(due_south.dec_degrees, -5.000061f);
  EXPECT_EQ(due_south.ra_hours, due_south.lst_hours);
  const SkyPosition south_east = locate_beam(kT, kLongitude, kLatitude, kAltitude, kSouthEast);
  EXPECT_FLOAT_EQ(south_east.dec_degrees, 4.099975f);
  EXPECT_FLOAT_EQ(south_east.ra_hours, 21.12912f);
}

TEST(SkyLine, NegativeDeclinationsKeepMinutesAndSecondsPositive) {
  // On the equator a beam due south at elevation e points at declination e - 90.
  struct Case {
    std::int32_t altitude;
    const char* field;
  } cases[] = {
      {20280, " -5d 30m  0s"},  // 84.5 deg up: -5.5 deg
      {21480, " -0d 30m  0s"},  // 89.5 deg up: -0.5 deg, the sign kept in the degrees field
  };
  for (const Case& c : cases) {
    const std::string line = line_at(kT, kLongitude, 0, c.altitude, kSouth);
    EXPECT_EQ(declination_field(line), c.field) << c.altitude;
    EXPECT_EQ(line.size(), 77u);
  }
}

TEST(SkyLine, NorthOfZenithAndBelowThePole) {
  // Due north on the meridian: above the pole the beam is at hour angle 0, below it
  // at 12 h, whatever the rounding of the hour-angle cosine (it comes out just
  // under -1 below the pole).
  const SkyPosition above = locate_beam(kT, kLongitude, kLatitude, 14400, 0);
  const SkyPosition below = locate_beam(kT, kLongitude, kLatitude, 7200, 0);
  EXPECT_FLOAT_EQ(above.ra_hours, above.lst_hours);
  EXPECT_NEAR(below.ra_hours, above.lst_hours - 12.0f, 1e-5);
  EXPECT_EQ(right_ascension_field(line_at(kT, kLongitude, kLatitude, 7200, 0)), "  7h  7m 24s");
}

TEST(SkyLine, TruncationNeverShowsSixtyOrTwentyFour) {
  // Here the sidereal time is 23.9999943 h, 0.02 s before 24 h; on the meridian the
  // right ascension is the same.
  const std::int64_t t = 1008030768;
  const std::string line = line_at(t, kLongitude, kLatitude, kAltitude, kSouth);
  EXPECT_EQ(line.substr(26, 8), "23:59:59");
  EXPECT_EQ(right_ascension_field(line), " 23h 59m 59s");
}

TEST(SkyLine, RightAscensionJustBelowZeroBecomesTwentyFour) {
  // West of south (azimuth 208.3 deg) the hour angle here exceeds the sidereal time
  // by less than half a single-precision step at 24 h: adding 24 gives exactly 24.
  const std::int64_t t = 1001917812;
  const SkyPosition sky = locate_beam(t, kLongitude, kLatitude, kAltitude, 50000);
  EXPECT_EQ(sky.ra_hours, 24.0f);
  const std::string line = line_at(t, kLongitude, kLatitude, kAltitude, 50000);
  EXPECT_EQ(right_ascension_field(line), " 24h  0m  0s");
  EXPECT_EQ(line.substr(26, 8), "01:18:27");
}

TEST(SkyLine, EveryFieldStaysAtItsColumn) {
  // A whole year of hourly readings at pointings that reach both poles' sides, the
  // meridian and the horizon: always 77 characters with the separators in place.
  const std::int32_t pointings[][3] = {{kLatitude, kAltitude, kSouth}, {kLatitude, 7200, 0},
                                       {-8136, 21599, 60000},          {21599, 0, 21600},
                                       {-21599, 3000, 80000},          {0, 21600, 0}};
  for (std::int64_t t = kT; t < kT + 366 * 86400; t += 3599) {
    for (const auto& p : pointings) {
      const std::string line = line_at(t, kLongitude, p[0], p[1], p[2]);
      ASSERT_EQ(line.size(), 77u) << t;
      for (int column : {28, 31})
        ASSERT_EQ(line[column], ':') << line;
      for (int column : {24, 25, 34, 49, 50, 63, 64})
        ASSERT_EQ(line[column], ' ') << line;
      ASSERT_EQ(line[54], 'd') << line;
      ASSERT_EQ(line[58], 'm') << line;
      ASSERT_EQ(line[62], 's') << line;
      ASSERT_EQ(line[68], 'h') << line;
      ASSERT_EQ(line[72], 'm') << line;
      ASSERT_EQ(line[76], 's') << line;
    }
  }
}

TEST(SkyLine, ShortCalendarTextIsPaddedToItsColumns) {
  const std::string line = line_at(kT, kLongitude, kLatitude, kAltitude, kSouth, "Sun");
  EXPECT_EQ(line.substr(0, 26), "Sun" + std::string(23, ' '));
  EXPECT_EQ(line.size(), 77u);
}

TEST(SkyLine, ReadsTheCalendarClockOfThePc) {
  setenv("TZ", "UTC0", 1);
  tzset();
  testing::TestClock timebase(static_cast<double>(kT) + 0.75);
  PcClock clock(timebase);
  char buffer[80];
  compose_sky_line(buffer, kLongitude, kLatitude, kAltitude, kSouth, clock);
  EXPECT_EQ(std::string(buffer), line_at(kT, kLongitude, kLatitude, kAltitude, kSouth));
}

}  // namespace
}  // namespace velnard
