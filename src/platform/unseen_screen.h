// The screen when nothing shows the page (VELNARD_SCREEN=none).
//
// No window or file ever looks at the page then, so every drawing operation
// is dropped. The image size is the framebuffer's, so the program allocates
// the same save area either way.
#pragma once

#include "platform/framebuffer.h"
#include "platform/services/graphics.h"

namespace velnard {

class UnseenScreen : public Graphics {
 public:
  void set_video_mode(int) override {}
  void remap_palette(int, std::uint32_t) override {}
  void set_color(int) override {}
  void set_text_color(int) override {}
  void rectangle(Shape, int, int, int, int) override {}
  void line_to(int, int) override {}
  void lines_to(const Point*, int) override {}
  void lines(const Line*, int) override {}
  void set_pixel(int, int) override {}
  void pixel_row(int, int, const std::uint8_t*, int) override {}
  std::uint32_t image_size(int x1, int y1, int x2, int y2) override {
    return Canvas::saved_image_size(x1, y1, x2, y2);
  }
  void get_image(int, int, int, int, std::uint8_t*) override {}
  void put_image(int, int, const std::uint8_t*) override {}
  void move_image(int, int, int, int, int, int) override {}
  void set_text_position(int, int) override {}
  void output_text(const char*) override {}
  void present(Moment) override {}
};

}  // namespace velnard
