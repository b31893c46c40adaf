// The page: video mode, palette, panel outlines and bin axes.
#pragma once

#include <cstdint>

#include "platform/services/graphics.h"

namespace velnard {

// The screen rectangle the waterfall scroll saves and puts back.
inline constexpr int kWaterfallSaveX1 = 0, kWaterfallSaveY1 = 82;
inline constexpr int kWaterfallSaveX2 = 639, kWaterfallSaveY2 = 256;

void setup_screen(Graphics& graphics);
void draw_frame(Graphics& graphics);
void draw_bin_axis(Graphics& graphics, std::int16_t top);

}  // namespace velnard
