// Recurrence told from candidates as the network carries them: the frequency given at the
// transit, the beam's position then.
#include "exchange/recurrence.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velnard::exchange {
namespace {

constexpr std::int64_t kTransit = 1798060800;  // 2026-12-23T21:20:00Z

// A source crossing a 2-degree beam at declination -5, falling 0.1221 Hz/s; its transit an
// odd number of seconds after its first detection, so that the middle lies half a second on.
CandidateMessage crossing(std::int64_t days_on, double off_hz, double ra_hours = 3.25) {
  CandidateMessage m;
  m.first_utc_s = kTransit - 241 + static_cast<std::int64_t>(std::lround(days_on * kSiderealDayS));
  m.last_utc_s = m.first_utc_s + 481;
  m.transit_utc_s = m.first_utc_s + 240;
  m.drift_hz_per_s = 0.1221;
  m.frequency_hz = 1420001500 + off_hz;
  m.ra_hours = ra_hours;
  m.dec_degrees = -5;
  m.beam_width_deg = 2;
  return m;
}

TEST(Recurrence, TheLinesOfTwoMessagesAreComparedAtTheSameRightAscension) {
  const CandidateLine first = candidate_line(crossing(0, 0));
  EXPECT_NEAR(first.middle_hz, 1420001500 - 0.1221 * 0.5, 1e-6);
  EXPECT_EQ(recurrence_mismatch(first, candidate_line(crossing(1, 3)), 8), std::nullopt);
  EXPECT_EQ(recurrence_mismatch(first, candidate_line(crossing(2, 0)), 8), std::nullopt);
  EXPECT_NE(recurrence_mismatch(first, candidate_line(crossing(1, 50)), 8), std::nullopt);
  // An hour of right ascension on: another place of the sky.
  const auto moved = recurrence_mismatch(first, candidate_line(crossing(1, 0, 4.25)), 8);
  ASSERT_NE(moved, std::nullopt);
  EXPECT_NE(moved->find("sidereal"), std::string::npos) << *moved;
  EXPECT_NE(recurrence_mismatch(first, candidate_line(crossing(0, 0)), 8), std::nullopt);
}

}  // namespace
}  // namespace velnard::exchange
