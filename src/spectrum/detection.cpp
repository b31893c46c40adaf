// Carrier detection: every window of BANDWIDTH bins measures its middle bin
// against its own mean and sample standard deviation.
//
// The sums of a window are formed afresh, bin by bin in ascending order, in
// single precision, so that every window's mean and deviation are the same
// numbers whatever came before. A sliding sum would be cheaper but would
// round differently. What makes it fast instead is that the windows do not
// depend on each other: 32 neighbouring windows are summed side by side,
// each in its own lane and each still in ascending order, which gives the
// processor independent additions to overlap, four to an instruction.
#include "spectrum/detection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "spectrum/precision.h"

namespace velnard {

namespace {

// Four single-precision lanes (a GCC and Clang vector type). Each operation
// acts lane by lane with the rounding of the scalar operation, so every lane
// computes exactly what a scalar loop over that one window would.
typedef float Lanes __attribute__((vector_size(16)));
constexpr int kLaneWidth = 4;
constexpr int kVectors = 8;
constexpr int kLanes = kVectors * kLaneWidth;  // windows summed side by side

Lanes load_lanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The bins with room behind the last one, so that the windows of a final,
// partly used group can be summed like the others (their results are unused).
using PaddedBins = std::array<float, kSpectrumBins + 1 + kLanes>;

// Window start i covers bins i + 1 .. i + bandwidth; the group holds starts
// first .. first + kLanes - 1.
struct WindowGroup {
  float mean[kLanes];
  float squares[kLanes];
};

WindowGroup sum_windows(const PaddedBins& bins, int first, int bandwidth) {
  const float* base = bins.data() + first + 1;
  Lanes sum[kVectors] = {};
  for (int t = 0; t < bandwidth; ++t) {
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) {
      sum[v] = sum[v] + load_lanes(base + t + v * kLaneWidth);
    }
  }
  Lanes mean[kVectors];
  const float count = static_cast<float>(bandwidth);
  for (int v = 0; v < kVectors; ++v) {
    mean[v] = sum[v] / count;
  }
  Lanes squares[kVectors] = {};
  for (int t = 0; t < bandwidth; ++t) {
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) {
      const Lanes d = load_lanes(base + t + v * kLaneWidth) - mean[v];
      squares[v] = squares[v] + d * d;
    }
  }
  WindowGroup group;
  std::memcpy(group.mean, mean, sizeof group.mean);
  std::memcpy(group.squares, squares, sizeof group.squares);
  return group;
}

}  // namespace

std::int32_t detect_carriers(const SpectrumAccumulator& accumulator, std::int32_t bandwidth,
                             float trigger, CarrierMask& mask) {
  mask.fill(0);
  // A window needs two bins for a deviation and must fit inside bins 1..1024.
  if (bandwidth < 2 || bandwidth >= kSpectrumBins) return 0;

  PaddedBins bins{};
  std::copy(accumulator.begin(), accumulator.end(), bins.begin());

  const int last_start = kSpectrumBins - bandwidth;
  const int to_candidate = (bandwidth + 1) / 2;
  std::int32_t strongest = 0;
  float best = 0.0f;
  for (int first = 1; first <= last_start; first += kLanes) {
    const WindowGroup group = sum_windows(bins, first, bandwidth);
    const int count = std::min(kLanes, last_start - first + 1);
    for (int w = 0; w < count; ++w) {
      // A carrier stands above its window mean; only then is its score needed.
      const float mean = group.mean[w];
      const int c = first + w + to_candidate;
      if (!(bins[c] > mean)) continue;
      const float dev =
          static_cast<float>(std::sqrt(static_cast<double>(group.squares[w]) / (bandwidth - 1)));
      float z = 0.0f;
      if (dev != 0.0f) z = (bins[c] - mean) / dev;
      if (z > trigger) {
        if (z > best) {  // strictly: of equal scores the lowest bin stays
          best = z;
          strongest = c;
        }
        mask[c >> 3] |= static_cast<std::uint8_t>(1u << (c & 7));
      }
    }
  }
  return strongest;
}

}  // namespace velnard
