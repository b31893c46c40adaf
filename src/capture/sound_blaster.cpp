#include "capture/sound_blaster.h"

#include <cstdio>

#include "keys/escape.h"

namespace velnard {

namespace {

// DSP registers, each at base XOR offset.
constexpr std::uint16_t kDspReset = 0x06;
constexpr std::uint16_t kDspReadData = 0x0A;
constexpr std::uint16_t kDspWrite = 0x0C;       // command or data; read: bit 7 = busy
constexpr std::uint16_t kDspReadStatus = 0x0E;  // bit 7 = data available; read acknowledges

// 8237 DMA controller, channel 1.
constexpr std::uint16_t kDmaAddress = 0x02;
constexpr std::uint16_t kDmaCount = 0x03;
constexpr std::uint16_t kDmaSingleMask = 0x0A;
constexpr std::uint16_t kDmaMode = 0x0B;
constexpr std::uint16_t kDmaClearFlipFlop = 0x0C;
constexpr std::uint16_t kDmaPage = 0x83;

constexpr std::uint8_t kMaskChannel1 = 0x05;
constexpr std::uint8_t kUnmaskChannel1 = 0x01;
// Single transfer, address increment, no auto-initialisation, write to memory, channel 1.
constexpr std::uint8_t kModeCapture = 0x45;

constexpr std::uint8_t kDspSetTimeConstant = 0x40;
constexpr std::uint8_t kDspDmaInput8 = 0x24;  // 8-bit single-cycle DMA input
constexpr std::uint8_t kDspReady = 0xAA;
constexpr int kResetTries = 100;

}  // namespace

void locate_dma_window(CaptureBuffer& buffer, Memory& memory) {
  buffer.dma_window = (buffer.block.physical + 0xFFFFu) & 0x000F0000u;
  buffer.window = memory.at(buffer.dma_window);
  buffer.first_sample = buffer.window + kFirstSampleOffset;
}

void dsp_write(IoBus& bus, std::uint8_t value, std::uint16_t base) {
  const auto port = static_cast<std::uint16_t>(base ^ kDspWrite);
  for (int tries = 0; tries < kDspWriteTries && (bus.in(port)&0x80); ++tries) {
  }
  bus.out(port, value);
}

void dsp_reset(IoBus& bus, std::uint16_t base, Console& console) {
  const auto reset = static_cast<std::uint16_t>(base ^ kDspReset);
  const auto status = static_cast<std::uint16_t>(base ^ kDspReadStatus);
  const auto data = static_cast<std::uint16_t>(base ^ kDspReadData);
  bus.in(status);
  bus.out(reset, 1);
  for (int i = 0; i < 4; ++i)
    bus.in(reset);  // the reset pulse lasts four port reads
  bus.out(reset, 0);
  for (int tries = 0; tries < kResetTries; ++tries) {
    if ((bus.in(status)&0x80) && bus.in(data) == kDspReady) return;
  }
  char message[64];
  std::snprintf(message, sizeof message, "Sound Blaster not found at %4xH\n",
                static_cast<unsigned>(base));
  console.print(message);
  console.exit(1);
}

void dsp_set_time_constant(IoBus& bus, std::uint8_t tc, std::uint16_t base) {
  bus.in(static_cast<std::uint16_t>(base ^ kDspReadStatus));
  dsp_write(bus, kDspSetTimeConstant, base);
  dsp_write(bus, tc, base);
}

void capture_block(IoBus& bus, Keyboard& keyboard, std::uint16_t n, std::uint32_t dma_window,
                   std::uint16_t base) {
  const auto l = static_cast<std::uint16_t>(n - 1);
  const auto low = static_cast<std::uint8_t>(l & 0xFF);
  const auto high = static_cast<std::uint8_t>(l >> 8);
  bus.out(kDmaSingleMask, kMaskChannel1);
  bus.out(kDmaClearFlipFlop, 0x00);
  bus.out(kDmaMode, kModeCapture);
  bus.out(kDmaAddress, 0x00);  // the window starts at offset 0 of its 64 KiB page
  bus.out(kDmaAddress, 0x00);
  bus.out(kDmaPage, static_cast<std::uint8_t>((dma_window >> 16) & 0x0F));
  bus.out(kDmaCount, low);
  bus.out(kDmaCount, high);
  bus.out(kDmaSingleMask, kUnmaskChannel1);
  dsp_write(bus, kDspDmaInput8, base);
  dsp_write(bus, low, base);
  dsp_write(bus, high, base);
  for (;;) {
    if (dma_count(bus, base) == 0xFFFF) return;
    if (escape_pressed(keyboard)) return;
  }
}

std::uint16_t dma_count(IoBus& bus, std::uint16_t base) {
  // No flip-flop clear: every access to the channel's 16-bit registers comes in
  // pairs since the capture cleared it, so low and high stay in step.
  const std::uint8_t low = bus.in(kDmaCount);
  const std::uint8_t high = bus.in(kDmaCount);
  const auto count = static_cast<std::uint16_t>(low + 256 * high);
  if (count == 0xFFFF) bus.in(static_cast<std::uint16_t>(base ^ kDspReadStatus));
  return count;
}

void stop_capture(IoBus& bus) {
  bus.out(kDmaSingleMask, kMaskChannel1);
}

}  // namespace velnard
