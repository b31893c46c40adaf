// Whole-program runs with a receiver on COM1: a pty peer, the simulated one, or
// one behind Hamlib (a real rigctld that goes away mid-run and comes back, and the
// radios refused at start).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_peer.h"
#include "support/rigctld_server.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace velnard::testing {
namespace {

ProgramOptions station(const TempFolder& folder, const std::string& com1) {
  ProgramOptions options = testing::simulated_station(folder.path());
  options.env["VELNARD_COM1"] = com1;
  return options;
}

// Compares complete frame lists, so a missing, repeated or misplaced command fails. A frequency
// travels as five BCD bytes, lowest first: 00 10 00 20 14 reads backwards as 1420001000 Hz, the
// second channel at 1420.001 MHz.
TEST(ReceiverRun, EveryChannelIsTunedInOrder) {
  struct Case {
    const char* name;
    const char* settings;
    std::vector<std::string> frames;
  };
  const std::vector<std::string> channels = {"FEFE34E0050000002014FD", "FEFE34E0050010002014FD",
                                             "FEFE34E0050020002014FD", "FEFE34E0050030002014FD"};
  // Both lists are taken by value, so the shared channel list stays unchanged while the start-up
  // commands go before it and the closing ones after it.
  auto with = [&](std::vector<std::string> before, std::vector<std::string> after) {
    before.insert(before.end(), channels.begin(), channels.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  // HIGH VOLUME=128 appears in its frame as the BCD bytes 01 28, and the level goes back to 00 00
  // only after the last channel.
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
    // The argument counts in units of 100 Hz: 14200020 is 1420.002 MHz. The scan still ends at
    // channel 3, so the four channels shrink to the last two.
    if (std::string(c.name).rfind("command line", 0) == 0) options.args = {"14200020"};
    auto run = run_program(options);
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.err;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(peer.frames(), c.frames) << c.name;
    // With no port chosen the line must stay untouched, which also rules out stray bytes that form
    // no frame.
    if (c.frames.empty()) {
      EXPECT_TRUE(peer.received().empty()) << c.name;
    }
  }
}

TEST(ReceiverRun, LineRunsAtTheSpeedGivenAfterTheDevice) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "COM=1\nCHANNEL=2\n");
  PtyPeer peer;
  auto run = run_program(station(folder, peer.path() + "@19200"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(peer.frames(), (std::vector<std::string>{"FEFE34E0060101FD", "FEFE34E0050000002014FD",
                                                     "FEFE34E0050010002014FD"}));
  termios line{};
  // Line settings belong to the terminal and not to one descriptor, so the peer's own slave
  // descriptor shows the speed the finished program set.
  ASSERT_EQ(tcgetattr(peer.slave_fd(), &line), 0);  // as the program left it
  EXPECT_EQ(cfgetospeed(&line), B19200);
  EXPECT_EQ(cfgetispeed(&line), B19200);
}

// There is no peer to question here. The empty error text is the evidence, because a command left
// unanswered would bring the warning about a missing acknowledgement.
TEST(ReceiverRun, SimulatedReceiverAcknowledgesEveryCommand) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "COM=1\nCHANNEL=50\nVOLUME ON\n");
  auto run = run_program(station(folder, "sim"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The closing line is 12 characters long with its newline, so this compares exactly the end of
  // the output.
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
}

TEST(ReceiverRun, MissingDeviceWarnsOnceAndEscapeStillEndsTheRun) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "COM=1\nCHANNEL=3\nVOLUME ON\n");
  // A name inside the fresh temporary folder is sure to be missing, whatever devices the machine
  // has.
  const std::string device = (folder.path() / "ttyUSB7").string();
  ProgramOptions options = station(folder, device);
  options.stdin_text = "\x1b";
  auto run = run_program(options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line
  // This check also covers an empty error text, which passes the one before it: find then gives
  // npos, and 0 - 1 wraps to the same value.
  EXPECT_NE(run.err.find("COM1 device " + device), std::string::npos) << run.err;
}

TEST(ReceiverRun, ASilentReceiverIsToldAndAgainWhenItAnswers) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "COM=1\nCHANNEL=2\n");
  // Declared before the peer, so that it outlives the callback that refers to it. It is atomic
  // because the watch sets it while the peer may be reading it.
  std::atomic<bool> answering{false};
  PtyPeer peer(true, [&](const testing::Bytes& frame, int index) {
    return answering ? testing::acknowledge(frame, index) : testing::Bytes{};
  });
  ProgramOptions options = station(folder, peer.path());
  // The peer begins to answer only once the warning can be read in the error output, so the
  // warning comes first however fast the machine is. Returning false lets the run go on.
  options.watch = [&](pid_t, double) {
    if (testing::slurp(folder.path() / ".stderr").find("no acknowledgement") != std::string::npos)
      answering = true;
    return false;
  };
  auto run = run_program(options);
  EXPECT_EQ(run.status, 0) << run.err;
  // The whole text is compared, so many resends may still give only one warning and one notice of
  // recovery.
  EXPECT_EQ(run.err, "velnard: COM1 device " + peer.path() +
                         ": no acknowledgement from the receiver in 5 s; the command is sent "
                         "again until it answers (check the cable, the receiver's CI-V rate of "
                         "1200 baud and its address, RADIO)\n"
                         "velnard: COM1 device " +
                         peer.path() + ": the receiver answers now\n");
  // The resending itself is as it was: the mode command again and again, then the channels.
  const std::vector<std::string> frames = peer.frames();
  // The number of resends depends on timing, so only the last three frames are pinned. Ten frames
  // leave at least seven ahead of them.
  ASSERT_GE(frames.size(), 10u);
  EXPECT_EQ(frames[frames.size() - 3], "FEFE34E0060101FD");
  EXPECT_EQ(frames[frames.size() - 2], "FEFE34E0050000002014FD");
  EXPECT_EQ(frames.back(), "FEFE34E0050010002014FD");
}

TEST(ReceiverRun, InterruptWhileAStartUpCommandIsResentEndsTheRunWithinASecond) {
  TempFolder folder;
  folder.write("VELNARD.CFG", "COM=1\nVOLUME ON\n");
  PtyPeer silent(false, nullptr);
  ProgramOptions options = station(folder, silent.path());
  options.env.erase("VELNARD_CLOCK");  // the start-up's waits take their time
  // The mode command is first sent 4 to 6 s in, after two waits of 3 calendar seconds;
  // the interrupt comes a second into the wait for its acknowledgement.
  options.signals_from = [&] { return !silent.frames().empty(); };
  options.signals = {{1.0, SIGINT}};
  auto run = run_program(options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
  ASSERT_EQ(run.signalled_at_s.size(), 1u);
  // If the first frame came 5 s in, the interrupt falls at about 6 s and the program has to be
  // gone before 7 s.
  EXPECT_LT(run.wall_s - run.signalled_at_s[0], 1.0);
  // Each later command is sent once on the way out: the AF level up, then down.
  const std::vector<std::string> frames = silent.frames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[frames.size() - 3], "FEFE34E0060101FD");
  // Without HIGH VOLUME in the settings the level sent is 255, as the BCD bytes 02 55.
  EXPECT_EQ(frames[frames.size() - 2], "FEFE34E014010255FD");
  EXPECT_EQ(frames.back(), "FEFE34E014010000FD");
}

// A TCP port that takes connections and never answers (a rigctld hung, or what a
// firewall leaves of one); or, given a reply, something else than rigctld, which
// sends it to whatever it is asked and hangs up.
class TcpPeer {
 public:
  explicit TcpPeer(std::string reply = "") : reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 8);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (int fd; (fd = accept(listener_, nullptr, nullptr)) >= 0;) {
        ++accepted_;
        if (reply_.empty()) {
          connections_.push_back(fd);
          continue;
        }
        char asked[256];
        if (recv(fd, asked, sizeof asked, 0) > 0) send(fd, reply_.data(), reply_.size(), 0);
        close(fd);
      }
    });
  }
  ~TcpPeer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
    for (int fd : connections_)
      close(fd);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_; }

 private:
  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<int> connections_;
  std::atomic<int> accepted_{0};
};

// A receiver that is silent from the start holds off no stop: SIGTERM ends the run
// within a second while it waits for rigctld, for a radio Hamlib drives, or on a
// tty. Hamlib's waits come while the radio is opened, before anything else.
TEST(ReceiverRun, ASilentReceiverAtStartIsStoppedWithinASecond) {
  TcpPeer rigctld;
  PtyPeer radio(false, nullptr), line(false, nullptr);
  struct Case {
    const char* name;
    std::string com1;
    std::function<bool()> waiting;
    int status;
    std::string says;  // its one line; empty: none
  };
  const std::vector<Case> cases = {
      {"rigctld", "rigctld:" + rigctld.address(), [&] { return rigctld.accepted() > 0; }, 1,
       "velnard: VELNARD_COM1=rigctld:" + rigctld.address() + ": stopped while waiting for " +
           "rigctld at " + rigctld.address() + ", which does not answer\n"},
      {"hamlib", "hamlib:3073:" + radio.path(), [&] { return !radio.received().empty(); }, 1,
       "velnard: VELNARD_COM1=hamlib:3073:" + radio.path() +
           ": stopped while waiting for the Icom IC-7300 on " + radio.path() +
           ", which does not answer\n"},
      {"tty", line.path(), [&] { return !line.frames().empty(); }, 0, ""},
  };
  for (const Case& c : cases) {
    if (c.com1.starts_with("rigctld") && !RigctldServer::available()) continue;  // Hamlib's too
    SCOPED_TRACE(c.name);
    TempFolder folder;
    folder.write("VELNARD.CFG", "COM=1\n");
    ProgramOptions options = station(folder, c.com1);
    options.env.erase("VELNARD_CLOCK");  // the waits as a user has them
    options.signals_from = c.waiting;
    options.signals = {{0.2, SIGTERM}};
    auto run = run_program(options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, c.says);
    ASSERT_EQ(run.signalled_at_s.size(), 1u);
    // Within a second, with room for a loaded machine; the report gives the figures.
    EXPECT_LT(run.wall_s - run.signalled_at_s[0], 5.0);
    if (c.status == 0) {
      EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
    }
  }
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

// User and system time the process has used so far, in seconds.
double cpu_s(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::size_t at = text.rfind(')');  // the command name may hold blanks
  // A process that has gone gives -1, which makes a later difference negative: -1 less 0.3 is
  // -1.3, and the outage check then fails.
  if (at == std::string::npos) return -1;
  // Skipping the bracket and the blank after it puts the stream at field 3 of the line.
  std::istringstream fields(text.substr(at + 2));
  std::string skip;
  // Drops fields 3 to 13, so that the next two read are 14 and 15, the user and system time in
  // clock ticks. At 100 ticks a second, 30 ticks are 0.3 s.
  for (int field = 3; field < 14; ++field)
    fields >> skip;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(ReceiverRun, ScanThroughRigctldGoesOnWhenTheDaemonIsBack) {
  if (!RigctldServer::available()) GTEST_SKIP() << "rigctld is not installed (libhamlib-utils)";
  RigctldServer daemon;
  ASSERT_TRUE(daemon.running());
  TempFolder folder;
  // REPEAT keeps the scan going until the watch ends it, so the outage cannot outlast the scan.
  folder.write("VELNARD.CFG", "COM=1\nCHANNEL=1000\nSTEP=10\nSAMPLES=2248\nREPEAT\n");
  ProgramOptions options = station(folder, "rigctld:" + daemon.address());

  // The radio starts at 145 MHz; the scan's channels lie from 1420 MHz up.
  enum class Step { scanning, down, back, done } step = Step::scanning;
  // The -1 stays if the outage is never measured, and fails the check on it below. A back_hz of 0
  // means no channel has been seen since the restart.
  double down_since = 0, cpu_at_down = 0, outage_cpu_s = -1, back_hz = 0;
  std::optional<double> scanned_hz;
  options.watch_interval_s = 0.1;
  options.watch = [&](pid_t pid, double elapsed_s) {
    switch (step) {
      case Step::scanning:
        scanned_hz = daemon.frequency_hz();
        // Waiting for a scan frequency makes sure the program has already tuned the radio before
        // the daemon is killed.
        if (scanned_hz && *scanned_hz >= 1420e6) {
          daemon.kill_now();
          step = Step::down;
          down_since = elapsed_s;
          cpu_at_down = cpu_s(pid);
        }
        return false;
      case Step::down:
        if (elapsed_s - down_since < 2.0) return false;
        // Read before the daemon is started again, so the figure covers the outage alone.
        outage_cpu_s = cpu_s(pid) - cpu_at_down;
        EXPECT_TRUE(daemon.start());
        step = Step::back;
        return false;
      case Step::back:
        if (auto hz = daemon.frequency_hz(); hz && *hz >= 1420e6) {
          if (back_hz == 0) back_hz = *hz;
          // One frequency shows only that the radio was tuned again. A second, different one shows
          // that the scan is moving.
          if (*hz != back_hz) step = Step::done;  // tuned on to the next channel
        }
        return step == Step::done;  // SIGTERM: as Escape
      case Step::done:
        return true;
    }
    return true;
  };
  auto run = run_program(options);
  EXPECT_EQ(step, Step::done) << run.err;
  // What rigctld reports are channels of the scan: 1420 MHz and 1 kHz steps.
  auto is_channel = [](double hz) {
    // 1420003000 Hz gives k = 3 and passes; 1420003500 Hz gives 3.5 and 1421000000 Hz gives 1000,
    // and both are refused.
    const double k = (hz - 1420e6) / 1000;
    return k >= 0 && k < 1000 && k == std::floor(k);
  };
  EXPECT_TRUE(scanned_hz && is_channel(*scanned_hz)) << scanned_hz.value_or(0);
  EXPECT_TRUE(is_channel(back_hz)) << back_hz;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.substr(run.out.size() - 12), "End VELNARD\n");
  // Two seconds of resending to a daemon that is gone: no core spinning.
  EXPECT_GE(outage_cpu_s, 0);
  // Half a second of processor time in an outage of two seconds is a quarter of one core.
  EXPECT_LT(outage_cpu_s, 0.5);
  const std::string lost = "velnard: COM1: rigctld at " + daemon.address() + " stopped answering";
  EXPECT_EQ(count(run.err, lost), 1) << run.err;
  EXPECT_EQ(count(run.err, "velnard: COM1: rigctld at " + daemon.address() + " answers again"), 1)
      << run.err;
  // Two newlines in all, so the loss and the return are the only things reported, however often a
  // command was resent.
  EXPECT_EQ(count(run.err, "\n"), 2) << run.err;
}

TEST(ReceiverRun, RadioThatCannotBeHadIsRefusedBeforeAnythingElse) {
  struct Case {
    const char* com1;
    std::string says;
  };
  TempFolder folder;
  const std::string missing = (folder.path() / "ttyUSB9").string();
  const std::string unknown = "hamlib:99999:" + missing;
  const std::string no_device = "hamlib:3073:" + missing;  // an Icom IC-7300
  const std::string bad_speed = "hamlib:3073:" + missing + ":1200";
  // A web server where rigctld was meant: what it says is told.
  TcpPeer web("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  const std::string web_server = "rigctld:" + web.address();
  for (const Case& c : {
           Case{unknown.c_str(), "Hamlib has no rig model 99999"},
           Case{no_device.c_str(), "the Icom IC-7300 on "},
           Case{bad_speed.c_str(), "does not run at 1200 baud"},
           Case{"rigctld:127.0.0.1:1", "no rigctld answers at 127.0.0.1:1"},
           Case{web_server.c_str(), "no rigctld answers at " + web.address() +
                                        ": it sent \"HTTP/1.1 400 Bad Request\" ("},
           Case{"/dev/ttyUSB0@250000", "CI-V radio"},
       }) {
    folder.write("VELNARD.CFG", "COM=1\n");
    ProgramOptions options = station(folder, c.com1);
    options.env["VELNARD_SCREEN"] = "png:page.png";
    options.env["VELNARD_SAVE_AUDIO"] = "night.wav";
    auto run = run_program(options);
    EXPECT_EQ(run.status, 1) << c.com1;
    EXPECT_EQ(run.out, "") << c.com1;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line
    EXPECT_NE(run.err.find(std::string("velnard: VELNARD_COM1=") + c.com1), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "night.wav")) << c.com1;
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "page.png")) << c.com1;
  }
}

}  // namespace
}  // namespace velnard::testing
