// The DMA controller's channel 1 as the capture programs it.
#include "platform/devices/dma8237.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/conventional_memory.h"
#include "platform/port_bus.h"

namespace velnard {
namespace {

// The members stand in order of dependence: dma writes into memory, and its registers answer on
// bus once the constructor has attached it. The constructor uses EXPECT because the fatal ASSERT
// form cannot be used in one.
class Dma8237Test : public ::testing::Test {
 protected:
  Dma8237Test() { EXPECT_TRUE(dma.attach_to(bus)); }
  // Channel 1 stays masked while its registers are half written, and the write to 0Ch resets the
  // flip-flop so that each pair goes in low byte first. count is one less than the bytes to move:
  // 4 moves five.
  void program(std::uint16_t address, std::uint8_t page, std::uint16_t count,
               std::uint8_t mode = 0x45) {
    bus.out(0x0A, 0x05);
    bus.out(0x0C, 0x00);
    bus.out(0x0B, mode);
    bus.out(0x02, address & 0xFF);
    bus.out(0x02, address >> 8);
    bus.out(0x83, page);
    bus.out(0x03, count & 0xFF);
    bus.out(0x03, count >> 8);
    bus.out(0x0A, 0x01);
  }
  // The two reads are separate statements because the operands of | have no fixed order. The
  // flip-flop must point at the low byte on entry.
  std::uint16_t read_pair(std::uint16_t port) {
    std::uint8_t low = bus.in(port);
    return static_cast<std::uint16_t>(low | bus.in(port) << 8);
  }
  std::size_t feed(std::size_t n, std::uint8_t first = 1) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
      bytes[i] = static_cast<std::uint8_t>(first + i);
    return dma.transfer_to_memory(bytes.data(), n);
  }

  ConventionalMemory memory;
  Dma8237 dma{memory};
  PortBus bus;
};

TEST_F(Dma8237Test, MovesCountPlusOneBytesToThePageAndRunsTheCountToFFFFh) {
  program(0x0000, 3, 4);
  EXPECT_EQ(feed(2), 2u);
  EXPECT_EQ(read_pair(0x03), 2);
  EXPECT_EQ(read_pair(0x02), 2);
  // Two bytes took the count from 4 to 2, which leaves three to go; the other seven offered are
  // refused.
  EXPECT_EQ(feed(10, 3), 3u);  // five in all, then terminal count
  EXPECT_EQ(read_pair(0x03), 0xFFFF);
  EXPECT_TRUE(dma.channel1_masked());
  EXPECT_EQ(feed(1, 99), 0u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(*memory.at(0x30000 + i), i + 1);
  EXPECT_EQ(*memory.at(0x30005), 0);
}

TEST_F(Dma8237Test, AddressWrapsWithinThe64KiBPage) {
  // FFFEh plus two overflows to 0000h and the page takes no carry, so the third byte lands at
  // 30000h and not at 40000h.
  program(0xFFFE, 3, 3);
  EXPECT_EQ(feed(4, 0xA1), 4u);
  EXPECT_EQ(*memory.at(0x3FFFE), 0xA1);
  EXPECT_EQ(*memory.at(0x3FFFF), 0xA2);
  EXPECT_EQ(*memory.at(0x30000), 0xA3);
  EXPECT_EQ(*memory.at(0x30001), 0xA4);
  EXPECT_EQ(*memory.at(0x40000), 0);
}

TEST_F(Dma8237Test, TakesNothingWhileMaskedOrNotWritingToMemory) {
  EXPECT_EQ(feed(1), 0u);  // masked from power-on
  program(0, 3, 9);
  bus.out(0x0A, 0x05);
  EXPECT_EQ(feed(1), 0u);
  program(0, 3, 9, 0x49);  // a read transfer: memory to device
  EXPECT_EQ(feed(1), 0u);
  program(0, 3, 9);
  bus.out(0x0B, 0x4A);  // a mode for channel 2 leaves channel 1 alone
  EXPECT_EQ(feed(1), 1u);
}

TEST_F(Dma8237Test, RegistersShareOneFlipFlop) {
  program(0x1234, 3, 0xABCD);
  EXPECT_EQ(bus.in(0x03), 0xCD);
  EXPECT_EQ(bus.in(0x02), 0x12);  // the high byte: the pointer is shared
  bus.out(0x0C, 0);
  EXPECT_EQ(read_pair(0x02), 0x1234);
  EXPECT_EQ(read_pair(0x03), 0xABCD);
}

TEST_F(Dma8237Test, AsksTheRequesterToCatchUpBeforeEachLowByteRead) {
  struct Requester : DmaRequester {
    int calls = 0;
    void catch_up() override { ++calls; }
  } requester;
  dma.connect_channel1(requester);
  program(0, 3, 100);
  read_pair(0x03);
  read_pair(0x03);
  // Two pairs are four byte reads, and the high ones must not ask.
  EXPECT_EQ(requester.calls, 2);
}

}  // namespace
}  // namespace velnard
