// Carrier detection: every window of BANDWIDTH bins measures its middle bin
// against its own mean and sample standard deviation.
//
// The sums of a window are formed afresh, bin by bin in ascending order, in
// single precision, so that every window's mean and deviation are the same
// numbers whatever came before. A sliding sum would round differently. The
// detector is fast without changing a bit of that, in two steps:
//  - running sums in double precision give every window's mean and spread to
//    within a bound that covers all the roundings of the single-precision
//    sums. A window whose candidate stays below the trigger even at the edge
//    of that bound cannot carry a carrier, and is set aside; with a noise
//    floor that is nearly every window;
//  - the windows left are summed afresh as defined, eight neighbours side by
//    side in the lanes of a vector, each in ascending order, and scored
//    exactly as the definition says.
#include "spectrum/detection.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "spectrum/vector_lanes.h"

namespace velnard {

namespace {

using lanes::Double4;
using lanes::Float4;
using lanes::Float8;

constexpr int kLaneWidth = 8;     // windows summed side by side
constexpr int kGroupsAtOnce = 4;  // groups of eight whose sums run together

// The bins with room behind the last one, so that the windows of a final,
// partly used group can be summed like the others (their results are unused).
using PaddedBins = std::array<float, kSpectrumBins + 1 + 2 * kLaneWidth>;

// Running sums over bins 1..k at index k (0 at index 0), in double precision:
// of the bins, of their magnitudes and of their squares.
struct RunningSums {
  static constexpr int kSize = kSpectrumBins + 1 + 8;
  double sum[kSize];
  double magnitude[kSize];
  double squares[kSize];
};

// Running sums within four lanes.
VELNARD_KERNEL Double4 prefix(Double4 x) {
  const Double4 zero = {};
  x += __builtin_shufflevector(x, zero, 4, 0, 1, 2);
  x += __builtin_shufflevector(x, zero, 4, 5, 0, 1);
  return x;
}

VELNARD_KERNEL Double4 last_lane(Double4 x) {
  return __builtin_shufflevector(x, x, 3, 3, 3, 3);
}

VELNARD_KERNEL Double4 magnitude_of(Double4 x) {
  const lanes::Long4 bits = reinterpret_cast<lanes::Long4>(x) & 0x7FFFFFFFFFFFFFFF;
  return reinterpret_cast<Double4>(bits);
}

// With no negative bin (a spectrum of powers, unless DECAY is negative) the
// magnitudes are the bins themselves and their sums are not formed again.
VELNARD_KERNEL bool has_negative_bins(const PaddedBins& bins) {
  Float8 low = {};
  for (int k = 1; k + 8 <= kSpectrumBins + 1; k += 8) {
    const Float8 x = lanes::load<Float8>(bins.data() + k);
    low = x < low ? x : low;
  }
  for (int lane = 0; lane < 8; ++lane) {
    if (low[lane] < 0.0f) return true;
  }
  return false;
}

VELNARD_KERNEL void running_sums(const PaddedBins& bins, bool negative_bins, RunningSums& r) {
  r.sum[0] = r.magnitude[0] = r.squares[0] = 0.0;
  // Only the carried totals wait for each other, one addition per step.
  Double4 sum = {}, magnitude = {}, squares = {};
  for (int k = 1; k <= kSpectrumBins; k += 4) {
    const Double4 x = __builtin_convertvector(lanes::load<Float4>(bins.data() + k), Double4);
    const Double4 s = prefix(x);
    const Double4 q = prefix(x * x);
    lanes::store(r.sum + k, s + sum);
    lanes::store(r.squares + k, q + squares);
    sum += last_lane(s);
    squares += last_lane(q);
    if (negative_bins) {
      const Double4 m = prefix(magnitude_of(x));
      lanes::store(r.magnitude + k, m + magnitude);
      magnitude += last_lane(m);
    }
  }
  for (int k = kSpectrumBins + 1; k < RunningSums::kSize; ++k) {
    r.sum[k] = r.magnitude[k] = r.squares[k] = 0.0;
  }
}

// Sets aside the windows that cannot carry a carrier: bit (i - 1) of
// `possible` stays set for window start i only if it may.
//
// With u = 2^-24, B bins of magnitude sum A, exact mean mu and exact spread
// S_mu = sum (bin - mu)^2, the single-precision sums of the definition give
//  - a mean m with |m - mu| <= u A (1 + small);
//  - a spread S >= T (1 - (B + 2) u) - B 2^-150, where
//    T = sum (bin - m)^2 = S_mu + B (mu - m)^2 >= S_mu;
//  - and, for a trigger t > 0, z = (c - m) / dev > t only if
//    (c - m)^2 > t^2 S (1 - 6u) / (B - 1), c the candidate.
// So a window is set aside when c - mu + |m - mu| <= 0 (then c <= m), or
// when t > 0 and (c - mu + |m - mu|)^2 <= t^2 S_lo (1 - k) / (B - 1), S_lo a
// lower bound of S_mu and k = (B + 16) 2^-22, four times what the roundings
// need. The running sums in double have their own error, below
// 2^-36 times the sums over all bins; the bounds take it in too. A test that
// meets a number that is not finite sets nothing aside.
VELNARD_KERNEL void screen_windows(const PaddedBins& bins, const RunningSums& r, bool negative_bins,
                                   int bandwidth, float trigger, std::uint64_t* possible) {
  using lanes::Long4;
  const int last_start = kSpectrumBins - bandwidth;
  const int to_candidate = (bandwidth + 1) / 2;
  const double* magnitudes = negative_bins ? r.magnitude : r.sum;
  const double per_bin = 1.0 / bandwidth;
  const double running_error = 0x1p-36;
  const double all_magnitudes = magnitudes[kSpectrumBins];
  const double all_squares = r.squares[kSpectrumBins];
  const double kappa = (bandwidth + 16) * 0x1p-22;
  const bool square_test = trigger >= 0x1p-100f;
  const Double4 t2 = lanes::broadcast(static_cast<double>(trigger) * static_cast<double>(trigger) *
                                      (1.0 - kappa) / (bandwidth - 1));
  const Double4 sum_error = lanes::broadcast(running_error * all_magnitudes);
  const Double4 zero = {};
  const Long4 lane_bits = {1, 2, 4, 8};
  for (int word = 0; 64 * word < last_start; ++word) {
    std::uint64_t bits = 0;
    for (int i = 1 + 64 * word; i <= std::min(last_start, 64 * word + 61); i += 4) {
      const auto at = static_cast<std::size_t>(i);
      const auto end = static_cast<std::size_t>(i + bandwidth);
      const Double4 sum = lanes::load<Double4>(r.sum + end) - lanes::load<Double4>(r.sum + at);
      const Double4 magnitude = lanes::load<Double4>(magnitudes + end) -
                                lanes::load<Double4>(magnitudes + at) + sum_error;
      const Double4 squares =
          lanes::load<Double4>(r.squares + end) - lanes::load<Double4>(r.squares + at);
      const Double4 mu = sum * per_bin;
      const Double4 candidate =
          __builtin_convertvector(lanes::load<Float4>(bins.data() + i + to_candidate), Double4);
      const Double4 mean_error = 0x1p-22 * magnitude + sum_error +
                                 0x1p-50 * (magnitude_of(candidate) + magnitude_of(mu)) + 0x1p-140;
      const Double4 above = (candidate - mu) + mean_error;
      const Double4 spread = squares - sum * mu;
      const Double4 spread_error =
          running_error * (all_squares + 4.0 * all_magnitudes * magnitude * per_bin) +
          0x1p-48 * (magnitude_of(squares) + magnitude_of(sum * mu)) + 0x1p-130;
      const Double4 spread_low = spread - spread_error;
      Long4 aside = above <= zero;
      if (square_test) aside |= (spread_low > zero) & (above * above <= t2 * spread_low);
      Long4 kept = ~aside & lane_bits;
      kept += __builtin_shufflevector(kept, kept, 2, 3, 0, 1);
      kept += __builtin_shufflevector(kept, kept, 1, 0, 3, 2);
      bits |= static_cast<std::uint64_t>(kept[0]) << ((i - 1) & 63);
    }
    possible[word] = bits;
  }
  // Starts past the last one were screened with the four before them.
  const int starts = last_start;
  for (int word = starts >> 6; word < kSpectrumBins / 64; ++word) {
    const int from = std::max(0, starts - 64 * word);
    if (from < 64) possible[word] &= from == 0 ? 0 : ~std::uint64_t{0} >> (64 - from);
  }
}

// Window start i covers bins i + 1 .. i + bandwidth. The sums of the groups
// of eight starts from each of `firsts`, side by side.
struct GroupSums {
  float mean[kGroupsAtOnce][kLaneWidth];
  float squares[kGroupsAtOnce][kLaneWidth];
};

VELNARD_KERNEL void sum_windows(const float* bins, const int* firsts, int bandwidth,
                                GroupSums& out) {
  const float* base[kGroupsAtOnce];
  for (int g = 0; g < kGroupsAtOnce; ++g) {
    base[g] = bins + firsts[g] + 1;
  }
  Float8 sum[kGroupsAtOnce] = {};
  for (int t = 0; t < bandwidth; ++t) {
#pragma GCC unroll 4
    for (int g = 0; g < kGroupsAtOnce; ++g) {
      sum[g] = sum[g] + lanes::load<Float8>(base[g] + t);
    }
  }
  const Float8 count = lanes::broadcast8(static_cast<float>(bandwidth));
  Float8 mean[kGroupsAtOnce];
  for (int g = 0; g < kGroupsAtOnce; ++g) {
    mean[g] = sum[g] / count;
  }
  Float8 squares[kGroupsAtOnce] = {};
  for (int t = 0; t < bandwidth; ++t) {
#pragma GCC unroll 4
    for (int g = 0; g < kGroupsAtOnce; ++g) {
      const Float8 d = lanes::load<Float8>(base[g] + t) - mean[g];
      squares[g] = squares[g] + d * d;
    }
  }
  for (int g = 0; g < kGroupsAtOnce; ++g) {
    lanes::store(out.mean[g], mean[g]);
    lanes::store(out.squares[g], squares[g]);
  }
}

struct Detection {
  CarrierMask& mask;
  std::int32_t strongest = 0;
  float best = 0.0f;
};

// The score exactly as defined, for start i with the window's own sums.
VELNARD_KERNEL void score(const float* bins, int i, float mean, float squares, int bandwidth,
                          float trigger, Detection& d) {
  const int c = i + (bandwidth + 1) / 2;
  if (!(bins[c] > mean)) return;
  const float dev = static_cast<float>(std::sqrt(static_cast<double>(squares) / (bandwidth - 1)));
  float z = 0.0f;
  if (dev != 0.0f) z = (bins[c] - mean) / dev;
  if (z > trigger) {
    if (z > d.best) {  // strictly: of equal scores the lowest bin stays
      d.best = z;
      d.strongest = c;
    }
    d.mask[static_cast<std::size_t>(c >> 3)] |= static_cast<std::uint8_t>(1u << (c & 7));
  }
}

// Groups of eight starts waiting to be summed and scored together.
struct PendingGroups {
  int firsts[kGroupsAtOnce];
  unsigned lanes[kGroupsAtOnce];  // the starts of each group to score
  int count = 0;
};

VELNARD_KERNEL void score_groups(const PaddedBins& bins, int bandwidth, float trigger,
                                 PendingGroups& pending, Detection& d) {
  for (int g = pending.count; g < kGroupsAtOnce; ++g) {
    pending.firsts[g] = pending.firsts[0];  // summed along, not scored
  }
  GroupSums sums;
  sum_windows(bins.data(), pending.firsts, bandwidth, sums);
  for (int g = 0; g < pending.count; ++g) {
    for (unsigned bits = pending.lanes[g]; bits != 0; bits &= bits - 1) {
      const int lane = std::countr_zero(bits);
      score(bins.data(), pending.firsts[g] + lane, sums.mean[g][lane], sums.squares[g][lane],
            bandwidth, trigger, d);
    }
  }
  pending.count = 0;
}

VELNARD_KERNEL std::int32_t detect(const PaddedBins& bins, std::int32_t bandwidth, float trigger,
                                   CarrierMask& mask) {
  const bool negative_bins = has_negative_bins(bins);
  RunningSums running;
  running_sums(bins, negative_bins, running);
  std::uint64_t possible[kSpectrumBins / 64] = {};  // bit i - 1 for start i
  screen_windows(bins, running, negative_bins, bandwidth, trigger, possible);

  // The groups of eight starts with a possible carrier, in ascending order,
  // a few at a time.
  Detection d{mask};
  PendingGroups pending;
  for (int group = 0; group < kSpectrumBins / kLaneWidth; ++group) {
    const unsigned bits = (possible[group >> 3] >> (8 * (group & 7))) & 0xFF;
    if (bits == 0) continue;
    pending.firsts[pending.count] = 1 + group * kLaneWidth;
    pending.lanes[pending.count] = bits;
    if (++pending.count == kGroupsAtOnce) score_groups(bins, bandwidth, trigger, pending, d);
  }
  if (pending.count > 0) score_groups(bins, bandwidth, trigger, pending, d);
  return d.strongest;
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
