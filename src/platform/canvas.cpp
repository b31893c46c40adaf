#include "platform/canvas.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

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

Canvas::Canvas() : ring_(kRingSize), payload_(kPayloadSize) {}

void Canvas::fill(int x1, int y1, int x2, int y2, std::uint8_t colour) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, kPageWidth - 1);
  y2 = std::min(y2, kPageHeight - 1);
  if (x1 > x2 || y1 > y2) return;
  make_room(1);
  wait({x1, y1, x2, y2}, true) = {x1, y1, x2, y2, Operation::Kind::fill, colour};
}

void Canvas::line_to_wait(int x1, int y1, int x2, int y2, std::uint8_t colour) {
  make_room(1);
  wait({std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)}, false) = {
      x1, y1, x2, y2, Operation::Kind::line, colour};
}

void Canvas::point_to_wait(int x, int y, std::uint8_t colour) {
  if (!on_page(x, y)) return;
  make_room(1);
  wait({x, y, x, y}, false) = {x, y, 0, 0, Operation::Kind::point, colour};
}

// The box around `start` and the points in `xy`, `ints` ints of x and y in
// turn (points, or lines' ends). It is only ever compared with boxes on the
// page, so a coordinate beyond 16 bits may be held at -32768 or 32767: it lies
// off the page all the same. That lets eight of them at a time go through
// the 16-bit lanes of SSE2, which has their lowest and highest.
Canvas::Box Canvas::box_around(Point start, const void* xy, std::size_t ints) {
  const auto* bytes = static_cast<const std::uint8_t*>(xy);
  Box box = {start.x, start.y, start.x, start.y};
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_packs_epi32(_mm_set_epi32(start.y, start.x, start.y, start.x),
                                        _mm_set_epi32(start.y, start.x, start.y, start.x));
  __m128i low = first, high = first;
  for (; k + 8 <= ints; k += 8) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 4 * k));
    const __m128i more = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 4 * k + 16));
    const __m128i eight = _mm_packs_epi32(four, more);  // x, y, x, y, ... held to 16 bits
    low = _mm_min_epi16(low, eight);
    high = _mm_max_epi16(high, eight);
  }
  std::int16_t lows[8], highs[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lows), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(highs), high);
  for (int n = 0; n < 8; n += 2) {
    box = {std::min<int>(box.x1, lows[n]), std::min<int>(box.y1, lows[n + 1]),
           std::max<int>(box.x2, highs[n]), std::max<int>(box.y2, highs[n + 1])};
  }
#endif
  for (; k < ints; k += 2) {
    std::int32_t point[2];
    std::memcpy(point, bytes + sizeof(std::int32_t) * k, sizeof point);
    box = {std::min(box.x1, point[0]), std::min(box.y1, point[1]), std::max(box.x2, point[0]),
           std::max(box.y2, point[1])};
  }
  return box;
}

void Canvas::polyline(Point from, const Point* points, int count, std::uint8_t colour) {
  if (count <= 0) return;
  const Box box = box_around(from, points, 2 * static_cast<std::size_t>(count));
  const std::size_t bytes = sizeof(Point) * static_cast<std::size_t>(count);
  if (std::uint8_t* payload = wait_with_payload(Operation::Kind::polyline, box, false, bytes,
                                                colour, from.x, from.y, count)) {
    std::memcpy(payload, points, bytes);
    return;
  }
  draw_polyline(from, points, count, colour);
}

void Canvas::lines(const Line* lines, int count, std::uint8_t colour) {
  if (count <= 0) return;
  const Box box =
      box_around({lines[0].x1, lines[0].y1}, lines, 4 * static_cast<std::size_t>(count));
  const std::size_t bytes = sizeof(Line) * static_cast<std::size_t>(count);
  if (std::uint8_t* payload =
          wait_with_payload(Operation::Kind::lines, box, false, bytes, colour, 0, 0, count)) {
    std::memcpy(payload, lines, bytes);
    return;
  }
  draw_lines(lines, count, colour);
}

void Canvas::pixel_row(int x, int y, const std::uint8_t* colours, int count) {
  if (y < 0 || y >= kPageHeight || count <= 0) return;
  // Only what lies on the page waits.
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + count - 1, kPageWidth - 1);
  if (left > right) return;
  const auto first = static_cast<int>(left);
  const auto on_page_count = static_cast<int>(right - left + 1);
  colours += left - x;
  const auto bytes = static_cast<std::size_t>(on_page_count);
  std::uint8_t* out =
      wait_with_payload(Operation::Kind::pixel_row, {first, y, first + on_page_count - 1, y}, false,
                        bytes, 0, first, y, on_page_count);
  if (out == nullptr) out = &pixels_[static_cast<std::size_t>(y * kPageWidth + first)];
  for (std::size_t k = 0; k < bytes; ++k) {
    out[k] = colours[k] & 15;
  }
}

void Canvas::cells(int row, int column, const unsigned char* characters, int count,
                   std::uint8_t colour) {
  if (count <= 0) return;
  const Box box = {8 * (column - 1), 16 * (row - 1), 8 * (column + count - 1) - 1, 16 * row - 1};
  const auto bytes = static_cast<std::size_t>(count);
  if (std::uint8_t* payload =
          wait_with_payload(Operation::Kind::cells, box, true, bytes, colour, column, row, count)) {
    std::memcpy(payload, characters, bytes);
    return;
  }
  draw_cells(row, column, characters, count, colour);
}

void Canvas::clear() {
  ++generation_;
  runs_.clear();
  forget_waiting();
  pixels_.fill(0);
}

void Canvas::set_font(const Font8x16& font) {
  draw_waiting();  // the cells waiting are in the old font
  font_ = font;
  glyph_colour_ = -1;
}

// Takes the next operation into its run and returns its place in the ring. An
// opaque operation first forgets every run that lies inside it and begins a
// run of its own; a line or a point joins the last run if it is open to it.
Canvas::Operation& Canvas::wait(Box box, bool opaque) {
  if (open_ == Open::loose) runs_.back().box = open_box_;  // as far as it has grown
  if (opaque || !joins_open_run(box)) {
    if (!runs_.empty()) {
      runs_.back().end = tail_;
      runs_.back().payload_end = payload_tail_;
    }
    if (opaque) std::erase_if(runs_, [&box](const Run& run) { return run.box.inside(box); });
    runs_.push_back({tail_, tail_, payload_tail_, box});
    open_ = opaque ? Open::opaque : Open::loose;
    open_box_ = box;
    open_width_ = static_cast<unsigned>(box.x2 - box.x1);
    open_height_ = static_cast<unsigned>(box.y2 - box.y1);
  }
  return ring_[tail_++ & kRingMask];
}

std::uint8_t* Canvas::wait_with_payload(Operation::Kind kind, Box box, bool opaque,
                                        std::size_t bytes, std::uint8_t colour, int x1, int y1,
                                        int count) {
  if (bytes > kPayloadSize) {
    draw_waiting();
    ++generation_;
    return nullptr;
  }
  make_room(1, bytes);
  Operation& operation = wait(box, opaque);
  const std::uint64_t place = payload_place(bytes);
  payload_tail_ = place + bytes;
  const auto offset = static_cast<std::int32_t>(place % kPayloadSize);
  operation = {x1, y1, offset, count, kind, colour};
  return &payload_[static_cast<std::size_t>(offset)];
}

// Where a payload of `bytes` goes: after the last, aligned for the points and
// lines it may hold, and in one piece, at the ring's start if it would wrap.
std::uint64_t Canvas::payload_place(std::size_t bytes) const {
  std::uint64_t place = (payload_tail_ + 7) & ~std::uint64_t{7};
  if (place % kPayloadSize + bytes > kPayloadSize) place += kPayloadSize - place % kPayloadSize;
  return place;
}

// The oldest runs are drawn until there is room for `count` more operations
// and a payload of `payload_bytes`.
void Canvas::make_room(std::size_t count, std::size_t payload_bytes) {
  const auto full = [&] {
    return room_ - tail_ < count ||
           (payload_bytes > 0 &&
            payload_place(payload_bytes) + payload_bytes - payload_head_ > kPayloadSize);
  };
  while (!runs_.empty() && full()) {
    const Run run = runs_.front();
    runs_.pop_front();
    const bool last = runs_.empty();
    draw_run(run, last ? tail_ : run.end);
    head_ = last ? tail_ : run.end;
    payload_head_ = last ? payload_tail_ : run.payload_end;
    room_ = head_ + kRingSize;
  }
  if (runs_.empty()) forget_waiting();
}

void Canvas::draw_waiting() {
  for (std::size_t n = 0; n < runs_.size(); ++n) {
    const Run& run = runs_[n];
    draw_run(run, n + 1 == runs_.size() ? tail_ : run.end);
  }
  runs_.clear();
  forget_waiting();
}

// Nothing is left to draw: both rings start afresh, the payload's at its beginning.
void Canvas::forget_waiting() {
  open_ = Open::none;
  head_ = tail_;
  room_ = head_ + kRingSize;
  payload_tail_ += (kPayloadSize - payload_tail_ % kPayloadSize) % kPayloadSize;
  payload_head_ = payload_tail_;
}

void Canvas::draw_run(const Run& run, std::uint64_t end) {
  ++generation_;
  for (std::uint64_t n = run.first; n < end; ++n) {
    draw(ring_[n & kRingMask]);
  }
}

void Canvas::draw(const Operation& op) {
  const std::uint8_t* payload = &payload_[static_cast<std::size_t>(op.x2)];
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
    case Operation::Kind::polyline:
      draw_polyline({op.x1, op.y1}, reinterpret_cast<const Point*>(payload), op.y2, op.colour);
      break;
    case Operation::Kind::lines:
      draw_lines(reinterpret_cast<const Line*>(payload), op.y2, op.colour);
      break;
    case Operation::Kind::pixel_row:
      std::memcpy(&pixels_[static_cast<std::size_t>(op.y1 * kPageWidth + op.x1)], payload,
                  static_cast<std::size_t>(op.y2));
      break;
    case Operation::Kind::cells:
      draw_cells(op.y1, op.x1, payload, op.y2, op.colour);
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

void Canvas::draw_polyline(Point from, const Point* points, int count, std::uint8_t colour) {
  for (int k = 0; k < count; ++k) {
    draw_line(from.x, from.y, points[k].x, points[k].y, colour);
    from = points[k];
  }
}

void Canvas::draw_lines(const Line* lines, int count, std::uint8_t colour) {
  for (int k = 0; k < count; ++k) {
    draw_line(lines[k].x1, lines[k].y1, lines[k].x2, lines[k].y2, colour);
  }
}

void Canvas::draw_cells(int row, int column, const unsigned char* characters, int count,
                        std::uint8_t colour) {
  if (glyph_colour_ != colour) {
    for (std::size_t c = 0; c < font_.size(); ++c) {
      for (std::size_t line = 0; line < 16; ++line) {
        // Each byte of the spread row is 0 or 1, so the product carries nothing.
        glyphs_[c][line] = in_memory_order(kSpreadBits[font_[c][line]] * colour);
      }
    }
    glyph_colour_ = colour;
  }
  const int top = 16 * (row - 1);
  for (int k = 0; k < count; ++k) {
    const std::array<std::uint64_t, 16>& glyph = glyphs_[characters[k]];
    const int left = 8 * (column + k - 1);
    std::uint8_t* out = &pixels_[static_cast<std::size_t>(top * kPageWidth + left)];
    for (std::size_t line = 0; line < 16; ++line, out += kPageWidth) {
      std::memcpy(out, &glyph[line], 8);
    }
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
// its pixels are still where they were taken from, and are moved.
bool Canvas::move_taken_image(int x, int y, const std::uint8_t* image) {
  const Box& from = taken_.box;
  const int width = from.x2 - from.x1 + 1, height = from.y2 - from.y1 + 1;
  if (image != taken_.image || generation_ != taken_.generation) return false;
  if (!(from.inside(kPage) && on_page(x, y) && on_page(x + width - 1, y + height - 1))) {
    return false;
  }
  if (std::memcmp(image, taken_.bytes.data(), taken_.bytes.size()) != 0) return false;
  move_pixels(from, x, y);
  return true;
}

void Canvas::move_pixels(const Box& from, int x, int y) {
  const int width = from.x2 - from.x1 + 1, height = from.y2 - from.y1 + 1;
  const auto row_bytes = static_cast<std::size_t>(width);
  if (width == kPageWidth) {
    std::memmove(&pixels_[static_cast<std::size_t>(y * kPageWidth)],
                 &pixels_[static_cast<std::size_t>(from.y1 * kPageWidth)],
                 row_bytes * static_cast<std::size_t>(height));
    return;
  }
  const bool upward = y <= from.y1;
  for (int n = 0; n < height; ++n) {
    const int row = upward ? n : height - 1 - n;
    std::memmove(&pixels_[static_cast<std::size_t>((y + row) * kPageWidth + x)],
                 &pixels_[static_cast<std::size_t>((from.y1 + row) * kPageWidth + from.x1)],
                 row_bytes);
  }
}

void Canvas::move_image(int x1, int y1, int x2, int y2, int x, int y) {
  draw_waiting();
  ++generation_;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  const std::int64_t width = std::int64_t{x2} - x1 + 1, height = std::int64_t{y2} - y1 + 1;
  const Box from = {x1, y1, x2, y2};
  if (from.inside(kPage) && x >= 0 && y >= 0 && x + width <= kPageWidth &&
      y + height <= kPageHeight) {
    move_pixels(from, x, y);
    return;
  }
  // What lands on the page, taken first, as a saved image would hold it.
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t right = std::min<std::int64_t>(x + width - 1, kPageWidth - 1);
  const std::int64_t top = std::max<std::int64_t>(y, 0);
  const std::int64_t bottom = std::min<std::int64_t>(y + height - 1, kPageHeight - 1);
  if (left > right || top > bottom) return;
  std::vector<std::uint8_t> moved;
  moved.reserve(static_cast<std::size_t>((right - left + 1) * (bottom - top + 1)));
  for (std::int64_t to_y = top; to_y <= bottom; ++to_y) {
    for (std::int64_t to_x = left; to_x <= right; ++to_x) {
      const std::int64_t from_x = x1 + (to_x - x), from_y = y1 + (to_y - y);
      const bool seen = from_x >= 0 && from_x < kPageWidth && from_y >= 0 && from_y < kPageHeight;
      moved.push_back(seen ? pixels_[static_cast<std::size_t>(from_y * kPageWidth + from_x)] : 0);
    }
  }
  const std::uint8_t* in = moved.data();
  for (std::int64_t to_y = top; to_y <= bottom; ++to_y) {
    const auto count = static_cast<std::size_t>(right - left + 1);
    std::memcpy(&pixels_[static_cast<std::size_t>(to_y * kPageWidth + left)], in, count);
    in += count;
  }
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
