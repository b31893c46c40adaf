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
  settings.audio = "none";
  settings.clock = "@1000000000";
  EXPECT_EQ(build(settings)->receiver_dial(), nullptr);  // ttyS0..3 only

  settings.com[2] = "sim";
  settings.com[3] = "sim";
  auto built = build(settings);
  Pc& pc = *built;
  const ReceiverDial* dial = pc.receiver_dial();
  ASSERT_NE(dial, nullptr);
  // COM3 (port 2) is tuned to 123.4567 MHz; the dial follows it, not COM4's.
  SerialService& serial = pc.services().serial;
  auto tune = [&serial](int port, std::initializer_list<std::uint8_t> bcd) {
    serial.initialise(port, 0x83);
    for (std::uint8_t b : {0xFE, 0xFE, 0x34, 0xE0, 0x05})
      serial.send(port, b);
    for (std::uint8_t b : bcd)
      serial.send(port, b);
    serial.send(port, 0xFD);
  };
  tune(2, {0x00, 0x67, 0x45, 0x23, 0x01});
  tune(3, {0x00, 0x00, 0x00, 0x00, 0x01});
  EXPECT_EQ(dial->tuned_hz(), 123456700.0);
}

}  // namespace
}  // namespace velnard
