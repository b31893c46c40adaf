// The live line of a scan, on a terminal and only there.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/pty_peer.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace velnard::testing {
namespace {

TEST(LiveLine, ShownOnATerminalCutToItsWidthAndClearedAtTheEnd) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "CHANNEL=20\nAVERAGE=2\nLOG POWER\n");
  ProgramOptions options = simulated_station(folder.path());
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

TEST(LiveLine, ClearedEvenWhenASecondSignalEndsTheRunAtOnce) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "COM=1\nCHANNEL=3\n");
  // The mode command and the first channel are acknowledged; then the line fills with
  // noise, and the second channel's command is sent for good.
  testing::PtyPeer answering(false, [&answering](const testing::Bytes& frame, int index) {
    if (index < 2) return testing::acknowledge(frame, index);
    answering.make_noise();
    return testing::Bytes{};
  });
  ProgramOptions options = simulated_station(folder.path());
  options.env["VELNARD_COM1"] = answering.path();
  options.stderr_terminal_columns = 80;
  options.keep_stdin_open = true;
  // Once the live line is up and the second channel's command waits on the noisy line.
  options.signals_from = [&] {
    return answering.frames().size() >= 3 && testing::has_told(folder.path(), "pass 1 ch 0/2");
  };
  options.signals = {{0.0, SIGINT}, {0.2, SIGINT}};
  options.timeout_s = 20;
  auto run = run_program(options);
  EXPECT_EQ(run.status, 128 + SIGINT);
  ASSERT_NE(run.err.find("pass 1 ch 0/2"), std::string::npos) << run.err;
  // The live line blanked out before the last word.
  const std::size_t word = run.err.find("\rvelnard: stopped at once by a second signal");
  ASSERT_NE(word, std::string::npos) << run.err;
  const std::size_t blanked = run.err.rfind('\r', word - 1);
  EXPECT_EQ(run.err.substr(blanked + 1, word - blanked - 1), std::string(word - blanked - 1, ' '));
  EXPECT_GT(word - blanked - 1, 40u);
}

}  // namespace
}  // namespace velnard::testing
