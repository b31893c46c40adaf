// The channel visits kept on disk: each station's in time order, found again by time.
#include "viewer/visit_log.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velnard::view {
namespace {

std::vector<std::int64_t> times(const VisitLog& log, std::size_t station, std::int64_t from,
                                std::int64_t to) {
  std::vector<std::int64_t> found;
  log.for_each(station, from, to, [&](const LoggedVisit& v) { found.push_back(v.utc_s); });
  return found;
}

TEST(VisitLog, AStationsVisitsAreFoundByTimeAcrossItsBlocks) {
  VisitLog log;
  std::string error;
  // Station 0: 2000 visits 3 s apart, given backwards; station 1: none; station 2: three.
  std::vector<LoggedVisit> many;
  for (std::int64_t i = 1999; i >= 0; --i)
    many.push_back({1000 + 3 * i, 1420000000 + 200 * (i % 7), 1234.5, 3600});
  ASSERT_TRUE(log.add_station(many, error)) << error;
  ASSERT_TRUE(log.add_station({}, error)) << error;
  ASSERT_TRUE(log.add_station({{50, 1, 1, 0}, {40, 2, 2, 0}, {60, 3, 3, 0}}, error)) << error;
  EXPECT_EQ(log.visits(0), 2000u);

  const std::vector<std::int64_t> all = times(log, 0, INT64_MIN, INT64_MAX);
  ASSERT_EQ(all.size(), 2000u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  // Both ends included; a range inside one block, one across several, one between visits.
  EXPECT_EQ(times(log, 0, 1003, 1009), (std::vector<std::int64_t>{1003, 1006, 1009}));
  const std::vector<std::int64_t> across = times(log, 0, 1300, 2900);
  ASSERT_EQ(across.size(), 534u);
  EXPECT_EQ(across.front(), 1300);
  EXPECT_EQ(across.back(), 2899);
  EXPECT_TRUE(times(log, 0, 1001, 1002).empty());
  EXPECT_TRUE(times(log, 1, INT64_MIN, INT64_MAX).empty());
  EXPECT_EQ(times(log, 2, 0, 100), (std::vector<std::int64_t>{40, 50, 60}));
  // What each visit holds comes back with it.
  log.for_each(0, 1000, 1000, [](const LoggedVisit& v) {
    EXPECT_EQ(v.dial_hz, 1420000000);
    EXPECT_EQ(v.power, 1234.5);
    EXPECT_EQ(v.utc_offset_s, 3600);
  });
}

}  // namespace
}  // namespace velnard::view
