/*
 * Checks how a settings file becomes a configuration and which configurations are refused. load()
 * writes a text into a temporary folder, has load_settings read it and returns the result with the
 * console's output. One test does these steps itself because it also inspects the CI-V texts. The
 * table-driven test passes each loaded configuration, with an optional start argument, to
 * check_settings and compares the answer with the expected message.
 */
#include "control/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/temp_folder.h"

namespace velnard {
namespace {

using testing::FakeConsole;
using testing::TempFolder;

// Copies of what a load leaves behind, usable after load()'s folder and console are gone.
struct Loaded {
  ScanConfig config;
  std::string echo;
  std::vector<std::string> warnings;
};

Loaded load(const std::string& file_text) {
  // load_settings is given no path, so the folder must exist and hold the file before that call
  // and last until it returns.
  TempFolder folder;
  folder.write(kSettingsFile, file_text);
  FakeConsole console;
  CivCommands civ;
  // Must come before load_settings, since RADIO lines patch these texts while the file is read.
  fill_civ_commands(civ);
  Loaded loaded;
  load_settings(loaded.config, civ, console);
  loaded.echo = console.printed;
  loaded.warnings = console.warnings;
  return loaded;
}

// Each RADIO line patches the texts as it is read: address 8 asks for FM, and a later line
// moves the address but leaves the mode.
TEST(Settings, EveryRadioLinePatchesTheCivTextsInTurn) {
  TempFolder folder;
  // The lower-case key must count as RADIO too, or the address would stay 8.
  folder.write(kSettingsFile, "RADIO=8\nSTART=14200000\nradio=74\n");
  FakeConsole console;
  CivCommands civ;
  fill_civ_commands(civ);
  ScanConfig config;
  load_settings(config, civ, console);
  EXPECT_EQ(config.radio, 74);
  // 74 is 4 * 16 + 10; each half is a character counted up from '0', so 10 becomes ':' and the
  // address reads "4:". The 05 after command 06 is still the FM set for address 8.
  EXPECT_EQ(std::string(civ.mode.text.data()), "FEFE4:E0060500FD");
  // Digit pairs run from lowest to highest: 00 00 00 20 14 means 1420000000.
  EXPECT_EQ(std::string(civ.frequency.text.data()), "FEFE4:E0050000002014FD");
}

struct CheckCase {
  // Becomes part of the gtest name, so it must be unique and free of spaces and punctuation.
  const char* name;
  const char* settings;
  // Start argument; nullopt means none was given.
  std::optional<std::int32_t> argument;
  const char* message_holds;  // nullptr: accepted
};

// gtest shows a case by its name, not as a dump of its bytes.
void PrintTo(const CheckCase& c, std::ostream* out) {
  *out << c.name;
}

class CheckSettings : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckSettings, RefusesWhatCannotRun) {
  const CheckCase& c = GetParam();
  auto problem = check_settings(load(c.settings).config, c.argument);
  if (c.message_holds == nullptr) {
    EXPECT_FALSE(problem) << *problem;
  } else {
    // Stops the test here, as the next lines dereference problem.
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(c.message_holds), std::string::npos) << *problem;
    // A refusal must stay on a single line.
    EXPECT_EQ(problem->find('\n'), std::string::npos);
  }
}

// The limits are tested on both sides. The card's time constant is 256 - 1000000 / rate: 3892
// gives 0 and 1000000 gives 255, while 3891 gives -1 and 1000001 gives 256, neither of which fits
// a byte. RADIO numbers beyond 32 bits must appear in the message as written, not wrapped; the
// space ending some expected texts proves that no digit follows. At a step of 10, START=99999979
// puts channel 2 at 99999999, the last that fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckSettings,
    ::testing::Values(
        CheckCase{"Defaults", "", std::nullopt, nullptr},
        CheckCase{"StepZeroWithArgument", "STEP=0\n", 14200100, "STEP"},
        CheckCase{"StepZeroWithoutArgument", "STEP=0\nCHANNEL=3\n", std::nullopt, nullptr},
        CheckCase{"ComBeyondLastPort", "COM=5\n", std::nullopt, "COM=5"},
        CheckCase{"ComNegative", "COM=-1\n", std::nullopt, "COM=-1"},
        CheckCase{"ComLastPort", "COM=4\n", std::nullopt, nullptr},
        CheckCase{"RadioTooLarge", "RADIO=256\n", std::nullopt, "RADIO"},
        CheckCase{"RadioNegative", "RADIO=-1\n", std::nullopt, "RADIO"},
        CheckCase{"RadioLargestAddress", "RADIO=255\n", std::nullopt, nullptr},
        // Read and patched into the texts before the check: no arithmetic may overflow.
        CheckCase{"RadioLargestNumber", "RADIO=2147483647\n", std::nullopt, "RADIO=2147483647"},
        CheckCase{"RadioSmallestNumber", "RADIO=-2147483648\n", std::nullopt, "RADIO"},
        CheckCase{"RadioBeyond32Bits", "RADIO=5214200000\n", std::nullopt, "RADIO=5214200000"},
        CheckCase{"RadioJustBeyond32Bits", "RADIO=2147483648\n", std::nullopt, "RADIO=2147483648 "},
        CheckCase{"RadioBelow32Bits", "RADIO= -99999999999\n", std::nullopt, "RADIO=-99999999999 "},
        CheckCase{"RadioNearTheSmallest", "RADIO=-2147483643\n", std::nullopt, "RADIO=-2147483643"},
        // One block must fit one DMA transfer, and the card's time constant its byte.
        CheckCase{"SamplesZero", "SAMPLES=0\n", std::nullopt,
                  "velnard: SAMPLES=0 does not fit one DMA transfer; use 1..65335"},
        CheckCase{"SamplesNegative", "SAMPLES=-5\n", std::nullopt, "SAMPLES=-5 does not fit"},
        CheckCase{"SamplesTooMany", "SAMPLES=65336\n", std::nullopt, "SAMPLES=65336 does not fit"},
        CheckCase{"SamplesMost", "SAMPLES=65335\n", std::nullopt, nullptr},
        CheckCase{"SamplesFewest", "SAMPLES=1\n", std::nullopt, nullptr},
        CheckCase{"RateTooLow", "SAMPLERATE=3891\n", std::nullopt,
                  "velnard: SAMPLERATE=3891 is outside what the Sound Blaster can sample; use "
                  "3892..1000000"},
        CheckCase{"RateNegative", "SAMPLERATE=-8192\n", std::nullopt,
                  "SAMPLERATE=-8192 is outside"},
        CheckCase{"RateTooHigh", "SAMPLERATE=1000001\n", std::nullopt,
                  "SAMPLERATE=1000001 is outside"},
        CheckCase{"RateSlowest", "SAMPLERATE=3892\n", std::nullopt, nullptr},
        CheckCase{"RateFastest", "SAMPLERATE=1000000\n", std::nullopt, nullptr},
        CheckCase{"LastChannelTooHigh", "START=99999990\nCHANNEL=3\n", std::nullopt, "channel 2"},
        CheckCase{"LastChannelFits", "START=99999979\nCHANNEL=3\n", std::nullopt, nullptr},
        CheckCase{"NegativeStart", "START=-1\n", std::nullopt, "channel 0"},
        CheckCase{"ArgumentBelowZero", "", -15, "channel -1420001"},
        CheckCase{"NoChannelVisited", "START=-1\nCHANNEL=0\n", std::nullopt, nullptr},
        // Without REPEAT a start argument means channel 0 is never tuned.
        CheckCase{"ArgumentSkipsBadLowChannels", "START=-100\nCHANNEL=20\n", 50, nullptr},
        CheckCase{"RepeatReachesBadLowChannels", "START=-100\nCHANNEL=20\nREPEAT\n", 50,
                  "channel 0"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velnard
