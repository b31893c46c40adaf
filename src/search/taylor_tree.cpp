#include "search/taylor_tree.h"

#include <algorithm>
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

TaylorTree::TaylorTree(std::size_t rows, std::size_t width)
    : rows_(rows), width_(width), a_(rows * width), b_(rows * width) {}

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
  float* out = a_.data();
  std::size_t m = 1;
  for (;;) {
    const bool quad = 4 * m <= rows_;
    const std::size_t take = quad ? 3 * m : m;
    const std::size_t next = quad ? 4 * m : 2 * m;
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
    for (std::size_t group = 0; group < rows_; group += next) {
      for (std::size_t j = 0; j < m; ++j) {
        if (quad) {
          const std::size_t ra = group + j, rb = ra + m, rc = rb + m, rd = rc + m;
          float* w = out + (group + 4 * j) * width_ + from;
          quad_rows(row(ra, 0), row(rb, j), row(rb, j + 1), row(rc, 2 * j), row(rc, 2 * j + 1),
                    row(rc, 2 * j + 2), row(rd, 3 * j), row(rd, 3 * j + 1), row(rd, 3 * j + 2),
                    row(rd, 3 * j + 3), w, w + width_, w + 2 * width_, w + 3 * width_, to - from);
        } else {
          float* w = out + (group + 2 * j) * width_ + from;
          pair_rows(row(group + j, 0), row(group + m + j, j), row(group + m + j, j + 1), w,
                    w + width_, to - from);
        }
      }
    }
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
  if (quad_) {
    const std::size_t m = m_, ra = j, rb = ra + m, rc = rb + m, rd = rc + m;
    quad_rows_reach(at(ra, 0), at(rb, j), at(rb, j + 1), at(rc, 2 * j), at(rc, 2 * j + 1),
                    at(rc, 2 * j + 2), at(rd, 3 * j), at(rd, 3 * j + 1), at(rd, 3 * j + 2),
                    at(rd, 3 * j + 3), level, n, block, reached);
  } else {
    pair_rows_reach(at(j, 0), at(j + m_, j), at(j + m_, j + 1), level, n, block, reached);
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
