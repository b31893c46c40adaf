#include "sky/doppler.h"

#include <cmath>

#include "sky/beam.h"
#include "sky/math_policy.h"

namespace velnard {

namespace {

// Earth's rotation rate squared times its radius over the speed of light: the
// fractional drift rate of a site on the equator watching a source on the
// celestial equator cross the meridian.
constexpr double kLargestRatePerSecond = 1.127012e-10;

}  // namespace

// The site moves on a circle of radius R cos(latitude); the rate of change of its
// velocity along the line of sight is w^2 R cos(latitude) cos(dec) cos(H).
float doppler_rate_factor(std::int32_t, std::int32_t latitude, std::int32_t altitude,
                          std::int32_t azimuth) {
  const BeamAngles beam = beam_angles(latitude, altitude, azimuth);
  const float s = beam_sine_declination(beam);
  // The cosine is the same east and west of the meridian, so no arc-cosine and no
  // mirroring; a value just beyond +-1 is used as it is.
  const float c = beam_cosine_hour_angle(beam, s);
  const float p =
      static_cast<float>(std::cos(beam.latitude) * std::cos(checked_asin(static_cast<double>(s))) *
                         static_cast<double>(c));
  return static_cast<float>(static_cast<double>(p) * kLargestRatePerSecond);
}

}  // namespace velnard
