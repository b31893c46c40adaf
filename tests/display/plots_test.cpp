// The moving content of the page: sample trace, spectrum plots, frequency line,
// waterfall lines, time labels, scroll and the carrier display, checked on the
// pixels they leave.
#include "display/plots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "page_fixture.h"

namespace velnard {
namespace {

using testing::PageTest;

// A sky line opens with the calendar time; the rest does not matter here.
const std::string kSky =
    "Sun Sep  9 01:46:40 2001  LST 01:12:33  JD 2452161.57361  Dec +52.00  RA 01.21 ";

SpectrumAccumulator zeros() {
  return SpectrumAccumulator{};
}

// Two bins to a column from the plot's left edge.
int column_of(int bin) {
  return kPlotLeft + (bin - 1) / 2;
}

// Rows of column x (from top to bottom, inclusive) that are not `colour`.
int column_not(const Framebuffer& page, int colour, int x, int y1, int y2) {
  int count = 0;
  for (int y = y1; y <= y2; ++y)
    count += page.pixel(x, y) != colour;
  return count;
}

TEST_F(PageTest, SpectrumOfZerosDrawsOnlyTheGreenBaseline) {
  for (int baseline : {kUpperBaseline, kLowerBaseline}) {
    page_.set_color(9);
    page_.rectangle(Graphics::Shape::filled, kPlotLeft, baseline - kPlotHeight, kPlotRight,
                    baseline);
    draw_spectrum_plot(page_, zeros(), 1.0f, static_cast<std::int16_t>(baseline));
    EXPECT_EQ(count_not(kGreen, baseline, kPlotLeft, kPlotRight), 0);
    EXPECT_EQ(count_not(kBlack, kPlotLeft, baseline - 63, kPlotRight, baseline - 1), 0);
  }
  // The panel outline around the plot is untouched.
  EXPECT_EQ(count_not(kBlue, kWaterfallPanelBottom, kPanelLeft, kPanelRight), 0);
}

TEST_F(PageTest, SpectrumColumnShowsTheTallerBinOfItsPairScaledAndTruncated) {
  SpectrumAccumulator spectrum = zeros();
  spectrum[1] = 10.0f;  // column 64 with bin 2
  spectrum[2] = 20.0f;
  spectrum[300] = 63.0f;   // column 213 alone
  spectrum[1024] = 9.99f;  // column 575
  draw_spectrum_plot(page_, spectrum, 0.5f, kUpperBaseline);
  EXPECT_EQ(column_not(page_, kGreen, 64, kUpperBaseline - 10, kUpperBaseline), 0);
  EXPECT_EQ(page_.pixel(64, kUpperBaseline - 11), 0);
  EXPECT_EQ(column_not(page_, kGreen, column_of(300), kUpperBaseline - 31, kUpperBaseline),
            0);  // 31.5 -> 31
  EXPECT_EQ(page_.pixel(column_of(300), kUpperBaseline - 32), 0);
  EXPECT_EQ(column_not(page_, kGreen, 575, kUpperBaseline - 4, kUpperBaseline), 0);  // 4.995 -> 4
  EXPECT_EQ(page_.pixel(575, kUpperBaseline - 5), 0);
}

// A column's two bars drawn as one line light what drawing each bar from the
// baseline would: for tall, negative, huge and not-a-number values alike, with
// the kernels of every instruction set.
TEST_F(PageTest, SpectrumColumnsAreTheBarsOfTheirBinsDrawnOneByOne) {
  const float specials[] = {0.0f,
                            -0.0f,
                            -3.0f,
                            1e9f,
                            -1e9f,
                            200.0f,
                            63.0f,
                            64.0f,
                            -70.0f,
                            31.99f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()};
  std::uint32_t seed = 1;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (const float scale : {1.0f, 0.37f, -2.0f, 0.0f}) {
    SpectrumAccumulator spectrum = zeros();
    for (int bin = 1; bin <= kSpectrumBins; ++bin) {
      const std::uint32_t pick = next() >> 8;
      spectrum[bin] = pick % 4 == 0 ? specials[pick % std::size(specials)]
                                    : static_cast<float>(pick % 9000) * 0.01f;
    }
    Framebuffer bars = page_;
    bars.set_color(kBlack);
    bars.rectangle(Graphics::Shape::filled, kPlotLeft, kUpperBaseline - kPlotHeight, kPlotRight,
                   kUpperBaseline);
    bars.set_color(kGreen);
    for (int bin = 1; bin <= kSpectrumBins; ++bin) {
      const double height = static_cast<double>(scale) * static_cast<double>(spectrum[bin]);
      const int rows = height != height       ? 0
                       : !(height > -32768.0) ? -32768
                       : height > 32767.0     ? 32767
                                              : static_cast<int>(height);
      bars.move_to(column_of(bin), kUpperBaseline);
      bars.line_to(column_of(bin), kUpperBaseline - rows);
    }
    for (const Isa isa : {Isa::portable, Isa::avx2}) {
      if (!isa_available(isa)) continue;
      draw_spectrum_plot(page_, spectrum, scale, kUpperBaseline, isa);
      for (int y = 0; y < kPageHeight; ++y) {
        for (int x = 0; x < kPageWidth; ++x) {
          ASSERT_EQ(page_.pixel(x, y), bars.pixel(x, y))
              << scale << " at " << x << ", " << y << (isa == Isa::avx2 ? " (AVX2)" : "");
        }
      }
    }
  }
}

TEST_F(PageTest, SampleTraceMapsLevelsToRowsAndStartsWithAVerticalSegment) {
  std::vector<std::uint8_t> samples(8192, 128);
  draw_sample_trace(page_, samples.data(), 8192);
  EXPECT_EQ(count_not(kGreen, 33, kPlotLeft, kPlotRight), 0);  // mid level in row 33
  EXPECT_EQ(count_not(kBlack, kPlotLeft, 1, kPlotRight, 32), 0);

  samples.assign(8192, 255);
  samples[0] = 0;
  draw_sample_trace(page_, samples.data(), 8192);
  EXPECT_EQ(column_not(page_, kGreen, 64, 1, 64), 0);  // from row 1 down to row 64
  EXPECT_EQ(count_not(kGreen, 64, kPlotLeft, kPlotRight), 0);
  EXPECT_EQ(count_not(kBlack, 65, 1, 575, 63), 0);
}

TEST_F(PageTest, SampleTraceEndsAtSample8176Of8192) {
  std::vector<std::uint8_t> samples(8192, 255);
  samples[8176] = 0;
  draw_sample_trace(page_, samples.data(), 8192);
  EXPECT_EQ(page_.pixel(kPlotRight, 1), kGreen);
  samples[8176] = 255;
  samples[8177] = 0;
  draw_sample_trace(page_, samples.data(), 8192);
  EXPECT_EQ(count_not(kBlack, 1, kPlotLeft, kPlotRight), 0);
}

TEST(FrequencyLine, FieldsBlankingAndCut) {
  const std::string full = "Freq: 1420000000 Offset: 127.5000   Power:     1234.50   Carrier: 512";
  struct Case {
    double frequency;
    std::int32_t offset;
    float power;
    std::int32_t carrier;
    std::string line;
  } cases[] = {
      {14200000, 0, 1234.5f, 512, full},
      // No carrier: the label and the bin become 14 spaces, the length stays 69.
      {14200000, 0, 1234.5f, 0, full.substr(0, 55) + std::string(14, ' ')},
      // The frequency shown is |OFFSET + frequency|.
      {14200000, -14300000, 1234.5f, 7,
       "Freq:   10000000 Offset: 127.5000   Power:     1234.50   Carrier:   7"},
      // A power 4 characters wider than its field loses its last 3 to the blanking.
      {14200000, 0, 1099511627776.0f, 0,
       "Freq: 1420000000 Offset: 127.5000   Power:1099511627776" + std::string(18, ' ')},
      // Over-long lines are cut at 79 characters.
      {14200000, 0, 73786976294838206464.0f, 512,
       "Freq: 1420000000 Offset: 127.5000   Power:73786976294838206464.00   Carrier: 51"},
      {14200000, 0, 73786976294838206464.0f, 0,
       "Freq: 1420000000 Offset: 127.5000   Power:7378697629483" + std::string(24, ' ')},
  };
  for (const Case& c : cases) {
    char line[80];
    std::fill(std::begin(line), std::end(line), 'x');
    format_frequency_line(line, c.frequency, c.offset, 127.5f, c.power, c.carrier);
    EXPECT_EQ(std::string(line), c.line) << "power " << c.power << " carrier " << c.carrier;
  }
}

// Grey level shown for the pair (a, b) in column 73 of waterfall line 0.
int level_of_pair(Framebuffer& page, float a, float b, float scale, bool logarithmic) {
  SpectrumAccumulator spectrum{};
  spectrum[19] = a;
  spectrum[20] = b;
  draw_waterfall_row(page, spectrum, scale, CarrierMask{}, logarithmic, 0);
  return page.pixel(73, kWaterfallTop);
}

TEST_F(PageTest, WaterfallGreyLevels) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float a, b, scale;
    bool logarithmic;
    int level;
  } cases[] = {
      {40.0f, 25.0f, 1.0f, false, 8},  // taller bar 40 pixels
      {25.0f, 40.0f, 1.0f, false, 8},
      {80.0f, 0.0f, 0.5f, false, 8},   // 40 pixels after scaling
      {59.2f, 0.0f, 1.0f, false, 12},  // level 12 needs about 59.11
      {59.0f, 0.0f, 1.0f, false, 11},
      {63.0f, 63.0f, 1.0f, false, 12},  // held at 12
      // Rounded to single precision between steps: a float factor would give 7.
      {0x1.3b455cp+5f, 0.0f, 1.0f, false, 8},
      {0x1.3b455cp+4f, 0.0f, 1.0f, false, 4},
      {0.0f, 0.0f, 1.0f, false, 0},
      {-5.0f, -5.0f, 1.0f, false, 0},
      {nan, 1.0f, 1.0f, false, 0},
      {inf, 1.0f, 1.0f, false, 12},
      {0.0f, 0.0f, 1.0f, true, 0},
      {5.0f, 0.0f, 1.0f, true, 3},    // v about 1
      {10.0f, 0.0f, 1.0f, true, 5},   // v about 2
      {30.0f, 0.0f, 1.0f, true, 9},   // v about 6
      {63.0f, 0.0f, 1.0f, true, 12},  // v held at 12 stays 12
      {nan, 0.0f, 1.0f, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(level_of_pair(page_, c.a, c.b, c.scale, c.logarithmic), c.level)
        << c.a << ", " << c.b << " scale " << c.scale << (c.logarithmic ? " log" : "");
  }
}

TEST_F(PageTest, WaterfallPairWithACarrierInEitherBinIsRed) {
  SpectrumAccumulator spectrum{};
  for (int bin = 1; bin <= 1024; ++bin)
    spectrum[bin] = 40.0f;
  CarrierMask mask{};
  mask[201 >> 3] |= 1 << (201 & 7);  // bin 201, odd: column 164
  mask[400 >> 3] |= 1 << (400 & 7);  // bin 400, even: column 263
  mask[0] |= 1;                      // bin 0: bin 1024's place in the mask, column 575
  draw_waterfall_row(page_, spectrum, 1.0f, mask, false, 10);
  for (int x = kPlotLeft; x <= kPlotRight; ++x) {
    EXPECT_EQ(page_.pixel(x, 76), (x == 164 || x == 263 || x == 575) ? kRed : 8) << x;
  }
  // Only the line's own row is drawn.
  EXPECT_EQ(count_not(kBlack, kPlotLeft, 66, kPlotRight, 75), 0);
  EXPECT_EQ(count_not(kBlack, kPlotLeft, 77, kPlotRight, 256), 0);
}

TEST_F(PageTest, TimeLabelsStandInBothMarginsEvery16Lines) {
  struct Case {
    std::uint16_t line;
    int text_row;  // 0: no label
  } cases[] = {{5, 5}, {21, 6}, {181, 16}, {6, 0}, {0, 0}, {190, 0}};
  for (const Case& c : cases) {
    draw_frame(page_);
    draw_time_label(page_, kSky.c_str(), c.line);
    if (c.text_row == 0) {
      EXPECT_EQ(count_not(kBlack, 0, 64, kPanelLeft - 1, 256), 0) << c.line;
      EXPECT_EQ(count_not(kBlack, kPanelRight + 1, 64, kPageRight, 256), 0) << c.line;
      continue;
    }
    EXPECT_EQ(text_at(c.text_row, 1, 7), "014640-") << c.line;
    EXPECT_EQ(text_at(c.text_row, kRightLabelColumn, 7), "-014640") << c.line;
    // Level with the line: its pixel row is the eighth of the cell.
    EXPECT_EQ(16 * (c.text_row - 1) + 7, c.line + kWaterfallTop);
  }
}

// Fills waterfall line n with grey level n % 12 + 1 and a red mark in column n + 64.
void draw_numbered_line(Framebuffer& page, std::uint16_t line) {
  SpectrumAccumulator spectrum{};
  const int level = line % 12 + 1;
  for (int bin = 1; bin <= 1024; ++bin)
    spectrum[bin] = (level + 0.5f) / 0.203f;
  CarrierMask mask{};
  const int bin = 2 * (line + 1);
  mask[bin >> 3] |= static_cast<std::uint8_t>(1 << (bin & 7));
  draw_waterfall_row(page, spectrum, 1.0f, mask, false, line);
}

std::vector<int> row_pixels(const Framebuffer& page, int y) {
  std::vector<int> row;
  for (int x = 0; x < kPageWidth; ++x)
    row.push_back(page.pixel(x, y));
  return row;
}

TEST_F(PageTest, WaterfallScrollsAfterLine190AndGoesOnInRow241) {
  std::uint16_t line = 0;
  for (int visit = 0; visit < 191; ++visit) {
    EXPECT_EQ(line, visit);
    draw_numbered_line(page_, line);
    draw_time_label(page_, kSky.c_str(), line);
    if (line < 190) advance_waterfall(page_, line);
  }
  std::vector<std::vector<int>> before;
  for (int y = 0; y < kPageHeight; ++y)
    before.push_back(row_pixels(page_, y));

  advance_waterfall(page_, line);
  EXPECT_EQ(line, 175);
  for (int y = 66; y <= 240; ++y)
    ASSERT_EQ(row_pixels(page_, y), before[y + 16]) << y;
  for (int y = 241; y <= 256; ++y) {
    for (int x = 0; x < kPageWidth; ++x) {
      ASSERT_EQ(page_.pixel(x, y), (x == kPanelLeft || x == kPanelRight) ? kBlue : kBlack)
          << x << ", " << y;
    }
  }
  // The rest of the page stays as it was.
  for (int y = 0; y < 66; ++y)
    ASSERT_EQ(row_pixels(page_, y), before[y]) << y;
  for (int y = 257; y < kPageHeight; ++y)
    ASSERT_EQ(row_pixels(page_, y), before[y]) << y;
  // The old line 190 is in row 240, the label of line 181 one text row higher.
  EXPECT_EQ(page_.pixel(190 + kPlotLeft, 240), kRed);
  EXPECT_EQ(text_at(15, 1, 7), "014640-");
  EXPECT_EQ(text_at(15, kRightLabelColumn, 7), "-014640");

  draw_numbered_line(page_, line);
  EXPECT_EQ(page_.pixel(175 + kPlotLeft, 241), kRed);
  EXPECT_EQ(page_.pixel(64, 241), 175 % 12 + 1);
  // The next scroll follows 16 lines later.
  for (int visit = 0; visit < 15; ++visit) {
    advance_waterfall(page_, line);
    EXPECT_NE(line, 175);
  }
  EXPECT_EQ(line, 190);
  advance_waterfall(page_, line);
  EXPECT_EQ(line, 175);
  EXPECT_EQ(page_.pixel(175 + kPlotLeft, 225), kRed);
}

TEST_F(PageTest, RedrawLeavesTheWaterfallEmptyAboveTheCurrentLine) {
  std::uint16_t line = 0;
  for (int visit = 0; visit < 30; ++visit) {
    draw_numbered_line(page_, line);
    draw_time_label(page_, kSky.c_str(), line);
    advance_waterfall(page_, line);
  }
  draw_frame(page_);
  draw_numbered_line(page_, line);
  EXPECT_EQ(count_not(kBlack, 0, kWaterfallTop, kPanelLeft - 1, 256), 0);  // labels gone
  EXPECT_EQ(count_not(kBlack, kPlotLeft, 66, kPlotRight, 95), 0);
  EXPECT_EQ(page_.pixel(64, 96), 30 % 12 + 1);
  EXPECT_EQ(count_not(kBlack, kPlotLeft, 97, kPlotRight, 256), 0);
}

TEST_F(PageTest, ShowCarriersMarksDetectedBarsAndFreezesTheDetection) {
  SpectrumAccumulator spectrum{};
  for (int bin = 1; bin <= 1024; ++bin)
    spectrum[bin] = 10.0f;
  spectrum[201] = 50.0f;  // column 164, with bin 202
  spectrum[202] = 30.0f;
  spectrum[1024] = 20.0f;  // column 575, with bin 1023
  CarrierMask mask{};
  mask[202 >> 3] |= 1 << (202 & 7);
  mask[0] |= 1;  // bin 0: bin 1024's place in the mask
  const std::string status =
      "Freq: 1420000000 Offset: 127.5000   Power:     1234.50   Carrier: 202";
  draw_spectrum_plot(page_, spectrum, 1.0f, kUpperBaseline);
  show_carriers(page_, spectrum, 1.0f, mask, kSky.c_str(), status.c_str());
  for (int baseline : {kUpperBaseline, kLowerBaseline}) {
    // Red up to the detected bin's own height, the taller neighbour stays green above it.
    EXPECT_EQ(column_not(page_, kRed, 164, baseline - 30, baseline), 0) << baseline;
    EXPECT_EQ(column_not(page_, kGreen, 164, baseline - 50, baseline - 31), 0) << baseline;
    EXPECT_EQ(column_not(page_, kGreen, 165, baseline - 10, baseline), 0) << baseline;
    EXPECT_EQ(page_.pixel(165, baseline - 11), 0) << baseline;
    EXPECT_EQ(column_not(page_, kRed, 575, baseline - 20, baseline), 0) << baseline;
    EXPECT_EQ(page_.pixel(575, baseline - 21), 0) << baseline;
  }
  EXPECT_EQ(text_at(kDetectionSkyTextRow, 1, static_cast<int>(kSky.size())), kSky);
  EXPECT_EQ(text_at(kDetectionFrequencyTextRow, 1, static_cast<int>(status.size())), status);
}

}  // namespace
}  // namespace velnard
