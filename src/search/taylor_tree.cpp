#include "search/taylor_tree.h"

#include <utility>

namespace velnard::search {

namespace {

// One pairing of two rows; the loop over channels is where the time goes. Each sum is one
// addition of two floats, so every instruction set gives the same bits.
__attribute__((target_clones("avx2", "default"))) void pair_rows(
    const float* __restrict first, const float* __restrict second, float* __restrict even,
    float* __restrict odd, std::size_t shift, std::size_t n) {
  for (std::size_t f = 0; f < n; ++f)
    even[f] = first[f] + second[f + shift];
  for (std::size_t f = 0; f < n; ++f)
    odd[f] = first[f] + second[f + shift + 1];
}

}  // namespace

float* taylor_tree(float* a, float* b, std::size_t rows, std::size_t width) {
  std::size_t valid = width;
  for (std::size_t m = 1; m < rows; m *= 2) {
    valid -= m;
    for (std::size_t group = 0; group < rows; group += 2 * m) {
      for (std::size_t j = 0; j < m; ++j) {
        pair_rows(a + (group + j) * width, a + (group + m + j) * width,
                  b + (group + 2 * j) * width, b + (group + 2 * j + 1) * width, j, valid);
      }
    }
    std::swap(a, b);
  }
  return a;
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
