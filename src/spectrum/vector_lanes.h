// Vector lanes for the spectrum's kernels (GCC and Clang vector types).
//
// An operation on a vector acts lane by lane with exactly the rounding of the
// scalar operation, so a lane computes what a scalar loop would, bit for bit.
// A kernel is written once as an always-inlined body and given two entry
// points: a plain one for the baseline processor and one marked
// VELNARD_TARGET_AVX2; isa.h says which of them runs. Everything a kernel
// calls must be inlined into it (VELNARD_KERNEL); a lambda or an out-of-line
// helper would be compiled once, for the baseline processor only.
#pragma once

#include <cstdint>
#include <cstring>

#include "spectrum/isa.h"
#include "spectrum/precision.h"

// Lanes are passed by value only between functions inlined into one entry
// point, so the warning that wide vectors change the calling convention of
// out-of-line functions does not concern them.
#pragma GCC diagnostic ignored "-Wpsabi"

#if defined(__x86_64__) || defined(__i386__)
#define VELNARD_AVX2_PATH 1
#define VELNARD_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define VELNARD_AVX2_PATH 0
#endif

#define VELNARD_KERNEL inline __attribute__((always_inline))

namespace velnard::lanes {

typedef double Double4 __attribute__((vector_size(32)));
typedef float Float8 __attribute__((vector_size(32)));
typedef float Float4 __attribute__((vector_size(16)));
typedef std::int64_t Long4 __attribute__((vector_size(32)));

template <typename V, typename T>
VELNARD_KERNEL V load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename V, typename T>
VELNARD_KERNEL void store(T* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

VELNARD_KERNEL Double4 broadcast(double x) {
  return Double4{x, x, x, x};
}

VELNARD_KERNEL Float8 broadcast8(float x) {
  return Float8{x, x, x, x, x, x, x, x};
}

// W lanes of 32 bits: a kernel written for any W is built with the width
// that suits each instruction set (4 is the width of SSE2 and NEON, 8 of AVX2).
template <int W>
struct Width {
  typedef float Floats __attribute__((vector_size(4 * W)));
  typedef std::int32_t Ints __attribute__((vector_size(4 * W)));
  typedef std::uint32_t Unsigned __attribute__((vector_size(4 * W)));
};

template <typename V, typename T>
VELNARD_KERNEL V splat(T x) {
  V v;
  for (int lane = 0; lane < static_cast<int>(sizeof v / sizeof x); ++lane) {
    v[lane] = x;
  }
  return v;
}

template <int W>
VELNARD_KERNEL std::int32_t sum_of_lanes(typename Width<W>::Ints v) {
  static_assert(W == 4 || W == 8);
  if constexpr (W == 8) {
    v += __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
    v += __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
    v += __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
  } else {
    v += __builtin_shufflevector(v, v, 2, 3, 0, 1);
    v += __builtin_shufflevector(v, v, 1, 0, 3, 2);
  }
  return v[0];
}

}  // namespace velnard::lanes
