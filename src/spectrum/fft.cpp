// The 2048-point radix-2 decimation-in-time transform of the FftBuffer.
//
// Every rounding is fixed: the stage angle is a single, the twiddle factors
// come from the half-angle recurrence with a single-precision copy of wr in
// the update of wi, and each butterfly is the plain four-product form. Two
// things are arranged for speed without changing a single value:
//  - within a stage every entry takes part in exactly one butterfly, so the
//    butterflies are visited group by group, in runs of neighbouring entries;
//  - the recurrences of the eleven stages depend neither on each other nor on
//    the data. Each is a long chain of dependent operations, so they are run
//    ahead, a few steps at a time between runs of butterflies of the earlier
//    stages, where the processor overlaps them with the independent
//    butterfly work instead of waiting on each chain in turn.
#include "spectrum/fft.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "spectrum/precision.h"

namespace velnard {

namespace {

constexpr int kStages = 11;  // 2048 = 2^11
constexpr int kButterflies = kFftSize / 2;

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
    for (int bit = 0; bit < kStages; ++bit)
      r |= ((p >> bit) & 1) << (kStages - 1 - bit);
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
// the twiddles exp(+i m theta), m = 0..mmax - 1, kept at [mmax, 2 mmax).
using TwiddleTable = std::array<Twiddle, kFftSize>;

// Generates the twiddles of stages first..last, one stage after the other,
// `steps` recurrence steps per call.
class TwiddleLane {
 public:
  TwiddleLane(int first, int last, TwiddleTable& table) : last_(last), table_(table) {
    start(first);
  }

  void advance(int steps) {
    for (; steps > 0 && stage_ <= last_; --steps) {
      table_[next_] = {wr_, wr_, -wi_, wi_};
      const float t = static_cast<float>(wr_);
      wr_ = (wr_ * wpr_ - wi_ * wpi_) + wr_;
      wi_ = (wi_ * wpr_ + t * wpi_) + wi_;
      if (++next_ == 2 << stage_) start(stage_ + 1);
    }
  }

  // False while the lane still owes twiddles of `stage`.
  bool ready(int stage) const { return stage < stage_ || stage > last_; }

 private:
  void start(int stage) {
    stage_ = stage;
    if (stage > last_) return;
    const int mmax = 1 << stage;
    const float theta = static_cast<float>(6.28318530717 / (2 * mmax));
    const double s = std::sin(0.5 * theta);
    wpr_ = -2.0 * s * s;  // cos(theta) - 1, precise for small angles
    wpi_ = std::sin(theta);
    wr_ = 1.0;
    wi_ = 0.0;
    next_ = mmax;
  }

  int last_;
  TwiddleTable& table_;
  int stage_ = 0;
  int next_ = 0;
  double wr_ = 1.0, wi_ = 0.0, wpr_ = 0.0, wpi_ = 0.0;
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
  for (const SwapPair& swap : kBitReversalSwaps) {
    const FftEntry held = x[swap.a];
    x[swap.a] = x[swap.b];
    x[swap.b] = held;
  }

  // Two lanes of recurrences run side by side: the last stage's 1024 steps,
  // and all the others' 1023. Four steps of each after every slice of 32
  // butterflies complete every stage's twiddles before it begins.
  TwiddleTable twiddles;
  TwiddleLane last_stage(kStages - 1, kStages - 1, twiddles);
  TwiddleLane other_stages(0, kStages - 2, twiddles);
  constexpr int kSliceQuads = 2;  // 8 butterflies
  constexpr int kStepsPerSlice = 1;
  auto make_ready = [&](int stage) {
    while (!last_stage.ready(stage))
      last_stage.advance(1);
    while (!other_stages.ready(stage))
      other_stages.advance(1);
  };

  // Stages 0..9 in pairs: quad q of a pair is entry 1 + 4 (q - m) + m and its
  // three partners, m = q mod mmax.
  for (int s = 0; s + 1 < kStages; s += 2) {
    make_ready(s);
    make_ready(s + 1);
    const int mmax = 1 << s;
    const Twiddle* w_first = twiddles.data() + mmax;
    const Twiddle* w_second = twiddles.data() + 2 * mmax;
    for (int slice = 0; slice < kButterflies / 2; slice += kSliceQuads) {
      for (int q = slice; q < slice + kSliceQuads; ++q) {
        const int m = q & (mmax - 1);
        two_stages(x + 1 + 4 * (q - m) + m, mmax, w_first[m], w_second[m], w_second[m + mmax]);
      }
      last_stage.advance(kStepsPerSlice);
      other_stages.advance(kStepsPerSlice);
    }
  }

  // The last stage: one group of 1024 butterflies.
  make_ready(kStages - 1);
  constexpr int kHalf = kFftSize / 2;
  const Twiddle* w = twiddles.data() + kHalf;
  for (int m = 0; m < kHalf; ++m)
    butterfly(x[1 + m], x[1 + m + kHalf], w[m]);
}

}  // namespace velnard
