// A serial port on a host tty, tried against a real pty pair.
#include "platform/backends/serial/tty_link.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/backends/host/host_timebase.h"
#include "support/pty_peer.h"
#include "support/temp_folder.h"
#include "support/test_clock.h"

namespace velnard {
namespace {

using testing::Bytes;
using testing::PtyPeer;

// Short, because several tests sit through it more than once, yet long enough to tell a real wait
// from an immediate return.
constexpr double kTimeOut_s = 0.05;

class TtyLinkTest : public ::testing::Test {
 protected:
  // A short time-out where the line is meant to stay idle; the full one where the
  // test waits for its peer thread to answer.
  TtyLink link(const std::string& path, Timebase& time, double timeout_s = kTimeOut_s) {
    // The callback writes to warnings_ through `this`, so a link must not outlive its fixture. The
    // device is not opened here but on first use.
    return TtyLink(path, "COM1", time,
                   [this](const std::string& line) { warnings_.push_back(line); },
                   {.receive_timeout_s = timeout_s});
  }
  std::vector<std::string> warnings_;
};

// Real time, independent of the Timebase given to the link: it shows that a receive truly waited
// even when the test runs on a virtual clock.
double wall_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST_F(TtyLinkTest, LineIsRaw1200EightNoneOneWithoutFlowControl) {
  PtyPeer peer(false, nullptr);
  HostTimebase time;
  TtyLink port = link(peer.path(), time);
  port.send(0x00);  // first use opens the device and sets the line
  // Reads the settings back from the pty's slave side. The ASSERT inside leaves only this lambda,
  // not the whole test.
  auto check = [&](const char* when) {
    termios t{};
    ASSERT_EQ(tcgetattr(peer.slave_fd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B1200) << when;
    EXPECT_EQ(cfgetispeed(&t), B1200) << when;
    // Flags in the mask but absent on the right must be clear: no parity, no second stop bit, no
    // hardware flow control. CLOCAL ignores the modem lines and CREAD lets the line receive.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD),
              static_cast<tcflag_t>(CS8 | CLOCAL | CREAD))
        << when;
    // Any of these would swallow or change data bytes: IXON takes 0x11 and 0x13 for flow control,
    // ICRNL turns 0x0D into 0x0A, and ISTRIP clears the top bit.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT), 0u) << when;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << when;
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << when;
  };
  check("first use");

  // Someone else changes the line (a getty, stty): initialising puts it right.
  termios cooked{};
  // Starts from the current settings and upsets speed, input, output and local modes together, so
  // the second check cannot pass on what the first use left behind.
  tcgetattr(peer.slave_fd(), &cooked);
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  cooked.c_iflag |= IXON | ICRNL;
  cooked.c_oflag |= OPOST;
  cfsetospeed(&cooked, B9600);
  cfsetispeed(&cooked, B9600);
  cooked.c_cflag |= PARENB;
  ASSERT_EQ(tcsetattr(peer.slave_fd(), TCSANOW, &cooked), 0);
  EXPECT_EQ(port.initialise(0x83) & 0xFF00, 0x6000);
  check("initialised");

  // Other parameter bytes set what they say: 9600 baud, 2 stop bits (a pty always
  // carries 8 bits without parity, so the word is not seen here).
  port.initialise(0xFE);
  termios t{};
  tcgetattr(peer.slave_fd(), &t);
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(TtyLinkTest, EveryByteValuePassesBothWays) {
  PtyPeer peer(false, nullptr);
  HostTimebase time;
  TtyLink port = link(peer.path(), time);
  port.initialise(0x83);
  Bytes all;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<std::uint8_t>(b));
  for (std::uint8_t b : all)
    EXPECT_EQ(port.send(b), 0x6000 | b);
  // The peer collects bytes on its own thread, so the comparison has to wait until all 256 have
  // arrived.
  ASSERT_TRUE(peer.wait_for_bytes(256));
  EXPECT_EQ(peer.received(), all);

  // A real FF followed by what a break mark would look like: still plain bytes.
  Bytes incoming = all;
  // As line marks, FF 00 00 would decode to a break, 0x1000. Sent as data it must come out as
  // three words, 0x00FF, 0x0000 and 0x0000, followed by a plain time-out.
  incoming.insert(incoming.end(), {0xFF, 0x00, 0x00});
  peer.send(incoming);
  for (std::uint8_t b : incoming)
    ASSERT_EQ(port.receive(), b) << "a clean byte is 00xx";
  EXPECT_EQ(port.receive(), 0xE000);
}

TEST_F(TtyLinkTest, IdleTimeOutWaitsAndMovesAVirtualClockOn) {
  PtyPeer peer(false, nullptr);
  testing::TestClock time(1000.0);
  TtyLink port = link(peer.path(), time);
  port.initialise(0x83);
  // Taken after initialise, so that opening the device does not count towards the measured wait.
  const double wall_before = wall_s();
  EXPECT_EQ(port.receive(), 0xE000);
  EXPECT_GE(wall_s() - wall_before, kTimeOut_s * 0.9);  // a real line's time-out takes wall time
  EXPECT_DOUBLE_EQ(time.now(), 1000.0 + kTimeOut_s);
}

TEST_F(TtyLinkTest, RateGivenForThePortHoldsWhateverTheProgramAsks) {
  struct Case {
    int baud;
    speed_t speed;
  };
  for (const Case& c : {Case{19200, B19200}, Case{115200, B115200}, Case{300, B300}}) {
    PtyPeer peer(false, nullptr);
    HostTimebase time;
    TtyLink port(peer.path(), "COM1", time,
                 [this](const std::string& line) { warnings_.push_back(line); }, {.baud = c.baud});
    // The two bytes differ only in their top three bits, 100 against 111, which choose the speed.
    // With a rate fixed for the port, both must leave the same speed on the line.
    for (std::uint8_t parameters : {0x83 /* 1200 8N1 */, 0xE3 /* 9600 8N1 */}) {
      port.initialise(parameters);
      termios t{};
      ASSERT_EQ(tcgetattr(peer.slave_fd(), &t), 0);
      EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
      EXPECT_EQ(cfgetispeed(&t), c.speed) << c.baud;
      EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8)) << c.baud;
    }
  }
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(TtyLinkTest, TimeOutHoldsAWholeReplyFrameAndTheTurnaround) {
  struct Case {
    std::optional<int> baud;
    double timeout_s;  // FE FE E0 34 FB FD at 10 bits a character, and 150 ms
  };
  // Six characters of 10 bits are 60 bits: 0.05 s at the 1200 baud that 0x83 asks for, 0.2 s at
  // 300 and 0.003125 s at 19200, each plus 0.15 s. The virtual clock lets the sum be checked
  // exactly.
  for (const Case& c : {Case{std::nullopt, 0.2}, Case{300, 0.35}, Case{19200, 0.153125}}) {
    PtyPeer peer(false, nullptr);
    testing::TestClock time(1000.0);
    TtyLink port(peer.path(), "COM1", time, [](const std::string&) {}, {.baud = c.baud});
    port.initialise(0x83);
    EXPECT_EQ(port.receive(), 0xE000);
    EXPECT_NEAR(time.now() - 1000.0, c.timeout_s, 1e-9) << c.baud.value_or(0);
  }
}

TEST_F(TtyLinkTest, DeviceIsOpenedOnceAndKept) {
  PtyPeer peer;
  testing::TempFolder folder;
  const std::filesystem::path alias = folder.path() / "civ-adapter";
  std::filesystem::create_symlink(peer.path(), alias);
  HostTimebase time;
  TtyLink port = link(alias.string(), time, kReceiveTimeOut_s);
  port.initialise(0x83);
  // Only the symlink goes; the pty behind it stays. The second initialise can therefore succeed
  // only on the descriptor already held.
  std::filesystem::remove(alias);  // opening it again would now fail
  port.initialise(0x83);
  port.send(0xFE);
  EXPECT_EQ(port.receive(), 0x00FE);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(TtyLinkTest, DeviceThatCannotBeOpenedWarnsOnceAndNeverAnswers) {
  struct Case {
    const char* path;
    const char* error;
  };
  // The first path fails in the open itself. The second opens but is not a terminal, so it needs a
  // check of its own.
  for (const Case& c : {Case{"/nonexistent/ttyUSB9", "No such file or directory"},
                        Case{"/dev/null", "not a serial line"}}) {
    warnings_.clear();
    testing::TestClock time(1000.0);
    TtyLink port = link(c.path, time);
    EXPECT_TRUE(warnings_.empty()) << "opened only when first used";
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_EQ(port.initialise(0x83), 0x8000);
      EXPECT_EQ(port.send(0xFE), 0x80FE);
      const double wall_before = wall_s();
      EXPECT_EQ(port.receive(), 0xE000);
      EXPECT_GE(wall_s() - wall_before, kTimeOut_s * 0.9) << "waits, does not spin";
    }
    // Only the three receives move the clock; a failed initialise or send takes no time on it.
    EXPECT_DOUBLE_EQ(time.now(), 1000.0 + 3 * kTimeOut_s);
    ASSERT_EQ(warnings_.size(), 1u) << c.path;
    EXPECT_NE(warnings_[0].find(std::string("COM1 device ") + c.path), std::string::npos);
    EXPECT_NE(warnings_[0].find(c.error), std::string::npos) << warnings_[0];
  }
}

TEST_F(TtyLinkTest, HangUpIsReportedOnceThenTheLineIsSilent) {
  PtyPeer peer(false, nullptr);
  HostTimebase time;
  TtyLink port = link(peer.path(), time);
  port.initialise(0x83);
  peer.send({0x42});
  EXPECT_EQ(port.receive(), 0x0042);
  peer.close_master();
  // The exact word is left open: it has to carry some status in its high byte, yet differ from an
  // ordinary time-out.
  const std::uint16_t lost = port.receive();
  EXPECT_NE(lost, 0xE000);
  EXPECT_NE(lost >> 8, 0) << "not a clean byte";
  // From now on a silent line: each receive waits out the time-out.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Each attempt to open the lost device fails, but must add no warning to the one counted
    // below.
    port.initialise(0x83);  // tries to open it again
    const double wall_before = wall_s();
    EXPECT_EQ(port.receive(), 0xE000);
    EXPECT_GE(wall_s() - wall_before, kTimeOut_s * 0.9);
  }
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find(peer.path()), std::string::npos) << warnings_[0];
}

// The program's resending, as send_civ_command does it, for `seconds` of wall time.
void resend(TtyLink& port, double seconds) {
  const double until = wall_s() + seconds;
  while (wall_s() < until) {
    port.initialise(0x83);
    for (std::uint8_t b : {0xFE, 0xFE, 0x34, 0xE0, 0x06, 0x01, 0x01, 0xFD})
      port.send(b);
    // Ends at the acknowledgement FB or at a time-out. The bound on calls keeps a stream of other
    // bytes from holding the loop for ever.
    for (int call = 0; call < 30000; ++call) {
      const std::uint16_t word = port.receive();
      if (word == 0x00FB || word == 0xE000) break;
    }
  }
}

TEST_F(TtyLinkTest, AReceiverThatDoesNotAcknowledgeIsToldOnceAndAgainWhenItAnswers) {
  // Atomic because the test changes it while the peer's thread may be reading it, and declared
  // before the peer so that it outlives the callback that refers to it.
  std::atomic<bool> answering{false};
  PtyPeer peer(false, [&](const Bytes& frame, int index) {
    return answering ? testing::acknowledge(frame, index) : Bytes{};
  });
  HostTimebase time;
  TtyLink port(peer.path(), "COM2", time,
               [this](const std::string& line) { warnings_.push_back(line); },
               {.receive_timeout_s = kTimeOut_s, .silence_warning_s = 1.0});
  resend(port, 0.6);
  EXPECT_TRUE(warnings_.empty()) << "not before a second without an answer";
  // Together with the 0.6 s before, this makes 1.6 s of silence, past the 1 s limit. The resending
  // goes on after the warning, which must not be repeated.
  resend(port, 1.0);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0], "velnard: COM2 device " + peer.path() +
                              ": no acknowledgement from the receiver in 1 s; the command is sent "
                              "again until it answers (check the cable, the receiver's CI-V rate "
                              "of 1200 baud and its address, RADIO)");
  answering = true;
  resend(port, 0.3);
  ASSERT_EQ(warnings_.size(), 2u);
  EXPECT_EQ(warnings_[1], "velnard: COM2 device " + peer.path() + ": the receiver answers now");
}

TEST_F(TtyLinkTest, OpenedAtStartAMissingDeviceIsToldThenAndOnlyOnce) {
  testing::TestClock time(1000.0);
  TtyLink port = link("/nonexistent/ttyUSB9", time);
  port.open();
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("cannot be opened"), std::string::npos) << warnings_[0];
  // Neither the failed reopening nor the lack of answers may add a second message.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port.initialise(0x83);
    port.receive();
  }
  EXPECT_EQ(warnings_.size(), 1u) << "its own warning says it will not answer";
}

TEST(DecodeMarkedByte, LineErrorsBecomeStatusBits) {
  struct Case {
    Bytes bytes;
    char parity;
    std::size_t used;
    std::uint16_t word;
  };
  for (const Case& c : {
           // An FF in the marked stream starts an escape: FF FF is a real FF, and FF 00 x is byte
           // x received with an error. The mark does not say which error, so the parity setting
           // decides: 0x41 becomes 0x0841 without parity and 0x0441 with it.
           Case{{0x41, 0x42}, 'N', 1, 0x0041},
           Case{{0xFF, 0xFF, 0x41}, 'N', 2, 0x00FF},
           Case{{0xFF, 0x00, 0x00}, 'N', 3, 0x1000},  // break
           Case{{0xFF, 0x00, 0x41}, 'N', 3, 0x0841},  // framing error
           Case{{0xFF, 0x00, 0x41}, 'E', 3, 0x0441},  // parity error
           Case{{0xFF}, 'N', 0, 0},                   // not complete yet
           Case{{0xFF, 0x00}, 'N', 0, 0},
           Case{{}, 'N', 0, 0},
       }) {
    std::uint16_t word = 0;
    // The result is the number of bytes consumed. Zero means the sequence is still incomplete and
    // more input is needed, so the word is not checked then.
    EXPECT_EQ(decode_marked_byte(c.bytes.data(), c.bytes.size(), c.parity, word), c.used)
        << testing::hex(c.bytes);
    if (c.used > 0) {
      EXPECT_EQ(word, c.word) << testing::hex(c.bytes);
    }
  }
}

}  // namespace
}  // namespace velnard
