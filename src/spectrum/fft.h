// The 2048-point complex transform of the program's one FftBuffer.
#pragma once

#include "spectrum/spectrum_types.h"

namespace velnard {

// The one transform buffer, outside any stack frame, zero at start.
FftBuffer& fft_buffer();

// Entry n+1 becomes sum_k x(k) exp(+2 pi i n k / 2048), unscaled; entry 0 is untouched.
void fft_in_place();

}  // namespace velnard
