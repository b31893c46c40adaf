// Carrier detection: every window of BANDWIDTH bins measures its middle bin
// against its own mean and sample standard deviation.
//
// The sums of a window are formed afresh, bin by bin in ascending order, in
// single precision, so that every window's mean and deviation are the same
// numbers whatever came before. A sliding sum would be cheaper but would
// round differently. What makes it fast instead is that the windows do not
// depend on each other: neighbouring windows are summed side by side, each in
// its own lane and each still in ascending order, eight to a vector.
//
// Most candidates are nowhere near the trigger, and for those the square root
// and the divisions of the score are not needed: a test in double precision
// that leaves a margin far wider than the roundings of the score sets them
// aside, and every other candidate is scored exactly as the definition says.
#include "spectrum/detection.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "spectrum/vector_lanes.h"

namespace velnard {

namespace {

using lanes::Double4;
using lanes::Float8;
using lanes::Int8;

constexpr int kLaneWidth = 8;
constexpr int kMeanVectors = 8;                    // sums side by side in the first pass
constexpr int kSquareVectors = 4;                  // and in each half of the second
constexpr int kLanes = kMeanVectors * kLaneWidth;  // windows per group

// The bins with room behind the last one, so that the windows of a final,
// partly used group can be summed like the others (their results are unused).
using PaddedBins = std::array<float, kSpectrumBins + 1 + kLanes>;

// Window start i covers bins i + 1 .. i + bandwidth; the group holds starts
// first .. first + kLanes - 1.
struct WindowGroup {
  float mean[kLanes];
  float squares[kLanes];
};

VELNARD_KERNEL void sum_windows(const float* bins, int first, int bandwidth, WindowGroup& group) {
  const float* base = bins + first + 1;
  Float8 sum[kMeanVectors] = {};
  for (int t = 0; t < bandwidth; ++t) {
#pragma GCC unroll 8
    for (int v = 0; v < kMeanVectors; ++v) {
      sum[v] = sum[v] + lanes::load<Float8>(base + t + v * kLaneWidth);
    }
  }
  const Float8 count = lanes::broadcast8(static_cast<float>(bandwidth));
  for (int v = 0; v < kMeanVectors; ++v) {
    lanes::store(group.mean + v * kLaneWidth, sum[v] / count);
  }
  for (int half = 0; half < kMeanVectors; half += kSquareVectors) {
    Float8 mean[kSquareVectors];
    for (int v = 0; v < kSquareVectors; ++v) {
      mean[v] = lanes::load<Float8>(group.mean + (half + v) * kLaneWidth);
    }
    Float8 squares[kSquareVectors] = {};
    for (int t = 0; t < bandwidth; ++t) {
#pragma GCC unroll 4
      for (int v = 0; v < kSquareVectors; ++v) {
        const Float8 d = lanes::load<Float8>(base + t + (half + v) * kLaneWidth) - mean[v];
        squares[v] = squares[v] + d * d;
      }
    }
    for (int v = 0; v < kSquareVectors; ++v) {
      lanes::store(group.squares + (half + v) * kLaneWidth, squares[v]);
    }
  }
}

// Which windows of the group can carry a carrier, one bit per window; the
// others cannot.
//
// A window's score z = (bin - mean) / dev rounds the difference, the square
// root and the quotient to single, and its quotient S / (B - 1) to double:
// z = (bin - mean) / sqrt(S / (B - 1)) to a relative 2^-22. For a trigger
// t >= 0 a carrier needs bin > mean and z > t, so
// (bin - mean)^2 > t^2 S / (B - 1) (1 - 2^-20) for it; each side of that test
// is rounded in double only (squares and products of singles are exact
// there, or nearly so), so a window that fails it has z <= t. A negative
// trigger sets nothing aside but the windows with bin <= mean.
VELNARD_KERNEL std::uint64_t possible_carriers(const float* bins, int first, int bandwidth,
                                               float trigger, const WindowGroup& group) {
  const int to_candidate = (bandwidth + 1) / 2;
  const Double4 per_degree = lanes::broadcast(1.0 / (bandwidth - 1));
  const Double4 t2 = lanes::broadcast(static_cast<double>(trigger) * static_cast<double>(trigger) *
                                      (1.0 - 0x1p-20));
  const bool any_score = trigger < 0.0f;
  std::uint64_t possible = 0;
  for (int w = 0; w < kLanes; w += 4) {
    const Double4 bin = __builtin_convertvector(
        lanes::load<lanes::Float4>(bins + first + w + to_candidate), Double4);
    const Double4 mean =
        __builtin_convertvector(lanes::load<lanes::Float4>(group.mean + w), Double4);
    const Double4 squares =
        __builtin_convertvector(lanes::load<lanes::Float4>(group.squares + w), Double4);
    const Double4 above = bin - mean;
    auto passes = above > Double4{};
    if (!any_score) passes &= above * above > squares * per_degree * t2;
    for (int k = 0; k < 4; ++k) {
      possible |= static_cast<std::uint64_t>(passes[k] & 1) << (w + k);
    }
  }
  return possible;
}

// Marks the carriers among starts first .. first + count - 1.
VELNARD_KERNEL void score_group(const float* bins, int first, int count, int bandwidth,
                                float trigger, CarrierMask& mask, std::int32_t& strongest,
                                float& best) {
  WindowGroup group;
  sum_windows(bins, first, bandwidth, group);
  std::uint64_t possible = possible_carriers(bins, first, bandwidth, trigger, group);
  if (count < kLanes) possible &= (std::uint64_t{1} << count) - 1;
  const int to_candidate = (bandwidth + 1) / 2;
  for (; possible != 0; possible &= possible - 1) {
    const int w = std::countr_zero(possible);  // in ascending order
    // The score exactly as defined.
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
      mask[static_cast<std::size_t>(c >> 3)] |= static_cast<std::uint8_t>(1u << (c & 7));
    }
  }
}

VELNARD_KERNEL std::int32_t detect(const PaddedBins& bins, std::int32_t bandwidth, float trigger,
                                   CarrierMask& mask) {
  const int last_start = kSpectrumBins - bandwidth;
  std::int32_t strongest = 0;
  float best = 0.0f;
  for (int first = 1; first <= last_start; first += kLanes) {
    score_group(bins.data(), first, std::min(kLanes, last_start - first + 1), bandwidth, trigger,
                mask, strongest, best);
  }
  return strongest;
}

std::int32_t detect_portable(const PaddedBins& bins, std::int32_t bandwidth, float trigger,
                             CarrierMask& mask) {
  return detect(bins, bandwidth, trigger, mask);
}

#if VELNARD_AVX2_PATH
VELNARD_TARGET_AVX2 std::int32_t detect_avx2(const PaddedBins& bins, std::int32_t bandwidth,
                                             float trigger, CarrierMask& mask) {
  return detect(bins, bandwidth, trigger, mask);
}
#endif

}  // namespace

std::int32_t detect_carriers(const SpectrumAccumulator& accumulator, std::int32_t bandwidth,
                             float trigger, CarrierMask& mask, Isa isa) {
  mask.fill(0);
  // A window needs two bins for a deviation and must fit inside bins 1..1024.
  if (bandwidth < 2 || bandwidth >= kSpectrumBins) return 0;

  PaddedBins bins{};
  std::copy(accumulator.begin(), accumulator.end(), bins.begin());
#if VELNARD_AVX2_PATH
  if (isa == Isa::avx2) return detect_avx2(bins, bandwidth, trigger, mask);
#endif
  (void)isa;
  return detect_portable(bins, bandwidth, trigger, mask);
}

}  // namespace velnard
