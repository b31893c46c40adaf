// The sky line: calendar time, local sidereal time, Julian date and the beam's
// declination and right ascension, 77 characters.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace velnard {

inline constexpr int kSkyLineLength = 77;

// Reads the clock and writes the line into `buffer` (at least 78 characters);
// returns `buffer`. Angles in seconds of time.
char* compose_sky_line(char* buffer, std::int32_t longitude, std::int32_t latitude,
                       std::int32_t altitude, std::int32_t azimuth, Clock& clock);

}  // namespace velnard
