#include "capture/sound_blaster.h"

namespace velnard {

void locate_dma_window(CaptureBuffer& buffer, Memory& memory) {
  buffer.dma_window = (buffer.block.physical + 0xFFFFu) & 0x000F0000u;
  buffer.window = memory.at(buffer.dma_window);
  buffer.first_sample = buffer.window + kFirstSampleOffset;
}

std::uint8_t time_constant_for(std::int32_t sample_rate) {
  return static_cast<std::uint8_t>(256u - 1000000u / static_cast<std::uint32_t>(sample_rate));
}

void dsp_write(IoBus&, std::uint8_t, std::uint16_t) {}

void dsp_reset(IoBus&, std::uint16_t, Console&) {}

void dsp_set_time_constant(IoBus&, std::uint8_t, std::uint16_t) {}

void capture_block(IoBus&, Keyboard&, std::uint16_t, std::uint32_t, std::uint16_t) {}

std::uint16_t dma_count(IoBus&, std::uint16_t) { return 0xFFFF; }

void stop_capture(IoBus&) {}

}  // namespace velnard
