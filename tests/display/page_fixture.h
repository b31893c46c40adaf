// A page to draw on, with the console font the program shows, and ways to read
// pixels and text back from it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "display/screen_layout.h"
#include "platform/backends/screen/psf_font.h"
#include "platform/framebuffer.h"

namespace velnard::testing {

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto problem = load_psf_font(kDefaultConsoleFont, font_);
    ASSERT_FALSE(problem) << *problem;
    page_.set_font(font_);
    setup_screen(page_);
    draw_frame(page_);
  }

  // The characters shown in `count` cells from (row, column), read back by
  // matching each cell against the font; '#' for a cell that is no glyph in red.
  std::string text_at(int row, int column, int count) const {
    std::string text;
    for (int cell = 0; cell < count; ++cell) {
      const int left = 8 * (column + cell - 1), top = 16 * (row - 1);
      Glyph shown{};
      bool red = true;
      for (int line = 0; line < 16; ++line) {
        for (int bit = 0; bit < 8; ++bit) {
          const int colour = page_.pixel(left + bit, top + line);
          if (colour != 0) shown[line] |= static_cast<std::uint8_t>(0x80 >> bit);
          if (colour != kBlack && colour != kRed) red = false;
        }
      }
      char found = '#';
      for (int c = 126; red && c >= 32; --c) {
        if (font_[c] == shown) found = static_cast<char>(c);
      }
      text += found;
    }
    return text;
  }

  // Pixels of `row` from x1 to x2 that are not `colour`.
  int count_not(int colour, int row, int x1, int x2) const {
    int count = 0;
    for (int x = x1; x <= x2; ++x)
      count += page_.pixel(x, row) != colour;
    return count;
  }

  // Pixels of the rectangle (both corners included) that are not `colour`.
  int count_not(int colour, int x1, int y1, int x2, int y2) const {
    int count = 0;
    for (int y = y1; y <= y2; ++y)
      count += count_not(colour, y, x1, x2);
    return count;
  }

  Font8x16 font_{};
  Framebuffer page_;
};

}  // namespace velnard::testing
