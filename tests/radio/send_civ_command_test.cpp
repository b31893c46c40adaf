// Sending CI-V commands until the receiver acknowledges them, or Escape.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/backends/host/host_timebase.h"
#include "platform/backends/serial/sim_receiver.h"
#include "platform/backends/serial/tty_link.h"
#include "platform/bios_serial.h"
#include "radio/civ_command.h"
#include "support/pty_peer.h"
#include "support/recording_pc.h"
#include "support/test_clock.h"

namespace velnard {
namespace {

using testing::Bytes;
using testing::FakeKeyboard;
using testing::PtyPeer;

// A serial service that answers receives from a script, then with `rest`.
class ScriptedSerial : public SerialService {
 public:
  std::uint16_t initialise(int port, std::uint8_t parameters) override {
    calls.push_back("init " + std::to_string(port) + " " + std::to_string(parameters));
    return 0x6000;
  }
  std::uint16_t send(int, std::uint8_t byte) override {
    calls.push_back("send " + std::to_string(byte));
    return 0x6000;
  }
  // The count rises for scripted and resting answers alike. Once the script is used up, `rest`
  // comes back without end, so the sender's own limits have to end the wait.
  std::uint16_t receive(int) override {
    ++receives;
    if (script.empty()) return rest;
    std::uint16_t word = script.front();
    script.pop_front();
    return word;
  }
  // rfind with position 0 matches only at the start of an entry, so "init" counts "init 0 131"
  // whatever the port and parameters.
  int count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& c : calls)
      n += c.rfind(prefix, 0) == 0;
    return n;
  }

  // Each word is laid out as the BIOS serial call returns it: line status in the high byte,
  // character in the low one. 0x00FE is thus a clean FE.
  std::deque<std::uint16_t> script;
  // E0h is the time-out bit (80h) with both transmitter-empty bits (40h and 20h). This word ends a
  // wait by itself, so a test that sets nothing here still finishes each attempt.
  std::uint16_t rest = 0xE000;
  std::vector<std::string> calls;
  // Kept apart from `calls`, so that the list of initialisations and sends can be compared whole,
  // however many receives came between them.
  long receives = 0;
};

CivCommand mode_command() {
  CivCommands civ;
  fill_civ_commands(civ);
  return civ.mode;
}

TEST(SendCivCommand, EachAttemptInitialisesAt1200BaudAndSendsTheWholeFrame) {
  ScriptedSerial serial;
  // FE is passed over and E000 ends the first wait; the second attempt reads 00FB at once. That
  // makes three receives in all.
  serial.script = {0x00FE, 0xE000, 0x00FB};  // first attempt times out, second is taken
  FakeKeyboard keyboard;
  send_civ_command(mode_command(), 2, serial, keyboard);
  // 131 is 83h: 1200 baud, no parity, one stop bit, 8 data bits. Each pair of hex digits in the
  // text goes out as one byte, so "34" is sent as 52 and "E0" as 224.
  const std::vector<std::string> attempt = {"init 2 131", "send 254", "send 254",
                                            "send 52",    "send 224", "send 6",
                                            "send 1",     "send 1",   "send 253"};
  std::vector<std::string> both = attempt;
  both.insert(both.end(), attempt.begin(), attempt.end());
  EXPECT_EQ(serial.calls, both);
  EXPECT_EQ(serial.receives, 3);
  EXPECT_EQ(keyboard.polls, 2);  // Escape is looked at after every attempt
}

// The receive count shows which word ended the wait. After a negative reply, for instance, FE, FA
// and FD are passed over and the fourth receive, the first E000 from `rest`, ends it. With 0x0055
// forever neither ending comes, and the wait stops after 30000 receives.
TEST(SendCivCommand, OnlyACleanFbOrAnIdleTimeOutEndsTheWait) {
  struct Case {
    const char* name;
    std::deque<std::uint16_t> script;
    std::uint16_t rest;
    long receives;  // in the one attempt Escape allows
  };
  for (const Case& c : {
           Case{"acknowledged", {0x00FE, 0x00FB}, 0x0000, 2},
           Case{"idle time-out", {0x00FE, 0x00FD}, 0xE000, 3},
           Case{"negative reply then silence", {0x00FE, 0x00FA, 0x00FD}, 0xE000, 4},
           Case{"FB with a framing error is no acknowledgement", {0x08FB}, 0xE000, 2},
           Case{"time-out with the transmitter busy does not end it", {0x8000, 0xA000}, 0xE000, 3},
           Case{"a line full of other bytes", {}, 0x0055, 30000},
       }) {
    ScriptedSerial serial;
    serial.script = c.script;
    serial.rest = c.rest;
    FakeKeyboard keyboard;
    // Escape is pending from the start, because an attempt without acknowledgement would otherwise
    // be repeated and its receives added to the count.
    keyboard.keys = {kEscapeKey};
    send_civ_command(mode_command(), 0, serial, keyboard);
    EXPECT_EQ(serial.receives, c.receives) << c.name;
    EXPECT_EQ(serial.count("init"), 1) << c.name;
    EXPECT_EQ(keyboard.keys, std::deque<int>{kEscapeKey}) << c.name;  // left pending
  }
}

TEST(SendCivCommand, NoPortMeansNothingSentAndNoWait) {
  ScriptedSerial serial;
  FakeKeyboard keyboard;
  CivCommands civ;
  fill_civ_commands(civ);
  for (const CivCommand* command : {&civ.mode, &civ.af_level, &civ.frequency})
    send_civ_command(*command, -1, serial, keyboard);
  EXPECT_TRUE(serial.calls.empty());
  EXPECT_EQ(serial.receives, 0);
  // Zero polls shows that a negative port returns before the keyboard is looked at, so not even
  // one attempt is made.
  EXPECT_EQ(keyboard.polls, 0);
}

// The program's side of a real pty.
class OverPty : public ::testing::Test {
 protected:
  // A link that never gets its acknowledgement fails the test instead of hanging it.
  OverPty() {
    keyboard_.press_escape_when = [this] { return keyboard_.polls >= 20; };
  }
  void wire(PtyPeer& peer) {
    serial_.attach(
        0, std::make_unique<TtyLink>(peer.path(), "COM1", time_, [this](const std::string& line) {
          warnings_.push_back(line);
        }));
  }
  void send(const CivCommand& command, std::int16_t com_index = 0) {
    send_civ_command(command, com_index, serial_, keyboard_);
  }

  // Declared before `serial_`, so it is destroyed after the serial service that takes over the
  // link using it.
  HostTimebase time_;
  BiosSerial serial_;
  FakeKeyboard keyboard_;
  std::vector<std::string> warnings_;
};

TEST_F(OverPty, FramesReachTheReceiverByteForByte) {
  PtyPeer peer;
  wire(peer);
  CivCommands civ;
  fill_civ_commands(civ);
  std::vector<std::string> expected;
  struct Case {
    std::int32_t f;
    const char* frame;
  };
  // The data bytes are digit pairs, last pair first, after a 00: 11130313 gives 13 03 13 11, and
  // 14204057 gives 57 40 20 14.
  for (const Case& c :
       {Case{14200000, "FEFE34E0050000002014FD"}, Case{14200010, "FEFE34E0050010002014FD"},
        Case{14204057, "FEFE34E0050057402014FD"}, Case{1234567, "FEFE34E0050067452301FD"},
        // XOFF, ^C and XON in the data: raw both ways, no flow control
        Case{11130313, "FEFE34E0050013031311FD"}}) {
    set_civ_frequency(civ.frequency, c.f);
    send(civ.frequency);
    expected.push_back(c.frame);
  }
  set_civ_af_level(civ.af_level, 128);
  send(civ.af_level);
  set_civ_af_level(civ.af_level, 0);
  send(civ.af_level);
  expected.insert(expected.end(), {"FEFE34E014010128FD", "FEFE34E014010000FD"});
  // Address 74 (4Ah) written with a colon; 10 is a line feed, sent as it is.
  set_civ_address(civ, 74);
  send(civ.mode);
  set_civ_address(civ, 10);
  // The frequency is still 11130313 from the loop's last case, since changing the address leaves
  // the data bytes alone.
  send(civ.frequency);
  expected.insert(expected.end(), {"FEFE4AE0060101FD", "FEFE0AE0050013031311FD"});
  // Address 8 comes last because it also changes the mode data from 01 01 to 05 00, and a later
  // address does not change it back.
  set_civ_address(civ, 8);
  send(civ.mode);
  expected.push_back("FEFE08E0060500FD");

  EXPECT_EQ(peer.frames(), expected);  // each taken at the first attempt
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(OverPty, TheWaitEndsAtFbAfterTheEchoAndTheReplyHead) {
  PtyPeer peer;
  wire(peer);
  send(mode_command());
  EXPECT_EQ(peer.frames().size(), 1u);
  EXPECT_EQ(keyboard_.polls, 1);
  // Echo FE FE 34 E0 06 01 01 FD and reply FE FE E0 34 FB were consumed: FD is next.
  EXPECT_EQ(serial_.receive(0), 0x00FD);
  // Nothing follows the FD, so the link reports an idle time-out. A leftover FD does no harm to a
  // later wait, which passes over it.
  EXPECT_EQ(serial_.receive(0), 0xE000);
}

TEST_F(OverPty, ANegativeReplyIsSentAgain) {
  PtyPeer peer(true, [](const Bytes& frame, int index) {
    Bytes reply = testing::acknowledge(frame, index);
    // Byte 4 follows the head FE FE E0 34 and is the FB that would end the wait. Only the first
    // frame is refused; the resend gets the normal reply.
    if (index == 0) reply[4] = 0xFA;
    return reply;
  });
  wire(peer);
  send(mode_command());
  EXPECT_EQ(peer.frames(), (std::vector<std::string>{"FEFE34E0060101FD", "FEFE34E0060101FD"}));
  EXPECT_EQ(keyboard_.polls, 2);
}

TEST_F(OverPty, EscapeEndsTheResendsToASilentReceiverAndStaysPending) {
  PtyPeer peer(false, nullptr);
  wire(peer);
  // Replaces the fixture's limit of 20 polls. There is one poll after each attempt, so Escape
  // arrives after the third frame.
  keyboard_.press_escape_when = [this] { return keyboard_.polls == 3; };
  send(mode_command());
  // A silent receiver gives no sign that it has read a frame, so the test waits for the peer to
  // collect them before counting.
  EXPECT_TRUE(peer.wait_for_frames(3));
  EXPECT_EQ(peer.frames().size(), 3u);
  EXPECT_EQ(keyboard_.keys, std::deque<int>{kEscapeKey});
  // With Escape pending every later command gets exactly one attempt.
  send(mode_command());
  EXPECT_TRUE(peer.wait_for_frames(4));
  EXPECT_EQ(peer.frames().size(), 4u);
}

TEST(SendCivCommandToSimulatedReceiver, TheReceiverTakesTheProgramsCommands) {
  testing::TestClock time(1000000000.0);
  BiosSerial serial;
  auto receiver = std::make_unique<SimReceiver>(time);
  // Taken before the pointer is moved away; the serial service then owns the receiver, and this
  // reference is good only while `serial` lives.
  const SimReceiver& dial = *receiver;
  serial.attach(1, std::move(receiver));
  FakeKeyboard keyboard;
  CivCommands civ;
  fill_civ_commands(civ);
  set_civ_frequency(civ.frequency, 14204057);
  send_civ_command(civ.frequency, 1, serial, keyboard);
  set_civ_af_level(civ.af_level, 128);
  send_civ_command(civ.af_level, 1, serial, keyboard);
  send_civ_command(civ.mode, 1, serial, keyboard);
  // The command counts in steps of 100 Hz: 14204057 tunes to 1420405700 Hz.
  EXPECT_EQ(dial.tuned_hz(), 1420405700.0);
  EXPECT_EQ(dial.af_level(), 128);
  EXPECT_EQ(dial.mode(), 1);
  EXPECT_EQ(keyboard.polls, 3);  // one attempt each
}

}  // namespace
}  // namespace velnard
