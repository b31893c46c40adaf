/*
 * The integer division drops the fraction, so 8192 gives 122 and the byte 134, not 133.93.
 */
#include "files/card_rate.h"

namespace velnard {

std::uint8_t time_constant_for(std::int32_t sample_rate) {
  return static_cast<std::uint8_t>(256u - 1000000u / static_cast<std::uint32_t>(sample_rate));
}

double card_rate_hz(std::int32_t sample_rate) {
  return 1000000.0 / (256 - time_constant_for(sample_rate));
}

}  // namespace velnard
