// The VGA page of the emulated PC: 640x480 pixels of 4-bit colour indices.
//
// The palette has 16 entries of 6-bit red, green and blue intensities, as the
// VGA DAC holds them. Text is drawn from an 8x16 font, 256 glyphs indexed by
// the byte of the character. A presenter, when one is attached, shows the page
// while the graphics mode is on.
#pragma once

#include <array>
#include <cstdint>

#include "platform/canvas.h"
#include "platform/services/graphics.h"

namespace velnard {

inline constexpr int kTextRows = 30;
inline constexpr int kTextColumns = 80;

struct Rgb6 {
  std::uint8_t red = 0, green = 0, blue = 0;  // 0..63 each
  bool operator==(const Rgb6&) const = default;
};
using Palette = std::array<Rgb6, 16>;

class Framebuffer;

// Shows the page somewhere: a window, a file.
class Presenter {
 public:
  virtual ~Presenter() = default;
  // The graphics mode was entered.
  virtual void begin(const Framebuffer& page) = 0;
  virtual void present(const Framebuffer& page, Graphics::Moment moment) = 0;
  // Back to the mode active at start: the last look at the page.
  virtual void end(const Framebuffer& page) = 0;
};

class Framebuffer : public Graphics {
 public:
  Framebuffer();

  void set_font(const Font8x16& font) { canvas_.set_font(font); }
  void attach(Presenter* presenter) { presenter_ = presenter; }

  void set_video_mode(int mode) override;
  void remap_palette(int entry, std::uint32_t colour) override;
  void set_color(int colour) override { colour_ = static_cast<std::uint8_t>(colour & 15); }
  void set_text_color(int colour) override {
    text_colour_ = static_cast<std::uint8_t>(colour & 15);
  }
  void rectangle(Shape shape, int x1, int y1, int x2, int y2) override;
  void line_to(int x, int y) override {
    const int from_x = position_x_, from_y = position_y_;
    move_to(x, y);
    canvas_.line(from_x, from_y, x, y, colour_);
  }
  void lines_to(const Point* points, int count) override {
    if (count <= 0) return;
    canvas_.polyline({position_x_, position_y_}, points, count, colour_);
    move_to(points[count - 1].x, points[count - 1].y);
  }
  void lines(const Line* lines, int count) override {
    if (count <= 0) return;
    canvas_.lines(lines, count, colour_);
    move_to(lines[count - 1].x2, lines[count - 1].y2);
  }
  void set_pixel(int x, int y) override { canvas_.point(x, y, colour_); }
  void pixel_row(int x, int y, const std::uint8_t* colours, int count) override {
    canvas_.pixel_row(x, y, colours, count);
  }
  std::uint32_t image_size(int x1, int y1, int x2, int y2) override {
    return Canvas::saved_image_size(x1, y1, x2, y2);
  }
  void get_image(int x1, int y1, int x2, int y2, std::uint8_t* image) override {
    canvas_.get_image(x1, y1, x2, y2, image);
  }
  void put_image(int x, int y, const std::uint8_t* image) override {
    canvas_.put_image(x, y, image);
  }
  void move_image(int x1, int y1, int x2, int y2, int x, int y) override {
    canvas_.move_image(x1, y1, x2, y2, x, y);
  }
  void set_text_position(int row, int column) override;
  void output_text(const char* text) override;
  void present(Moment moment) override;

  bool graphics_mode() const { return graphics_mode_; }
  // Colour index at (x, y); the point must lie on the page.
  int pixel(int x, int y) const { return canvas_.pixels()[y * kPageWidth + x]; }
  // kPageWidth * kPageHeight colour indices, row by row from the top.
  const std::uint8_t* pixels() const { return canvas_.pixels(); }
  const Palette& palette() const { return palette_; }

 private:
  // The pixels are brought up to date when someone looks at them, also
  // through a const page.
  mutable Canvas canvas_;
  Palette palette_;
  Presenter* presenter_ = nullptr;
  bool graphics_mode_ = false;
  std::uint8_t colour_ = 15;
  std::uint8_t text_colour_ = 15;
  int text_row_ = 1, text_column_ = 1;
};

}  // namespace velnard
