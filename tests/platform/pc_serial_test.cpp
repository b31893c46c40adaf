// The emulated PC's serial ports as VELNARD_COMn wires them.
#include <gtest/gtest.h>

#include "platform/pc.h"

namespace velnard {
namespace {

std::unique_ptr<Pc> build(const PcSettings& settings) {
  std::string error;
  auto pc = Pc::build(settings, error);
  EXPECT_TRUE(pc) << error;
  return pc;
}

TEST(PcSerial, ReceiverDialIsTheFirstSimulatedPort) {
  PcSettings settings;
  settings.audio = PcSettings::Audio::none;
  settings.virtual_clock_start = 1000000000;
  EXPECT_EQ(build(settings)->receiver_dial(), nullptr);  // ttyS0..3 only

  settings.com[2] = "sim";
  settings.com[3] = "sim";
  auto built = build(settings);
  Pc& pc = *built;
  const ReceiverDial* dial = pc.receiver_dial();
  ASSERT_NE(dial, nullptr);
  // COM3 (port 2) is tuned to 123.4567 MHz; the dial follows it.
  pc.serial.initialise(2, 0x83);
  for (std::uint8_t b : {0xFE, 0xFE, 0x34, 0xE0, 0x05, 0x00, 0x67, 0x45, 0x23, 0x01, 0xFD})
    pc.serial.send(2, b);
  EXPECT_EQ(dial->tuned_hz(), 123456700.0);
  EXPECT_EQ(dynamic_cast<const ReceiverDial*>(pc.serial.link(3))->tuned_hz(), 1420000000.0);
}

}  // namespace
}  // namespace velnard
