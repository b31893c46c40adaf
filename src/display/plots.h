// The page's moving content: sample trace, spectrum plots, waterfall, and the
// frequency line with the sky line in their text rows.
#pragma once

#include <cstdint>

#include "platform/services/graphics.h"
#include "spectrum/isa.h"
#include "spectrum/spectrum_types.h"

namespace velnard {

// With the kernel built for `isa`, which must be available.
void draw_spectrum_plot(Graphics& graphics, const SpectrumAccumulator& spectrum, float scale,
                        std::int16_t baseline, Isa isa = fastest_isa());
void draw_sample_trace(Graphics& graphics, const std::uint8_t* first_sample, std::int32_t samples);

// Fills `line` (80 characters) with the frequency line:
//   Freq:%9.0lf00 Offset:%9.4f   Power:%12.2f   Carrier:%4li
// the carrier field blanked when there is no carrier.
void format_frequency_line(char* line, double frequency, std::int32_t offset, float block_mean,
                           float block_power, std::int32_t strongest_carrier);

void draw_waterfall_row(Graphics& graphics, const SpectrumAccumulator& spectrum, float scale,
                        const CarrierMask& mask, bool logarithmic, std::uint16_t line);
void draw_time_label(Graphics& graphics, const char* sky_line, std::uint16_t line);
// Moves the line counter on, scrolling the waterfall when it is full.
void advance_waterfall(Graphics& graphics, std::uint16_t& line);
void show_carriers(Graphics& graphics, const SpectrumAccumulator& spectrum, float scale,
                   const CarrierMask& mask, const char* sky_line, const char* frequency_line);

}  // namespace velnard
