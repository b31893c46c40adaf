// Graphics: the VGA graphics facility of the emulated PC.
//
// Operations in the manner of a DOS graphics library: a current drawing colour,
// a current position for lines, a text cursor on an 80x30 grid of 8x16 cells.
// Coordinates are pixels, x 0..639 left to right, y 0..479 top to bottom; both
// end points of rectangles and lines are included. The runs of points and lines
// draw as the calls they stand for would, one after another, in one call.
#pragma once

#include <cstdint>

namespace velnard {

inline constexpr int kVideoMode640x480x16 = 18;
inline constexpr int kVideoModeAtStart = -1;

struct Point {
  int x, y;
};
struct Line {
  int x1, y1, x2, y2;
};

class Graphics {
 public:
  enum class Shape { outline, filled };
  // Points where the page is whole and a presenter may show it.
  enum class Moment { block_done, channel_done };

  virtual ~Graphics() = default;
  virtual void set_video_mode(int mode) = 0;
  // colour = red + 256 * green + 65536 * blue, each 0..63.
  virtual void remap_palette(int entry, std::uint32_t colour) = 0;
  virtual void set_color(int colour) = 0;
  virtual void set_text_color(int colour) = 0;
  virtual void rectangle(Shape shape, int x1, int y1, int x2, int y2) = 0;
  // The current position for lines is kept here, so that moving it costs no call.
  void move_to(int x, int y) {
    position_x_ = x;
    position_y_ = y;
  }
  // From the current position to (x, y), which becomes the current position.
  virtual void line_to(int x, int y) = 0;
  // line_to each of the points in turn.
  virtual void lines_to(const Point* points, int count) = 0;
  // For each line, move_to its first end and line_to its second.
  virtual void lines(const Line* lines, int count) = 0;
  // In the current drawing colour.
  virtual void set_pixel(int x, int y) = 0;
  // Pixels of their own colours from (x, y) rightwards, as set_color and
  // set_pixel of each would draw them; the drawing colour stays as it is.
  virtual void pixel_row(int x, int y, const std::uint8_t* colours, int count) = 0;
  // Bytes get_image needs for the rectangle.
  virtual std::uint32_t image_size(int x1, int y1, int x2, int y2) = 0;
  virtual void get_image(int x1, int y1, int x2, int y2, std::uint8_t* image) = 0;
  // Puts a saved image back with its top-left corner at (x, y), replacing the pixels.
  virtual void put_image(int x, int y, const std::uint8_t* image) = 0;
  // The rectangle's pixels put with their top-left corner at (x, y), as
  // get_image and put_image through a save area would move them.
  virtual void move_image(int x1, int y1, int x2, int y2, int x, int y) = 0;
  // Row 1..30, column 1..80.
  virtual void set_text_position(int row, int column) = 0;
  // In the text colour, from the text position on; the position moves along.
  virtual void output_text(const char* text) = 0;
  virtual void present(Moment moment) = 0;

 protected:
  int position_x_ = 0, position_y_ = 0;
};

}  // namespace velnard
