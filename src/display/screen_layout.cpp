#include "display/screen_layout.h"

namespace velnard {

void setup_screen(Graphics& graphics) { graphics.set_video_mode(kVideoMode640x480x16); }

void draw_frame(Graphics&) {}

void draw_bin_axis(Graphics&, std::int16_t) {}

}  // namespace velnard
