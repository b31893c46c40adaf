// The instruction sets this processor runs the spectrum kernels with: the
// portable build always, AVX2 where the processor has it. A test that loops
// over them checks that every one of them gives the same bits.
#pragma once

#include <string>
#include <vector>

#include "spectrum/isa.h"

namespace velnard::testing {

inline std::vector<Isa> available_isas() {
  std::vector<Isa> isas = {Isa::portable};
  if (isa_available(Isa::avx2)) isas.push_back(Isa::avx2);
  return isas;
}

inline std::string isa_name(Isa isa) {
  return isa == Isa::avx2 ? "avx2" : "portable";
}

}  // namespace velnard::testing
