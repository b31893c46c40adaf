// The capture routines at the port level, against a recording bus.
#include "capture/sound_blaster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/recording_bus.h"
#include "platform/conventional_memory.h"
#include "support/fakes.h"

namespace velnard {
namespace {

using ::testing::ElementsAreArray;
using testing::FakeConsole;
using testing::FakeKeyboard;
using testing::in;
using testing::out;
using testing::PortAccess;
using testing::RecordingBus;

// A card that is always ready and answers the reset; the DMA count reads
// `counts` one pair at a time, then FFFFh.
std::function<std::uint8_t(std::uint16_t)> ready_card(std::uint16_t base,
                                                      std::vector<std::uint16_t> counts = {}) {
  auto pending = std::make_shared<std::deque<std::uint8_t>>();
  for (std::uint16_t c : counts) {
    pending->push_back(static_cast<std::uint8_t>(c & 0xFF));
    pending->push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return [=](std::uint16_t port) -> std::uint8_t {
    if (port == (base ^ 0x0E)) return 0xFF;  // data available
    if (port == (base ^ 0x0A)) return 0xAA;
    if (port == (base ^ 0x0C)) return 0x7F;  // not busy
    if (port == 0x03) {
      if (pending->empty()) return 0xFF;
      std::uint8_t b = pending->front();
      pending->pop_front();
      return b;
    }
    return 0xFF;
  };
}

TEST(DmaWindow, IsTheFirst64KiBBoundaryInTheBuffer) {
  ConventionalMemory memory;
  CaptureBuffer buffer;
  buffer.block = memory.allocate(kCaptureBufferSize);
  ASSERT_EQ(buffer.block.physical, 0x2A3F0u);
  locate_dma_window(buffer, memory);
  EXPECT_EQ(buffer.dma_window, 0x30000u);
  EXPECT_EQ(buffer.window, memory.at(0x30000));
  EXPECT_EQ(buffer.first_sample, memory.at(0x300C8));  // segment 3000h, offset 00C8h
  // The whole window lies inside the buffer, which runs on to 4A3F0h.
  EXPECT_LE(buffer.dma_window + 0x10000, buffer.block.physical + buffer.block.size);

  struct Case {
    std::uint32_t start, window;
  };
  for (Case c : {Case{0x20000, 0x20000}, Case{0x20001, 0x30000}, Case{0x2FFFF, 0x30000}}) {
    CaptureBuffer b;
    b.block.physical = c.start;
    locate_dma_window(b, memory);
    EXPECT_EQ(b.dma_window, c.window) << std::hex << c.start;
  }
}

TEST(DspReset, DetectsTheCardAndLeavesOnTheFirstAnswer) {
  RecordingBus bus;
  bus.answer = ready_card(0x220);
  FakeConsole console;
  dsp_reset(bus, 0x220, console);
  EXPECT_THAT(bus.log, ElementsAreArray<PortAccess>({
                           in(0x22E, 0xFF),
                           out(0x226, 1),
                           in(0x226, 0xFF),
                           in(0x226, 0xFF),
                           in(0x226, 0xFF),
                           in(0x226, 0xFF),
                           out(0x226, 0),
                           in(0x22E, 0xFF),
                           in(0x22A, 0xAA),
                       }));
  EXPECT_EQ(console.printed, "");
}

TEST(DspReset, GivesUpAfter100TriesWithTheBaseInHex) {
  struct Case {
    std::uint16_t base;
    const char* message;
  };
  for (Case c : {Case{0x220, "Sound Blaster not found at  220H\n"},
                 Case{220, "Sound Blaster not found at   dcH\n"}}) {
    RecordingBus bus;  // nothing on the bus: every port reads FFh
    FakeConsole console;
    try {
      dsp_reset(bus, c.base, console);
      ADD_FAILURE() << "dsp_reset returned without a card";
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(exit.status, 1);
    }
    EXPECT_EQ(console.printed, c.message);
    EXPECT_EQ(bus.reads_of(c.base ^ 0x0E), 101);
    EXPECT_EQ(bus.reads_of(c.base ^ 0x0A), 100);
  }
}

TEST(DspReset, ReadsTheDataPortOnlyWhenDataIsAvailable) {
  // The answer comes on try 100, the last one: found. Status bit 7 stays clear
  // for the first 99 tries, so the data port is read once.
  RecordingBus bus;
  int status_reads = 0;
  bus.answer = [&](std::uint16_t port) -> std::uint8_t {
    if (port == 0x22E) return ++status_reads > 100 ? 0x80 : 0x00;
    if (port == 0x22A) return 0xAA;
    return 0xFF;
  };
  FakeConsole console;
  dsp_reset(bus, 0x220, console);
  EXPECT_EQ(bus.reads_of(0x22A), 1);

  // One try later is too late.
  RecordingBus late;
  status_reads = 0;
  late.answer = [&](std::uint16_t port) -> std::uint8_t {
    if (port == 0x22E) return ++status_reads > 101 ? 0x80 : 0x00;
    return port == 0x22A ? 0xAA : 0xFF;
  };
  EXPECT_THROW(dsp_reset(late, 0x220, console), ProgramExit);
  EXPECT_EQ(late.reads_of(0x22A), 0);
}

TEST(DspPorts, AreBaseXorOffset) {
  // With low bits set in the base, XOR and sum part ways: 225h XOR 0Eh is 22Bh.
  RecordingBus bus;
  bus.answer = ready_card(0x225);
  FakeConsole console;
  dsp_reset(bus, 0x225, console);
  dsp_set_time_constant(bus, 0x86, 0x225);
  EXPECT_EQ(bus.log.front(), in(0x22B, 0xFF));
  EXPECT_EQ(bus.log[1], out(0x223, 1));
  EXPECT_EQ(bus.log[8], in(0x22F, 0xAA));
  EXPECT_EQ(bus.log.back(), out(0x229, 0x86));
}

TEST(DspWrite, WaitsWhileBusyThenWrites) {
  RecordingBus bus;
  int busy_reads = 3;
  bus.answer = [&](std::uint16_t) -> std::uint8_t { return busy_reads-- > 0 ? 0xFF : 0x7F; };
  dsp_write(bus, 0x24, 0x220);
  EXPECT_THAT(bus.log,
              ElementsAreArray<PortAccess>({in(0x22C, 0xFF), in(0x22C, 0xFF), in(0x22C, 0xFF),
                                            in(0x22C, 0x7F), out(0x22C, 0x24)}));
}

TEST(DspWrite, WritesAnywayWhenTheDspStaysBusy) {
  RecordingBus bus;  // FFh everywhere: busy for ever
  dsp_write(bus, 0x40, 0x220);
  EXPECT_EQ(bus.reads_of(0x22C), kDspWriteTries);
  EXPECT_EQ(bus.log.back(), out(0x22C, 0x40));
}

TEST(DspSetTimeConstant, SendsCommand40hAndTheConstant) {
  RecordingBus bus;
  bus.answer = ready_card(0x220);
  dsp_set_time_constant(bus, time_constant_for(8192), 0x220);
  EXPECT_THAT(bus.log,
              ElementsAreArray<PortAccess>({in(0x22E, 0xFF), in(0x22C, 0x7F), out(0x22C, 0x40),
                                            in(0x22C, 0x7F), out(0x22C, 0x86)}));
}

TEST(CaptureBlock, ProgramsDmaAndDspForTheDefaults) {
  // SAMPLES 8192: 8392 bytes, L = 20C7h; the window at 30000h is page 3.
  RecordingBus bus;
  bus.answer = ready_card(0x220, {0x1000});
  FakeKeyboard keyboard;
  capture_block(bus, keyboard, 8192 + 200, 0x30000, 0x220);
  EXPECT_THAT(bus.log,
              ElementsAreArray<PortAccess>({
                  out(0x0A, 0x05),                   // mask channel 1
                  out(0x0C, 0x00),                   // clear the flip-flop
                  out(0x0B, 0x45),                   // mode
                  out(0x02, 0x00),                   // address low, high
                  out(0x02, 0x00), out(0x83, 0x03),  // page
                  out(0x03, 0xC7),                   // count low, high
                  out(0x03, 0x20), out(0x0A, 0x01),  // unmask
                  in(0x22C, 0x7F), out(0x22C, 0x24), in(0x22C, 0x7F), out(0x22C, 0xC7),
                  in(0x22C, 0x7F), out(0x22C, 0x20), in(0x03, 0x00),  // count 1000h: still running
                  in(0x03, 0x10),  in(0x03, 0xFF),  // FFFFh: done, acknowledge the DSP
                  in(0x03, 0xFF),  in(0x22E, 0xFF),
              }));
  EXPECT_EQ(keyboard.polls, 1);
}

TEST(CaptureBlock, ATransferThatNeverCompletesEndsOnEscape) {
  RecordingBus bus;
  bus.answer = [](std::uint16_t port) -> std::uint8_t { return port == 0x03 ? 0x12 : 0x7F; };
  FakeKeyboard keyboard(500);
  capture_block(bus, keyboard, 8392, 0x30000, 0x220);
  EXPECT_EQ(keyboard.polls, 501);
  EXPECT_EQ(bus.reads_of(0x03), 2 * 501);
  EXPECT_EQ(bus.reads_of(0x22E), 0);  // no acknowledge without completion
  // The Escape stays in the buffer for the loops around the capture.
  ASSERT_TRUE(keyboard.key_waiting());
  EXPECT_EQ(keyboard.read_key(), kEscapeKey);
}

TEST(DmaCount, ReadsLowThenHighAndAcknowledgesOnlyAtFFFFh) {
  RecordingBus bus;
  bus.answer = ready_card(0x220, {0xFFFE, 0x00FF, 0xFF00});
  EXPECT_EQ(dma_count(bus, 0x220), 0xFFFE);
  EXPECT_EQ(dma_count(bus, 0x220), 0x00FF);
  EXPECT_EQ(dma_count(bus, 0x220), 0xFF00);
  EXPECT_EQ(bus.reads_of(0x22E), 0);
  EXPECT_EQ(dma_count(bus, 0x220), 0xFFFF);
  EXPECT_EQ(bus.log.back(), in(0x22E, 0xFF));
}

TEST(StopCapture, MasksChannel1) {
  RecordingBus bus;
  stop_capture(bus);
  EXPECT_THAT(bus.log, ElementsAreArray<PortAccess>({out(0x0A, 0x05)}));
}

}  // namespace
}  // namespace velnard
