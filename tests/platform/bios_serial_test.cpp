// The BIOS serial service follows the CI-V frequency commands the program sends, whatever
// carries them out (here no port at all): the dial the saved audio lists for each block.
#include "platform/bios_serial.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace velnard {
namespace {

TEST(BiosSerial, FollowsTheLastWholeFrequencyCommand) {
  using Bytes = std::vector<std::uint8_t>;
  // 1420.000000 MHz and 1420.012300 MHz, five BCD bytes from 10/1 Hz to 1 GHz/100 MHz.
  const Bytes to_1420 = {0xFE, 0xFE, 0x34, 0xE0, 0x05, 0x00, 0x00, 0x00, 0x20, 0x14, 0xFD};
  const Bytes to_1420_0123 = {0xFE, 0xFE, 0x34, 0xE0, 0x05, 0x00, 0x23, 0x01, 0x20, 0x14, 0xFD};
  const Bytes mode_usb = {0xFE, 0xFE, 0x34, 0xE0, 0x06, 0x01, 0xFD};
  const Bytes cut_short = {0xFE, 0xFE, 0x34, 0xE0, 0x05, 0x00, 0x23};
  // A receiver takes one FE inside a frame for the preamble of the next.
  const Bytes cut_by_one_preamble_byte = {0xFE, 0xFE, 0x34, 0xE0, 0x05, 0x00, 0xFE, 0x34,
                                          0xE0, 0x05, 0x00, 0x23, 0x01, 0x20, 0x14, 0xFD};
  struct Case {
    const char* name;
    std::vector<Bytes> sent;
    std::optional<double> hz;
  };
  const Case cases[] = {
      {"nothing sent yet", {}, std::nullopt},
      {"one command", {to_1420}, 1420000000.0},
      {"the last of two", {to_1420, to_1420_0123}, 1420012300.0},
      {"more preamble and noise before it", {{0x12, 0xFE, 0xFE, 0xFE}, to_1420}, 1420000000.0},
      {"another command leaves the dial", {to_1420, mode_usb}, 1420000000.0},
      {"a frame cut short by the next", {to_1420, cut_short, to_1420_0123}, 1420012300.0},
      {"a frame cut short is no command", {to_1420, cut_short}, 1420000000.0},
      {"one preamble byte cutting in", {to_1420, cut_by_one_preamble_byte}, 1420012300.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BiosSerial serial;
    for (const Bytes& bytes : c.sent) {
      for (std::uint8_t b : bytes)
        serial.send(0, b);
    }
    EXPECT_EQ(serial.commanded_hz(), c.hz);
  }
}

}  // namespace
}  // namespace velnard
