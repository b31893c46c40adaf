// The pixels of the VGA page, and the drawing that waits to be put on them.
//
// A scan redraws the sample trace, the spectrum plot and the status rows
// after every block, but the page is looked at far less often: a PNG file is
// written once a second, a window shown 30 times a second. So drawing waits
// in a list and is done when someone looks (pixels(), or a saved image taken
// or put back), and whatever a later opaque rectangle (a filled rectangle, a
// run of text cells) covers completely is dropped unseen. The pixels come out
// exactly as drawing everything at once would make them.
//
// The list is kept in runs: an opaque rectangle with the lines and points
// inside it that follow, or lines and points alone; a run that lies inside a
// later opaque rectangle is forgotten whole. It is a ring of fixed size: when
// it is full, its oldest run is drawn. Runs of points, lines, pixels and text
// come as one operation each, with what they carry in a second ring beside it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/services/graphics.h"

namespace velnard {

inline constexpr int kPageWidth = 640;
inline constexpr int kPageHeight = 480;

// One glyph is 16 rows of 8 pixels, the leftmost pixel in the top bit.
using Glyph = std::array<std::uint8_t, 16>;
using Font8x16 = std::array<Glyph, 256>;

class Canvas {
 public:
  Canvas();

  // Pixels outside the page are left out of every operation.
  void fill(int x1, int y1, int x2, int y2, std::uint8_t colour);  // x1 <= x2, y1 <= y2
  // Bresenham, both ends.
  void line(int x1, int y1, int x2, int y2, std::uint8_t colour) {
    if (open_ == Open::opaque && tail_ != room_ && in_open_columns(x1) && in_open_columns(x2) &&
        in_open_rows(y1) && in_open_rows(y2)) {
      put(Operation::Kind::line, colour, x1, y1, x2, y2);
      return;
    }
    line_to_wait(x1, y1, x2, y2, colour);
  }
  // Lines from `from` through each of the points in turn.
  void polyline(Point from, const Point* points, int count, std::uint8_t colour);
  void lines(const Line* lines, int count, std::uint8_t colour);
  void point(int x, int y, std::uint8_t colour) {
    if (joins_open_run({x, y, x, y})) {
      put(Operation::Kind::point, colour, x, y, 0, 0);
      return;
    }
    point_to_wait(x, y, colour);
  }
  // Points from (x, y) rightwards, each in the low four bits of its colour.
  void pixel_row(int x, int y, const std::uint8_t* colours, int count);
  void cells(int row, int column, const unsigned char* characters, int count, std::uint8_t colour);
  void clear();
  void set_font(const Font8x16& font);

  // The saved-image form: width and height as 16-bit little-endian numbers,
  // then per row four bit planes (bit 0 of the colour first) of
  // (width + 7) / 8 bytes, the leftmost pixel in the top bit.
  static std::uint32_t saved_image_size(int x1, int y1, int x2, int y2);
  void get_image(int x1, int y1, int x2, int y2, std::uint8_t* image);
  void put_image(int x, int y, const std::uint8_t* image);
  // As get_image and put_image would: what lies off the page reads as colour 0.
  void move_image(int x1, int y1, int x2, int y2, int x, int y);

  // kPageWidth * kPageHeight colour indices, row by row from the top, with
  // everything drawn so far on them.
  const std::uint8_t* pixels() {
    draw_waiting();
    return pixels_.data();
  }

 private:
  static constexpr std::size_t kRingSize = 1 << 13;  // operations
  static constexpr std::uint64_t kRingMask = kRingSize - 1;
  // What runs of points, lines and text carry: about twenty blocks' drawing.
  static constexpr std::size_t kPayloadSize = 1 << 18;

  struct Box {
    int x1, y1, x2, y2;
    bool inside(const Box& outer) const {
      return x1 >= outer.x1 && y1 >= outer.y1 && x2 <= outer.x2 && y2 <= outer.y2;
    }
  };
  struct Operation {
    // A polyline, lines, pixel row and cells keep their points, lines, colours
    // or characters in the payload ring, from byte x2 on, y2 of them.
    enum class Kind : std::uint8_t { fill, line, point, polyline, lines, pixel_row, cells };
    std::int32_t x1, y1, x2, y2;  // cells: the first one's column and row in x1 and y1
    Kind kind;
    std::uint8_t colour;
  };
  struct Run {
    std::uint64_t first, end;   // operations [first, end); the last run ends at tail_
    std::uint64_t payload_end;  // where its payload ends; the last run's at payload_tail_
    Box box;                    // what the run draws on
  };
  // The last run, if a line or point may join it: an opaque one takes what
  // lies inside its rectangle, one of lines and points alone takes anything.
  enum class Open : std::uint8_t { none, opaque, loose };

  // The common case, kept short: an operation inside the last run's opaque
  // rectangle, with room in the ring.
  bool in_open_columns(int x) const {
    return static_cast<unsigned>(x) - static_cast<unsigned>(open_box_.x1) <= open_width_;
  }
  bool in_open_rows(int y) const {
    return static_cast<unsigned>(y) - static_cast<unsigned>(open_box_.y1) <= open_height_;
  }
  void put(Operation::Kind kind, std::uint8_t colour, int x1, int y1, int x2, int y2) {
    Operation& slot = ring_[tail_++ & kRingMask];
    slot.x1 = x1;
    slot.y1 = y1;
    slot.x2 = x2;
    slot.y2 = y2;
    slot.kind = kind;
    slot.colour = colour;
  }
  // Whether an operation drawing on `box` joins the last run; a loose run's
  // box grows to take it in.
  bool joins_open_run(const Box& box) {
    if (tail_ == room_) return false;
    if (open_ == Open::opaque) return box.inside(open_box_);
    if (open_ != Open::loose || !box.inside(kPage)) return false;
    open_box_ = {std::min(open_box_.x1, box.x1), std::min(open_box_.y1, box.y1),
                 std::max(open_box_.x2, box.x2), std::max(open_box_.y2, box.y2)};
    return true;
  }
  static constexpr Box kPage = {0, 0, kPageWidth - 1, kPageHeight - 1};

  static Box box_around(Point start, const void* xy, std::size_t ints);
  [[gnu::noinline]] void line_to_wait(int x1, int y1, int x2, int y2, std::uint8_t colour);
  [[gnu::noinline]] void point_to_wait(int x, int y, std::uint8_t colour);
  Operation& wait(Box box, bool opaque);
  // An operation with `bytes` of payload, drawing on `box`: a place for its
  // payload (the operation's x2), or null when it is too large to wait and
  // the page is brought up to date for it to be drawn at once.
  std::uint8_t* wait_with_payload(Operation::Kind kind, Box box, bool opaque, std::size_t bytes,
                                  std::uint8_t colour, int x1, int y1, int count);
  std::uint64_t payload_place(std::size_t bytes) const;
  void make_room(std::size_t count, std::size_t payload_bytes = 0);
  void draw_waiting();
  void forget_waiting();
  void draw_run(const Run& run, std::uint64_t end);
  void draw(const Operation& operation);
  void draw_fill(int x1, int y1, int x2, int y2, std::uint8_t colour);
  void draw_line(int x1, int y1, int x2, int y2, std::uint8_t colour);
  void draw_polyline(Point from, const Point* points, int count, std::uint8_t colour);
  void draw_lines(const Line* lines, int count, std::uint8_t colour);
  void draw_cells(int row, int column, const unsigned char* characters, int count,
                  std::uint8_t colour);
  // Rows of pixels from the box to (x, y), both on the page, in the order
  // that reads every row before it is overwritten.
  void move_pixels(const Box& from, int x, int y);

  // The last image taken, for a put of the same bytes while the page is as it
  // was then: the scroll of the waterfall, done as one move within the page.
  struct Taken {
    const std::uint8_t* image = nullptr;
    Box box = {};
    std::uint64_t generation = 0;
    std::vector<std::uint8_t> bytes;
  };
  bool move_taken_image(int x, int y, const std::uint8_t* image);

  std::array<std::uint8_t, kPageWidth * kPageHeight> pixels_{};
  std::uint64_t generation_ = 1;  // moves on whenever the pixels may have changed
  Taken taken_;
  std::vector<Operation> ring_;
  std::uint64_t head_ = 0, tail_ = 0;  // operations waiting: [head_, tail_)
  std::uint64_t room_ = kRingSize;     // head_ + kRingSize: the ring is full at tail_ == room_
  std::vector<std::uint8_t> payload_;
  std::uint64_t payload_head_ = 0, payload_tail_ = 0;  // bytes in use: [head, tail)
  // The runs still to be drawn, oldest first; a run that a later opaque
  // rectangle covers is forgotten at once.
  std::deque<Run> runs_;
  Open open_ = Open::none;
  Box open_box_ = {};                          // the last run's box, while it is open
  unsigned open_width_ = 0, open_height_ = 0;  // of an open opaque box, less one
  Font8x16 font_{};
  // Every glyph drawn out in `glyph_colour_`: per glyph row, its eight pixels
  // as they lie in memory.
  std::array<std::array<std::uint64_t, 16>, 256> glyphs_{};
  int glyph_colour_ = -1;  // none made yet
};

}  // namespace velnard
