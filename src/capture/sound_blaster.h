// Sound Blaster block capture over DMA channel 1, programmed at the port level.
//
// The DSP samples the receiver's audio (unsigned 8-bit mono) and the 8237 DMA
// controller moves each byte into a 64 KiB-aligned window of CaptureBuffer.
// Completion is found by polling channel 1's count register.
#pragma once

#include <cstdint>

#include "files/card_rate.h"
#include "platform/services/console.h"
#include "platform/services/io_bus.h"
#include "platform/services/keyboard.h"
#include "platform/services/memory.h"

namespace velnard {

inline constexpr std::uint32_t kCaptureBufferSize = 0x20000;  // 128 KiB
// A capture is SAMPLES + 200 bytes: the block statistics read its first SAMPLES
// bytes, the transforms and the sample trace the SAMPLES from byte 200 on.
inline constexpr std::uint32_t kFirstSampleOffset = 200;

// The bytes one capture of `samples` moves (SAMPLES is at most 65335, so it fits).
constexpr std::uint16_t capture_length(std::int32_t samples) {
  return static_cast<std::uint16_t>(samples + static_cast<std::int32_t>(kFirstSampleOffset));
}

// Status reads dsp_write makes while the DSP is busy before it writes anyway.
inline constexpr int kDspWriteTries = 65536;

struct CaptureBuffer {
  MemoryBlock block;
  std::uint32_t dma_window = 0;          // first 64 KiB boundary in the block
  std::uint8_t* window = nullptr;        // host pointer to dma_window
  std::uint8_t* first_sample = nullptr;  // window byte kFirstSampleOffset
};

// dma_window and first_sample of an allocated buffer.
void locate_dma_window(CaptureBuffer& buffer, Memory& memory);

// Waits while the DSP reports busy, at most kDspWriteTries status reads, then
// writes. A DSP still busy after that drops the byte; the capture it belonged to
// then never completes and ends on Escape.
void dsp_write(IoBus& bus, std::uint8_t value, std::uint16_t base);
// Returns only when the DSP answered; otherwise prints its message and exits with 1.
void dsp_reset(IoBus& bus, std::uint16_t base, Console& console);
void dsp_set_time_constant(IoBus& bus, std::uint8_t tc, std::uint16_t base);
// Captures n bytes into the window; returns when the transfer is complete or on Escape.
void capture_block(IoBus& bus, Keyboard& keyboard, std::uint16_t n, std::uint32_t dma_window,
                   std::uint16_t base);
// Channel 1's current count; FFFFh (all bytes moved) also acknowledges the DSP.
std::uint16_t dma_count(IoBus& bus, std::uint16_t base);
// Masks DMA channel 1, so a transfer left running on Escape stops before the buffer goes.
void stop_capture(IoBus& bus);

}  // namespace velnard
