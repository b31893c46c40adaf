/*
 * Spherical trigonometry in double turns a pointing into the declination's sine, rounded to
 * single, which the hour-angle cosine then takes back for the same beam.
 */
#include "sky/beam.h"

#include <cmath>

#include "sky/math_policy.h"

namespace velnard {

BeamAngles beam_angles(std::int32_t latitude, std::int32_t altitude, std::int32_t azimuth) {
  return {time_seconds_to_radians(latitude), time_seconds_to_radians(altitude),
          time_seconds_to_radians(azimuth)};
}

float beam_sine_declination(const BeamAngles& beam) {
  // Azimuth 180 degrees makes this term negative: at latitude and elevation 45 degrees, -0.5 + 0.5
  // gives sine 0, the celestial equator.
  const double along_meridian =
      std::cos(beam.altitude) * std::cos(beam.latitude) * std::cos(beam.azimuth);
  const double toward_pole = std::sin(beam.altitude) * std::sin(beam.latitude);
  return static_cast<float>(along_meridian + toward_pole);
}

float beam_cosine_hour_angle(const BeamAngles& beam, float sine_declination) {
  const double s = static_cast<double>(sine_declination);
  const double numerator = std::sin(beam.altitude) - std::sin(beam.latitude) * s;
  // The second factor is the declination's cosine; an s rounded past +-1 makes it cos(0) = 1, not
  // NaN.
  const double denominator = std::cos(beam.latitude) * std::cos(checked_asin(s));
  return static_cast<float>(numerator / denominator);
}

}  // namespace velnard
