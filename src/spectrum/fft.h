// The 2048-point complex transform of the program's one FftBuffer.
#pragma once

#include <cstdint>

#include "spectrum/isa.h"
#include "spectrum/spectrum_types.h"

namespace velnard {

// The one transform buffer, outside any stack frame, zero at start.
FftBuffer& fft_buffer();

// Entry n+1 becomes sum_k x(k) exp(+2 pi i n k / 2048), unscaled; entry 0 is untouched.
// With the kernels built for `isa`, which must be available.
void fft_in_place(Isa isa = fastest_isa());

// The same as setting entry k + 1 to first[k] - mean with a zero imaginary
// part (k = 0..2047) and calling fft_in_place, in one pass.
void fft_of_samples(const std::uint8_t* first, double mean, Isa isa = fastest_isa());

// The same transform, its power added to the decayed accumulator bins:
// bin k = decay x bin k + (Re(k)^2 + Im(k)^2) for k = 1..1024, the product a
// single, each square a double, the sum rounded to single. What the buffer
// holds afterwards is left unsaid (the AVX2 kernel does not touch it).
void add_power_of_samples(const std::uint8_t* first, double mean, float decay,
                          SpectrumAccumulator& accumulator, Isa isa = fastest_isa());

// The power of the transform in the buffer (after fft_in_place) added to the
// decayed accumulator bins, as add_power_of_samples adds it.
void add_power_of_transform(float decay, SpectrumAccumulator& accumulator, Isa isa = fastest_isa());

}  // namespace velnard
