// The page: video mode, palette, panel outlines and bin axes.
#pragma once

#include <cstdint>

#include "display/page_layout.h"
#include "platform/services/graphics.h"

namespace velnard {

void setup_screen(Graphics& graphics);
void draw_frame(Graphics& graphics);
void draw_bin_axis(Graphics& graphics, std::int16_t top);

}  // namespace velnard
