// The canvas's waiting drawing against drawing everything at once: random
// sequences of rectangles, lines, points and text, looked at now and then,
// come out pixel for pixel as a plain painter of every operation draws them.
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
        for (int k = 0; k < 40; ++k) {
          const int x = 64 + below(512), top = 321 - below(70);
          canvas.line(x, 321, x, top, colour);
          painter.line(x, 321, x, top, colour);
        }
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

}  // namespace
}  // namespace velnard
