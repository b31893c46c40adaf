// The canvas's waiting drawing against drawing everything at once: random
// sequences of rectangles, lines, points, text, runs of them and moves of
// the page's pixels, looked at now and then, come out pixel for pixel as a
// plain painter of every operation draws them.
#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace velnard {
namespace {

// Every operation drawn the moment it comes.
class Painter {
 public:
  void fill(int x1, int y1, int x2, int y2, std::uint8_t colour) {
    x1 = std::max(x1, 0), y1 = std::max(y1, 0);
    x2 = std::min(x2, kPageWidth - 1), y2 = std::min(y2, kPageHeight - 1);
    for (int y = y1; y <= y2 && x1 <= x2; ++y) {
      std::fill(&pixels[static_cast<std::size_t>(y * kPageWidth + x1)],
                &pixels[static_cast<std::size_t>(y * kPageWidth + x2)] + 1, colour);
    }
  }
  void line(int x1, int y1, int x2, int y2, std::uint8_t colour) {
    const int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    const int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    int error = dx + dy;
    for (;;) {
      plot(x1, y1, colour);
      if (x1 == x2 && y1 == y2) break;
      const int twice = 2 * error;
      if (twice >= dy) {
        error += dy;
        x1 += sx;
      }
      if (twice <= dx) {
        error += dx;
        y1 += sy;
      }
    }
  }
  void plot(int x, int y, std::uint8_t colour) {
    if (x >= 0 && x < kPageWidth && y >= 0 && y < kPageHeight) pixels[y * kPageWidth + x] = colour;
  }
  void cell(int row, int column, unsigned char c, std::uint8_t colour, const Font8x16& font) {
    for (int line = 0; line < 16; ++line) {
      for (int bit = 0; bit < 8; ++bit) {
        const bool on = font[c][static_cast<std::size_t>(line)] & (0x80 >> bit);
        plot(8 * (column - 1) + bit, 16 * (row - 1) + line, on ? colour : 0);
      }
    }
  }
  // Through a copy, as a saved image taken and put back: off the page reads as 0.
  void move(int x1, int y1, int x2, int y2, int x, int y) {
    std::vector<std::uint8_t> copy;
    for (int from_y = y1; from_y <= y2; ++from_y) {
      for (int from_x = x1; from_x <= x2; ++from_x) {
        const bool seen = from_x >= 0 && from_x < kPageWidth && from_y >= 0 && from_y < kPageHeight;
        copy.push_back(seen ? pixels[static_cast<std::size_t>(from_y * kPageWidth + from_x)] : 0);
      }
    }
    std::size_t n = 0;
    for (int to_y = y; to_y <= y + y2 - y1; ++to_y) {
      for (int to_x = x; to_x <= x + x2 - x1; ++to_x)
        plot(to_x, to_y, copy[n++]);
    }
  }
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(kPageWidth * kPageHeight);
};

Font8x16 patterned_font() {
  Font8x16 font{};
  for (int c = 0; c < 256; ++c) {
    for (int line = 0; line < 16; ++line) {
      font[static_cast<std::size_t>(c)][static_cast<std::size_t>(line)] =
          static_cast<std::uint8_t>((c * 37 + line * 11) & 0xFF);
    }
  }
  return font;
}

void expect_same(Canvas& canvas, const Painter& painter, int step) {
  const std::uint8_t* pixels = canvas.pixels();
  for (int n = 0; n < kPageWidth * kPageHeight; ++n) {
    ASSERT_EQ(pixels[n], painter.pixels[static_cast<std::size_t>(n)])
        << "step " << step << " at " << n % kPageWidth << ", " << n / kPageWidth;
  }
}

// The shapes a scan draws (a band cleared and drawn into again and again, text
// rows rewritten, points left to stay) mixed with anything at all, also off
// the page; more operations than the list holds, so its oldest runs are drawn
// as it fills.
TEST(Canvas, WaitingDrawingComesOutAsDrawingAtOnce) {
  const Font8x16 font = patterned_font();
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 generator(seed);
    auto below = [&](int n) { return static_cast<int>(generator() % static_cast<unsigned>(n)); };
    auto coordinate = [&] { return below(12) == 0 ? below(2000) - 1000 : below(700) - 30; };
    Canvas canvas;
    canvas.set_font(font);
    Painter painter;
    for (int step = 0; step < 40000; ++step) {
      const auto colour = static_cast<std::uint8_t>(below(16));
      const int pick = below(100);
      if (pick < 5) {  // a band cleared, then drawn into
        const int x1 = 64, y1 = 258 + below(3), x2 = 575, y2 = 321;
        canvas.fill(x1, y1, x2, y2, 0);
        painter.fill(x1, y1, x2, y2, 0);
        // As lines one by one, as one run of lines, or as a polyline; now
        // and then one pokes out of the band, above or below.
        const int how = below(3), count = 1 + below(40);
        std::vector<Line> lines;
        std::vector<Point> points;
        for (int k = 0; k < count; ++k) {
          const int x = 64 + below(512);
          const int top = below(20) == 0 ? 321 + below(9) : 321 - below(below(8) == 0 ? 70 : 60);
          lines.push_back({x, 321, x, top});
          points.push_back({x, top});
          if (how == 0) canvas.line(x, 321, x, top, colour);
          if (how == 2)
            painter.line(k == 0 ? 64 : points[points.size() - 2].x,
                         k == 0 ? 300 : points[points.size() - 2].y, x, top, colour);
          if (how != 2) painter.line(x, 321, x, top, colour);
        }
        if (how == 1) canvas.lines(lines.data(), count, colour);
        if (how == 2) canvas.polyline({64, 300}, points.data(), count, colour);
      } else if (pick < 10) {  // a rectangle anywhere
        int x1 = coordinate(), y1 = coordinate(), x2 = coordinate(), y2 = coordinate();
        if (x1 > x2) std::swap(x1, x2);
        if (y1 > y2) std::swap(y1, y2);
        canvas.fill(x1, y1, x2, y2, colour);
        painter.fill(x1, y1, x2, y2, colour);
      } else if (pick < 25) {
        const int x1 = coordinate(), y1 = coordinate(), x2 = coordinate(), y2 = coordinate();
        canvas.line(x1, y1, x2, y2, colour);
        painter.line(x1, y1, x2, y2, colour);
      } else if (pick < 50) {
        const int x = coordinate(), y = coordinate();
        canvas.point(x, y, colour);
        painter.plot(x, y, colour);
      } else if (pick < 60) {  // a run of text cells on one row
        const int row = 1 + below(30), column = 1 + below(80);
        const int count = std::min(1 + below(20), 81 - column);
        unsigned char text[20];
        for (int k = 0; k < count; ++k) {
          text[k] = static_cast<unsigned char>(below(256));
          painter.cell(row, column + k, text[k], colour, font);
        }
        canvas.cells(row, column, text, count, colour);
      } else if (pick < 61 && below(10) == 0) {  // a far-off line
        const int y = below(2) ? 100000 : -100000;
        canvas.line(10, 10, 300, y, colour);
        painter.line(10, 10, 300, y, colour);
      } else if (pick < 63) {  // a polyline, as the sample trace, or anywhere
        const bool trace = below(2) == 0;
        Point from = trace ? Point{64, 1 + below(64)} : Point{coordinate(), coordinate()};
        std::vector<Point> points(static_cast<std::size_t>(1 + below(trace ? 512 : 20)));
        for (std::size_t k = 0; k < points.size(); ++k) {
          points[k] = trace ? Point{65 + static_cast<int>(k), 1 + below(64)}
                            : Point{coordinate(), coordinate()};
          if (!trace && below(200) == 0) points[k].y = below(2) ? 40000 : -40000;  // beyond 16 bits
        }
        canvas.polyline(from, points.data(), static_cast<int>(points.size()), colour);
        for (const Point& to : points) {
          painter.line(from.x, from.y, to.x, to.y, colour);
          from = to;
        }
      } else if (pick < 65) {  // lines, as the plot's columns, or anywhere
        const bool columns = below(2) == 0;
        std::vector<Line> lines(static_cast<std::size_t>(1 + below(columns ? 512 : 20)));
        for (std::size_t k = 0; k < lines.size(); ++k) {
          const int x = 64 + below(512), top = 321 - below(80);
          lines[k] = columns ? Line{x, top, x, 321}
                             : Line{coordinate(), coordinate(), coordinate(), coordinate()};
          painter.line(lines[k].x1, lines[k].y1, lines[k].x2, lines[k].y2, colour);
        }
        canvas.lines(lines.data(), static_cast<int>(lines.size()), colour);
      } else if (pick < 68) {  // a row of pixels in colours of their own, also off the page
        const int x = below(4) == 0 ? coordinate() : 64,
                  y = below(4) == 0 ? coordinate() : 66 + below(191);
        std::vector<std::uint8_t> colours(static_cast<std::size_t>(below(700)));
        for (std::size_t k = 0; k < colours.size(); ++k) {
          colours[k] = static_cast<std::uint8_t>(below(256));
          painter.plot(x + static_cast<int>(k), y, colours[k] & 15);
        }
        canvas.pixel_row(x, y, colours.data(), static_cast<int>(colours.size()));
      } else if (pick < 69 && below(40) == 0) {  // the waterfall's scroll
        canvas.move_image(0, 82, 639, 256, 0, 66);
        painter.move(0, 82, 639, 256, 0, 66);
      } else {  // short lines, as a sample trace makes them
        const int x = below(640), y = below(480), dy = below(30);
        canvas.line(x, y, x + 1, y + dy, colour);
        painter.line(x, y, x + 1, y + dy, colour);
      }
      if (below(5000) == 0) expect_same(canvas, painter, step);
    }
    expect_same(canvas, painter, -1);
  }
}

// Rectangles moved up, down, sideways, onto themselves and off the page, with
// drawing waiting between the moves.
TEST(Canvas, MovesComeOutAsTakingAndPuttingBack) {
  std::mt19937 generator(7);
  auto below = [&](int n) { return static_cast<int>(generator() % static_cast<unsigned>(n)); };
  Canvas canvas;
  Painter painter;
  for (int step = 0; step < 3000; ++step) {
    const int x = below(640), y = below(480), size = below(200);
    const auto colour = static_cast<std::uint8_t>(below(16));
    canvas.fill(x, y, x + size, y + size / 2, colour);
    painter.fill(x, y, x + size, y + size / 2, colour);
    const int end_x = below(640), end_y = below(480);
    canvas.line(x, y, end_x, end_y, colour);
    painter.line(x, y, end_x, end_y, colour);
    int x1 = below(700) - 30, y1 = below(520) - 20, x2 = below(700) - 30, y2 = below(520) - 20;
    if (below(3) == 0) x1 = 0, x2 = 639;  // whole rows
    if (below(3) == 0) x1 = std::clamp(x1, 0, 639), x2 = std::clamp(x2, 0, 639);
    const int to_x = below(3) == 0 ? x1 : below(700) - 30, to_y = y1 + below(41) - 20;
    canvas.move_image(x1, y1, x2, y2, to_x, to_y);
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    painter.move(x1, y1, x2, y2, to_x, to_y);
    if (step % 100 == 0) expect_same(canvas, painter, step);
  }
  expect_same(canvas, painter, -1);
}

// A run too long to wait is drawn at once, in its place among the waiting ones.
TEST(Canvas, RunLongerThanTheListHoldsIsDrawnInOrder) {
  Canvas canvas;
  Painter painter;
  canvas.fill(0, 0, 639, 479, 3);
  painter.fill(0, 0, 639, 479, 3);
  canvas.line(0, 0, 639, 479, 5);
  painter.line(0, 0, 639, 479, 5);
  std::vector<Point> points(100000);
  for (std::size_t k = 0; k < points.size(); ++k) {
    points[k] = {static_cast<int>(k % 640), static_cast<int>((k * 7) % 480)};
  }
  canvas.polyline({320, 240}, points.data(), static_cast<int>(points.size()), 9);
  Point from = {320, 240};
  for (const Point& to : points) {
    painter.line(from.x, from.y, to.x, to.y, 9);
    from = to;
  }
  canvas.line(639, 0, 0, 479, 2);
  painter.line(639, 0, 0, 479, 2);
  expect_same(canvas, painter, 0);
}

}  // namespace
}  // namespace velnard
