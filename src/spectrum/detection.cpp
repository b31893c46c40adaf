#include "spectrum/detection.h"

namespace velnard {

std::int32_t detect_carriers(const SpectrumAccumulator&, std::int32_t, float, CarrierMask& mask) {
  mask.fill(0);
  return 0;
}

}  // namespace velnard
