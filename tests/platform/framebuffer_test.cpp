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

// The saved form written out pixel by pixel: width, height, then per row the
// four planes, the leftmost pixel in the top bit; off the page reads as 0.
std::vector<std::uint8_t> saved_form(const Framebuffer& page, int x1, int y1, int x2, int y2) {
  const int width = x2 - x1 + 1, height = y2 - y1 + 1, row_bytes = (width + 7) / 8;
  std::vector<std::uint8_t> image = {
      static_cast<std::uint8_t>(width & 255), static_cast<std::uint8_t>(width >> 8),
      static_cast<std::uint8_t>(height & 255), static_cast<std::uint8_t>(height >> 8)};
  image.resize(4 + 4 * static_cast<std::size_t>(height * row_bytes));
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const int x = x1 + column, y = y1 + row;
      const int colour =
          x >= 0 && x < kPageWidth && y >= 0 && y < kPageHeight ? page.pixel(x, y) : 0;
      for (int plane = 0; plane < 4; ++plane) {
        if (colour & (1 << plane)) {
          image[static_cast<std::size_t>(4 + (4 * row + plane) * row_bytes + column / 8)] |=
              static_cast<std::uint8_t>(0x80 >> (column % 8));
        }
      }
    }
  }
  return image;
}

TEST(Framebuffer, SavedImageIsPutBackAnywhereExactly) {
  struct Case {
    int x1, y1, x2, y2;  // saved
    int x, y;            // put back
  };
  const Case cases[] = {{5, 9, 17, 30, 101, 203},      // 13 columns, not a whole byte
                        {0, 82, 639, 256, 0, 66},      // the waterfall's scroll
                        {-3, 470, 650, 479, 600, -4},  // partly off the page, both times
                        {633, 0, 639, 3, -2, 100}};
  for (const Case& c : cases) {
    Framebuffer page = page_in_mode();
    // Every colour, in a pattern that does not repeat along a byte.
    for (int y = 0; y < kPageHeight; ++y) {
      for (int x = 0; x < kPageWidth; ++x) {
        page.set_color((x * 7 + y * 3 + x / 5) % 16);
        page.set_pixel(x, y);
      }
    }
    const Framebuffer before = page;
    Framebuffer moved = page;
    moved.move_image(c.x1, c.y1, c.x2, c.y2, c.x, c.y);
    std::vector<std::uint8_t> image(page.image_size(c.x1, c.y1, c.x2, c.y2));
    page.get_image(c.x1, c.y1, c.x2, c.y2, image.data());
    ASSERT_EQ(image, saved_form(before, c.x1, c.y1, c.x2, c.y2)) << c.x1 << ", " << c.y1;
    page.put_image(c.x, c.y, image.data());
    const int width = c.x2 - c.x1 + 1, height = c.y2 - c.y1 + 1;
    for (int y = 0; y < kPageHeight; ++y) {
      for (int x = 0; x < kPageWidth; ++x) {
        const bool inside = x >= c.x && x < c.x + width && y >= c.y && y < c.y + height;
        const int sx = x - c.x + c.x1, sy = y - c.y + c.y1;
        const bool source_on_page = sx >= 0 && sx < kPageWidth && sy >= 0 && sy < kPageHeight;
        const int want = !inside ? before.pixel(x, y) : source_on_page ? before.pixel(sx, sy) : 0;
        ASSERT_EQ(page.pixel(x, y), want) << c.x1 << ", " << c.y1 << " at " << x << ", " << y;
        ASSERT_EQ(moved.pixel(x, y), want) << c.x1 << ", " << c.y1 << " at " << x << ", " << y;
      }
    }
  }
}

// The scroll's saved image is put back by moving the pixels within the page;
// a saved image changed in between, or a page drawn on in between, is put
// back from the image's own bytes.
TEST(Framebuffer, SavedImageIsItsBytesWhateverHappensBetween) {
  Framebuffer page = page_in_mode();
  for (int y = 0; y < kPageHeight; ++y) {
    page.set_color(y % 16);
    page.move_to(0, y);
    page.line_to(639, y);
  }
  std::vector<std::uint8_t> image(page.image_size(0, 82, 639, 256));
  page.get_image(0, 82, 639, 256, image.data());
  page.put_image(0, 66, image.data());  // as the waterfall scrolls
  EXPECT_EQ(page.pixel(5, 66), 82 % 16);
  EXPECT_EQ(page.pixel(5, 240), 256 % 16);
  EXPECT_EQ(page.pixel(5, 241), 241 % 16);  // below the image: as it was

  page.get_image(0, 82, 639, 256, image.data());
  image[4] ^= 0x80;  // plane 0 of the first pixel
  page.put_image(0, 66, image.data());
  EXPECT_EQ(page.pixel(0, 66), (98 % 16) ^ 1);
  EXPECT_EQ(page.pixel(1, 66), 98 % 16);

  page.get_image(0, 82, 639, 256, image.data());
  const int taken = page.pixel(7, 82);
  page.set_color(15);
  page.set_pixel(7, 82);
  EXPECT_EQ(page.pixel(7, 82), 15);
  page.put_image(0, 66, image.data());
  EXPECT_EQ(page.pixel(7, 66), taken);
}

// Runs of points, lines and pixels, one call each, against the calls they
// stand for, and the position and colour they leave for the calls after them.
TEST(Framebuffer, RunsDrawAsTheCallsTheyStandFor) {
  const Point points[] = {{20, 15}, {25, 40}, {-5, 50}, {300, 470}, {700, 480}};
  const Line lines[] = {{64, 321, 64, 300}, {65, 250, 65, 321}, {10, 10, 630, 470}, {5, -9, 8, 3}};
  std::uint8_t colours[40];
  for (int k = 0; k < 40; ++k)
    colours[k] = static_cast<std::uint8_t>(k * 7);
  Framebuffer runs = page_in_mode(), calls = page_in_mode();
  runs.set_color(5);
  runs.move_to(10, 10);
  runs.lines_to(points, 5);
  runs.line_to(100, 100);
  runs.set_color(6);
  runs.lines(lines, 4);
  runs.line_to(200, 30);
  runs.set_color(9);
  runs.pixel_row(620, 5, colours, 40);
  runs.pixel_row(-10, 7, colours, 40);
  runs.set_pixel(3, 3);

  calls.set_color(5);
  calls.move_to(10, 10);
  for (const Point& point : points)
    calls.line_to(point.x, point.y);
  calls.line_to(100, 100);
  calls.set_color(6);
  for (const Line& line : lines) {
    calls.move_to(line.x1, line.y1);
    calls.line_to(line.x2, line.y2);
  }
  calls.line_to(200, 30);
  for (int k = 0; k < 40; ++k) {
    calls.set_color(colours[k]);
    calls.set_pixel(620 + k, 5);
    calls.set_pixel(-10 + k, 7);
  }
  calls.set_color(9);
  calls.set_pixel(3, 3);
  for (int y = 0; y < kPageHeight; ++y) {
    for (int x = 0; x < kPageWidth; ++x) {
      ASSERT_EQ(runs.pixel(x, y), calls.pixel(x, y)) << x << ", " << y;
    }
  }
  EXPECT_EQ(runs.pixel(3, 3), 9);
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
  // Another text colour, and another font, from the next character on.
  page.set_text_color(10);
  page.output_text("L");  // row 3, column 2
  EXPECT_EQ(page.pixel(8, 32), 10);
  font['L'][0] = 0x01;
  page.set_font(font);
  page.output_text("L");
  EXPECT_EQ(page.pixel(16, 32), 0);
  EXPECT_EQ(page.pixel(23, 32), 10);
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
