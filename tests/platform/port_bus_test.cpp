// The port bus: each port answers for at most one device.
#include "platform/port_bus.h"

#include <gtest/gtest.h>

namespace velnard {
namespace {

// Reads back its own tag; remembers the last write.
struct TaggedDevice : PortDevice {
  explicit TaggedDevice(std::uint8_t t) : tag(t) {}
  std::uint8_t read(std::uint16_t) override { return tag; }
  void write(std::uint16_t port, std::uint8_t value) override { last = {port, value}; }
  std::uint8_t tag;
  std::pair<std::uint16_t, std::uint8_t> last{0, 0};
};

TEST(PortBus, ARangeThatOverlapsOneAttachedIsRefused) {
  struct Case {
    std::uint16_t first, last;
    bool taken;
  };
  // Against 0Ah..0Ch already attached.
  for (Case c : {Case{0x0A, 0x0C, false}, Case{0x08, 0x0A, false}, Case{0x0C, 0x0F, false},
                 Case{0x0B, 0x0B, false}, Case{0x00, 0xFFFF, false}, Case{0x02, 0x09, true},
                 Case{0x0D, 0x0D, true}}) {
    PortBus bus;
    TaggedDevice first(1), second(2);
    ASSERT_TRUE(bus.attach(0x0A, 0x0C, first));
    EXPECT_EQ(bus.attach(c.first, c.last, second), c.taken)
        << std::hex << c.first << ".." << c.last;
    // The device attached first keeps its ports; a refused one gets none of its range.
    EXPECT_EQ(bus.in(0x0B), 1);
    EXPECT_EQ(bus.in(c.first) == 2, c.taken);
    EXPECT_EQ(bus.in(c.last) == 2, c.taken);
  }
}

TEST(PortBus, PortsGoToTheirDeviceAndUnclaimedOnesReadFF) {
  PortBus bus;
  TaggedDevice dma(1), dsp(2);
  ASSERT_TRUE(bus.attach(0x02, 0x03, dma));
  ASSERT_TRUE(bus.attach(0x226, 0x226, dsp));
  EXPECT_EQ(bus.in(0x03), 1);
  EXPECT_EQ(bus.in(0x226), 2);
  EXPECT_EQ(bus.in(0x227), 0xFF);
  bus.out(0x226, 0x5A);
  bus.out(0x04, 0x11);  // nobody's: lost
  EXPECT_EQ(dsp.last, std::make_pair(std::uint16_t{0x226}, std::uint8_t{0x5A}));
  EXPECT_EQ(dma.last, std::make_pair(std::uint16_t{0}, std::uint8_t{0}));
}

}  // namespace
}  // namespace velnard
