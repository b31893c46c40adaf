// The 2048-point radix-2 decimation-in-time transform of the FftBuffer.
//
// Every rounding is fixed: the stage angle is a single, the twiddle factors
// come from the half-angle recurrence with a single-precision copy of wr in
// the update of wi, and each butterfly is the plain four-product form. The
// work is arranged for speed without changing a single value:
//  - the recurrences depend neither on each other nor on the data, so they
//    run first, side by side with the bit-reversal exchanges, into a table
//    on the stack that lives for one call;
//  - within a stage every entry takes part in exactly one butterfly, and a
//    butterfly of stage s + 1 needs only the four entries of two butterflies
//    of stage s, so the stages are done in pairs, four entries at a time.
#include "spectrum/fft.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "spectrum/precision.h"

namespace velnard {

namespace {

constexpr int kStages = 11;  // 2048 = 2^11

struct SwapPair {
  std::uint16_t a;
  std::uint16_t b;
};

// The exchanges of the bit-reversal reordering, each pair once. The pairs are
// disjoint, so the order in which they are made does not matter.
constexpr int kSwapCount = (kFftSize - (1 << ((kStages + 1) / 2))) / 2;
constexpr std::array<SwapPair, kSwapCount> kBitReversalSwaps = [] {
  std::array<SwapPair, kSwapCount> swaps{};
  int n = 0;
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

// A twiddle factor wr + i wi, laid out as the butterfly multiplies it:
// (re, im) * (wr, wr) + (im, re) * (-wi, wi). Negating wi is exact, and
// a + (-b) is a - b, so this is the four-product form to the bit.
struct Twiddle {
  double wr;
  double wr_too;
  double minus_wi;
  double wi;
};

// Stage s (s = 0..10) has butterflies spanning mmax = 2^s entries and uses
// the twiddles exp(+i m theta), m = 0..mmax - 1, kept at [mmax, 2 mmax):
// stages 2..9 fill [4, 1024) and the last stage [1024, 2048).
using TwiddleTable = std::array<Twiddle, kFftSize>;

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

// One stage's twiddle factors, a step of the recurrence at a time.
struct Recurrence {
  Rotation r;
  double wr = 1.0;
  double wi = 0.0;

  Twiddle next() {
    const Twiddle w = {wr, wr, -wi, wi};
    const float t = static_cast<float>(wr);
    wr = (wr * r.wpr - wi * r.wpi) + wr;
    wi = (wi * r.wpr + static_cast<double>(t) * r.wpi) + wi;
    return w;
  }
};

// One butterfly: (a, b) becomes (a + w b, a - w b).
inline void butterfly(FftEntry& a, FftEntry& b, const Twiddle& w) {
  const double tr = b.re * w.wr + b.im * w.minus_wi;
  const double ti = b.im * w.wr_too + b.re * w.wi;
  b.re = a.re - tr;
  b.im = a.im - ti;
  a.re = a.re + tr;
  a.im = a.im + ti;
}

// Stages s and s + 1 at once on the four entries p[0], p[mmax], p[2 mmax],
// p[3 mmax] (mmax = 2^s, m = the offset of p in its group): stage s pairs
// them as (0, 1) and (2, 3), stage s + 1 as (0, 2) and (1, 3). No butterfly of
// stage s + 1 needs an entry outside its four, so each quad is loaded once.
inline void two_stages(FftEntry* p, int mmax, const Twiddle& w_first, const Twiddle& w_second_low,
                       const Twiddle& w_second_high) {
  FftEntry a = p[0];
  FftEntry b = p[mmax];
  FftEntry c = p[2 * mmax];
  FftEntry d = p[3 * mmax];
  butterfly(a, b, w_first);
  butterfly(c, d, w_first);
  butterfly(a, c, w_second_low);
  butterfly(b, d, w_second_high);
  p[0] = a;
  p[mmax] = b;
  p[2 * mmax] = c;
  p[3 * mmax] = d;
}

}  // namespace

FftBuffer& fft_buffer() {
  static FftBuffer buffer{};
  return buffer;
}

void fft_in_place() {
  FftEntry* x = fft_buffer().data();
  Rotation rotations[kStages];
  for (int stage = 0; stage < kStages; ++stage) {
    rotations[stage] = stage_rotation(stage);
  }

  TwiddleTable twiddles;
  for (int stage = 0; stage < 2; ++stage) {
    Recurrence own{rotations[stage]};
    for (int m = 0; m < (1 << stage); ++m) {
      twiddles[(1 << stage) + m] = own.next();
    }
  }
  // The reordering interleaved with the other stages' recurrences: the
  // exchanges are memory work and the recurrences two independent chains of
  // arithmetic (the last stage's, and stages 2..9 one after the other), so
  // the processor runs all three at once.
  constexpr int kFirstShared = 4;
  constexpr int kHalf = kFftSize / 2;
  Recurrence last{rotations[kStages - 1]};
  Recurrence shared{rotations[2]};
  int shared_stage = 2;
  for (int n = 0; n < kHalf; ++n) {
    if (n < kSwapCount) {
      const SwapPair swap = kBitReversalSwaps[n];
      const FftEntry held = x[swap.a];
      x[swap.a] = x[swap.b];
      x[swap.b] = held;
    }
    twiddles[kHalf + n] = last.next();
    const int index = kFirstShared + n;
    if (index < kHalf) {
      if (index == 2 << shared_stage) shared = {rotations[++shared_stage]};
      twiddles[index] = shared.next();
    }
  }

  // Stages 0..9 in pairs, the group of 4 mmax entries outer, the offset m in
  // the group inner.
  for (int s = 0; s + 1 < kStages; s += 2) {
    const int mmax = 1 << s;
    const Twiddle* w_first = twiddles.data() + mmax;
    const Twiddle* w_second = twiddles.data() + 2 * mmax;
    for (int group = 1; group <= kFftSize; group += 4 * mmax) {
      for (int m = 0; m < mmax; ++m) {
        two_stages(x + group + m, mmax, w_first[m], w_second[m], w_second[m + mmax]);
      }
    }
  }

  // The last stage: one group of 1024 butterflies.
  const Twiddle* w = twiddles.data() + kHalf;
  for (int m = 0; m < kHalf; ++m) {
    butterfly(x[1 + m], x[1 + m + kHalf], w[m]);
  }
}

}  // namespace velnard
