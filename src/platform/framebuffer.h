// The VGA page of the emulated PC: 640x480 pixels of 4-bit colour indices.
#pragma once

#include "platform/graphics.h"

namespace velnard {

class Framebuffer : public Graphics {
 public:
  void set_video_mode(int) override {}
  void remap_palette(int, std::uint32_t) override {}
  void set_color(int) override {}
  void set_text_color(int) override {}
  void rectangle(Shape, int, int, int, int) override {}
  void move_to(int, int) override {}
  void line_to(int, int) override {}
  void set_pixel(int, int) override {}
  std::uint32_t image_size(int x1, int y1, int x2, int y2) override;
  void get_image(int, int, int, int, std::uint8_t*) override {}
  void put_image(int, int, const std::uint8_t*) override {}
  void set_text_position(int, int) override {}
  void output_text(const char*) override {}
  void present(Moment) override {}
};

}  // namespace velnard
