#include "display/plots.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "display/page_layout.h"

namespace velnard {

namespace {

constexpr int kTracePoints = 512;

constexpr double kGreyPerUnit = 0.1015;
constexpr double kLogGain = 4.678455;  // ln(13) * 4.678455 = 12
constexpr float kBrightestGrey = kGreyEntries - 1;
constexpr int kCarrierColour = kRed;
constexpr int kBarColour = kGreen;

constexpr int kFrequencyLineSize = 80;
constexpr std::size_t kCarrierFieldStart = 55;

// Pixel column of spectrum bin 1..1024: two bins to a column, 64..575.
int bin_column(int bin) {
  return kPlotLeft + (bin - 1) / 2;
}

// scale x bin, truncated toward zero. A value no finite spectrum produces (not a
// number, or beyond any screen) is held to a height the page clips away.
int bar_height(float scale, float value) {
  const double height = static_cast<double>(scale) * static_cast<double>(value);
  if (!(height > -32768.0)) return height != height ? 0 : -32768;
  if (height > 32767.0) return 32767;
  return static_cast<int>(height);
}

// The bar heights of all bins, worked out before any of them is drawn: the
// arithmetic then runs apart from the drawing calls, which it need not wait for.
using BarHeights = std::array<int, kSpectrumBins + 1>;

void bar_heights(const SpectrumAccumulator& spectrum, float scale, BarHeights& heights) {
  for (int bin = 1; bin <= kSpectrumBins; ++bin) {
    heights[static_cast<std::size_t>(bin)] =
        bar_height(scale, spectrum[static_cast<std::size_t>(bin)]);
  }
}

void draw_carrier_bars(Graphics& graphics, const SpectrumAccumulator& spectrum, float scale,
                       const CarrierMask& mask, int baseline) {
  graphics.set_color(kCarrierColour);
  // A byte of the mask holds eight bins; most are clear.
  for (int byte = 0; byte < static_cast<int>(mask.size()); ++byte) {
    if (mask[static_cast<std::size_t>(byte)] == 0) continue;
    for (int bin = std::max(8 * byte, 1); bin < 8 * byte + 8; ++bin) {
      if (!carrier_marked(mask, bin)) continue;
      const int x = bin_column(bin);
      graphics.move_to(x, baseline);
      graphics.line_to(x, baseline - bar_height(scale, spectrum[static_cast<std::size_t>(bin)]));
    }
  }
}

// Grey level 0..12 of the column carrying bins a and b.
int waterfall_level(float a, float b, float scale, bool logarithmic) {
  const float d = std::fabs(a - b);
  float v =
      static_cast<float>(static_cast<double>(a) + static_cast<double>(b) + static_cast<double>(d));
  const double factor = static_cast<double>(scale) * kGreyPerUnit;
  v = static_cast<float>(static_cast<double>(v) * factor);
  if (v > kBrightestGrey) v = kBrightestGrey;
  if (!(v >= 0.0f)) v = 0.0f;
  if (logarithmic) v = static_cast<float>(std::log(static_cast<double>(v) + 1.0) * kLogGain);
  return static_cast<int>(v);
}

}  // namespace

void draw_spectrum_plot(Graphics& graphics, const SpectrumAccumulator& spectrum, float scale,
                        std::int16_t baseline) {
  graphics.set_color(kBlack);
  graphics.rectangle(Graphics::Shape::filled, kPlotLeft, baseline - kPlotHeight, kPlotRight,
                     baseline);
  graphics.set_color(kBarColour);
  BarHeights heights;
  bar_heights(spectrum, scale, heights);
  for (int bin = 1; bin <= kSpectrumBins; ++bin) {
    const int x = bin_column(bin);
    graphics.move_to(x, baseline);
    graphics.line_to(x, baseline - heights[static_cast<std::size_t>(bin)]);
  }
}

void draw_sample_trace(Graphics& graphics, const std::uint8_t* first_sample, std::int32_t samples) {
  graphics.set_color(kBlack);
  graphics.rectangle(Graphics::Shape::filled, kPlotLeft, kTraceTop, kPlotRight, kTraceBottom);
  // Sample 0 lies in row 1, 255 in row 64.
  graphics.move_to(kPlotLeft, first_sample[0] / 4 + kTraceTop);
  graphics.set_color(kBarColour);
  const auto count = static_cast<std::uint32_t>(samples);
  int rows[kTracePoints + 1];
  for (std::uint32_t i = 1; i <= kTracePoints; ++i) {
    const std::uint32_t k = count * i / (kTracePoints + 1);
    rows[i] = first_sample[k] / 4 + kTraceTop;
  }
  for (std::uint32_t i = 1; i <= kTracePoints; ++i) {
    graphics.line_to(static_cast<int>(i) + kPlotLeft - 1, rows[i]);
  }
}

void format_frequency_line(char* line, double frequency, std::int32_t offset, float block_mean,
                           float block_power, std::int32_t strongest_carrier) {
  const double f = std::fabs(static_cast<double>(offset) + frequency);
  // Wide enough for every field at its widest; the line is cut to 79 characters.
  char text[256];
  std::snprintf(text, sizeof text, "Freq:%9.0lf00 Offset:%9.4f   Power:%12.2f   Carrier:%4li", f,
                static_cast<double>(block_mean), static_cast<double>(block_power),
                static_cast<long>(strongest_carrier));
  const std::size_t length = std::strlen(text);
  // The blank carrier field erases the previous line's on the screen. It goes by
  // position, so a field wider than its width moves text into the blanked part.
  if (strongest_carrier == 0 && length > kCarrierFieldStart) {
    std::memset(text + kCarrierFieldStart, ' ', length - kCarrierFieldStart);
  }
  const std::size_t kept = std::min<std::size_t>(length, kFrequencyLineSize - 1);
  std::memcpy(line, text, kept);
  line[kept] = '\0';
}

void draw_waterfall_row(Graphics& graphics, const SpectrumAccumulator& spectrum, float scale,
                        const CarrierMask& mask, bool logarithmic, std::uint16_t line) {
  const int y = line + kWaterfallTop;
  int colours[kSpectrumBins / 2 + 1];
  for (int i = 1; i <= kSpectrumBins / 2; ++i) {
    int colour = waterfall_level(spectrum[2 * i - 1], spectrum[2 * i], scale, logarithmic);
    if (carrier_marked(mask, 2 * i) || carrier_marked(mask, 2 * i - 1)) colour = kCarrierColour;
    colours[i] = colour;
  }
  for (int i = 1; i <= kSpectrumBins / 2; ++i) {
    graphics.set_color(colours[i]);
    graphics.set_pixel(i + kPlotLeft - 1, y);
  }
}

void draw_time_label(Graphics& graphics, const char* sky_line, std::uint16_t line) {
  if (line % 16 != 5) return;
  // "-hhmmss-" from the calendar time "Www Mmm dd hh:mm:ss yyyy" the sky line opens with.
  const char label[9] = {'-',          sky_line[11], sky_line[12], sky_line[14], sky_line[15],
                         sky_line[17], sky_line[18], '-',          '\0'};
  // The text row whose eighth pixel row is the line's.
  const int row = line / 16 + 5;
  graphics.set_text_position(row, 1);
  graphics.output_text(label + 1);
  char right_label[8];
  std::memcpy(right_label, label, 7);
  right_label[7] = '\0';
  graphics.set_text_position(row, kRightLabelColumn);
  graphics.output_text(right_label);
}

void advance_waterfall(Graphics& graphics, std::uint16_t& line, std::uint8_t* save_area) {
  line = static_cast<std::uint16_t>((line + 1) % kWaterfallLines);
  if (line != 0) return;
  // Line 190 (row 256) was the last: move everything up by one text row, so
  // the time labels in the margins move with their lines.
  graphics.get_image(kWaterfallSaveX1, kWaterfallSaveY1, kWaterfallSaveX2, kWaterfallSaveY2,
                     save_area);
  graphics.put_image(kWaterfallSaveX1, kWaterfallTop, save_area);
  const int first_cleared = kWaterfallTop + kWaterfallLines - kWaterfallScrollRows;
  const int bottom = kWaterfallTop + kWaterfallLines - 1;
  graphics.set_color(kBlack);
  graphics.rectangle(Graphics::Shape::filled, kPlotLeft, first_cleared, kPlotRight, bottom);
  graphics.rectangle(Graphics::Shape::filled, 0, first_cleared, kPanelLeft - 1, bottom);
  graphics.rectangle(Graphics::Shape::filled, kPanelRight + 1, first_cleared, kPageRight, bottom);
  graphics.set_color(kBarColour);
  line = kLineAfterScroll;
}

void show_carriers(Graphics& graphics, const SpectrumAccumulator& spectrum, float scale,
                   const CarrierMask& mask, const char* sky_line, const char* frequency_line) {
  draw_carrier_bars(graphics, spectrum, scale, mask, kUpperBaseline);
  graphics.set_text_position(kDetectionSkyTextRow, 1);
  graphics.output_text(sky_line);
  graphics.set_text_position(kDetectionFrequencyTextRow, 1);
  graphics.output_text(frequency_line);
  draw_spectrum_plot(graphics, spectrum, scale, kLowerBaseline);
  draw_carrier_bars(graphics, spectrum, scale, mask, kLowerBaseline);
}

}  // namespace velnard
