// Where everything on the 640x480 page lies, and the palette entries by colour.
//
//   x:  0..62 time labels | 63 outline | 64..575 plots, two bins a column | 576 outline | 577..
//
//   y     0 +--------------------+  sample trace panel: the trace in rows 1..64
//        65 +--------------------+  waterfall panel: lines 0..190 in rows 66..256
//       257 +--------------------+  upper spectrum plot, baseline 321
//       322 +--bin axis----------+  322..331
//           text rows 22 and 23: the sky line and the frequency line
//       370 +--------------------+  lower spectrum plot (the latest detection), baseline 434
//       435 +--bin axis----------+  435..444
//           text rows 29 and 30: the detection's sky line and frequency line
//
// Text rows and columns count from 1; text row r covers pixel rows 16 (r - 1) .. 16 r - 1.
#pragma once

#include <cstdint>

namespace velnard {

inline constexpr int kPageRight = 639, kPageBottom = 479;  // the last pixel column and row

// Panel outlines stand one pixel outside the plots they frame.
inline constexpr int kPanelLeft = 63, kPanelRight = 576;
inline constexpr int kPlotLeft = 64, kPlotRight = 575;
inline constexpr int kPlotHeight = 63;  // bar rows above a baseline

inline constexpr int kTracePanelTop = 0, kTracePanelBottom = 65;
// Sample 0 is drawn in the trace's top row, 255 in its bottom row.
inline constexpr int kTraceTop = 1, kTraceBottom = 64;

inline constexpr int kWaterfallPanelBottom = 257;  // its top is the trace panel's bottom
inline constexpr int kWaterfallTop = 66;           // pixel row of waterfall line 0
inline constexpr int kWaterfallLines = 191;
// A full waterfall scrolls by one text row, so the time labels move with their lines.
inline constexpr int kWaterfallScrollRows = 16;
inline constexpr int kLineAfterScroll = kWaterfallLines - kWaterfallScrollRows;

// The screen rectangle the waterfall scroll saves and puts back one text row higher.
inline constexpr int kWaterfallSaveX1 = 0, kWaterfallSaveY1 = kWaterfallTop + kWaterfallScrollRows;
inline constexpr int kWaterfallSaveX2 = kPageRight,
                     kWaterfallSaveY2 = kWaterfallTop + kWaterfallLines - 1;

// A spectrum plot's panel runs from baseline - 64 to baseline + 1, where its bin
// axis begins.
inline constexpr std::int16_t kUpperBaseline = 321, kLowerBaseline = 434;
inline constexpr int kBinAxisHeight = 9;  // rows below the axis's top outline

inline constexpr int kSkyTextRow = 22, kFrequencyTextRow = 23;
inline constexpr int kDetectionSkyTextRow = 29, kDetectionFrequencyTextRow = 30;
inline constexpr int kRightLabelColumn = 74;  // the time label in the right margin

// Palette entries 0..12 are a grey ramp from black; the three above are fixed colours.
inline constexpr int kBlack = 0;
inline constexpr int kGreyEntries = 13;
inline constexpr int kRed = 13;    // carriers, coarse ticks, text
inline constexpr int kGreen = 14;  // sample trace and spectrum bars
inline constexpr int kBlue = 15;   // outlines, fine ticks

}  // namespace velnard
