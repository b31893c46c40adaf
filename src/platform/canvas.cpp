#include "platform/canvas.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velnard {

namespace {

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

bool on_page(int x, int y) {
  return x >= 0 && x < kPageWidth && y >= 0 && y < kPageHeight;
}

}  // namespace

Canvas::Canvas() : ring_(kRingSize) {}

void Canvas::fill(int x1, int y1, int x2, int y2, std::uint8_t colour) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, kPageWidth - 1);
  y2 = std::min(y2, kPageHeight - 1);
  if (x1 > x2 || y1 > y2) return;
  make_room(1);
  wait({x1, y1, x2, y2}, true) = {x1, y1, x2, y2, Operation::Kind::fill, colour, 0};
}

void Canvas::line_to_wait(int x1, int y1, int x2, int y2, std::uint8_t colour) {
  make_room(1);
  wait({std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)}, false) = {
      x1, y1, x2, y2, Operation::Kind::line, colour, 0};
}

void Canvas::point_to_wait(int x, int y, std::uint8_t colour) {
  if (!on_page(x, y)) return;
  make_room(1);
  wait({x, y, x, y}, false) = {x, y, 0, 0, Operation::Kind::point, colour, 0};
}

void Canvas::cells(int row, int column, const unsigned char* characters, int count,
                   std::uint8_t colour) {
  if (count <= 0) return;
  make_room(static_cast<std::size_t>(count));
  // One opaque run: the first cell begins it, the others join it.
  const Box box = {8 * (column - 1), 16 * (row - 1), 8 * (column + count - 1) - 1, 16 * row - 1};
  wait(box, true) = {column, row, 0, 0, Operation::Kind::cell, colour, characters[0]};
  for (int k = 1; k < count; ++k) {
    ring_[tail_++ & kRingMask] = {column + k, row,          0, 0, Operation::Kind::cell,
                                  colour,     characters[k]};
  }
}

void Canvas::clear() {
  ++generation_;
  runs_.clear();
  open_ = Open::none;
  head_ = tail_;
  room_ = head_ + kRingSize;
  pixels_.fill(0);
}

void Canvas::set_font(const Font8x16& font) {
  draw_waiting();  // the cells waiting are in the old font
  font_ = font;
  glyph_colour_ = -1;
}

// Takes the next operation into its run and returns its place in the ring. An
// opaque operation first drops every run that lies inside it and begins a
// run of its own; a line or a point joins the last run if it is open to it.
Canvas::Operation& Canvas::wait(Box box, bool opaque) {
  if (open_ == Open::loose) runs_.back().box = open_box_;  // as far as it has grown
  if (opaque) {
    for (Run& run : runs_) {
      if (run.box.inside(box)) run.dropped = true;
    }
  }
  if (opaque || !joins_open_run(box)) {
    if (!runs_.empty()) runs_.back().end = tail_;
    runs_.push_back({tail_, tail_, box, opaque, false});
    open_ = opaque ? Open::opaque : Open::loose;
    open_box_ = box;
    open_width_ = static_cast<unsigned>(box.x2 - box.x1);
    open_height_ = static_cast<unsigned>(box.y2 - box.y1);
  }
  return ring_[tail_++ & kRingMask];
}

// The oldest runs are drawn, or forgotten if they were dropped, until there
// is room for `count` more operations.
void Canvas::make_room(std::size_t count) {
  while (room_ - tail_ < count && !runs_.empty()) {
    const Run run = runs_.front();
    runs_.pop_front();
    const std::uint64_t end = runs_.empty() ? tail_ : run.end;
    if (!run.dropped) draw_run(run, end);
    head_ = end;
    room_ = head_ + kRingSize;
  }
  if (runs_.empty()) open_ = Open::none;
}

void Canvas::draw_waiting() {
  for (std::size_t n = 0; n < runs_.size(); ++n) {
    const Run& run = runs_[n];
    if (!run.dropped) draw_run(run, n + 1 == runs_.size() ? tail_ : run.end);
  }
  runs_.clear();
  open_ = Open::none;
  head_ = tail_;
  room_ = head_ + kRingSize;
}

void Canvas::draw_run(const Run& run, std::uint64_t end) {
  ++generation_;
  for (std::uint64_t n = run.first; n < end; ++n) {
    draw(ring_[n & kRingMask]);
  }
}

void Canvas::draw(const Operation& op) {
  switch (op.kind) {
    case Operation::Kind::fill:
      draw_fill(op.x1, op.y1, op.x2, op.y2, op.colour);
      break;
    case Operation::Kind::line:
      draw_line(op.x1, op.y1, op.x2, op.y2, op.colour);
      break;
    case Operation::Kind::point:
      pixels_[static_cast<std::size_t>(op.y1 * kPageWidth + op.x1)] = op.colour;
      break;
    case Operation::Kind::cell:
      draw_cell(op.y1, op.x1, op.character, op.colour);
      break;
  }
}

void Canvas::draw_fill(int x1, int y1, int x2, int y2, std::uint8_t colour) {
  for (int y = y1; y <= y2; ++y) {
    std::memset(&pixels_[static_cast<std::size_t>(y * kPageWidth + x1)], colour,
                static_cast<std::size_t>(x2 - x1 + 1));
  }
}

void Canvas::draw_line(int x1, int y1, int x2, int y2, std::uint8_t colour) {
  if (x1 == x2) {
    // Upright lines, the plots' bars: one column of the rows on the page.
    if (x1 < 0 || x1 >= kPageWidth) return;
    const int top = std::max(std::min(y1, y2), 0);
    const int bottom = std::min(std::max(y1, y2), kPageHeight - 1);
    if (top > bottom) return;
    std::uint8_t* out = &pixels_[static_cast<std::size_t>(top * kPageWidth + x1)];
    for (int row = top; row <= bottom; ++row, out += kPageWidth) {
      *out = colour;
    }
    return;
  }
  // Bresenham from (x1, y1) to (x2, y2). A line stays within the box of its
  // end points, so one that starts and ends on the page needs no clipping.
  const int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
  const int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
  const bool clipped = !(on_page(x1, y1) && on_page(x2, y2));
  int error = dx + dy;
  int x = x1, y = y1;
  for (;;) {
    if (!clipped || on_page(x, y)) pixels_[static_cast<std::size_t>(y * kPageWidth + x)] = colour;
    if (x == x2 && y == y2) break;
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x += sx;
    }
    if (twice <= dx) {
      error += dx;
      y += sy;
    }
  }
}

void Canvas::draw_cell(int row, int column, unsigned char character, std::uint8_t colour) {
  if (glyph_colour_ != colour) {
    for (std::size_t c = 0; c < font_.size(); ++c) {
      for (std::size_t line = 0; line < 16; ++line) {
        // Each byte of the spread row is 0 or 1, so the product carries nothing.
        glyphs_[c][line] = in_memory_order(kSpreadBits[font_[c][line]] * colour);
      }
    }
    glyph_colour_ = colour;
  }
  const std::array<std::uint64_t, 16>& glyph = glyphs_[character];
  const int left = 8 * (column - 1), top = 16 * (row - 1);
  std::uint8_t* out = &pixels_[static_cast<std::size_t>(top * kPageWidth + left)];
  for (std::size_t line = 0; line < 16; ++line, out += kPageWidth) {
    std::memcpy(out, &glyph[line], 8);
  }
}

std::uint32_t Canvas::saved_image_size(int x1, int y1, int x2, int y2) {
  auto width = static_cast<std::uint32_t>(std::abs(x2 - x1) + 1);
  auto height = static_cast<std::uint32_t>(std::abs(y2 - y1) + 1);
  return kImageHeader + 4 * height * plane_bytes(width);
}

void Canvas::get_image(int x1, int y1, int x2, int y2, std::uint8_t* image) {
  draw_waiting();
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
      const std::uint8_t* in = &pixels_[static_cast<std::size_t>(y * kPageWidth + x1)];
#if defined(__SSE2__)
      // Sixteen pixels at a time, two bytes of each plane: with the pixels of
      // each half in reverse order, the top bits of the bytes, once bit p of
      // every pixel is shifted there, are the plane's two bytes as they lie.
      for (; column + 16 <= width && x1 + static_cast<int>(column) + 16 <= kPageWidth;
           column += 16) {
        __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + column));
        pixels = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, 0x1B), 0x1B);
        pixels = _mm_or_si128(_mm_slli_epi16(pixels, 8), _mm_srli_epi16(pixels, 8));
        for (int plane = 0; plane < 4; ++plane) {
          const auto bits = static_cast<std::uint16_t>(
              _mm_movemask_epi8(_mm_sll_epi16(pixels, _mm_cvtsi32_si128(7 - plane))));
          std::memcpy(out + plane * row_bytes + column / 8, &bits, sizeof bits);
        }
      }
#endif
      // Eight pixels on the page at a time, one byte of each plane.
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
      const int colour = on_page(x, y) ? pixels_[static_cast<std::size_t>(y * kPageWidth + x)] : 0;
      const auto bit = static_cast<std::uint8_t>(0x80 >> (column & 7));
      for (int plane = 0; plane < 4; ++plane) {
        if (colour & (1 << plane)) out[plane * row_bytes + column / 8] |= bit;
      }
    }
  }
  taken_.image = image;
  taken_.box = {x1, y1, x2, y2};
  taken_.generation = generation_;
  taken_.bytes.assign(image, image + saved_image_size(x1, y1, x2, y2));
}

// The image just taken, put back unchanged, with both places on the page:
// its pixels are still where they were taken from, and are moved, rows in the
// order that reads every row before it is overwritten.
bool Canvas::move_taken_image(int x, int y, const std::uint8_t* image) {
  const Box& from = taken_.box;
  const int width = from.x2 - from.x1 + 1, height = from.y2 - from.y1 + 1;
  if (image != taken_.image || generation_ != taken_.generation) return false;
  if (!(on_page(from.x1, from.y1) && on_page(from.x2, from.y2) && on_page(x, y) &&
        on_page(x + width - 1, y + height - 1))) {
    return false;
  }
  if (std::memcmp(image, taken_.bytes.data(), taken_.bytes.size()) != 0) return false;
  const auto row_bytes = static_cast<std::size_t>(width);
  if (width == kPageWidth) {
    std::memmove(&pixels_[static_cast<std::size_t>(y * kPageWidth)],
                 &pixels_[static_cast<std::size_t>(from.y1 * kPageWidth)],
                 row_bytes * static_cast<std::size_t>(height));
    return true;
  }
  const bool upward = y <= from.y1;
  for (int n = 0; n < height; ++n) {
    const int row = upward ? n : height - 1 - n;
    std::memmove(&pixels_[static_cast<std::size_t>((y + row) * kPageWidth + x)],
                 &pixels_[static_cast<std::size_t>((from.y1 + row) * kPageWidth + from.x1)],
                 row_bytes);
  }
  return true;
}

void Canvas::put_image(int x, int y, const std::uint8_t* image) {
  draw_waiting();
  const bool moved = move_taken_image(x, y, image);
  ++generation_;
  if (moved) return;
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
      const std::uint8_t* plane0 = in;
      const std::uint8_t* plane1 = in + row_bytes;
      const std::uint8_t* plane2 = in + 2 * row_bytes;
      const std::uint8_t* plane3 = in + 3 * row_bytes;
#if defined(__SSE2__)
      // Sixteen pixels at a time: each plane's two bytes copied to the eight
      // lanes of their pixels, and each lane's own bit picked out.
      const __m128i bit_of_lane =
          _mm_set_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
      const std::uint8_t* planes[4] = {plane0, plane1, plane2, plane3};
      for (; column + 16 <= width && x + static_cast<int>(column) + 16 <= kPageWidth;
           column += 16) {
        const std::uint32_t at = column / 8;
        __m128i pixels = _mm_setzero_si128();
#pragma GCC unroll 4
        for (int plane = 0; plane < 4; ++plane) {
          const int two = planes[plane][at] | planes[plane][at + 1] << 8;
          __m128i bytes = _mm_cvtsi32_si128(two);
          bytes = _mm_unpacklo_epi8(bytes, bytes);
          bytes = _mm_unpacklo_epi16(bytes, bytes);
          bytes = _mm_unpacklo_epi32(bytes, bytes);
          const __m128i set = _mm_cmpeq_epi8(_mm_and_si128(bytes, bit_of_lane), bit_of_lane);
          pixels = _mm_or_si128(pixels,
                                _mm_and_si128(set, _mm_set1_epi8(static_cast<char>(1 << plane))));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + column), pixels);
      }
#endif
      for (; column + 8 <= width && x + static_cast<int>(column) + 8 <= kPageWidth; column += 8) {
        const std::uint32_t at = column / 8;
        store_pixels(out + column, kSpreadBits[plane0[at]] | kSpreadBits[plane1[at]] << 1 |
                                       kSpreadBits[plane2[at]] << 2 | kSpreadBits[plane3[at]] << 3);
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

}  // namespace velnard
