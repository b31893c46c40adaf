/*
 * Checks calendar arithmetic, picture names and sky-line parsing against values worked out by
 * hand. Sky lines are built as text, parsed to a CalendarTime, turned into an Instant that keeps
 * its UTC offset, and converted back, so both directions are covered. The position fields are
 * tested by overwriting fixed columns of a line.
 */
#include "viewer/night.h"

#include <gtest/gtest.h>

#include "support/record_writer.h"

namespace velnard::view {
namespace {

TEST(Night, WallSecondsCountFromTheEpochOnTheRecordedClock) {
  // 2001-09-09 01:46:40 is second 1000000000 of the Unix clock.
  EXPECT_EQ(wall_seconds({2001, 9, 9, 1, 46, 40}), 1000000000);
  EXPECT_EQ(wall_seconds({1970, 1, 1, 0, 0, 0}), 0);
  // 2000 is divisible by 400 and so a leap year: from 28 February to 1 March is two days, not one.
  EXPECT_EQ(wall_seconds({2000, 3, 1, 0, 0, 0}) - wall_seconds({2000, 2, 28, 0, 0, 0}), 2 * 86400);
  EXPECT_EQ(iso_time({1994, 3, 5, 7, 8, 9}), "1994-03-05T07:08:09");
}

TEST(Night, PictureNamesSortInRecordOrder) {
  EXPECT_EQ(detection_picture_name("SD-Mar05.TXT", 1, 3), "SD-Mar05-001.png");
  EXPECT_EQ(detection_picture_name("SD-Mar05.TXT", 999, 999), "SD-Mar05-999.png");
  // The number is padded to the digits of the record count, three at least: 7 of 1000 gives 0007,
  // so that names sort as numbers do.
  EXPECT_EQ(detection_picture_name("SD-Mar05.TXT", 7, 1000), "SD-Mar05-0007.png");
  EXPECT_EQ(detection_picture_name("sd-mar05.txt", 12345, 12345), "sd-mar05-12345.png");
  EXPECT_EQ(overview_picture_name("SD-Mar05.TXT"), "SD-Mar05.png");
  EXPECT_EQ(overview_picture_name("POWRDATA.TXT"), "POWRDATA.png");
}

TEST(Night, AnInstantIsTheSkyLinesTimeInUtc) {
  // A station an hour ahead of UTC, just after its midnight: UTC is still the day before.
  const std::string line = testing::sky_line({2026, 12, 24, 0, 30, 5, 60});
  const CalendarTime local = *parse_sky_line(line);
  const Instant instant = instant_of(local);
  EXPECT_TRUE(instant.offset_known);
  EXPECT_EQ(instant.utc_offset_s, 3600);
  // The offset is subtracted: 00:30:05 less 3600 s is 23:30:05 on the 23rd.
  EXPECT_EQ(instant.utc_s, wall_seconds({2026, 12, 23, 23, 30, 5}));
  EXPECT_EQ(iso_time(instant), "2026-12-24T00:30:05+01:00");
  const CalendarTime back = local_time(instant);
  EXPECT_EQ(iso_time(back), iso_time(local));
  // West of Greenwich, in a leap year's February.
  const Instant west =
      instant_of(*parse_sky_line(testing::sky_line({2024, 2, 29, 23, 0, 0, -330})));
  EXPECT_EQ(iso_time(west), "2024-02-29T23:00:00-05:30");
  EXPECT_EQ(iso_time(local_time({west.utc_s + 3600, west.utc_offset_s, true})),
            "2024-03-01T00:00:00");
}

TEST(SkyFields, TheBeamsPositionAsTheLineShowsIt) {
  const std::string line = testing::sky_line({2001, 9, 9, 1, 46, 40});
  const std::optional<SkyFields> south = parse_sky_fields(line);
  ASSERT_TRUE(south);
  EXPECT_DOUBLE_EQ(south->dec_degrees, -5);
  EXPECT_DOUBLE_EQ(south->ra_hours, 19 + 7 / 60.0 + 24 / 3600.0);
  // Just below the equator the sign stands in the degrees field alone.
  std::string below = line;
  // Columns 51 to 62 hold the declination. As an integer -0 has no sign, so the minus must be
  // taken from the text.
  below.replace(51, 12, " -0d 30m  0s");
  EXPECT_DOUBLE_EQ(parse_sky_fields(below)->dec_degrees, -0.5);
  below.replace(51, 12, "  4d  5m 59s");
  EXPECT_NEAR(parse_sky_fields(below)->dec_degrees, 4.099722, 1e-6);
  // Unreadable right ascension hours void the whole result, although the declination still parses.
  below.replace(65, 3, " xx");
  EXPECT_FALSE(parse_sky_fields(below));
}

}  // namespace
}  // namespace velnard::view
