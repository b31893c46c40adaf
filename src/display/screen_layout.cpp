#include "display/screen_layout.h"

namespace velnard {

namespace {

// Palette entries with a fixed colour; entries 0..12 are the grey ramp.
struct FixedColour {
  int entry;
  std::uint32_t colour;  // red + 256 * green + 65536 * blue
};
constexpr FixedColour kFixedColours[] = {
    {kBlue, 63u << 16},
    {kGreen, 63u << 8},
    {kRed, 63u},
};
constexpr double kGreyStep = 5.2;

// Tick classes of a bin axis, drawn in this order so the longer ones cover the shorter.
struct TickClass {
  int colour;
  int every_bins;
  int length;  // pixel rows from the row under the strip's top edge
};
constexpr TickClass kTickClasses[] = {
    {kBlue, 10, 3},
    {kBlue, 50, 5},
    {kRed, 100, 5},
    {kRed, 500, 9},
};
constexpr int kAxisBins = 1025;

// The four panel outlines: sample trace, waterfall, upper plot, lower plot.
struct Outline {
  int x1, y1, x2, y2;
};
constexpr Outline plot_panel(int baseline) {
  return {kPanelLeft, baseline - kPlotHeight - 1, kPanelRight, baseline + 1};
}
constexpr Outline kPanels[] = {
    {kPanelLeft, kTracePanelTop, kPanelRight, kTracePanelBottom},
    {kPanelLeft, kTracePanelBottom, kPanelRight, kWaterfallPanelBottom},
    plot_panel(kUpperBaseline),
    plot_panel(kLowerBaseline),
};
constexpr std::int16_t kAxisTops[] = {kUpperBaseline + 1, kLowerBaseline + 1};

}  // namespace

void setup_screen(Graphics& graphics) {
  graphics.set_video_mode(kVideoMode640x480x16);
  for (const FixedColour& fixed : kFixedColours)
    graphics.remap_palette(fixed.entry, fixed.colour);
  for (int entry = 0; entry < kGreyEntries; ++entry) {
    const auto level = static_cast<std::uint32_t>(entry * kGreyStep);
    graphics.remap_palette(entry, level + 256 * level + 65536 * level);
  }
}

void draw_frame(Graphics& graphics) {
  graphics.set_color(kBlack);
  graphics.rectangle(Graphics::Shape::filled, 0, 0, kPageRight, kPageBottom);
  graphics.set_color(kBlue);
  for (const Outline& panel : kPanels) {
    graphics.rectangle(Graphics::Shape::outline, panel.x1, panel.y1, panel.x2, panel.y2);
  }
  for (std::int16_t top : kAxisTops)
    draw_bin_axis(graphics, top);
  graphics.set_text_color(kRed);
}

void draw_bin_axis(Graphics& graphics, std::int16_t top) {
  for (const TickClass& ticks : kTickClasses) {
    graphics.set_color(ticks.colour);
    for (int bin = 0; bin < kAxisBins; bin += ticks.every_bins) {
      const int x = kPanelLeft + bin / 2;
      graphics.move_to(x, top + 1);
      graphics.line_to(x, top + ticks.length);
    }
  }
  graphics.set_color(kBlue);
  graphics.rectangle(Graphics::Shape::outline, kPanelLeft, top, kPanelRight, top + kBinAxisHeight);
}

}  // namespace velnard
