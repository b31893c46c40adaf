// The whole program, started as a user starts it.
#include <gtest/gtest.h>

#include <csignal>

#include "support/pty_peer.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace velnard {
namespace {

using testing::ProgramOptions;
using testing::run_program;
using testing::TempFolder;

// The simulated station on the host's clock: each test that wants no waiting sets
// the virtual one.
ProgramOptions station(const TempFolder& folder) {
  ProgramOptions options = testing::simulated_station(folder.path());
  options.env.erase("VELNARD_CLOCK");
  return options;
}

TEST(Startup, VirtualClockRunsTheDefaultsWithoutWaiting) {
  TempFolder folder;
  ProgramOptions options = station(folder);
  options.env["VELNARD_CLOCK"] = "@1000000000";
  auto run = run_program(options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("VELNARD V1.05\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\n\n\nPress <ESC> to exit program\n"), std::string::npos);
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
  EXPECT_LT(run.wall_s, 5.0);  // nine seconds of waiting cost no wall time
}

TEST(Startup, RealClockWaitsThreeTimesThreeSeconds) {
  TempFolder folder;
  auto run = run_program(station(folder));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
  EXPECT_GT(run.wall_s, 7.5);  // three waits of 3 whole calendar seconds, the first cut short
  EXPECT_LT(run.wall_s, 30.0);
}

TEST(Startup, SettingsAreEchoed) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "; my station\nchannel=2\nrecord\n");
  ProgramOptions options = station(folder);
  options.env["VELNARD_CLOCK"] = "@1000000000";
  auto run = run_program(options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\n\n\nCHANNEL=2\nRECORD\nPress <ESC> to exit program\n"),
            std::string::npos)
      << run.out;
}

TEST(Startup, UnusableEnvironmentIsOneLineAndExitOne) {
  TempFolder folder;
  ProgramOptions options = station(folder);
  options.env["VELNARD_CLOCK"] = "tomorrow";
  auto run = run_program(options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");  // nothing started
  EXPECT_NE(run.err.find("VELNARD_CLOCK"), std::string::npos);
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1);
}

TEST(Startup, UnusableSettingsAreOneLineAndExitOne) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "STEP=0\n");
  ProgramOptions options = station(folder);
  options.env["VELNARD_CLOCK"] = "@1000000000";
  options.args = {"14200100"};
  auto run = run_program(options);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("STEP=0"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("End VELNARD"), std::string::npos);
}

TEST(Startup, EscapeFromStdinEndsARepeatingRun) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "CHANNEL=0\nREPEAT\n");
  ProgramOptions options = station(folder);
  options.env["VELNARD_CLOCK"] = "@1000000000";
  options.stdin_text = "ab\x1b";
  auto run = run_program(options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
}

TEST(Startup, SignalsPressEscapeAndASecondOneEndsAtOnce) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "CHANNEL=0\nREPEAT\n");
  ProgramOptions options = station(folder);
  options.env["VELNARD_CLOCK"] = "@1000000000";
  options.keep_stdin_open = true;  // no key will ever come from stdin
  options.signals = {{1.0, SIGTERM}};
  options.timeout_s = 20;
  auto run = run_program(options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");

  // A run that cannot reach its shutdown (a line full of noise keeps the wait for an
  // acknowledgement going) still ends at once on a second signal.
  folder.write("VELNARD.CFG", "COM=1\n");
  testing::PtyPeer noisy_line(false, nullptr);
  noisy_line.make_noise();
  options.env["VELNARD_COM1"] = noisy_line.path();
  options.signals = {{1.0, SIGINT}, {1.2, SIGINT}};
  run = run_program(options);
  EXPECT_EQ(run.status, 128 + SIGINT);
  EXPECT_LT(run.wall_s, 10.0);
}

}  // namespace
}  // namespace velnard
