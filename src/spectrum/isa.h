// The instruction sets the spectrum's vector kernels are built for.
//
// Every kernel is compiled twice from one source: for the baseline processor
// of the build (portable) and, on x86-64, once more for AVX2. Which one runs
// is chosen when the program runs, so a baseline build still gets the wide
// lanes where the processor has them. Both give the same bits: each lane does
// the scalar operation with the scalar rounding, and there is no fused
// multiply-add in either.
#pragma once

namespace velnard {

enum class Isa { portable, avx2 };

// Whether this processor (and its operating system) can run `isa`.
bool isa_available(Isa isa);

// AVX2 where it is available, else portable; the same for the whole run.
Isa fastest_isa();

}  // namespace velnard
