#include "search/taylor_tree.h"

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
    const float* __restrict d3, float* __restrict w0, float* __restrict w1,
    float* __restrict w2, float* __restrict w3, std::size_t n) {
  for (std::size_t f = 0; f < n; ++f) {
    const float ab0 = a[f] + b0[f];
    const float ab1 = a[f] + b1[f];
    w0[f] = ab0 + (c0[f] + d0[f]);
    w1[f] = ab0 + (c1[f] + d1[f]);
    w2[f] = ab1 + (c1[f] + d2[f]);
    w3[f] = ab1 + (c2[f] + d3[f]);
  }
}

}  // namespace

float* taylor_tree(const float* const* spectra, float* a, float* b, std::size_t rows,
                   std::size_t width, bool downwards) {
  // Channels [from, to) of the rows are valid; each stage's shifts take m of them.
  std::size_t from = 0, to = width;
  float* in = nullptr;
  float* out = a;
  const std::ptrdiff_t sign = downwards ? -1 : 1;
  for (std::size_t m = 1; m < rows;) {
    // Row r from channel `from` on, moved on by k channels (back, downwards).
    const auto row = [&](std::size_t r, std::size_t k) {
      const float* start = in ? in + r * width : spectra[r];
      return start + static_cast<std::ptrdiff_t>(from) + sign * static_cast<std::ptrdiff_t>(k);
    };
    if (4 * m <= rows) {
      if (downwards) {
        from += 3 * m;
      } else {
        to -= 3 * m;
      }
      for (std::size_t group = 0; group < rows; group += 4 * m) {
        for (std::size_t j = 0; j < m; ++j) {
          const std::size_t ra = group + j, rb = ra + m, rc = rb + m, rd = rc + m;
          float* w = out + (group + 4 * j) * width + from;
          quad_rows(row(ra, 0), row(rb, j), row(rb, j + 1), row(rc, 2 * j), row(rc, 2 * j + 1),
                    row(rc, 2 * j + 2), row(rd, 3 * j), row(rd, 3 * j + 1), row(rd, 3 * j + 2),
                    row(rd, 3 * j + 3), w, w + width, w + 2 * width, w + 3 * width, to - from);
        }
      }
      m *= 4;
    } else {
      if (downwards) {
        from += m;
      } else {
        to -= m;
      }
      for (std::size_t group = 0; group < rows; group += 2 * m) {
        for (std::size_t j = 0; j < m; ++j) {
          float* w = out + (group + 2 * j) * width + from;
          pair_rows(row(group + j, 0), row(group + m + j, j), row(group + m + j, j + 1), w,
                    w + width, to - from);
        }
      }
      m *= 2;
    }
    in = out;
    out = out == a ? b : a;
  }
  if (!in) {  // one row: the spectrum itself
    for (std::size_t f = 0; f < width; ++f)
      a[f] = spectra[0][f];
    return a;
  }
  return in;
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
