// Whole-program runs with a receiver on COM1: a pty peer, or the simulated one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pty_peer.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace velnard {
namespace {

using testing::ProgramOptions;
using testing::PtyPeer;
using testing::run_program;
using testing::TempFolder;

ProgramOptions station(const TempFolder& folder, const std::string& com1) {
  ProgramOptions options = testing::simulated_station(folder.path());
  options.env["VELNARD_COM1"] = com1;
  return options;
}

TEST(ReceiverRun, EveryChannelIsTunedInOrder) {
  struct Case {
    const char* name;
    const char* settings;
    std::vector<std::string> frames;
  };
  const std::vector<std::string> channels = {"FEFE34E0050000002014FD", "FEFE34E0050010002014FD",
                                             "FEFE34E0050020002014FD", "FEFE34E0050030002014FD"};
  auto with = [&](std::vector<std::string> before, std::vector<std::string> after) {
    before.insert(before.end(), channels.begin(), channels.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  for (const Case& c : {
           Case{"plain", "COM=1\nCHANNEL=4\n", with({"FEFE34E0060101FD"}, {})},
           Case{"volume", "COM=1\nCHANNEL=4\nVOLUME ON\nHIGH VOLUME=128\n",
                with({"FEFE34E0060101FD", "FEFE34E014010128FD"}, {"FEFE34E014010000FD"})},
           Case{"command line starts at channel 2",
                "COM=1\nCHANNEL=4\n",
                {"FEFE34E0060101FD", "FEFE34E0050020002014FD", "FEFE34E0050030002014FD"}},
           Case{"no COM", "CHANNEL=4\nVOLUME ON\n", {}},
           Case{"COM 0", "COM=0\nCHANNEL=4\nVOLUME ON\n", {}},
       }) {
    TempFolder folder;
    folder.write("VELNARD.CFG", c.settings);
    PtyPeer peer;
    ProgramOptions options = station(folder, peer.path());
    if (std::string(c.name).rfind("command line", 0) == 0) options.args = {"14200020"};
    auto run = run_program(options);
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.err;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(peer.frames(), c.frames) << c.name;
    if (c.frames.empty()) {
      EXPECT_TRUE(peer.received().empty()) << c.name;
    }
  }
}

TEST(ReceiverRun, SimulatedReceiverAcknowledgesEveryCommand) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "COM=1\nCHANNEL=50\nVOLUME ON\n");
  auto run = run_program(station(folder, "sim"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
}

TEST(ReceiverRun, MissingDeviceWarnsOnceAndEscapeStillEndsTheRun) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "COM=1\nCHANNEL=3\nVOLUME ON\n");
  const std::string device = (folder.path() / "ttyUSB7").string();
  ProgramOptions options = station(folder, device);
  options.stdin_text = "\x1b";
  auto run = run_program(options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line
  EXPECT_NE(run.err.find("COM1 device " + device), std::string::npos) << run.err;
}

TEST(ReceiverRun, ComBeyondTheFourPortsIsRefused) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "COM=5\n");
  PtyPeer peer;
  auto run = run_program(station(folder, peer.path()));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_NE(run.err.find("COM=5"), std::string::npos) << run.err;
  EXPECT_TRUE(peer.received().empty());
}

}  // namespace
}  // namespace velnard
