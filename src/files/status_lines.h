// The two status lines every record and power-log entry begins with, as the files hold them:
//
//   Sat Mar 05 21:07:44 1994  19:07:24  2449417.17204   -5d  0m  0s   19h  7m 24s
//   Freq: 1420000000 Offset: 128.0000   Power:     1234.56   Carrier: 512
//   |                                                      |             |
//   column 0                                       column 55       column 68
//
// The sky line (77 characters, sky/sky_line.h) is the calendar time in the station's local
// time, the sidereal time, the Julian date of the same instant in UTC and the beam's
// position. The frequency line is "Freq:%9.0lf00 Offset:%9.4f   Power:%12.2f   Carrier:%4li",
// 69 characters while every field fits its width; without a carrier everything from column 55
// on is blanked, so a field wider than its width moves text into the blanked part. The scan
// composes both (sky/, display/); they are read back here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sky/sky_line.h"

namespace velnard {

inline constexpr std::size_t kFrequencyLineLength = 69;
inline constexpr std::size_t kCarrierFieldStart = 55;

// The calendar time at the head of a sky line: the station's local time, as written.
struct CalendarTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  // The line's Julian date, written for the same instant in UTC; none when it does not read.
  std::optional<double> julian_date{};
};

// The fields of a frequency line. The number texts are kept as written, so that tables
// repeat them exactly.
struct FrequencyFields {
  std::int64_t frequency_hz = 0;
  double offset = 0;
  std::string offset_text;
  // NaN, with an empty text, when the blanking of an empty carrier field cut into an
  // over-wide power field.
  double power = 0;
  std::string power_text;
  std::int32_t carrier = 0;  // strongest carrier bin, 0 when the field is blank
};

// The fields of a sky line as it shows them, without the blanks around each:
//
//   Sat Mar 05 21:07:44 1994  19:07:24  2449417.17204   -5d  0m  0s   19h  7m 24s
//   calendar (0..23)          sidereal  julian_date     declination   right_ascension
//                             (26..33)  (35..48)        (51..62)      (65..76)
struct SkyLineTexts {
  std::string calendar;
  std::string sidereal;
  std::string julian_date;
  std::string declination;
  std::string right_ascension;
};

// The beam's position as a sky line shows it (truncated to whole seconds, as written).
struct SkyFields {
  double dec_degrees = 0;
  double ra_hours = 0;
};

// Something wrong in a station's file: the line it shows at (counted from 1) and what it is.
struct Problem {
  int line = 0;
  std::string message;
};
using ProblemSink = std::function<void(Problem&&)>;

// The calendar time of a whole sky line; otherwise nothing, and `fault` says why.
std::optional<CalendarTime> parse_sky_line(std::string_view line, std::string* fault = nullptr);

// The texts of a sky line's fields; a field the line is too short for is empty.
SkyLineTexts sky_line_texts(std::string_view line);

// The fields of a sky line that parse_sky_line accepts; nothing when a number is unreadable.
std::optional<SkyFields> parse_sky_fields(std::string_view line);

// The fields of a frequency line (trailing blanks allowed); otherwise nothing, and `fault`
// says why.
std::optional<FrequencyFields> parse_frequency_line(std::string_view line,
                                                    std::string* fault = nullptr);

}  // namespace velnard
