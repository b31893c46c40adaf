// The VGA page of the emulated PC: 640x480 pixels of 4-bit colour indices.
//
// The palette has 16 entries of 6-bit red, green and blue intensities, as the
// VGA DAC holds them. Text is drawn from an 8x16 font, 256 glyphs indexed by
// the byte of the character. A presenter, when one is attached, shows the page
// while the graphics mode is on.
#pragma once

#include <array>
#include <cstdint>

#include "platform/services/graphics.h"

namespace velnard {

inline constexpr int kPageWidth = 640;
inline constexpr int kPageHeight = 480;
inline constexpr int kTextRows = 30;
inline constexpr int kTextColumns = 80;

// One glyph is 16 rows of 8 pixels, the leftmost pixel in the top bit.
using Glyph = std::array<std::uint8_t, 16>;
using Font8x16 = std::array<Glyph, 256>;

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

  void set_font(const Font8x16& font) {
    font_ = font;
    glyphs_ready_ = false;
  }
  void attach(Presenter* presenter) { presenter_ = presenter; }

  void set_video_mode(int mode) override;
  void remap_palette(int entry, std::uint32_t colour) override;
  void set_color(int colour) override { colour_ = static_cast<std::uint8_t>(colour & 15); }
  void set_text_color(int colour) override {
    const auto wanted = static_cast<std::uint8_t>(colour & 15);
    if (wanted != text_colour_) glyphs_ready_ = false;
    text_colour_ = wanted;
  }
  void rectangle(Shape shape, int x1, int y1, int x2, int y2) override;
  void move_to(int x, int y) override;
  void line_to(int x, int y) override;
  void set_pixel(int x, int y) override { plot(x, y, colour_); }
  std::uint32_t image_size(int x1, int y1, int x2, int y2) override {
    return saved_image_size(x1, y1, x2, y2);
  }
  // Bytes of the saved-image form of a rectangle.
  static std::uint32_t saved_image_size(int x1, int y1, int x2, int y2);
  void get_image(int x1, int y1, int x2, int y2, std::uint8_t* image) override;
  void put_image(int x, int y, const std::uint8_t* image) override;
  void set_text_position(int row, int column) override;
  void output_text(const char* text) override;
  void present(Moment moment) override;

  bool graphics_mode() const { return graphics_mode_; }
  // Colour index at (x, y); the point must lie on the page.
  int pixel(int x, int y) const { return pixels_[y * kPageWidth + x]; }
  // kPageWidth * kPageHeight colour indices, row by row from the top.
  const std::uint8_t* pixels() const { return pixels_.data(); }
  const Palette& palette() const { return palette_; }

 private:
  void plot(int x, int y, std::uint8_t colour) {
    if (x >= 0 && x < kPageWidth && y >= 0 && y < kPageHeight) {
      pixels_[y * kPageWidth + x] = colour;
    }
  }
  void fill(int x1, int y1, int x2, int y2, std::uint8_t colour);
  void draw_cell(int row, int column, unsigned char character);
  void make_glyphs();

  std::array<std::uint8_t, kPageWidth * kPageHeight> pixels_{};
  Palette palette_;
  Font8x16 font_{};
  // Every glyph drawn out in the text colour: per glyph row, its eight pixels
  // as they lie in memory.
  std::array<std::array<std::uint64_t, 16>, 256> glyphs_{};
  bool glyphs_ready_ = false;
  Presenter* presenter_ = nullptr;
  bool graphics_mode_ = false;
  std::uint8_t colour_ = 15;
  std::uint8_t text_colour_ = 15;
  int x_ = 0, y_ = 0;
  int text_row_ = 1, text_column_ = 1;
};

}  // namespace velnard
