#include "sky/doppler.h"

namespace velnard {

float doppler_rate_factor(std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return 0.0f; }

}  // namespace velnard
