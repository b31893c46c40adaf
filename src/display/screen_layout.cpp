#include "display/screen_layout.h"

namespace velnard {

namespace {

// Palette entries with a fixed colour; entries 0..12 are the grey ramp.
struct FixedColour {
  int entry;
  std::uint32_t colour;  // red + 256 * green + 65536 * blue
};
constexpr FixedColour kFixedColours[] = {
    {15, 63u << 16},  // blue: outlines, fine ticks
    {14, 63u << 8},   // green: trace and bars
    {13, 63u},        // red: carriers, coarse ticks, text
};
constexpr int kGreyEntries = 13;
constexpr double kGreyStep = 5.2;

// Tick classes of a bin axis, drawn in this order so the longer ones cover the shorter.
struct TickClass {
  int colour;
  int every_bins;
  int length;  // pixel rows from the row under the strip's top edge
};
constexpr TickClass kTickClasses[] = {
    {15, 10, 3},
    {15, 50, 5},
    {13, 100, 5},
    {13, 500, 9},
};
constexpr int kAxisBins = 1025;

// The four panel outlines: sample trace, waterfall, upper plot, lower plot.
struct Outline {
  int x1, y1, x2, y2;
};
constexpr Outline kPanels[] = {
    {63, 0, 576, 65},
    {63, 65, 576, 257},
    {63, 257, 576, 322},
    {63, 370, 576, 435},
};
constexpr std::int16_t kAxisTops[] = {322, 435};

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
  graphics.set_color(0);
  graphics.rectangle(Graphics::Shape::filled, 0, 0, 639, 479);
  graphics.set_color(15);
  for (const Outline& panel : kPanels) {
    graphics.rectangle(Graphics::Shape::outline, panel.x1, panel.y1, panel.x2, panel.y2);
  }
  for (std::int16_t top : kAxisTops)
    draw_bin_axis(graphics, top);
  graphics.set_text_color(13);
}

void draw_bin_axis(Graphics& graphics, std::int16_t top) {
  for (const TickClass& ticks : kTickClasses) {
    graphics.set_color(ticks.colour);
    for (int bin = 0; bin < kAxisBins; bin += ticks.every_bins) {
      const int x = bin / 2 + 63;
      graphics.move_to(x, top + 1);
      graphics.line_to(x, top + ticks.length);
    }
  }
  graphics.set_color(15);
  graphics.rectangle(Graphics::Shape::outline, 63, top, 576, top + 9);
}

}  // namespace velnard
