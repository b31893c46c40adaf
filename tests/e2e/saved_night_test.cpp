// A saved night replayed: the record file, the power log and the page come out
// as the golden files in tests/golden/saved-night hold them, byte for byte (the
// night's settings and station are there too). A difference is shown as one;
// tests/golden/remake.sh remakes the files when a change is meant, and
// bench/replay_identity.sh compares two builds on more nights.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/golden.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace velnard::testing {
namespace {

TEST(SavedNight, RecordsPowerLogAndPageStayByteForByte) {
  const std::filesystem::path golden = golden_folder("saved-night");
  const std::string settings = slurp(golden / "VELNARD.CFG");
  ASSERT_FALSE(settings.empty()) << golden;
  TempFolder live, replay;
  live.write("VELNARD.CFG", settings);
  replay.write("VELNARD.CFG", settings);
  const std::filesystem::path wav = live.path() / "night.wav";
  ProgramOptions options;
  options.folder = live.path();
  options.env = read_env_file(golden / "night.env");
  options.env["VELNARD_SAVE_AUDIO"] = wav.string();
  auto night = run_program(options);
  ASSERT_EQ(night.status, 0) << night.err;
  expect_golden_files(golden, live.path(), "live",
                      {"VELNARD.CFG", "night.env", "night.wav", "night.wav.blocks"});
  // The saved audio's list of blocks: one a channel visit, on the dial its CI-V command set
  // (START and 200 Hz steps), each later than the last.
  {
    std::istringstream lines(slurp(live.path() / "night.wav.blocks"));
    std::string line;
    std::getline(lines, line);
    int visit = 0;
    double last_s = 0;
    for (; std::getline(lines, line); ++visit) {
      std::istringstream fields(line);
      long long first = 0, samples = 0;
      double utc_s = 0, dial_hz = 0;
      ASSERT_TRUE(fields >> first >> samples >> utc_s >> dial_hz) << line;
      EXPECT_EQ(first, visit * samples) << line;
      EXPECT_EQ(dial_hz, 1420000000.0 + 200.0 * visit) << line;
      EXPECT_GT(utc_s, last_s) << line;
      last_s = utc_s;
    }
    EXPECT_EQ(visit, 210);
  }

  options.folder = replay.path();
  options.env = {{"VELNARD_AUDIO", "wav:" + wav.string()},
                 {"VELNARD_COM1", "sim"},
                 {"VELNARD_SCREEN", "png:page.png"}};
  auto again = run_program(options);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  expect_golden_files(golden, replay.path(), "replay", {"VELNARD.CFG", "night.env"});

  // With no screen nothing is drawn, and nothing else changes.
  TempFolder unseen;
  unseen.write("VELNARD.CFG", settings);
  options.folder = unseen.path();
  options.env["VELNARD_SCREEN"] = "none";
  auto blind = run_program(options);
  ASSERT_EQ(blind.status, 0) << blind.err;
  expect_golden_files(golden, unseen.path(), "replay without a screen",
                      {"VELNARD.CFG", "night.env", "page.png"});
  EXPECT_FALSE(std::filesystem::exists(unseen.path() / "page.png"));
}

}  // namespace
}  // namespace velnard::testing
