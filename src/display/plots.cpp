#include "display/plots.h"

#include <cstdio>
#include <cstring>

namespace velnard {

void draw_spectrum_plot(Graphics&, const SpectrumAccumulator&, float, std::int16_t) {}

void draw_sample_trace(Graphics&, const std::uint8_t*, std::int32_t) {}

void format_frequency_line(char* line, double frequency, std::int32_t, float, float,
                           std::int32_t) {
  std::snprintf(line, 80, "Freq:%9.0lf00", frequency);
}

void draw_waterfall_row(Graphics&, const SpectrumAccumulator&, float, const CarrierMask&, bool,
                        std::uint16_t) {}

void draw_time_label(Graphics&, const char*, std::uint16_t) {}

void advance_waterfall(Graphics&, std::uint16_t& line, std::uint8_t*) {
  line = static_cast<std::uint16_t>((line + 1) % 191);
}

void show_carriers(Graphics&, const SpectrumAccumulator&, float, const CarrierMask&, const char*,
                   const char*) {}

}  // namespace velnard
