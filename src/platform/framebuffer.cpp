#include "platform/framebuffer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace velnard {

namespace {

// The colours a VGA card loads when it enters the 16-colour mode.
constexpr Palette kDefaultPalette = {{{0, 0, 0},
                                      {0, 0, 42},
                                      {0, 42, 0},
                                      {0, 42, 42},
                                      {42, 0, 0},
                                      {42, 0, 42},
                                      {42, 21, 0},
                                      {42, 42, 42},
                                      {21, 21, 21},
                                      {21, 21, 63},
                                      {21, 63, 21},
                                      {21, 63, 63},
                                      {63, 21, 21},
                                      {63, 21, 63},
                                      {63, 63, 21},
                                      {63, 63, 63}}};

// Saved image: width and height as 16-bit little-endian numbers, then per row
// four bit planes (bit 0 of the colour first) of (width + 7) / 8 bytes, the
// leftmost pixel in the top bit.
constexpr std::uint32_t kImageHeader = 4;

std::uint32_t plane_bytes(std::uint32_t width) {
  return (width + 7) / 8;
}

// Eight neighbouring pixels as a 64-bit word, the leftmost in the lowest
// byte whatever the processor's byte order.
std::uint64_t in_memory_order(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
  return word;
}

std::uint64_t load_pixels(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return in_memory_order(word);
}

void store_pixels(std::uint8_t* p, std::uint64_t word) {
  word = in_memory_order(word);
  std::memcpy(p, &word, sizeof word);
}

// Eight pixels against a byte of one plane (the leftmost pixel in the top bit).
//
// Bit p of the eight pixels, at bits 8i, to one byte with pixel i at bit
// 7 - i: the product moves bit 8i to bit 63 - i, and no two of its partial
// products meet (8i + 63 - 9j are all different), so nothing carries.
std::uint8_t plane_byte(std::uint64_t pixels, int plane) {
  const std::uint64_t bits = (pixels >> plane) & 0x0101010101010101ull;
  return static_cast<std::uint8_t>((bits * 0x8040201008040201ull) >> 56);
}

// A plane byte spread out: byte i is 1 where the byte's bit 7 - i is set.
constexpr std::array<std::uint64_t, 256> kSpreadBits = [] {
  std::array<std::uint64_t, 256> spread{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (int i = 0; i < 8; ++i) {
      if (byte & (0x80u >> i)) spread[byte] |= std::uint64_t{1} << (8 * i);
    }
  }
  return spread;
}();

}  // namespace

Framebuffer::Framebuffer() : palette_(kDefaultPalette) {}

void Framebuffer::set_video_mode(int mode) {
  if (mode == kVideoMode640x480x16) {
    pixels_.fill(0);
    palette_ = kDefaultPalette;
    colour_ = 15;
    text_colour_ = 15;
    x_ = y_ = 0;
    text_row_ = text_column_ = 1;
    const bool was_on = graphics_mode_;
    graphics_mode_ = true;
    if (presenter_ && !was_on) presenter_->begin(*this);
  } else if (mode == kVideoModeAtStart && graphics_mode_) {
    graphics_mode_ = false;
    if (presenter_) presenter_->end(*this);
  }
}

void Framebuffer::remap_palette(int entry, std::uint32_t colour) {
  if (entry < 0 || entry > 15) return;
  // The DAC keeps the low 6 bits of each intensity.
  palette_[entry] = {static_cast<std::uint8_t>(colour & 63),
                     static_cast<std::uint8_t>((colour >> 8) & 63),
                     static_cast<std::uint8_t>((colour >> 16) & 63)};
}

void Framebuffer::fill(int x1, int y1, int x2, int y2, std::uint8_t colour) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, kPageWidth - 1);
  y2 = std::min(y2, kPageHeight - 1);
  if (x1 > x2) return;
  for (int y = y1; y <= y2; ++y) {
    std::memset(&pixels_[static_cast<std::size_t>(y * kPageWidth + x1)], colour,
                static_cast<std::size_t>(x2 - x1 + 1));
  }
}

void Framebuffer::rectangle(Shape shape, int x1, int y1, int x2, int y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (shape == Shape::filled) {
    fill(x1, y1, x2, y2, colour_);
    return;
  }
  fill(x1, y1, x2, y1, colour_);
  fill(x1, y2, x2, y2, colour_);
  fill(x1, y1, x1, y2, colour_);
  fill(x2, y1, x2, y2, colour_);
}

void Framebuffer::move_to(int x, int y) {
  x_ = x;
  y_ = y;
}

void Framebuffer::line_to(int x, int y) {
  if (x == x_) {
    // Upright lines, the plots' bars: one column of the rows on the page.
    if (x >= 0 && x < kPageWidth) {
      const int top = std::max(std::min(y, y_), 0),
                bottom = std::min(std::max(y, y_), kPageHeight - 1);
      std::uint8_t* out = &pixels_[static_cast<std::size_t>(top * kPageWidth + x)];
      for (int row = top; row <= bottom; ++row, out += kPageWidth) {
        *out = colour_;
      }
    }
  } else if (y == y_) {
    fill(std::min(x, x_), y, std::max(x, x_), y, colour_);
  } else {
    // Bresenham, both end points included.
    const int dx = std::abs(x - x_), sx = x_ < x ? 1 : -1;
    const int dy = -std::abs(y - y_), sy = y_ < y ? 1 : -1;
    int error = dx + dy;
    int px = x_, py = y_;
    for (;;) {
      plot(px, py, colour_);
      if (px == x && py == y) break;
      const int twice = 2 * error;
      if (twice >= dy) {
        error += dy;
        px += sx;
      }
      if (twice <= dx) {
        error += dx;
        py += sy;
      }
    }
  }
  x_ = x;
  y_ = y;
}

std::uint32_t Framebuffer::saved_image_size(int x1, int y1, int x2, int y2) {
  auto width = static_cast<std::uint32_t>(std::abs(x2 - x1) + 1);
  auto height = static_cast<std::uint32_t>(std::abs(y2 - y1) + 1);
  return kImageHeader + 4 * height * plane_bytes(width);
}

void Framebuffer::get_image(int x1, int y1, int x2, int y2, std::uint8_t* image) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  const auto width = static_cast<std::uint32_t>(x2 - x1 + 1);
  const auto height = static_cast<std::uint32_t>(y2 - y1 + 1);
  image[0] = static_cast<std::uint8_t>(width);
  image[1] = static_cast<std::uint8_t>(width >> 8);
  image[2] = static_cast<std::uint8_t>(height);
  image[3] = static_cast<std::uint8_t>(height >> 8);
  const std::uint32_t row_bytes = plane_bytes(width);
  std::uint8_t* out = image + kImageHeader;
  for (std::uint32_t row = 0; row < height; ++row, out += 4 * row_bytes) {
    std::fill(out, out + 4 * row_bytes, 0);
    const int y = y1 + static_cast<int>(row);
    std::uint32_t column = 0;
    if (y >= 0 && y < kPageHeight && x1 >= 0) {
      // Eight pixels on the page at a time, one byte of each plane.
      const std::uint8_t* in = &pixels_[static_cast<std::size_t>(y * kPageWidth + x1)];
      for (; column + 8 <= width && x1 + static_cast<int>(column) + 8 <= kPageWidth; column += 8) {
        const std::uint64_t pixels = load_pixels(in + column);
        for (int plane = 0; plane < 4; ++plane) {
          out[plane * row_bytes + column / 8] = plane_byte(pixels, plane);
        }
      }
    }
    for (; column < width; ++column) {
      const int x = x1 + static_cast<int>(column);
      // Off the page reads as colour 0.
      const int colour = (x >= 0 && x < kPageWidth && y >= 0 && y < kPageHeight) ? pixel(x, y) : 0;
      const auto bit = static_cast<std::uint8_t>(0x80 >> (column & 7));
      for (int plane = 0; plane < 4; ++plane) {
        if (colour & (1 << plane)) out[plane * row_bytes + column / 8] |= bit;
      }
    }
  }
}

void Framebuffer::put_image(int x, int y, const std::uint8_t* image) {
  const std::uint32_t width = image[0] | (image[1] << 8);
  const std::uint32_t height = image[2] | (image[3] << 8);
  const std::uint32_t row_bytes = plane_bytes(width);
  const std::uint8_t* in = image + kImageHeader;
  for (std::uint32_t row = 0; row < height; ++row, in += 4 * row_bytes) {
    const int py = y + static_cast<int>(row);
    if (py < 0 || py >= kPageHeight) continue;
    std::uint32_t column = 0;
    if (x >= 0) {
      std::uint8_t* out = &pixels_[static_cast<std::size_t>(py * kPageWidth + x)];
      for (; column + 8 <= width && x + static_cast<int>(column) + 8 <= kPageWidth; column += 8) {
        std::uint64_t pixels = 0;
        for (int plane = 0; plane < 4; ++plane) {
          pixels |= kSpreadBits[in[plane * row_bytes + column / 8]] << plane;
        }
        store_pixels(out + column, pixels);
      }
    }
    for (; column < width; ++column) {
      const int px = x + static_cast<int>(column);
      if (px < 0 || px >= kPageWidth) continue;
      const auto bit = static_cast<std::uint8_t>(0x80 >> (column & 7));
      std::uint8_t colour = 0;
      for (int plane = 0; plane < 4; ++plane) {
        if (in[plane * row_bytes + column / 8] & bit)
          colour |= static_cast<std::uint8_t>(1 << plane);
      }
      pixels_[static_cast<std::size_t>(py * kPageWidth + px)] = colour;
    }
  }
}

void Framebuffer::set_text_position(int row, int column) {
  text_row_ = std::clamp(row, 1, kTextRows);
  text_column_ = std::clamp(column, 1, kTextColumns);
}

void Framebuffer::make_glyphs() {
  for (std::size_t c = 0; c < font_.size(); ++c) {
    for (std::size_t line = 0; line < 16; ++line) {
      // Each byte of the spread row is 0 or 1, so the product carries nothing.
      glyphs_[c][line] = in_memory_order(kSpreadBits[font_[c][line]] * text_colour_);
    }
  }
  glyphs_ready_ = true;
}

void Framebuffer::draw_cell(int row, int column, unsigned char character) {
  if (!glyphs_ready_) make_glyphs();
  const std::array<std::uint64_t, 16>& glyph = glyphs_[character];
  const int left = 8 * (column - 1), top = 16 * (row - 1);
  std::uint8_t* out = &pixels_[static_cast<std::size_t>(top * kPageWidth + left)];
  for (int line = 0; line < 16; ++line, out += kPageWidth) {
    std::memcpy(out, &glyph[static_cast<std::size_t>(line)], 8);
  }
}

void Framebuffer::output_text(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text == '\n') {
      ++text_row_;
      text_column_ = 1;
      continue;
    }
    // Text past the last row is dropped; a full row wraps to the next one.
    if (text_row_ <= kTextRows)
      draw_cell(text_row_, text_column_, static_cast<unsigned char>(*text));
    if (++text_column_ > kTextColumns) {
      text_column_ = 1;
      ++text_row_;
    }
  }
}

void Framebuffer::present(Moment moment) {
  if (presenter_ && graphics_mode_) presenter_->present(*this, moment);
}

}  // namespace velnard
