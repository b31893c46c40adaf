// Sound Blaster block capture over DMA channel 1, programmed at the port level.
#pragma once

#include <cstdint>

#include "platform/console.h"
#include "platform/io_bus.h"
#include "platform/keyboard.h"
#include "platform/memory.h"

namespace velnard {

inline constexpr std::uint32_t kCaptureBufferSize = 0x20000;  // 128 KiB
inline constexpr std::uint32_t kFirstSampleOffset = 200;

struct CaptureBuffer {
  MemoryBlock block;
  std::uint32_t dma_window = 0;           // first 64 KiB boundary in the block
  std::uint8_t* window = nullptr;         // host pointer to dma_window
  std::uint8_t* first_sample = nullptr;   // window byte 200
};

// dma_window and first_sample of an allocated buffer.
void locate_dma_window(CaptureBuffer& buffer, Memory& memory);

// 8-bit time constant for a sampling rate.
std::uint8_t time_constant_for(std::int32_t sample_rate);

void dsp_write(IoBus& bus, std::uint8_t value, std::uint16_t base);
// Returns only when the DSP answered; otherwise prints its message and exits with 1.
void dsp_reset(IoBus& bus, std::uint16_t base, Console& console);
void dsp_set_time_constant(IoBus& bus, std::uint8_t tc, std::uint16_t base);
// Captures n bytes into the window; returns when the transfer is complete or on Escape.
void capture_block(IoBus& bus, Keyboard& keyboard, std::uint16_t n, std::uint32_t dma_window,
                   std::uint16_t base);
std::uint16_t dma_count(IoBus& bus, std::uint16_t base);
// Masks DMA channel 1, so a transfer left running on Escape stops before the buffer goes.
void stop_capture(IoBus& bus);

}  // namespace velnard
