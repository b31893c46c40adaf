// The ended tracks kept on disk: put in the order they end, read back in the order of their
// numbers, each whole.
#include "viewer/track_store.h"

#include <gtest/gtest.h>

namespace velnard::view {
namespace {

Track track(int number, std::size_t points) {
  Track t;
  t.number = number;
  t.detections = points;
  t.first_utc_s = 1798059600 + number;
  t.last_utc_s = t.first_utc_s + static_cast<std::int64_t>(points);
  t.first.bin = number;
  t.peak.snr = 10.5 * number;
  t.drift_hz_per_s = 0.1221;
  t.track_class = TrackClass::kUnclear;
  t.test = TrackTest::kFew;
  for (std::size_t i = 0; i < points; ++i) {
    t.points.push_back({t.first_utc_s + static_cast<std::int64_t>(i),
                        1420001500.0 - i,
                        {static_cast<std::uint32_t>(number), static_cast<std::int32_t>(38 * i)}});
  }
  return t;
}

TEST(TrackStore, TracksComeBackByNumberWithTheirDetectionsAndClasses) {
  TrackStore store;
  std::string error;
  // Ended out of order; a stray detection, a pair and long ones whose points lie apart.
  const std::vector<std::size_t> points = {600, 1, 2, 5, 300};
  for (int number : {3, 1, 5, 2, 4})
    ASSERT_TRUE(store.put(track(number, points[number - 1]), error)) << error;
  ASSERT_EQ(store.count(), 5);
  store.set_class(4, TrackClass::kSkyCandidate, TrackTest::kTransit);
  for (int number = 1; number <= 5; ++number) {
    SCOPED_TRACE(number);
    const Track expected = track(number, points[number - 1]);
    const Track t = store.get(number);
    EXPECT_EQ(t.number, number);
    EXPECT_EQ(t.detections, expected.detections);
    EXPECT_EQ(t.first.bin, number);
    EXPECT_EQ(t.peak.snr, expected.peak.snr);
    EXPECT_EQ(t.last_utc_s, expected.last_utc_s);
    ASSERT_EQ(t.points.size(), expected.points.size());
    for (std::size_t i = 0; i < t.points.size(); ++i) {
      EXPECT_EQ(t.points[i].utc_s, expected.points[i].utc_s);
      EXPECT_EQ(t.points[i].frequency_hz, expected.points[i].frequency_hz);
      EXPECT_EQ(t.points[i].record, expected.points[i].record);
    }
    EXPECT_EQ(t.track_class, number == 4 ? TrackClass::kSkyCandidate : TrackClass::kUnclear);
  }
  // A class set after the tracks were read is what the next reader sees.
  store.set_class(2, TrackClass::kInterference, TrackTest::kLong);
  EXPECT_EQ(store.get(2).test, TrackTest::kLong);
}

}  // namespace
}  // namespace velnard::view
