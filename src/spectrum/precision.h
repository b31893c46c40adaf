// The spectrum's values are defined to the bit, so its arithmetic must round
// every single-precision operation to single and may not reassociate sums.
#pragma once

#include <cfloat>

static_assert(FLT_EVAL_METHOD == 0,
              "the spectrum code needs every float operation rounded to float (SSE2, not x87)");
#if defined(__FAST_MATH__)
#error "the spectrum code must not be built with -ffast-math: its roundings are its results"
#endif
