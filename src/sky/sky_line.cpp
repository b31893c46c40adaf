#include "sky/sky_line.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "sky/beam.h"
#include "sky/math_policy.h"
#include "text/number_fields.h"

// Each value below that the line is built from is rounded to single precision
// where it is computed and the next step starts from the rounded value; everything
// between those points is double. Each step is one statement ending in an explicit
// cast so that no rounding point can move.

namespace velnard {

namespace {

constexpr double kDegreesPerRadian = 57.29578;
constexpr double kHoursPerRadian = 3.8197187;  // 12 / pi
constexpr double kSolarSecondsPerSiderealHour = 3590.1705;

// Brings hours into [0, 24) the way adding or subtracting 24 step by step would.
// Those steps are exact, so fmod gives the same value in one go; only the last step
// up from a negative value rounds, and from a tiny negative value it can reach 24
// itself, which is one step more down to 0.
float reduce_hours(float hours) {
  float h = static_cast<float>(std::fmod(static_cast<double>(hours), 24.0));
  if (h < 0.0f) h = static_cast<float>(static_cast<double>(h) + 24.0);
  if (h >= 24.0f) h = static_cast<float>(static_cast<double>(h) - 24.0);
  return h;
}

// The hour angle of the beam in hours, [0, 24].
float hour_angle_hours(const BeamAngles& beam, float sine_declination) {
  float c = beam_cosine_hour_angle(beam, sine_declination);
  // c is a cosine and passes +-1 only by rounding, on the meridian. Below the pole
  // (c just under -1) the hour angle is 12 h; the domain-error rule would make it 0
  // and put the right ascension 12 h off, so the rounding is undone first.
  if (c > 1.0f) c = 1.0f;
  if (c < -1.0f) c = -1.0f;
  float h = static_cast<float>(checked_acos(static_cast<double>(c)) * kHoursPerRadian);
  // East of the meridian the sky has yet to cross it: the hour angle is negative,
  // counted here as 24 h minus its size.
  if (std::sin(beam.azimuth) > 0.0) h = static_cast<float>(24.0 - static_cast<double>(h));
  return h;
}

// The first n characters of `text` at `column`, padded with blanks.
void put_text(char* buffer, int column, int n, std::string_view text) {
  for (int i = 0; i < n; ++i) {
    buffer[column + i] = i < static_cast<int>(text.size()) ? text[i] : ' ';
  }
}

// Room for a formatted write at `column`: it never goes past the end of the line.
constexpr std::size_t room(int column) {
  return kSkyLineLength + 1 - column;
}

// `parts` one after another at `column`, as snprintf there would leave them:
// what does not fit the room is cut, and a zero ends them.
void put_parts(char* buffer, int column, std::initializer_list<std::string_view> parts) {
  char* out = buffer + column;
  std::size_t left = room(column) - 1;
  for (std::string_view part : parts) {
    const std::size_t n = std::min(part.size(), left);
    std::memcpy(out, part.data(), n);
    out += n;
    left -= n;
  }
  *out = '\0';
}

// printf's "%3i" of `value`, then `unit` and blanks up to the next field.
void put_unit_field(char* buffer, int column, int value, std::string_view unit) {
  char field[kNumberFieldRoom];
  integer_field(field, value, 3);
  put_parts(buffer, column, {field, unit});
}

// hh:mm:ss at columns 26..33 over the template's blanks, each part truncated.
void put_lst_digits(char* buffer, float lst_hours) {
  static constexpr int kColumns[] = {26, 27, 29, 30, 32, 33};
  static constexpr int kNextScale[] = {10, 6, 10, 6, 10};
  float x = static_cast<float>(static_cast<double>(lst_hours) / 10.0);
  for (int i = 0; i < 6; ++i) {
    const int digit = static_cast<int>(x);
    buffer[kColumns[i]] = static_cast<char>('0' + digit);
    if (i < 5)
      x = static_cast<float>((static_cast<double>(x) - static_cast<double>(digit)) * kNextScale[i]);
  }
}

// Degrees, minutes and seconds of arc at columns 51..62. The sign rides on the
// degrees; between -1 and 0 degrees it is shown as "-0" in the same three columns.
void put_declination(char* buffer, float dec) {
  const int degrees = static_cast<int>(dec);
  const float mv =
      static_cast<float>(std::fabs(static_cast<double>(dec) - static_cast<double>(degrees)) * 60.0);
  const int minutes = static_cast<int>(mv);
  const float sv =
      static_cast<float>((static_cast<double>(mv) - static_cast<double>(minutes)) * 60.0);
  const int seconds = static_cast<int>(sv);
  if (degrees == 0 && dec < 0.0f) {
    put_parts(buffer, 51, {" -0d   "});
  } else {
    put_unit_field(buffer, 51, degrees, "d   ");
  }
  put_unit_field(buffer, 55, minutes, "m   ");
  put_unit_field(buffer, 59, seconds, "s   ");
}

// Hours, minutes and seconds of time at columns 65..76, ending the line.
void put_right_ascension(char* buffer, float ra) {
  const int hours = static_cast<int>(ra);
  const float mv =
      static_cast<float>((static_cast<double>(ra) - static_cast<double>(hours)) * 60.0);
  const int minutes = static_cast<int>(mv);
  const float sv =
      static_cast<float>((static_cast<double>(mv) - static_cast<double>(minutes)) * 60.0);
  const int seconds = static_cast<int>(sv);
  put_unit_field(buffer, 65, hours, "h   ");
  put_unit_field(buffer, 69, minutes, "m   ");
  put_unit_field(buffer, 73, seconds, "s");
}

}  // namespace

SkyPosition locate_beam(std::int64_t t, std::int32_t longitude, std::int32_t latitude,
                        std::int32_t altitude, std::int32_t azimuth) {
  SkyPosition sky{};
  // 2440588 is the Julian date of 1970-01-01 12:00 UTC.
  sky.julian_date = 2440588.0 + static_cast<double>(t - 43200) / 86400.0;

  // Julian centuries from 2000-01-01 12:00 to the 0h UT that began the day.
  const auto day = static_cast<std::int64_t>(sky.julian_date + 0.5);
  const float centuries =
      static_cast<float>(((static_cast<double>(day) - 0.5) - 2451545.0) / 36525.0);

  // Greenwich mean sidereal time at that 0h, then at t.
  const double tc = static_cast<double>(centuries);
  const float gmst0 =
      reduce_hours(static_cast<float>(6.697374558 + 2400.051336 * tc + 2.5862e-05 * tc * tc));
  const std::int64_t day_seconds = ((t % 86400) + 86400) % 86400;
  const float gmst = static_cast<float>(
      static_cast<double>(gmst0) + static_cast<double>(day_seconds) / kSolarSecondsPerSiderealHour);
  sky.lst_hours = reduce_hours(static_cast<float>(static_cast<double>(gmst) + longitude / 3600.0));

  const BeamAngles beam = beam_angles(latitude, altitude, azimuth);
  const float s = beam_sine_declination(beam);
  sky.dec_degrees = static_cast<float>(checked_asin(static_cast<double>(s)) * kDegreesPerRadian);

  float ra = static_cast<float>(static_cast<double>(sky.lst_hours) -
                                static_cast<double>(hour_angle_hours(beam, s)));
  // Once only: a tiny negative value comes out as exactly 24, shown as 24h 0m 0s.
  if (ra < 0.0f) ra = static_cast<float>(static_cast<double>(ra) + 24.0);
  sky.ra_hours = ra;
  return sky;
}

char* compose_sky_line(char* buffer, std::int64_t t, std::string_view calendar_text,
                       std::int32_t longitude, std::int32_t latitude, std::int32_t altitude,
                       std::int32_t azimuth) {
  const SkyPosition sky = locate_beam(t, longitude, latitude, altitude, azimuth);
  put_text(buffer, 0, 24, calendar_text);
  char julian_date[kNumberFieldRoom];
  fixed_field(julian_date, sky.julian_date, 14, 5);
  put_parts(buffer, 24, {"    :  :   ", julian_date, "      "});
  put_lst_digits(buffer, sky.lst_hours);
  put_declination(buffer, sky.dec_degrees);
  put_right_ascension(buffer, sky.ra_hours);
  buffer[kSkyLineLength] = '\0';
  return buffer;
}

char* compose_sky_line(char* buffer, std::int32_t longitude, std::int32_t latitude,
                       std::int32_t altitude, std::int32_t azimuth, Clock& clock) {
  const std::int64_t t = clock.calendar_seconds();
  return compose_sky_line(buffer, t, clock.calendar_text(t), longitude, latitude, altitude,
                          azimuth);
}

}  // namespace velnard
