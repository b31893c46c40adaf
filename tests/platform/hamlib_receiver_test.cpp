// A receiver driven through Hamlib, tried on Hamlib's own dummy rig in the
// program: what the program's frames leave the radio set to, and what the
// program hears back.
#include "platform/backends/serial/hamlib_receiver.h"

#include <gtest/gtest.h>
#include <hamlib/rig.h>

#include <chrono>
#include <string>
#include <vector>

#include "control/scan_driver.h"
#include "platform/bios_serial.h"
#include "platform/pc.h"
#include "radio/civ_command.h"
#include "support/pty_peer.h"
#include "support/temp_folder.h"
#include "support/test_clock.h"

namespace velnard {
namespace {

using testing::Bytes;
using testing::hex;

// Sends CI-V frames to a receiver backed by Hamlib's dummy rig and reads the rig back through
// Hamlib's own calls, so that what was sent and what was set are checked by separate routes. The
// fixture opens a receiver and swaps raw frames with it; the two scan tests go through the
// program's own sending code instead. One runs a whole scan and then inspects the rig it leaves.
// The other puts a counting wrapper between the sender and the serial port, because a refused
// command is resent until a key stops it.
constexpr double kStart = 1000000000.0;

// The rig's state as Hamlib reports it. The AF level runs from 0 to 1, so the default of -1 cannot
// be mistaken for a level.
struct Readback {
  double hz = 0;
  rmode_t mode = RIG_MODE_NONE;
  pbwidth_t width = 0;
  float af = -1;
};

Readback read_back(RIG* rig) {
  Readback r;
  freq_t hz = 0;
  // The checks here are EXPECT, since gtest's ASSERT macros can only be used in functions that
  // return void.
  EXPECT_EQ(rig_get_freq(rig, RIG_VFO_CURR, &hz), RIG_OK);
  r.hz = hz;
  EXPECT_EQ(rig_get_mode(rig, RIG_VFO_CURR, &r.mode, &r.width), RIG_OK);
  // Hamlib's value_t is a union; the AF level is carried in its float member.
  value_t af;
  EXPECT_EQ(rig_get_level(rig, RIG_VFO_CURR, RIG_LEVEL_AF, &af), RIG_OK);
  r.af = af.f;
  return r;
}

class HamlibDummy : public ::testing::Test {
 protected:
  HamlibDummy() {
    std::string error;
    receiver_ = HamlibReceiver::open(
        RIG_MODEL_DUMMY, "", "COM1", time_,
        [this](const std::string& line) { warnings_.push_back(line); }, error);
    EXPECT_TRUE(receiver_) << error;
    receiver_->initialise(0x83);
  }

  // Sends the frame; the echo and the reply come back at once.
  std::string exchange(const Bytes& frame) {
    for (std::uint8_t b : frame)
      receiver_->send(b);
    Bytes heard;
    // The reply is six bytes, FE FE E0, the address, FB and FD, so an eight-byte frame gives 14
    // bytes to read.
    for (std::size_t i = 0; i < frame.size() + 6; ++i)
      heard.push_back(static_cast<std::uint8_t>(receiver_->receive()));
    // The echo must match byte for byte before the rest can be taken as the reply.
    EXPECT_EQ(hex(Bytes(heard.begin(), heard.begin() + frame.size())), hex(frame)) << "echo";
    return hex(Bytes(heard.begin() + frame.size(), heard.end()));
  }

  testing::TestClock time_{kStart};
  // Filled by the callback given to open, which captures this. It is declared before receiver_ and
  // so is destroyed after it.
  std::vector<std::string> warnings_;
  std::unique_ptr<HamlibReceiver> receiver_;
};

// Frequencies travel as BCD with the lowest pair first: 00 57 40 20 14 reads backwards as
// 1420405700 Hz. AF levels travel with the highest pair first: 01 28 is 128, expected as 128/255
// of full level.
TEST_F(HamlibDummy, FramesSetTheRadio) {
  struct Case {
    const char* name;
    Bytes frame;
    double hz;
    rmode_t mode;
    pbwidth_t width;  // the dummy's USB filters: 2.4 kHz normal, 3.0 wide, 1.8 narrow
    float af;
  };
  value_t silent;
  silent.f = 0.0f;
  // The cases before the first AF frame expect a level of 0, so the rig is put there instead of
  // relying on its initial level.
  ASSERT_EQ(rig_set_level(receiver_->rig(), RIG_VFO_CURR, RIG_LEVEL_AF, silent), RIG_OK);
  // In order: each case starts from what the one before left.
  for (const Case& c : {
           Case{"frequency",
                {0xFE, 0xFE, 0x34, 0xE0, 0x05, 0x00, 0x57, 0x40, 0x20, 0x14, 0xFD},
                1420405700.0,
                RIG_MODE_FM,
                15000,
                0.0f},
           Case{"USB, wide filter",
                {0xFE, 0xFE, 0x34, 0xE0, 0x06, 0x01, 0x01, 0xFD},
                1420405700.0,
                RIG_MODE_USB,
                3000,
                0.0f},
           Case{"USB, narrow filter",
                {0xFE, 0xFE, 0x34, 0xE0, 0x06, 0x01, 0x03, 0xFD},
                1420405700.0,
                RIG_MODE_USB,
                1800,
                0.0f},
           Case{"LSB without a filter keeps the passband",
                {0xFE, 0xFE, 0x34, 0xE0, 0x06, 0x00, 0xFD},
                1420405700.0,
                RIG_MODE_LSB,
                1800,
                0.0f},
           Case{"FM, filter 00: the normal one; at 08, as RADIO=8 sends it",
                {0xFE, 0xFE, 0x08, 0xE0, 0x06, 0x05, 0x00, 0xFD},
                1420405700.0,
                RIG_MODE_FM,
                15000,
                0.0f},
           Case{"AF level 128",
                {0xFE, 0xFE, 0x34, 0xE0, 0x14, 0x01, 0x01, 0x28, 0xFD},
                1420405700.0,
                RIG_MODE_FM,
                15000,
                128 / 255.0f},
           Case{"AF level 255",
                {0xFE, 0xFE, 0x34, 0xE0, 0x14, 0x01, 0x02, 0x55, 0xFD},
                1420405700.0,
                RIG_MODE_FM,
                15000,
                1.0f},
           Case{"9999.99999999 MHz",
                {0xFE, 0xFE, 0x34, 0xE0, 0x05, 0x99, 0x99, 0x99, 0x99, 0x99, 0xFD},
                9999999999.0,
                RIG_MODE_FM,
                15000,
                1.0f},
       }) {
    // The reply carries the address the frame was sent to, so the case sent to 08 expects 08 back
    // where the others expect 34.
    EXPECT_EQ(exchange(c.frame), "FEFEE0" + hex({c.frame[2]}) + "FBFD") << c.name;
    const Readback r = read_back(receiver_->rig());
    EXPECT_EQ(r.hz, c.hz) << c.name;
    EXPECT_EQ(r.mode, c.mode) << c.name;
    EXPECT_EQ(r.width, c.width) << c.name;
    EXPECT_FLOAT_EQ(r.af, c.af) << c.name;
  }
  EXPECT_TRUE(warnings_.empty());
}

TEST(HamlibScan, ScanOfThreeChannelsLeavesTheRadioAtTheLastOne) {
  testing::TempFolder folder;
  folder.write("VELNARD.CFG",
               "COM=1\nCHANNEL=3\nSTEP=250\nSAMPLES=2248\nVOLUME ON\n"
               "HIGH VOLUME=200\nLOW VOLUME=64\n");
  PcSettings settings;
  settings.audio = "sim";
  settings.clock = "@1000000000";
  // Index 0 is COM1, the port the configuration selects with COM=1 and the one serial_link(0)
  // looks up below.
  settings.com[0] = "hamlib:1";
  std::string error;
  auto pc = Pc::build(settings, error);
  ASSERT_TRUE(pc) << error;
  ScanServices services = pc->services();
  const char* args[] = {"velnard"};
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = run_scan(1, args, services);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("End VELNARD"), std::string::npos) << out;

  // The pointer form of the cast gives null for another kind of link, which the next line turns
  // into a failed test.
  auto* radio = dynamic_cast<const HamlibReceiver*>(pc->serial_link(0));
  ASSERT_NE(radio, nullptr);
  const Readback r = read_back(radio->rig());
  EXPECT_EQ(r.hz, 1420050000.0);  // channel 2: 14200000 + 2 * 250, in 100 Hz
  EXPECT_EQ(r.mode, RIG_MODE_USB);
  EXPECT_FLOAT_EQ(r.af, 64 / 255.0f);  // LOW VOLUME, sent on the way out
}

// The program's sending, on the first port, with Escape pressed at the given attempt.
class EscapeAtAttempt : public SerialService {
 public:
  EscapeAtAttempt(SerialService& serial, PcKeyboard& keyboard, int attempt)
      : serial_(serial), keyboard_(keyboard), attempt_(attempt) {}
  std::uint16_t initialise(int port, std::uint8_t parameters) override {
    // The count goes up before the comparison, so with 4 the key is already waiting when the
    // fourth attempt reaches the port. Later attempts press nothing.
    if (++attempts == attempt_) keyboard_.press(kEscapeKey);
    return serial_.initialise(port, parameters);
  }
  std::uint16_t send(int port, std::uint8_t byte) override { return serial_.send(port, byte); }
  std::uint16_t receive(int port) override {
    const std::uint16_t word = serial_.receive(port);
    // Only a whole word of 00FA or 00FB is recorded; a word with bits set in its high byte adds
    // nothing.
    replies += word == 0x00FA ? "FA " : word == 0x00FB ? "FB " : "";
    return word;
  }
  int attempts = 0;
  std::string replies;

 private:
  SerialService& serial_;
  PcKeyboard& keyboard_;
  int attempt_;
};

TEST(HamlibScan, UnsupportedCommandIsRefusedAndResentUntilEscape) {
  testing::TestClock time(kStart);
  std::vector<std::string> warnings;
  std::string error;
  auto radio = HamlibReceiver::open(
      RIG_MODEL_DUMMY, "", "COM1", time, [&](const std::string& line) { warnings.push_back(line); },
      error);
  ASSERT_TRUE(radio) << error;
  // A radio without an AF level control.
  radio->rig()->state.has_set_level &= ~RIG_LEVEL_AF;
  BiosSerial bios;
  // The AF capability has to be cleared before this, since radio is moved from here.
  bios.attach(0, std::move(radio));
  PcKeyboard keyboard(time);
  EscapeAtAttempt serial(bios, keyboard, 4);

  CivCommands civ;
  fill_civ_commands(civ);
  set_civ_af_level(civ.af_level, 128);
  // A steady clock is used because the test's own clock is virtual and would not show whether real
  // time passed.
  const auto started = std::chrono::steady_clock::now();
  send_civ_command(civ.af_level, 0, serial, keyboard);
  const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(serial.attempts, 4);  // the fourth ends on Escape
  // Each attempt waits out the time-out after the FA in wall time, on the
  // virtual clock too: resending to a real radio does not spin.
  EXPECT_GE(waited.count(), 4 * kReceiveTimeOut_s * 0.9);
  EXPECT_EQ(serial.replies, "FA FA FA FA ");
  // Four refusals give one warning, so the resending does not repeat it.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("COM1: the Hamlib Dummy cannot set the AF level"), std::string::npos)
      << warnings[0];

  // The other commands still go through.
  serial.replies.clear();
  // Takes a key off the keyboard first, so that the earlier Escape does not end the next command.
  // The wrapper's count then goes to 5, past the attempt that presses it.
  keyboard.read_key();
  send_civ_command(civ.frequency, 0, serial, keyboard);
  EXPECT_EQ(serial.replies, "FB ");
  EXPECT_EQ(warnings.size(), 1u);
}

}  // namespace
}  // namespace velnard
