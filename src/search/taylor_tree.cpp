#include "search/taylor_tree.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

namespace velnard::search {

namespace {

// One pairing of two rows: even[f] = first[f] + second[f + shift], odd[f] = first[f] +
// second[f + shift +- 1], for n channels from the pointers given (already moved to them).
// The loop over channels is where the time goes. Each sum is one addition of two floats, so
// every instruction set gives the same bits.
__attribute__((target_clones("avx2", "default"))) void pair_rows(
    const float* __restrict first, const float* __restrict second_even,
    const float* __restrict second_odd, float* __restrict even, float* __restrict odd,
    std::size_t n) {
  for (std::size_t f = 0; f < n; ++f) {
    even[f] = first[f] + second_even[f];
    odd[f] = first[f] + second_odd[f];
  }
}

// Two pairings at once, four rows into four (drifts 4j .. 4j+3 from the four subtrees'
// drift j): the same additions of the same values as pair_rows twice, so the same bits, with
// half the stores. The rows come already moved by their shifts:
//   ab0 = a + b[j]      ab1 = a + b[j+1]
//   w0 = ab0 + c[2j] + d[3j]        w1 = ab0 + c[2j+1] + d[3j+1]
//   w2 = ab1 + c[2j+1] + d[3j+2]    w3 = ab1 + c[2j+2] + d[3j+3]     (each c + d added first)
__attribute__((target_clones("avx2", "default"))) void quad_rows(
    const float* __restrict a, const float* __restrict b0, const float* __restrict b1,
    const float* __restrict c0, const float* __restrict c1, const float* __restrict c2,
    const float* __restrict d0, const float* __restrict d1, const float* __restrict d2,
    const float* __restrict d3, float* __restrict w0, float* __restrict w1, float* __restrict w2,
    float* __restrict w3, std::size_t n) {
  for (std::size_t f = 0; f < n; ++f) {
    const float ab0 = a[f] + b0[f];
    const float ab1 = a[f] + b1[f];
    w0[f] = ab0 + (c0[f] + d0[f]);
    w1[f] = ab0 + (c1[f] + d1[f]);
    w2[f] = ab1 + (c1[f] + d2[f]);
    w3[f] = ab1 + (c2[f] + d3[f]);
  }
}

// The largest of each span of `span` values of a row (the first `lead` short) into
// most[i x step].
void span_maxima(const float* row, std::size_t n, std::size_t span, std::size_t lead, float* most,
                 std::size_t step) {
  std::size_t i = 0;
  for (std::size_t f = 0; f < n; ++i) {
    const std::size_t end = std::min(n, f + span - (i == 0 ? lead : 0));
    float m = -HUGE_VALF;
    for (; f < end; ++f)
      m = row[f] > m ? row[f] : m;
    most[i * step] = m;
  }
}

// pair_rows and quad_rows for the pass before the last, with the largest of each span of
// `span` columns of each row made (the first span `lead` columns short) into most[i x stride +
// o] for output o: the same sums, the maxima taken while they are in registers.
void pair_rows_noting_portable(const float* first, const float* second_even,
                               const float* second_odd, float* even, float* odd, std::size_t n,
                               std::size_t span, std::size_t lead, float* most,
                               std::size_t stride) {
  pair_rows(first, second_even, second_odd, even, odd, n);
  span_maxima(even, n, span, lead, most, stride);
  span_maxima(odd, n, span, lead, most + 1, stride);
}

void quad_rows_noting_portable(const float* a, const float* b0, const float* b1, const float* c0,
                               const float* c1, const float* c2, const float* d0, const float* d1,
                               const float* d2, const float* d3, float* w0, float* w1, float* w2,
                               float* w3, std::size_t n, std::size_t span, std::size_t lead,
                               float* most, std::size_t stride) {
  quad_rows(a, b0, b1, c0, c1, c2, d0, d1, d2, d3, w0, w1, w2, w3, n);
  span_maxima(w0, n, span, lead, most, stride);
  span_maxima(w1, n, span, lead, most + 1, stride);
  span_maxima(w2, n, span, lead, most + 2, stride);
  span_maxima(w3, n, span, lead, most + 3, stride);
}

// The largest of a vector's eight values.
__attribute__((target("avx2"))) float largest_of(__m256 v) {
  __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
  return _mm_cvtss_f32(m);
}

__attribute__((target("avx2"))) void pair_rows_noting_avx2(
    const float* __restrict first, const float* __restrict second_even,
    const float* __restrict second_odd, float* __restrict even, float* __restrict odd,
    std::size_t n, std::size_t span, std::size_t lead, float* __restrict most, std::size_t stride) {
  std::size_t i = 0;
  for (std::size_t f = 0; f < n; ++i) {
    const std::size_t end = std::min(n, f + span - (i == 0 ? lead : 0));
    __m256 m0 = _mm256_set1_ps(-HUGE_VALF), m1 = m0;
    for (; f + 8 <= end; f += 8) {
      const __m256 x = _mm256_loadu_ps(first + f);
      const __m256 e = _mm256_add_ps(x, _mm256_loadu_ps(second_even + f));
      const __m256 o = _mm256_add_ps(x, _mm256_loadu_ps(second_odd + f));
      _mm256_storeu_ps(even + f, e);
      _mm256_storeu_ps(odd + f, o);
      m0 = _mm256_max_ps(m0, e);
      m1 = _mm256_max_ps(m1, o);
    }
    float e_most = largest_of(m0), o_most = largest_of(m1);
    for (; f < end; ++f) {
      even[f] = first[f] + second_even[f];
      odd[f] = first[f] + second_odd[f];
      e_most = std::max(e_most, even[f]);
      o_most = std::max(o_most, odd[f]);
    }
    most[i * stride] = e_most;
    most[i * stride + 1] = o_most;
  }
}

__attribute__((target("avx2"))) void quad_rows_noting_avx2(
    const float* __restrict a, const float* __restrict b0, const float* __restrict b1,
    const float* __restrict c0, const float* __restrict c1, const float* __restrict c2,
    const float* __restrict d0, const float* __restrict d1, const float* __restrict d2,
    const float* __restrict d3, float* __restrict w0, float* __restrict w1, float* __restrict w2,
    float* __restrict w3, std::size_t n, std::size_t span, std::size_t lead, float* __restrict most,
    std::size_t stride) {
  std::size_t i = 0;
  for (std::size_t f = 0; f < n; ++i) {
    const std::size_t end = std::min(n, f + span - (i == 0 ? lead : 0));
    __m256 m0 = _mm256_set1_ps(-HUGE_VALF), m1 = m0, m2 = m0, m3 = m0;
    for (; f + 8 <= end; f += 8) {
      const __m256 x = _mm256_loadu_ps(a + f);
      const __m256 ab0 = _mm256_add_ps(x, _mm256_loadu_ps(b0 + f));
      const __m256 ab1 = _mm256_add_ps(x, _mm256_loadu_ps(b1 + f));
      const __m256 cc1 = _mm256_loadu_ps(c1 + f);
      const __m256 v0 =
          _mm256_add_ps(ab0, _mm256_add_ps(_mm256_loadu_ps(c0 + f), _mm256_loadu_ps(d0 + f)));
      const __m256 v1 = _mm256_add_ps(ab0, _mm256_add_ps(cc1, _mm256_loadu_ps(d1 + f)));
      const __m256 v2 = _mm256_add_ps(ab1, _mm256_add_ps(cc1, _mm256_loadu_ps(d2 + f)));
      const __m256 v3 =
          _mm256_add_ps(ab1, _mm256_add_ps(_mm256_loadu_ps(c2 + f), _mm256_loadu_ps(d3 + f)));
      _mm256_storeu_ps(w0 + f, v0);
      _mm256_storeu_ps(w1 + f, v1);
      _mm256_storeu_ps(w2 + f, v2);
      _mm256_storeu_ps(w3 + f, v3);
      m0 = _mm256_max_ps(m0, v0);
      m1 = _mm256_max_ps(m1, v1);
      m2 = _mm256_max_ps(m2, v2);
      m3 = _mm256_max_ps(m3, v3);
    }
    float most0 = largest_of(m0), most1 = largest_of(m1), most2 = largest_of(m2),
          most3 = largest_of(m3);
    for (; f < end; ++f) {
      const float ab0 = a[f] + b0[f];
      const float ab1 = a[f] + b1[f];
      w0[f] = ab0 + (c0[f] + d0[f]);
      w1[f] = ab0 + (c1[f] + d1[f]);
      w2[f] = ab1 + (c1[f] + d2[f]);
      w3[f] = ab1 + (c2[f] + d3[f]);
      most0 = std::max(most0, w0[f]);
      most1 = std::max(most1, w1[f]);
      most2 = std::max(most2, w2[f]);
      most3 = std::max(most3, w3[f]);
    }
    most[i * stride] = most0;
    most[i * stride + 1] = most1;
    most[i * stride + 2] = most2;
    most[i * stride + 3] = most3;
  }
}

// Three levels at once, eight single spectra into their sums along drifts 0 .. 7 (the first
// pass of a tree of 2^5, 2^7 ... rows, which then needs one stored pass fewer): the same
// additions, in the same order, as a pass of quad_rows and one of pair_rows. p[i] is row i at
// the pass's first column; row i is read at p[i] + s x k + f (s: +1 up, -1 down the band).
//   P(k)  = r0 + r1[k]                        (each pair of rows, k = 0, 1)
//   Q(j)  = P(j/2) + P'(j/2)[(j+1)/2]         (rows 0..3, j = 0 .. 3; rows 4..7 likewise)
//   O(d)  = Q(d/2) + Q'(d/2)[(d+1)/2]         (d = 0 .. 7)
// With `most`, the largest of each span is noted as the noting kernels note it.
// Row i of the eight at column f, moved k columns (s: the band's direction).
__attribute__((target("avx2"), always_inline)) inline __m256 oct_at(const float* const* p,
                                                                    std::ptrdiff_t s, int i, int k,
                                                                    std::size_t f) {
  return _mm256_loadu_ps(p[i] + static_cast<std::ptrdiff_t>(f) + s * k);
}

// The upper four rows' sum along drift j, `o` columns on.
__attribute__((target("avx2"), always_inline)) inline __m256 oct_upper(const float* const* p,
                                                                       std::ptrdiff_t s, int j,
                                                                       int o, std::size_t f) {
  const int k = j / 2, shift = (j + 1) / 2;
  const __m256 a = _mm256_add_ps(oct_at(p, s, 4, o, f), oct_at(p, s, 5, o + k, f));
  const __m256 b = _mm256_add_ps(oct_at(p, s, 6, o + shift, f), oct_at(p, s, 7, o + shift + k, f));
  return _mm256_add_ps(a, b);
}

template <bool kNote>
__attribute__((target("avx2"))) void oct_rows_avx2(const float* const* p, std::ptrdiff_t s,
                                                   float* w, std::size_t stride, std::size_t n,
                                                   std::size_t span, std::size_t lead, float* most,
                                                   std::size_t most_stride) {
  std::size_t i = 0;
  for (std::size_t f = 0; f < n; ++i) {
    const std::size_t end = kNote ? std::min(n, f + span - (i == 0 ? lead : 0)) : n;
    __m256 m[8];
    for (__m256& v : m)
      v = _mm256_set1_ps(-HUGE_VALF);
    for (; f + 8 <= end; f += 8) {
      // The lower four rows, at f.
      const __m256 r0 = oct_at(p, s, 0, 0, f);
      const __m256 p0 = _mm256_add_ps(r0, oct_at(p, s, 1, 0, f));
      const __m256 p1 = _mm256_add_ps(r0, oct_at(p, s, 1, 1, f));
      const __m256 r21 = oct_at(p, s, 2, 1, f);
      const __m256 q0 =
          _mm256_add_ps(p0, _mm256_add_ps(oct_at(p, s, 2, 0, f), oct_at(p, s, 3, 0, f)));
      const __m256 q1 = _mm256_add_ps(p0, _mm256_add_ps(r21, oct_at(p, s, 3, 1, f)));
      const __m256 q2 = _mm256_add_ps(p1, _mm256_add_ps(r21, oct_at(p, s, 3, 2, f)));
      const __m256 q3 =
          _mm256_add_ps(p1, _mm256_add_ps(oct_at(p, s, 2, 2, f), oct_at(p, s, 3, 3, f)));
      // The upper four, each sum at the offset its drift takes it to.
      const __m256 o[8] = {
          _mm256_add_ps(q0, oct_upper(p, s, 0, 0, f)), _mm256_add_ps(q0, oct_upper(p, s, 0, 1, f)),
          _mm256_add_ps(q1, oct_upper(p, s, 1, 1, f)), _mm256_add_ps(q1, oct_upper(p, s, 1, 2, f)),
          _mm256_add_ps(q2, oct_upper(p, s, 2, 2, f)), _mm256_add_ps(q2, oct_upper(p, s, 2, 3, f)),
          _mm256_add_ps(q3, oct_upper(p, s, 3, 3, f)), _mm256_add_ps(q3, oct_upper(p, s, 3, 4, f))};
      for (std::size_t d = 0; d < 8; ++d) {
        _mm256_storeu_ps(w + d * stride + f, o[d]);
        if constexpr (kNote) m[d] = _mm256_max_ps(m[d], o[d]);
      }
    }
    float tail[8];
    for (std::size_t d = 0; d < 8; ++d)
      tail[d] = kNote ? largest_of(m[d]) : 0;
    for (; f < end; ++f) {
      const float* const* q = p;
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(f);
      const float p0 = q[0][at] + q[1][at], p1 = q[0][at] + q[1][at + s];
      const float lower[4] = {p0 + (q[2][at] + q[3][at]), p0 + (q[2][at + s] + q[3][at + s]),
                              p1 + (q[2][at + s] + q[3][at + 2 * s]),
                              p1 + (q[2][at + 2 * s] + q[3][at + 3 * s])};
      for (int d = 0; d < 8; ++d) {
        const int j = d / 2, o = (d + 1) / 2, k = j / 2, shift = (j + 1) / 2;
        const float upper = (q[4][at + s * o] + q[5][at + s * (o + k)]) +
                            (q[6][at + s * (o + shift)] + q[7][at + s * (o + shift + k)]);
        const float sum = lower[j] + upper;
        w[static_cast<std::size_t>(d) * stride + f] = sum;
        tail[d] = std::max(tail[d], sum);
      }
    }
    if constexpr (kNote) {
      for (std::size_t d = 0; d < 8; ++d)
        most[i * most_stride + d] = tail[d];
    }
  }
}

// The same without AVX2: the eight rows as a pass of quad_rows over each half and one of
// pair_rows, through `room` (8 rows of `stride`).
void oct_rows_portable(const float* const* p, std::ptrdiff_t s, float* w, std::size_t stride,
                       std::size_t n, std::size_t span, std::size_t lead, float* most,
                       std::size_t most_stride, float* room, bool note) {
  const auto r = [&](int i, int k) { return p[i] + s * k; };
  // Each half's four drifts, over n + 4 columns (the upper half is read up to 4 on).
  const std::size_t wide = n + 4;
  for (int half = 0; half < 2; ++half) {
    const int b = 4 * half;
    float* q = room + static_cast<std::size_t>(b) * stride;
    // Downwards the columns run the other way: the quarter rows start 4 columns before.
    const std::ptrdiff_t back = s < 0 ? 4 : 0;
    const auto q_at = [&](int i, int k) { return r(b + i, k) - back; };
    quad_rows(q_at(0, 0), q_at(1, 0), q_at(1, 1), q_at(2, 0), q_at(2, 1), q_at(2, 2), q_at(3, 0),
              q_at(3, 1), q_at(3, 2), q_at(3, 3), q, q + stride, q + 2 * stride, q + 3 * stride,
              wide);
  }
  const std::ptrdiff_t back = s < 0 ? 4 : 0;
  for (std::size_t d = 0; d < 8; ++d) {
    const std::size_t j = d / 2;
    const std::ptrdiff_t shift = s * static_cast<std::ptrdiff_t>((d + 1) / 2);
    const float* lower = room + j * stride + back;
    const float* upper = room + (4 + j) * stride + back + shift;
    float* out = w + d * stride;
    for (std::size_t f = 0; f < n; ++f)
      out[f] = lower[f] + upper[f];
    if (note) span_maxima(out, n, span, lead, most + d, most_stride);
  }
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

// The last pass when only sums above a level matter: nothing stored, only for each `block`
// channels whether any of the four (or two) rows reaches `level`.
__attribute__((target_clones("avx2", "default"))) void quad_rows_reach(
    const float* __restrict a, const float* __restrict b0, const float* __restrict b1,
    const float* __restrict c0, const float* __restrict c1, const float* __restrict c2,
    const float* __restrict d0, const float* __restrict d1, const float* __restrict d2,
    const float* __restrict d3, float level, std::size_t n, std::size_t block,
    std::uint8_t* __restrict reached) {
  for (std::size_t start = 0; start < n; start += block) {
    const std::size_t end = start + block < n ? start + block : n;
    unsigned any = 0;
    for (std::size_t f = start; f < end; ++f) {
      const float ab0 = a[f] + b0[f];
      const float ab1 = a[f] + b1[f];
      any |= (ab0 + (c0[f] + d0[f]) >= level) | (ab0 + (c1[f] + d1[f]) >= level) |
             (ab1 + (c1[f] + d2[f]) >= level) | (ab1 + (c2[f] + d3[f]) >= level);
    }
    reached[start / block] = any != 0;
  }
}

__attribute__((target_clones("avx2", "default"))) void pair_rows_reach(
    const float* __restrict first, const float* __restrict second_even,
    const float* __restrict second_odd, float level, std::size_t n, std::size_t block,
    std::uint8_t* __restrict reached) {
  for (std::size_t start = 0; start < n; start += block) {
    const std::size_t end = start + block < n ? start + block : n;
    unsigned any = 0;
    for (std::size_t f = start; f < end; ++f)
      any |= (first[f] + second_even[f] >= level) | (first[f] + second_odd[f] >= level);
    reached[start / block] = any != 0;
  }
}

}  // namespace

TaylorTree::TaylorTree(std::size_t rows, std::size_t width, Kernels kernels)
    : avx2_(kernels == Kernels::kFastest && kHasAvx2),
      rows_(rows),
      width_(width),
      a_(rows * width),
      b_(rows * width),
      spans_((width + kSpan - 1) / kSpan),
      most_(rows * spans_) {}

const float* TaylorTree::row(std::size_t r, std::size_t k) const {
  const float* start = in_ ? in_ + r * width_ : spectra_[r];
  return start + static_cast<std::ptrdiff_t>(last_from_) + sign_ * static_cast<std::ptrdiff_t>(k);
}

void TaylorTree::prepare(const float* const* spectra, bool downwards) {
  spectra_ = spectra;
  sign_ = downwards ? -1 : 1;
  downwards_ = downwards;
  if (rows_ == 1) {
    from_ = 0;
    to_ = width_;
    result_ = a_.data();
    return;
  }
  std::size_t from = 0, to = width_;
  in_ = nullptr;
  noted_ = false;
  noted_block_ = 0;
  float* out = a_.data();
  std::size_t m = 1;
  // Trees of an odd number of levels, five or more, begin with three levels in one pass.
  const bool odd_levels = (std::countr_zero(rows_) & 1) != 0;
  for (;;) {
    const bool oct = m == 1 && odd_levels && rows_ >= 32;
    const bool quad = !oct && 4 * m <= rows_;
    const std::size_t take = oct ? 7 : quad ? 3 * m : m;
    const std::size_t next = oct ? 8 : quad ? 4 * m : 2 * m;
    last_from_ = downwards ? from + take : from;
    if (next >= rows_) {  // the last pass, made by sums() and reach()
      m_ = m;
      quad_ = quad;
      from_ = downwards ? from + take : from;
      to_ = downwards ? to : to - take;
      result_ = out;
      return;
    }
    if (downwards) {
      from += take;
    } else {
      to -= take;
    }
    // The pass before the last notes the largest sum of each span of its rows: the last pass
    // passes over channels whose sums cannot reach the level asked for.
    const std::size_t after = 4 * next <= rows_ ? 4 * next : 2 * next;
    const bool note = after >= rows_;
    if (oct) {
      for (std::size_t group = 0; group < rows_; group += 8) {
        const float* p[8];
        for (std::size_t i = 0; i < 8; ++i)
          p[i] = row(group + i, 0);
        float* w = out + group * width_ + from;
        float* most = most_.data() + from / kSpan * rows_ + group;
        if (avx2_) {
          (note ? oct_rows_avx2<true> : oct_rows_avx2<false>)(p, sign_, w, width_, to - from, kSpan,
                                                              from % kSpan, most, rows_);
        } else {
          // The spare buffer's rows of this group are free until the next pass.
          float* room = (out == a_.data() ? b_.data() : a_.data()) + group * width_;
          oct_rows_portable(p, sign_, w, width_, to - from, kSpan, from % kSpan, most, rows_, room,
                            note);
        }
      }
      noted_ = note;
      in_ = out;
      out = out == a_.data() ? b_.data() : a_.data();
      m = next;
      continue;
    }
    for (std::size_t group = 0; group < rows_; group += next) {
      for (std::size_t j = 0; j < m; ++j) {
        const std::size_t first_row = quad ? group + 4 * j : group + 2 * j;
        float* w = out + first_row * width_ + from;
        float* most = most_.data() + from / kSpan * rows_ + first_row;
        const std::size_t lead = from % kSpan;
        if (quad) {
          const std::size_t ra = group + j, rb = ra + m, rc = rb + m, rd = rc + m;
          const float* in[] = {row(ra, 0),        row(rb, j),         row(rb, j + 1),
                               row(rc, 2 * j),    row(rc, 2 * j + 1), row(rc, 2 * j + 2),
                               row(rd, 3 * j),    row(rd, 3 * j + 1), row(rd, 3 * j + 2),
                               row(rd, 3 * j + 3)};
          float* w1 = w + width_;
          float* w2 = w + 2 * width_;
          float* w3 = w + 3 * width_;
          if (!note) {
            quad_rows(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], in[8], in[9], w, w1,
                      w2, w3, to - from);
          } else {
            (avx2_ ? quad_rows_noting_avx2 : quad_rows_noting_portable)(
                in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], in[8], in[9], w, w1, w2, w3,
                to - from, kSpan, lead, most, rows_);
          }
        } else if (!note) {
          pair_rows(row(group + j, 0), row(group + m + j, j), row(group + m + j, j + 1), w,
                    w + width_, to - from);
        } else {
          (avx2_ ? pair_rows_noting_avx2 : pair_rows_noting_portable)(
              row(group + j, 0), row(group + m + j, j), row(group + m + j, j + 1), w, w + width_,
              to - from, kSpan, lead, most, rows_);
        }
      }
    }
    noted_ = note;
    in_ = out;
    out = out == a_.data() ? b_.data() : a_.data();
    m = next;
  }
}

void TaylorTree::sums(std::size_t first_group, std::size_t end_group, std::size_t f0,
                      std::size_t f1) {
  if (rows_ == 1) {
    for (std::size_t f = f0; f < f1; ++f)
      result_[f] = spectra_[0][f];
    return;
  }
  // Channels from f0 on: the rows' pointers moved by f0 - from.
  const std::size_t skip = f0 - from_;
  const std::size_t n = f1 - f0;
  for (std::size_t j = first_group; j < end_group; ++j) {
    const auto at = [&](std::size_t r, std::size_t k) { return row(r, k) + skip; };
    if (quad_) {
      const std::size_t m = m_, ra = j, rb = ra + m, rc = rb + m, rd = rc + m;
      float* w = result_ + 4 * j * width_ + f0;
      quad_rows(at(ra, 0), at(rb, j), at(rb, j + 1), at(rc, 2 * j), at(rc, 2 * j + 1),
                at(rc, 2 * j + 2), at(rd, 3 * j), at(rd, 3 * j + 1), at(rd, 3 * j + 2),
                at(rd, 3 * j + 3), w, w + width_, w + 2 * width_, w + 3 * width_, n);
    } else {
      float* w = result_ + 2 * j * width_ + f0;
      pair_rows(at(j, 0), at(j + m_, j), at(j + m_, j + 1), w, w + width_, n);
    }
  }
}

void TaylorTree::note_blocks(std::size_t f0, std::size_t f1, std::size_t block) const {
  if (f0 == noted_f0_ && f1 == noted_f1_ && block == noted_block_) return;
  noted_f0_ = f0;
  noted_f1_ = f1;
  noted_block_ = block;
  const std::size_t blocks = (f1 - f0 + block - 1) / block;
  bounds_.resize(rows_ * blocks);
  // The last pass reads row r from column last_from_ + f - from_ on, moved by up to `reach`
  // columns (up or down the band).
  const std::size_t reach = quad_ ? 3 * m_ : m_;
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::size_t x0 = last_from_ + f0 - from_ + i * block;
    const std::size_t x1 = x0 + std::min(block, f1 - f0 - i * block);
    const std::size_t low = downwards_ ? x0 - reach : x0;
    const std::size_t high = downwards_ ? x1 : x1 + reach;
    const std::size_t first = low / kSpan, last = std::min(spans_ - 1, (high - 1) / kSpan);
    // Every row at once: a span holds the rows side by side.
    float* bound = bounds_.data() + i * rows_;
    std::copy_n(most_.data() + first * rows_, rows_, bound);
    for (std::size_t span = first + 1; span <= last; ++span) {
      const float* most = most_.data() + span * rows_;
      for (std::size_t r = 0; r < rows_; ++r)
        bound[r] = most[r] > bound[r] ? most[r] : bound[r];
    }
  }
}

void TaylorTree::reach(std::size_t group, std::size_t f0, std::size_t f1, float level,
                       std::size_t block, std::uint8_t* reached) const {
  const std::size_t skip = f0 - from_;
  const std::size_t n = f1 - f0;
  const std::size_t j = group;
  const auto at = [&](std::size_t r, std::size_t k) { return row(r, k) + skip; };
  if (rows_ == 1) {
    for (std::size_t start = 0; start < n; start += block) {
      bool any = false;
      for (std::size_t f = f0 + start; f < std::min(f1, f0 + start + block); ++f)
        any |= spectra_[0][f] >= level;
      reached[start / block] = any;
    }
    return;
  }
  // Where the rows' largest values are noted, a block none of whose sums can reach the level is
  // passed over: each sum adds one value of each row in the same order as the bound adds their
  // largest, and rounding keeps the order of sums.
  if (noted_) note_blocks(f0, f1, block);
  const auto bound = [&](std::size_t r, std::size_t i) { return bounds_[i * rows_ + r]; };
  for (std::size_t start = 0; start < n; start += block) {
    const std::size_t i = start / block;
    const std::size_t count = std::min(block, n - start);
    if (quad_) {
      const std::size_t m = m_, ra = j, rb = ra + m, rc = rb + m, rd = rc + m;
      if (noted_ && (bound(ra, i) + bound(rb, i)) + (bound(rc, i) + bound(rd, i)) < level) {
        reached[i] = 0;
        continue;
      }
      quad_rows_reach(at(ra, 0) + start, at(rb, j) + start, at(rb, j + 1) + start,
                      at(rc, 2 * j) + start, at(rc, 2 * j + 1) + start, at(rc, 2 * j + 2) + start,
                      at(rd, 3 * j) + start, at(rd, 3 * j + 1) + start, at(rd, 3 * j + 2) + start,
                      at(rd, 3 * j + 3) + start, level, count, count, reached + i);
    } else {
      if (noted_ && bound(j, i) + bound(j + m_, i) < level) {
        reached[i] = 0;
        continue;
      }
      pair_rows_reach(at(j, 0) + start, at(j + m_, j) + start, at(j + m_, j + 1) + start, level,
                      count, count, reached + i);
    }
  }
}

std::size_t taylor_offset(std::size_t rows, std::size_t drift, std::size_t t) {
  std::size_t offset = 0;
  while (rows > 1) {
    const std::size_t half = rows / 2;
    if (t >= half) {
      offset += (drift + 1) / 2;
      t -= half;
    }
    drift /= 2;
    rows = half;
  }
  return offset;
}

}  // namespace velnard::search
