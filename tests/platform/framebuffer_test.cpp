// The VGA page: mode, palette, lines, rectangles, saved images and text cells.
#include "platform/framebuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace velnard {
namespace {

using Points = std::set<std::pair<int, int>>;

Points lit(const Framebuffer& page) {
  Points points;
  for (int y = 0; y < kPageHeight; ++y) {
    for (int x = 0; x < kPageWidth; ++x) {
      if (page.pixel(x, y) != 0) points.insert({x, y});
    }
  }
  return points;
}

Framebuffer page_in_mode() {
  Framebuffer page;
  page.set_video_mode(kVideoMode640x480x16);
  return page;
}

TEST(Framebuffer, LineIsTheBresenhamLineWithBothEnds) {
  Framebuffer page = page_in_mode();
  page.set_color(5);
  page.move_to(10, 20);
  page.line_to(15, 22);
  EXPECT_EQ(lit(page), (Points{{10, 20}, {11, 20}, {12, 21}, {13, 21}, {14, 22}, {15, 22}}));
  EXPECT_EQ(page.pixel(10, 20), 5);
}

TEST(Framebuffer, LinesInEveryDirectionStayWithinHalfAPixel) {
  const int ends[][2] = {{37, 11}, {11, 37}, {-37, 11}, {-11, 37}, {37, -11}, {-11, -37}, {0, 20},
                         {20, 0},  {0, -20}, {-20, 0},  {25, 25},  {-25, 25}, {0, 0},     {63, 1}};
  for (const auto& end : ends) {
    Framebuffer page = page_in_mode();
    const int x0 = 300, y0 = 200, dx = end[0], dy = end[1];
    page.move_to(x0, y0);
    page.line_to(x0 + dx, y0 + dy);
    const Points points = lit(page);
    const int steps = std::max(std::abs(dx), std::abs(dy));
    EXPECT_EQ(points.size(), static_cast<std::size_t>(steps + 1)) << dx << ", " << dy;
    EXPECT_TRUE(points.count({x0, y0}) && points.count({x0 + dx, y0 + dy})) << dx << ", " << dy;
    for (auto [x, y] : points) {
      // One pixel per step of the longer axis, the nearest to the true line.
      const bool along_x = std::abs(dx) >= std::abs(dy);
      const double t = along_x ? double(x - x0) / (dx ? dx : 1) : double(y - y0) / (dy ? dy : 1);
      const double off = along_x ? std::fabs(y - (y0 + t * dy)) : std::fabs(x - (x0 + t * dx));
      EXPECT_LE(off, 0.5) << dx << ", " << dy << " at " << x << ", " << y;
    }
  }
}

TEST(Framebuffer, DrawingOffThePageIsClipped) {
  Framebuffer page = page_in_mode();
  page.set_color(3);
  page.move_to(-10, 5);
  page.line_to(700, 5);
  page.rectangle(Graphics::Shape::filled, 630, 470, 700, 500);
  page.set_pixel(-1, -1);
  EXPECT_EQ(lit(page).size(), 640u + 10 * 10);
  EXPECT_EQ(page.pixel(0, 5), 3);
  EXPECT_EQ(page.pixel(639, 479), 3);
}

TEST(Framebuffer, RectangleOutlineAndFillIncludeBothCorners) {
  Framebuffer page = page_in_mode();
  page.set_color(15);
  page.rectangle(Graphics::Shape::outline, 14, 12, 10, 10);  // corners in any order
  EXPECT_EQ(lit(page).size(), 5u * 2 + 1 * 2);
  EXPECT_EQ(page.pixel(11, 11), 0);
  EXPECT_EQ(page.pixel(14, 12), 15);
  page.rectangle(Graphics::Shape::filled, 10, 10, 14, 12);
  EXPECT_EQ(lit(page).size(), 15u);
}

TEST(Framebuffer, SavedImageIsPutBackAnywhereExactly) {
  Framebuffer page = page_in_mode();
  // Every colour, in a pattern that does not repeat along a byte.
  for (int y = 0; y < kPageHeight; ++y) {
    for (int x = 0; x < kPageWidth; ++x) {
      page.set_color((x * 7 + y * 3 + x / 5) % 16);
      page.set_pixel(x, y);
    }
  }
  const Framebuffer before = page;
  const int x1 = 5, y1 = 9, x2 = 17, y2 = 30;  // 13 columns, not a whole byte
  std::vector<std::uint8_t> image(page.image_size(x1, y1, x2, y2));
  page.get_image(x1, y1, x2, y2, image.data());
  page.put_image(101, 203, image.data());
  for (int y = 0; y < kPageHeight; ++y) {
    for (int x = 0; x < kPageWidth; ++x) {
      const bool inside = x >= 101 && x <= 101 + 12 && y >= 203 && y <= 203 + 21;
      const int want = inside ? before.pixel(x - 101 + x1, y - 203 + y1) : before.pixel(x, y);
      ASSERT_EQ(page.pixel(x, y), want) << x << ", " << y;
    }
  }
}

TEST(Framebuffer, WaterfallSaveAreaFitsIn60KB) {
  Framebuffer page;
  EXPECT_LE(page.image_size(0, 82, 639, 256), 60u * 1024);
}

TEST(Framebuffer, PaletteTakesSixBitsOfEachPackedIntensity) {
  Framebuffer page = page_in_mode();
  page.remap_palette(3, 10 + 256 * 20 + 65536 * 30);
  EXPECT_EQ(page.palette()[3], (Rgb6{10, 20, 30}));
  page.remap_palette(4, 0xff + (0x40 << 8));
  EXPECT_EQ(page.palette()[4], (Rgb6{63, 0, 0}));
  page.remap_palette(16, 0);  // no such entry
  // Entering the mode again loads the card's own colours and clears the page.
  page.set_pixel(1, 1);
  page.set_video_mode(kVideoMode640x480x16);
  EXPECT_EQ(page.palette()[3], (Rgb6{0, 42, 42}));
  EXPECT_EQ(page.pixel(1, 1), 0);
}

TEST(Framebuffer, TextCellsHoldTheGlyphInTextColourAndAdvance) {
  Font8x16 font{};
  for (int row = 0; row < 16; ++row) {
    font['L'][row] = row < 15 ? 0x80 : 0xff;  // an L filling the cell's left and bottom edges
    font['-'][row] = row == 8 ? 0x7e : 0x00;
  }
  Framebuffer page = page_in_mode();
  page.set_font(font);
  page.set_color(9);
  page.rectangle(Graphics::Shape::filled, 0, 0, 639, 479);
  page.set_text_color(13);
  page.set_text_position(2, 79);
  page.output_text("L");
  page.output_text("-L");  // goes on from the cursor and wraps to the next row
  // Row 2, column 79: pixels 624..631, 16..31.
  EXPECT_EQ(page.pixel(624, 16), 13);
  EXPECT_EQ(page.pixel(625, 16), 0);
  EXPECT_EQ(page.pixel(631, 31), 13);
  EXPECT_EQ(page.pixel(632 + 1, 16 + 8), 13);
  EXPECT_EQ(page.pixel(632, 16 + 8), 0);
  EXPECT_EQ(page.pixel(0, 32), 13);  // row 3, column 1
  EXPECT_EQ(page.pixel(1, 32), 0);
  EXPECT_EQ(page.pixel(8, 32), 9);  // untouched beyond the text
  EXPECT_EQ(page.pixel(623, 16), 9);
}

struct RecordingPresenter : Presenter {
  void begin(const Framebuffer&) override { calls.push_back("begin"); }
  void present(const Framebuffer&, Graphics::Moment moment) override {
    calls.push_back(moment == Graphics::Moment::block_done ? "block" : "channel");
  }
  void end(const Framebuffer&) override { calls.push_back("end"); }
  std::vector<std::string> calls;
};

TEST(Framebuffer, PresenterSeesThePageOnlyWhileTheGraphicsModeIsOn) {
  Framebuffer page;
  RecordingPresenter presenter;
  page.attach(&presenter);
  page.present(Graphics::Moment::block_done);
  page.set_video_mode(kVideoModeAtStart);
  page.set_video_mode(kVideoMode640x480x16);
  page.present(Graphics::Moment::block_done);
  page.present(Graphics::Moment::channel_done);
  page.set_video_mode(kVideoModeAtStart);
  page.present(Graphics::Moment::channel_done);
  EXPECT_EQ(presenter.calls, (std::vector<std::string>{"begin", "block", "channel", "end"}));
}

}  // namespace
}  // namespace velnard
