#include "display/plots.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "display/page_layout.h"
#include "files/status_lines.h"
#include "spectrum/vector_lanes.h"
#include "text/number_fields.h"

namespace velnard {

namespace {

constexpr int kTracePoints = 512;

constexpr double kGreyPerUnit = 0.1015;
constexpr double kLogGain = 4.678455;  // ln(13) * 4.678455 = 12
constexpr float kBrightestGrey = kGreyEntries - 1;
constexpr int kCarrierColour = kRed;
constexpr int kBarColour = kGreen;

// The buffer the frequency line is written into (its layout is files/status_lines.h).
constexpr int kFrequencyLineSize = 80;

// Pixel column of spectrum bin 1..1024: two bins to a column, 64..575.
int bin_column(int bin) {
  return kPlotLeft + (bin - 1) / 2;
}

// scale x bin, truncated toward zero. A value no finite spectrum produces (not a
// number, or beyond any screen) is held to a height the page clips away.
int bar_height(float scale, float value) {
  double height = static_cast<double>(scale) * static_cast<double>(value);
  height = height == height ? height : 0.0;
  height = height > -32768.0 ? height : -32768.0;
  height = height < 32767.0 ? height : 32767.0;
  return static_cast<int>(height);
}

void draw_carrier_bars(Graphics& graphics, const SpectrumAccumulator& spectrum, float scale,
                       const CarrierMask& mask, int baseline) {
  graphics.set_color(kCarrierColour);
  const auto bar = [&](int bin) {
    const int x = bin_column(bin);
    graphics.move_to(x, baseline);
    graphics.line_to(x, baseline - bar_height(scale, spectrum[static_cast<std::size_t>(bin)]));
  };
  // A byte of the mask holds eight bins; most are clear.
  for (int byte = 0; byte < static_cast<int>(mask.size()); ++byte) {
    if (mask[static_cast<std::size_t>(byte)] == 0) continue;
    for (int bin = std::max(8 * byte, 1); bin < 8 * byte + 8; ++bin) {
      if (carrier_marked(mask, bin)) bar(bin);
    }
  }
  // Bin 1024 is looked up as bin 0 of the mask, as in the waterfall.
  if (carrier_marked(mask, kSpectrumBins)) bar(kSpectrumBins);
}

// Grey level 0..12 of the column carrying bins a and b, before the
// logarithmic scale; without branches, so that a loop of them runs in vector lanes.
float waterfall_grey(float a, float b, double factor) {
  const float d = std::fabs(a - b);
  float v =
      static_cast<float>(static_cast<double>(a) + static_cast<double>(b) + static_cast<double>(d));
  v = static_cast<float>(static_cast<double>(v) * factor);
  v = v > kBrightestGrey ? kBrightestGrey : v;
  return v >= 0.0f ? v : 0.0f;  // not a number: 0
}

// The plot's columns, each as the line its two bins' bars light: both upright
// from the baseline in one colour, they light the rows from the baseline to
// the farther of their tops.
VELNARD_KERNEL void plot_columns(const SpectrumAccumulator& spectrum, float scale, int baseline,
                                 Line* columns) {
  using lanes::Double4;
  typedef std::int32_t Int4 __attribute__((vector_size(16)));
  const Double4 factor = lanes::broadcast(static_cast<double>(scale));
  const Double4 zero = {}, lowest = lanes::broadcast(-32768.0), highest = lanes::broadcast(32767.0);
  const Int4 base = {baseline, baseline, baseline, baseline};
  // Eight bins, four columns at a time; the heights as bar_height has them.
  for (int bin = 1; bin <= kSpectrumBins; bin += 8) {
    Int4 heights[2];
    for (int k = 0; k < 2; ++k) {
      const auto values =
          lanes::load<lanes::Float4>(&spectrum[static_cast<std::size_t>(bin + 4 * k)]);
      Double4 height = __builtin_convertvector(values, Double4) * factor;
      height = height == height ? height : zero;
      height = height > lowest ? height : lowest;
      height = height < highest ? height : highest;
      heights[k] = __builtin_convertvector(height, Int4);
    }
    const Int4 a = base - __builtin_shufflevector(heights[0], heights[1], 0, 2, 4, 6);
    const Int4 b = base - __builtin_shufflevector(heights[0], heights[1], 1, 3, 5, 7);
    Int4 top = a < b ? a : b, bottom = a > b ? a : b;
    top = top < base ? top : base;
    bottom = bottom > base ? bottom : base;
    const int column = (bin - 1) / 2;
    for (int k = 0; k < 4; ++k) {
      const int x = kPlotLeft + column + k;
      columns[column + k] = {x, top[k], x, bottom[k]};
    }
  }
}

// Built for each instruction set (spectrum/isa.h): the same operations lane
// by lane, so the same values.
void plot_columns_portable(const SpectrumAccumulator& spectrum, float scale, int baseline,
                           Line* columns) {
  plot_columns(spectrum, scale, baseline, columns);
}
#if VELNARD_AVX2_PATH
VELNARD_TARGET_AVX2 void plot_columns_avx2(const SpectrumAccumulator& spectrum, float scale,
                                           int baseline, Line* columns) {
  plot_columns(spectrum, scale, baseline, columns);
}
#endif

}  // namespace

void draw_spectrum_plot(Graphics& graphics, const SpectrumAccumulator& spectrum, float scale,
                        std::int16_t baseline, Isa isa) {
  graphics.set_color(kBlack);
  graphics.rectangle(Graphics::Shape::filled, kPlotLeft, baseline - kPlotHeight, kPlotRight,
                     baseline);
  graphics.set_color(kBarColour);
  Line columns[kSpectrumBins / 2];
#if VELNARD_AVX2_PATH
  if (isa == Isa::avx2) {
    plot_columns_avx2(spectrum, scale, baseline, columns);
  } else {
    plot_columns_portable(spectrum, scale, baseline, columns);
  }
#else
  (void)isa;
  plot_columns_portable(spectrum, scale, baseline, columns);
#endif
  graphics.lines(columns, kSpectrumBins / 2);
}

void draw_sample_trace(Graphics& graphics, const std::uint8_t* first_sample, std::int32_t samples) {
  graphics.set_color(kBlack);
  graphics.rectangle(Graphics::Shape::filled, kPlotLeft, kTraceTop, kPlotRight, kTraceBottom);
  // Sample 0 lies in row 1, 255 in row 64.
  graphics.move_to(kPlotLeft, first_sample[0] / 4 + kTraceTop);
  graphics.set_color(kBarColour);
  const auto count = static_cast<std::uint32_t>(samples);
  Point points[kTracePoints];
  for (std::uint32_t i = 1; i <= kTracePoints; ++i) {
    const std::uint32_t k = count * i / (kTracePoints + 1);
    points[i - 1] = {static_cast<int>(i) + kPlotLeft - 1, first_sample[k] / 4 + kTraceTop};
  }
  graphics.lines_to(points, kTracePoints);
}

void format_frequency_line(char* line, double frequency, std::int32_t offset, float block_mean,
                           float block_power, std::int32_t strongest_carrier) {
  const double f = std::fabs(static_cast<double>(offset) + frequency);
  // "Freq:%9.0lf00 Offset:%9.4f   Power:%12.2f   Carrier:%4li", as snprintf
  // into 256 bytes would leave it; the line is cut to 79 characters.
  char text[4 * kNumberFieldRoom + 64];
  std::size_t length = 0;
  const auto put = [&](const char* part) {
    const std::size_t n = std::strlen(part);
    std::memcpy(text + length, part, n);
    length += n;
  };
  char field[kNumberFieldRoom];
  put("Freq:");
  fixed_field(field, f, 9, 0);
  put(field);
  put("00 Offset:");
  fixed_field(field, static_cast<double>(block_mean), 9, 4);
  put(field);
  put("   Power:");
  fixed_field(field, static_cast<double>(block_power), 12, 2);
  put(field);
  put("   Carrier:");
  integer_field(field, strongest_carrier, 4);
  put(field);
  length = std::min<std::size_t>(length, 255);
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
  std::uint8_t colours[kSpectrumBins / 2];
  const double factor = static_cast<double>(scale) * kGreyPerUnit;
  // The logarithmic scale in a loop of its own; the plain one runs in vector lanes.
  if (logarithmic) {
    for (int i = 0; i < kSpectrumBins / 2; ++i) {
      const float v = waterfall_grey(spectrum[static_cast<std::size_t>(2 * i + 1)],
                                     spectrum[static_cast<std::size_t>(2 * i + 2)], factor);
      colours[i] = static_cast<std::uint8_t>(
          static_cast<int>(static_cast<float>(std::log(static_cast<double>(v) + 1.0) * kLogGain)));
    }
  } else {
    for (int i = 0; i < kSpectrumBins / 2; ++i) {
      const float v = waterfall_grey(spectrum[static_cast<std::size_t>(2 * i + 1)],
                                     spectrum[static_cast<std::size_t>(2 * i + 2)], factor);
      colours[i] = static_cast<std::uint8_t>(static_cast<int>(v));
    }
  }
  // Column i (from 1) is red when bin 2i - 1 or 2i is marked; bin 1024 is
  // looked up as bin 0 of the mask. A byte of the mask holds eight bins; most are clear.
  for (int byte = 0; byte < static_cast<int>(mask.size()); ++byte) {
    if (mask[static_cast<std::size_t>(byte)] == 0) continue;
    for (int bin = 8 * byte; bin < 8 * byte + 8; ++bin) {
      if (!carrier_marked(mask, bin)) continue;
      const int column = bin == 0 ? kSpectrumBins / 2 : (bin + 1) / 2;
      colours[column - 1] = static_cast<std::uint8_t>(kCarrierColour);
    }
  }
  graphics.pixel_row(kPlotLeft, y, colours, kSpectrumBins / 2);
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

void advance_waterfall(Graphics& graphics, std::uint16_t& line) {
  line = static_cast<std::uint16_t>((line + 1) % kWaterfallLines);
  if (line != 0) return;
  // Line 190 (row 256) was the last: move everything up by one text row, so
  // the time labels in the margins move with their lines.
  graphics.move_image(kWaterfallSaveX1, kWaterfallSaveY1, kWaterfallSaveX2, kWaterfallSaveY2,
                      kWaterfallSaveX1, kWaterfallTop);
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
