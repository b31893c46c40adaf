// The static page: palette, panel outlines and the two bin axes, checked pixel
// by pixel against the page as it must look.
#include "display/screen_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "page_fixture.h"

namespace velnard {
namespace {

using testing::PageTest;

// The expected greys are 5.2 times the entry number, cut to a whole number: entry 4 gives 20.8 and
// so 20, entry 5 gives 26. Entries 13, 14 and 15 are full red, green and blue, with 63 as the
// largest component.
TEST_F(PageTest, PaletteHasTheGreyRampAndTheThreeSignalColours) {
  const Palette expected = {{{0, 0, 0},
                             {5, 5, 5},
                             {10, 10, 10},
                             {15, 15, 15},
                             {20, 20, 20},
                             {26, 26, 26},
                             {31, 31, 31},
                             {36, 36, 36},
                             {41, 41, 41},
                             {46, 46, 46},
                             {52, 52, 52},
                             {57, 57, 57},
                             {62, 62, 62},
                             {63, 0, 0},
                             {0, 63, 0},
                             {0, 0, 63}}};
  for (int entry = 0; entry < 16; ++entry) {
    const Rgb6& got = page_.palette()[entry];
    EXPECT_EQ(got, expected[entry]) << "entry " << entry << ": " << int(got.red) << ","
                                    << int(got.green) << "," << int(got.blue);
  }
}

// The page after draw_frame, built from the visible result rather than from
// the drawing steps: outlines in blue, and what is left of the ticks.
std::vector<int> expected_frame() {
  // Pixels are stored row by row and start black. Later strokes overwrite earlier ones, so the
  // order below decides which colour stays.
  std::vector<int> page(kPageWidth * kPageHeight, 0);
  auto set = [&](int x, int y, int colour) { page[y * kPageWidth + x] = colour; };
  auto outline = [&](int x1, int y1, int x2, int y2) {
    for (int x = x1; x <= x2; ++x)
      set(x, y1, 15), set(x, y2, 15);
    for (int y = y1; y <= y2; ++y)
      set(x1, y, 15), set(x2, y, 15);
  };
  // Neighbouring panels share an edge: row 65 closes the first and opens the second. Columns 63
  // and 576 lie just outside the plot's columns 64 to 575.
  outline(63, 0, 576, 65);
  outline(63, 65, 576, 257);
  outline(63, 257, 576, 322);
  outline(63, 370, 576, 435);
  for (int top : {322, 435}) {
    outline(63, top, 576, top + 9);
    auto tick = [&](int x, int length, int colour) {
      for (int y = top + 1; y <= top + length; ++y)
        set(x, y, colour);
    };
    // An even bin sits in column 63 + bin / 2, so bin 10 is in 68 and a step of 5 columns is 10
    // bins.
    for (int x = 68; x <= 573; x += 5)
      tick(x, 3, 15);
    // Bins 50, 150 up to 950, drawn over the short ticks already there.
    for (int x = 88; x <= 538; x += 50)
      tick(x, 5, 15);
    // Bins 100 to 900 turn their blue tick red, two rows longer.
    for (int x = 113; x <= 513; x += 50)
      tick(x, 5, 13);
    // Bins 500 and 1000. Eight rows end at top + 8, just above the outline in top + 9.
    tick(313, 8, 13);
    tick(563, 8, 13);
  }
  return page;
}

TEST_F(PageTest, FrameDrawsOutlinesAndVisibleTicksOnAClearedPage) {
  // Whatever was on the page before goes.
  page_.set_color(7);
  // A fill in a colour the frame does not use shows up wherever draw_frame fails to clear.
  page_.rectangle(Graphics::Shape::filled, 0, 0, 639, 479);
  draw_frame(page_);
  const std::vector<int> expected = expected_frame();
  int wrong = 0;
  for (int y = 0; y < kPageHeight; ++y) {
    for (int x = 0; x < kPageWidth; ++x) {
      // Every wrong pixel is counted, but only the first ten are reported one by one.
      if (page_.pixel(x, y) != expected[y * kPageWidth + x] && ++wrong <= 10) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << page_.pixel(x, y)
                      << ", expected " << expected[y * kPageWidth + x];
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(PageTest, BinAxisTicksOfBinZeroAndTheLongTicksBottomAreCoveredByTheOutline) {
  for (int top : {322, 435}) {
    // Bin 0 would fall in column 63, which is the outline itself, so all ten rows must be blue.
    for (int y = top; y <= top + 9; ++y)
      EXPECT_EQ(page_.pixel(63, y), 15) << y;
    EXPECT_EQ(page_.pixel(313, top + 8), 13);
    EXPECT_EQ(page_.pixel(313, top + 9), 15);
    EXPECT_EQ(page_.pixel(113, top + 5), 13);
    EXPECT_EQ(page_.pixel(113, top + 6), 0);
  }
}

TEST_F(PageTest, FrameLeavesTextRedAndTheDrawingColourBlue) {
  page_.set_text_position(22, 1);
  page_.output_text("Freq");
  // text_at gives '#' for a cell with any colour but black and red, so reading the word back also
  // proves that it is red.
  EXPECT_EQ(text_at(22, 1, 4), "Freq");
  // set_pixel takes no colour, so the pixel shows the one draw_frame left behind in SetUp.
  page_.set_pixel(10, 470);
  EXPECT_EQ(page_.pixel(10, 470), 15);
}

TEST_F(PageTest, RedrawKeepsModeAndPalette) {
  const Palette before = page_.palette();
  draw_frame(page_);
  EXPECT_EQ(page_.palette(), before);
  EXPECT_TRUE(page_.graphics_mode());
}

}  // namespace
}  // namespace velnard
