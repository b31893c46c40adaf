// The 2048-point radix-2 decimation-in-time transform of the FftBuffer.
//
// Every rounding is fixed: the stage angle is a single, the twiddle factors
// come from the half-angle recurrence with a single-precision copy of wr in
// the update of wi, and each butterfly is the plain four-product form. The
// work is arranged for speed without changing a single value:
//  - the recurrences depend on nothing but the stage, so they run once, into
//    a table that serves the whole run;
//  - the entries are worked on in lane-major order: vector r (r = 0..511)
//    holds the reordered entries at positions r, r + 512, r + 1024 and
//    r + 1536, real and imaginary parts in two vectors. Stages 0..8 pair
//    position p with p + 2^s, the same lane of vector r + 2^s, and all four
//    lanes use the same twiddle factor, so one vector operation does one
//    operation of four butterflies. Stages 9 and 10 pair the lanes
//    themselves; a 4x4 transpose turns them into lanes of their own first,
//    which also brings the results into their natural order;
//  - stages go in pairs, four vectors at a time: a butterfly of stage s + 1
//    needs only entries that two butterflies of stage s have just made;
//  - in the reordering each lane-major vector takes four neighbouring entries,
//    so it is two loads and two shuffles.
// That is the AVX2 transform. The portable one does the same butterflies one
// at a time, two stages per pass over the entries.
#include "spectrum/fft.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "spectrum/vector_lanes.h"

namespace velnard {

namespace {

using lanes::broadcast;
using lanes::Double4;

constexpr int kStages = 11;             // 2048 = 2^11
constexpr int kVectors = kFftSize / 4;  // lane-major vectors

// The rotation by the stage angle theta = 2 pi / (2 mmax), theta a single:
// wpr = cos(theta) - 1 from the half-angle sine, precise for small angles,
// and wpi = sin(theta), both double-precision sines of the single angle.
struct Rotation {
  double wpr;
  double wpi;
};

Rotation stage_rotation(int stage) {
  const float theta = static_cast<float>(6.28318530717 / (2 << stage));
  const double s = std::sin(0.5 * static_cast<double>(theta));
  return {-2.0 * s * s, std::sin(static_cast<double>(theta))};
}

// Stage s (s = 0..10) has butterflies spanning mmax = 2^s entries and uses the
// twiddles exp(+i m theta), m = 0..mmax - 1, kept at [mmax, 2 mmax).
struct TwiddleTable {
  std::array<double, kFftSize> wr;
  std::array<double, kFftSize> wi;
};

TwiddleTable make_twiddles() {
  TwiddleTable table{};
  for (int stage = 0; stage < kStages; ++stage) {
    const Rotation r = stage_rotation(stage);
    double wr = 1.0;
    double wi = 0.0;
    for (int m = 0; m < (1 << stage); ++m) {
      table.wr[static_cast<std::size_t>((1 << stage) + m)] = wr;
      table.wi[static_cast<std::size_t>((1 << stage) + m)] = wi;
      const float t = static_cast<float>(wr);
      wr = (wr * r.wpr - wi * r.wpi) + wr;
      wi = (wi * r.wpr + static_cast<double>(t) * r.wpi) + wi;
    }
  }
  return table;
}

const TwiddleTable& twiddles() {
  static const TwiddleTable table = make_twiddles();
  return table;
}

// Four bins from `bin` on: bin = DECAY x bin + power, the product a single,
// the sum rounded to single.
VELNARD_KERNEL void add_to_decayed(float* bin, const lanes::Float4& decay, const Double4& power) {
  const lanes::Float4 decayed = decay * lanes::load<lanes::Float4>(bin);
  lanes::store(bin, __builtin_convertvector(__builtin_convertvector(decayed, Double4) + power,
                                            lanes::Float4));
}

// The power of entries 1..1024 of the transform in `x` (Re^2 + Im^2, each
// square a double) added to the decayed bins, four to a vector.
VELNARD_KERNEL void add_power(const FftEntry* x, float decay, float* bins) {
  const lanes::Float4 weight = {decay, decay, decay, decay};
  for (int k = 1; k <= kSpectrumBins; k += 4) {
    const Double4 low = lanes::load<Double4>(&x[k].re);  // re, im of k and k + 1
    const Double4 high = lanes::load<Double4>(&x[k + 2].re);
    const Double4 low_squares = low * low;
    const Double4 high_squares = high * high;
    const Double4 power = __builtin_shufflevector(low_squares, high_squares, 0, 2, 4, 6) +
                          __builtin_shufflevector(low_squares, high_squares, 1, 3, 5, 7);
    add_to_decayed(bins + k, weight, power);
  }
}

#if VELNARD_AVX2_PATH
// Lane-major vector r starts from the input entries rev(r) + {0, 2, 1, 3}
// (0-based), rev the eleven-bit reversal: rev(r + 512 l) = rev(r) + rev2(l).
constexpr std::array<std::uint16_t, kVectors> kReversedStarts = [] {
  std::array<std::uint16_t, kVectors> starts{};
  for (int p = 0; p < kVectors; ++p) {
    int r = 0;
    for (int bit = 0; bit < kStages; ++bit) {
      r |= ((p >> bit) & 1) << (kStages - 1 - bit);
    }
    starts[static_cast<std::size_t>(p)] = static_cast<std::uint16_t>(r);
  }
  return starts;
}();

struct LaneMajor {
  Double4 re[kVectors];
  Double4 im[kVectors];
};

struct Twiddle4 {
  Double4 wr;
  Double4 wi;
};

// One twiddle factor in every lane.
VELNARD_KERNEL Twiddle4 twiddle_in_all_lanes(const TwiddleTable& t, int index) {
  const auto i = static_cast<std::size_t>(index);
  return {broadcast(t.wr[i]), broadcast(t.wi[i])};
}

// Four consecutive twiddle factors, one per lane.
VELNARD_KERNEL Twiddle4 twiddles_across_lanes(const TwiddleTable& t, int index) {
  const auto i = static_cast<std::size_t>(index);
  return {lanes::load<Double4>(&t.wr[i]), lanes::load<Double4>(&t.wi[i])};
}

// Four butterflies: (a, b) becomes (a + w b, a - w b), with
// tr = wr Re(b) - wi Im(b) and ti = wr Im(b) + wi Re(b).
VELNARD_KERNEL void butterfly(Double4& ar, Double4& ai, Double4& br, Double4& bi,
                              const Twiddle4& w) {
  const Double4 tr = w.wr * br - w.wi * bi;
  const Double4 ti = w.wr * bi + w.wi * br;
  br = ar - tr;
  bi = ai - ti;
  ar = ar + tr;
  ai = ai + ti;
}

// Stages s and s + 1 on the vectors q, q + mmax, q + 2 mmax, q + 3 mmax (m the
// offset of q in its group of 4 mmax): stage s pairs them as (0, 1) and
// (2, 3), stage s + 1 as (0, 2) and (1, 3).
VELNARD_KERNEL void two_stages(LaneMajor& v, int q, int mmax, const Twiddle4& first,
                               const Twiddle4& second_low, const Twiddle4& second_high) {
  Double4 ar = v.re[q], ai = v.im[q];
  Double4 br = v.re[q + mmax], bi = v.im[q + mmax];
  Double4 cr = v.re[q + 2 * mmax], ci = v.im[q + 2 * mmax];
  Double4 dr = v.re[q + 3 * mmax], di = v.im[q + 3 * mmax];
  butterfly(ar, ai, br, bi, first);
  butterfly(cr, ci, dr, di, first);
  butterfly(ar, ai, cr, ci, second_low);
  butterfly(br, bi, dr, di, second_high);
  v.re[q] = ar;
  v.im[q] = ai;
  v.re[q + mmax] = br;
  v.im[q + mmax] = bi;
  v.re[q + 2 * mmax] = cr;
  v.im[q + 2 * mmax] = ci;
  v.re[q + 3 * mmax] = dr;
  v.im[q + 3 * mmax] = di;
}

// The reordering with stages 0 and 1, from entries 1..2048 of the buffer.
VELNARD_KERNEL void load_entries(const FftEntry* x, LaneMajor& v) {
  const TwiddleTable& t = twiddles();
  const Twiddle4 w0 = twiddle_in_all_lanes(t, 1);
  const Twiddle4 w1_low = twiddle_in_all_lanes(t, 2);
  const Twiddle4 w1_high = twiddle_in_all_lanes(t, 3);
  for (int q = 0; q < kVectors; ++q) {
    // Entries rev(q) .. rev(q) + 3 as (re0, im0, re1, im1), (re2, im2, re3, im3).
    const double* first = &x[1 + kReversedStarts[static_cast<std::size_t>(q)]].re;
    const Double4 low = lanes::load<Double4>(first);
    const Double4 high = lanes::load<Double4>(first + 4);
    v.re[q] = __builtin_shufflevector(low, high, 0, 4, 2, 6);
    v.im[q] = __builtin_shufflevector(low, high, 1, 5, 3, 7);
  }
  for (int q = 0; q < kVectors; q += 4) {
    two_stages(v, q, 1, w0, w1_low, w1_high);
  }
}

// The reordering with stages 0 and 1 for real entries first[n] - mean with
// zero imaginary parts. The twiddle factor of stage 0, and the first of
// stage 1, is exactly 1 + 0i, and then tr = 1 Re(b) - 0 (+0) = Re(b) and
// ti = 1 (+0) + 0 Re(b) = +0 for every finite Re(b): those butterflies only
// add and subtract real parts, and every imaginary part stays +0.
VELNARD_KERNEL void load_samples(const std::uint8_t* first, double mean, LaneMajor& v) {
  typedef std::int32_t Int4 __attribute__((vector_size(16)));
  typedef std::uint8_t Byte16 __attribute__((vector_size(16)));
  const Twiddle4 w1_high = twiddle_in_all_lanes(twiddles(), 3);
  const Double4 offset = broadcast(mean);
  const Double4 zero = {};
  const Byte16 zero_bytes = {};
  for (int q = 0; q < kVectors; q += 4) {
    Double4 x[4];
    for (int k = 0; k < 4; ++k) {
      // Bytes 0, 2, 1, 3 of the four from rev(q + k), each widened to 32 bits.
      std::uint32_t word;
      std::memcpy(&word, first + kReversedStarts[static_cast<std::size_t>(q + k)], sizeof word);
      const Byte16 bytes = reinterpret_cast<Byte16>(Int4{static_cast<std::int32_t>(word), 0, 0, 0});
      const Byte16 widened = __builtin_shufflevector(bytes, zero_bytes, 0, 16, 16, 16, 2, 16, 16,
                                                     16, 1, 16, 16, 16, 3, 16, 16, 16);
      x[k] = __builtin_convertvector(reinterpret_cast<Int4>(widened), Double4) - offset;
    }
    const Double4 ar = x[0] + x[1], br = x[0] - x[1];
    const Double4 cr = x[2] + x[3], dr = x[2] - x[3];
    v.re[q] = ar + cr;
    v.im[q] = zero;
    v.re[q + 2] = ar - cr;
    v.im[q + 2] = zero;
    Double4 b_re = br, b_im = zero, d_re = dr, d_im = zero;
    butterfly(b_re, b_im, d_re, d_im, w1_high);
    v.re[q + 1] = b_re;
    v.im[q + 1] = b_im;
    v.re[q + 3] = d_re;
    v.im[q + 3] = d_im;
  }
}

// Stages 2..8, every lane with the same twiddle factor.
VELNARD_KERNEL void middle_stages(LaneMajor& v) {
  const TwiddleTable& t = twiddles();
  for (int s = 2; s < 8; s += 2) {
    const int mmax = 1 << s;
    for (int group = 0; group < kVectors; group += 4 * mmax) {
      for (int m = 0; m < mmax; ++m) {
        two_stages(v, group + m, mmax, twiddle_in_all_lanes(t, mmax + m),
                   twiddle_in_all_lanes(t, 2 * mmax + m), twiddle_in_all_lanes(t, 3 * mmax + m));
      }
    }
  }
  constexpr int kHalf = kVectors / 2;  // stage 8: mmax 256
  for (int m = 0; m < kHalf; ++m) {
    butterfly(v.re[m], v.im[m], v.re[m + kHalf], v.im[m + kHalf],
              twiddle_in_all_lanes(t, kHalf + m));
  }
}

VELNARD_KERNEL void transpose(Double4& a, Double4& b, Double4& c, Double4& d) {
  const Double4 ab_even = __builtin_shufflevector(a, b, 0, 4, 2, 6);
  const Double4 ab_odd = __builtin_shufflevector(a, b, 1, 5, 3, 7);
  const Double4 cd_even = __builtin_shufflevector(c, d, 0, 4, 2, 6);
  const Double4 cd_odd = __builtin_shufflevector(c, d, 1, 5, 3, 7);
  a = __builtin_shufflevector(ab_even, cd_even, 0, 1, 4, 5);
  b = __builtin_shufflevector(ab_odd, cd_odd, 0, 1, 4, 5);
  c = __builtin_shufflevector(ab_even, cd_even, 2, 3, 6, 7);
  d = __builtin_shufflevector(ab_odd, cd_odd, 2, 3, 6, 7);
}

// Vectors q..q + 3, transposed so that vector l holds the positions
// 512 l + q .. 512 l + q + 3, after stage 9.
struct Transposed {
  Double4 re[4];
  Double4 im[4];
};

VELNARD_KERNEL Transposed stage_nine(const LaneMajor& v, const TwiddleTable& t, int q) {
  Transposed x = {{v.re[q], v.re[q + 1], v.re[q + 2], v.re[q + 3]},
                  {v.im[q], v.im[q + 1], v.im[q + 2], v.im[q + 3]}};
  transpose(x.re[0], x.re[1], x.re[2], x.re[3]);
  transpose(x.im[0], x.im[1], x.im[2], x.im[3]);
  const Twiddle4 w9 = twiddles_across_lanes(t, 512 + q);
  butterfly(x.re[0], x.im[0], x.re[1], x.im[1], w9);
  butterfly(x.re[2], x.im[2], x.re[3], x.im[3], w9);
  return x;
}

// Stages 9 and 10, and the results into entries 1..2048.
VELNARD_KERNEL void last_stages(const LaneMajor& v, FftEntry* x) {
  const TwiddleTable& t = twiddles();
  for (int q = 0; q < kVectors; q += 4) {
    auto [re, im] = stage_nine(v, t, q);
    butterfly(re[0], im[0], re[2], im[2], twiddles_across_lanes(t, 1024 + q));
    butterfly(re[1], im[1], re[3], im[3], twiddles_across_lanes(t, 1536 + q));
    for (int l = 0; l < 4; ++l) {
      double* out = &x[1 + kVectors * l + q].re;
      lanes::store(out, __builtin_shufflevector(re[l], im[l], 0, 4, 1, 5));
      lanes::store(out + 4, __builtin_shufflevector(re[l], im[l], 2, 6, 3, 7));
    }
  }
}

// The same stages for the power of entries 1..1024 only, added to the
// decayed bins: bin k = DECAY x bin k + (Re^2 + Im^2), the product a single,
// the sum rounded to single. Those entries are the sums of the last stage's
// butterflies (positions 0..1023, in vectors l = 0 and 1); their differences
// are not needed.
VELNARD_KERNEL void last_stages_into_power(const LaneMajor& v, float decay, float* bins) {
  const TwiddleTable& t = twiddles();
  const lanes::Float4 weight = {decay, decay, decay, decay};
  for (int q = 0; q < kVectors; q += 4) {
    const auto [re, im] = stage_nine(v, t, q);
    for (int l = 0; l < 2; ++l) {
      const Twiddle4 w = twiddles_across_lanes(t, 1024 + kVectors * l + q);
      const Double4 tr = w.wr * re[l + 2] - w.wi * im[l + 2];
      const Double4 ti = w.wr * im[l + 2] + w.wi * re[l + 2];
      const Double4 sum_re = re[l] + tr;
      const Double4 sum_im = im[l] + ti;
      add_to_decayed(bins + 1 + kVectors * l + q, weight, sum_re * sum_re + sum_im * sum_im);
    }
  }
}

VELNARD_KERNEL void transform_entries(FftEntry* x) {
  LaneMajor v;
  load_entries(x, v);
  middle_stages(v);
  last_stages(v, x);
}

VELNARD_KERNEL void transform_samples(const std::uint8_t* first, double mean, FftEntry* x) {
  LaneMajor v;
  load_samples(first, mean, v);
  middle_stages(v);
  last_stages(v, x);
}

VELNARD_KERNEL void power_of_samples(const std::uint8_t* first, double mean, float decay,
                                     float* bins) {
  LaneMajor v;
  load_samples(first, mean, v);
  middle_stages(v);
  last_stages_into_power(v, decay, bins);
}

VELNARD_TARGET_AVX2 void transform_entries_avx2(FftEntry* x) {
  transform_entries(x);
}

VELNARD_TARGET_AVX2 void transform_samples_avx2(const std::uint8_t* first, double mean,
                                                FftEntry* x) {
  transform_samples(first, mean, x);
}

VELNARD_TARGET_AVX2 void power_of_samples_avx2(const std::uint8_t* first, double mean, float decay,
                                               float* bins) {
  power_of_samples(first, mean, decay, bins);
}

VELNARD_TARGET_AVX2 void add_power_avx2(const FftEntry* x, float decay, float* bins) {
  add_power(x, decay, bins);
}
#endif  // VELNARD_AVX2_PATH

// The portable transform, one butterfly at a time: the reordering by its
// table of exchanges, then the stages in pairs, each quad of entries loaded
// once for two stages.
struct SwapPair {
  std::uint16_t a;
  std::uint16_t b;
};

// The exchanges of the bit-reversal reordering, each pair once (1-based entries).
constexpr int kSwapCount = (kFftSize - (1 << ((kStages + 1) / 2))) / 2;
constexpr std::array<SwapPair, kSwapCount> kBitReversalSwaps = [] {
  std::array<SwapPair, kSwapCount> swaps{};
  std::size_t n = 0;
  for (int p = 0; p < kFftSize; ++p) {
    int r = 0;
    for (int bit = 0; bit < kStages; ++bit) {
      r |= ((p >> bit) & 1) << (kStages - 1 - bit);
    }
    if (r > p) {
      swaps[n++] = {static_cast<std::uint16_t>(p + 1), static_cast<std::uint16_t>(r + 1)};
    }
  }
  return swaps;
}();

// (a, b) becomes (a + w b, a - w b), w the twiddle factor at `index`.
inline void butterfly_one(FftEntry& a, FftEntry& b, const TwiddleTable& t, int index) {
  const double wr = t.wr[static_cast<std::size_t>(index)];
  const double wi = t.wi[static_cast<std::size_t>(index)];
  const double tr = wr * b.re - wi * b.im;
  const double ti = wr * b.im + wi * b.re;
  b.re = a.re - tr;
  b.im = a.im - ti;
  a.re = a.re + tr;
  a.im = a.im + ti;
}

void transform_entries_scalar(FftEntry* x) {
  const TwiddleTable& t = twiddles();
  for (const SwapPair& swap : kBitReversalSwaps) {
    const FftEntry held = x[swap.a];
    x[swap.a] = x[swap.b];
    x[swap.b] = held;
  }
  // Stages s and s + 1 on p[0], p[mmax], p[2 mmax], p[3 mmax]: stage s pairs
  // them as (0, 1) and (2, 3), stage s + 1 as (0, 2) and (1, 3).
  for (int s = 0; s + 1 < kStages; s += 2) {
    const int mmax = 1 << s;
    for (int group = 1; group <= kFftSize; group += 4 * mmax) {
      for (int m = 0; m < mmax; ++m) {
        FftEntry* p = x + group + m;
        FftEntry a = p[0], b = p[mmax], c = p[2 * mmax], d = p[3 * mmax];
        butterfly_one(a, b, t, mmax + m);
        butterfly_one(c, d, t, mmax + m);
        butterfly_one(a, c, t, 2 * mmax + m);
        butterfly_one(b, d, t, 3 * mmax + m);
        p[0] = a;
        p[mmax] = b;
        p[2 * mmax] = c;
        p[3 * mmax] = d;
      }
    }
  }
  constexpr int kHalf = kFftSize / 2;  // the last stage: one group of 1024 butterflies
  for (int m = 0; m < kHalf; ++m) {
    butterfly_one(x[1 + m], x[1 + m + kHalf], t, kHalf + m);
  }
}

void fill_with_samples(const std::uint8_t* first, double mean, FftEntry* x) {
  for (int k = 0; k < kFftSize; ++k) {
    x[k + 1] = {first[k] - mean, 0.0};
  }
}

}  // namespace

FftBuffer& fft_buffer() {
  static FftBuffer buffer{};
  return buffer;
}

void fft_in_place(Isa isa) {
#if VELNARD_AVX2_PATH
  if (isa == Isa::avx2) return transform_entries_avx2(fft_buffer().data());
#endif
  (void)isa;
  transform_entries_scalar(fft_buffer().data());
}

void fft_of_samples(const std::uint8_t* first, double mean, Isa isa) {
#if VELNARD_AVX2_PATH
  if (isa == Isa::avx2) return transform_samples_avx2(first, mean, fft_buffer().data());
#endif
  (void)isa;
  fill_with_samples(first, mean, fft_buffer().data());
  transform_entries_scalar(fft_buffer().data());
}

void add_power_of_samples(const std::uint8_t* first, double mean, float decay,
                          SpectrumAccumulator& accumulator, Isa isa) {
#if VELNARD_AVX2_PATH
  if (isa == Isa::avx2) return power_of_samples_avx2(first, mean, decay, accumulator.data());
#endif
  (void)isa;
  FftBuffer& x = fft_buffer();
  fill_with_samples(first, mean, x.data());
  transform_entries_scalar(x.data());
  add_power(x.data(), decay, accumulator.data());
}

void add_power_of_transform(float decay, SpectrumAccumulator& accumulator, Isa isa) {
#if VELNARD_AVX2_PATH
  if (isa == Isa::avx2) return add_power_avx2(fft_buffer().data(), decay, accumulator.data());
#endif
  (void)isa;
  add_power(fft_buffer().data(), decay, accumulator.data());
}

}  // namespace velnard
