#include "spectrum/isa.h"

#include "spectrum/vector_lanes.h"

namespace velnard {

bool isa_available(Isa isa) {
  if (isa == Isa::portable) return true;
#if VELNARD_AVX2_PATH
  // GCC's and Clang's check also asks the operating system whether it saves
  // the wide registers.
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

Isa fastest_isa() {
  static const Isa isa = isa_available(Isa::avx2) ? Isa::avx2 : Isa::portable;
  return isa;
}

}  // namespace velnard
