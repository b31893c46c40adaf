// The Doppler drift rate of a fixed beam, from the Earth's rotation.
#pragma once

#include <cstdint>

namespace velnard {

// Fractional rate of change of the observed frequency, per second. Angles in
// seconds of time; the longitude has no effect.
float doppler_rate_factor(std::int32_t longitude, std::int32_t latitude, std::int32_t altitude,
                          std::int32_t azimuth);

}  // namespace velnard
