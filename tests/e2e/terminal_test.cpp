// The live line of a scan, on a terminal and only there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace velnard {
namespace {

using testing::ProgramOptions;
using testing::run_program;
using testing::TempFolder;

TEST(LiveLine, ShownOnATerminalCutToItsWidthAndClearedAtTheEnd) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "CHANNEL=20\nAVERAGE=2\nLOG POWER\n");
  ProgramOptions options;
  options.folder = folder.path();
  options.env = {
      {"VELNARD_AUDIO", "sim"}, {"VELNARD_SCREEN", "none"}, {"VELNARD_CLOCK", "@1000000000"}};
  options.stderr_terminal_columns = 50;
  auto run = run_program(options);
  EXPECT_EQ(run.status, 0) << run.err;
  // Carriage returns only: no line of its own, so nothing above it scrolls away.
  EXPECT_EQ(run.err.find('\n'), std::string::npos) << run.err;
  ASSERT_EQ(run.err.rfind("\r0:00:09 pass 1 ch 0/19 1420.0000 MHz 0 blocks 0", 0), 0u) << run.err;
  std::vector<std::string> shown;
  for (std::size_t begin = 1, end; begin < run.err.size(); begin = end + 1) {
    end = run.err.find('\r', begin);
    if (end == std::string::npos) end = run.err.size();
    shown.push_back(run.err.substr(begin, end - begin));
  }
  for (const std::string& line : shown)
    EXPECT_LE(line.size(), 49u) << line;
  // Cleared before anything else is written, and at the end.
  EXPECT_EQ(run.err.back(), '\r');
  EXPECT_EQ(shown.back().find_first_not_of(' '), std::string::npos) << shown.back();
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
  EXPECT_EQ(folder.read("POWRDATA.TXT").find('\r'), std::string::npos);

  // On a file, nothing.
  options.stderr_terminal_columns = 0;
  run = run_program(options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace velnard
