#include "files/card_rate.h"

#include <gtest/gtest.h>

namespace velnard {
namespace {

TEST(CardRate, FollowsTheTimeConstant) {
  struct Case {
    std::int32_t rate;
    std::uint8_t tc;
  };
  for (Case c : {Case{8192, 0x86}, Case{11025, 0xA6}, Case{3906, 0}, Case{3892, 0}, Case{4000, 6},
                 Case{1000000, 255}}) {
    EXPECT_EQ(time_constant_for(c.rate), c.tc) << c.rate;
  }
  // The figure the manual pages give for the default.
  EXPECT_NEAR(card_rate_hz(8192), 8196.72, 0.005);
}

}  // namespace
}  // namespace velnard
