// The fixed beam on the sky: its declination and hour angle follow from the site
// latitude and the beam's elevation and azimuth alone. Shared by the sky line and
// the Doppler rate, which must agree to the last bit.
#pragma once

#include <cstdint>

namespace velnard {

// Seconds of time (1/240 degree) to radians, with the program's constant for
// 2 pi / 86400 rounded to five digits.
inline double time_seconds_to_radians(std::int32_t seconds) {
  return seconds * 7.2722e-05;
}

// The pointing in radians.
struct BeamAngles {
  double latitude;
  double altitude;  // elevation above the horizon
  double azimuth;   // from north through east
};

BeamAngles beam_angles(std::int32_t latitude, std::int32_t altitude, std::int32_t azimuth);

// The sine of the beam's declination, single precision.
float beam_sine_declination(const BeamAngles& beam);

// The cosine of the beam's hour angle from the single-precision sine of its
// declination, single precision. Not clamped: rounding can put it just beyond
// +-1 when the beam lies on the meridian.
float beam_cosine_hour_angle(const BeamAngles& beam, float sine_declination);

}  // namespace velnard
