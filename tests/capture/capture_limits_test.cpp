// Settings the capture cannot carry out are refused at start-up.
#include <gtest/gtest.h>

#include "control/settings.h"

namespace velnard {
namespace {

// Gives check_settings values on both sides of each limit, along with zero and negative ones, and
// compares the verdict and the exact message. Each test changes one field of a default ScanConfig,
// so a refusal can only come from that field.
TEST(CaptureLimits, SamplesMustFitOneTransfer) {
  struct Case {
    std::int32_t samples;
    bool accepted;
  };
  for (Case c : {Case{1, true}, Case{8192, true}, Case{65335, true}, Case{65336, false},
                 Case{65536, false}, Case{0, false}, Case{-5, false}}) {
    ScanConfig config;
    config.samples = c.samples;
    auto problem = check_settings(config, std::nullopt);
    EXPECT_EQ(!problem, c.accepted) << c.samples;
    if (problem) {
      EXPECT_EQ(*problem, "velnard: SAMPLES=" + std::to_string(c.samples) +
                              " does not fit one DMA transfer; use 1..65335");
    }
  }
}

TEST(CaptureLimits, SampleRateMustKeepTheTimeConstantInRange) {
  struct Case {
    std::int32_t rate;
    bool accepted;
  };
  // The time constant is one byte, 256 - 1000000 / rate in whole numbers. 3892 gives 256 - 256 =
  // 0, while 3891 would give -1; 1000000 gives 255, while 1000001 would give 256.
  for (Case c : {Case{3891, false}, Case{3892, true}, Case{8192, true}, Case{1000000, true},
                 Case{1000001, false}, Case{0, false}, Case{-8192, false}}) {
    ScanConfig config;
    config.sample_rate = c.rate;
    auto problem = check_settings(config, std::nullopt);
    EXPECT_EQ(!problem, c.accepted) << c.rate;
    if (problem) {
      EXPECT_EQ(*problem, "velnard: SAMPLERATE=" + std::to_string(c.rate) +
                              " is outside what the Sound Blaster can sample; use 3892..1000000");
    }
  }
}

}  // namespace
}  // namespace velnard
