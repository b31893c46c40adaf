// The sky line: calendar time, local sidereal time, Julian date and the beam's
// declination and right ascension, 77 characters.
//
//   0         1         2         3         4         5         6         7
//   01234567890123456789012345678901234567890123456789012345678901234567890123456
//   Sun Sep 09 01:46:40 2001  19:07:24  2452161.57407   -5d  0m  0s   19h  7m 24s
//
// The right ascension and declination are referred to the mean equator and
// equinox of the date (mean sidereal time minus the beam's hour angle), not to
// J2000. Every number except the Julian date is truncated, never rounded.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/services/clock.h"

namespace velnard {

inline constexpr int kSkyLineLength = 77;

// The single-precision values the line is made of, for one clock reading.
struct SkyPosition {
  double julian_date;
  float lst_hours;    // local mean sidereal time, [0, 24)
  float dec_degrees;  // declination of the beam
  float ra_hours;     // right ascension of the beam, [0, 24]
};

// The sky position at t (seconds since 1970-01-01 00:00 UTC). Angles in seconds
// of time: longitude positive east, latitude positive north, the beam's elevation
// and its azimuth from north through east.
SkyPosition locate_beam(std::int64_t t, std::int32_t longitude, std::int32_t latitude,
                        std::int32_t altitude, std::int32_t azimuth);

// Writes the line for the clock reading t with its 24-character local calendar
// text into `buffer` (at least 78 characters); returns `buffer`.
char* compose_sky_line(char* buffer, std::int64_t t, std::string_view calendar_text,
                       std::int32_t longitude, std::int32_t latitude, std::int32_t altitude,
                       std::int32_t azimuth);

// Reads the clock and writes the line for the present moment.
char* compose_sky_line(char* buffer, std::int32_t longitude, std::int32_t latitude,
                       std::int32_t altitude, std::int32_t azimuth, Clock& clock);

}  // namespace velnard
