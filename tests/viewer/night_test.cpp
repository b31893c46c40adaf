#include "viewer/night.h"

#include <gtest/gtest.h>

namespace velnard::view {
namespace {

TEST(Night, WallSecondsCountFromTheEpochOnTheRecordedClock) {
  // 2001-09-09 01:46:40 is second 1000000000 of the Unix clock.
  EXPECT_EQ(wall_seconds({2001, 9, 9, 1, 46, 40}), 1000000000);
  EXPECT_EQ(wall_seconds({1970, 1, 1, 0, 0, 0}), 0);
  EXPECT_EQ(wall_seconds({2000, 3, 1, 0, 0, 0}) - wall_seconds({2000, 2, 28, 0, 0, 0}), 2 * 86400);
  EXPECT_EQ(iso_time({1994, 3, 5, 7, 8, 9}), "1994-03-05T07:08:09");
}

TEST(Night, PictureNamesSortInRecordOrder) {
  EXPECT_EQ(detection_picture_name("SD-Mar05.TXT", 1, 3), "SD-Mar05-001.png");
  EXPECT_EQ(detection_picture_name("SD-Mar05.TXT", 999, 999), "SD-Mar05-999.png");
  EXPECT_EQ(detection_picture_name("SD-Mar05.TXT", 7, 1000), "SD-Mar05-0007.png");
  EXPECT_EQ(detection_picture_name("sd-mar05.txt", 12345, 12345), "sd-mar05-12345.png");
  EXPECT_EQ(overview_picture_name("SD-Mar05.TXT"), "SD-Mar05.png");
  EXPECT_EQ(overview_picture_name("POWRDATA.TXT"), "POWRDATA.png");
}

}  // namespace
}  // namespace velnard::view
