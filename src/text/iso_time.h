// Time text in ISO 8601's extended form, written and read here for every program:
//
//   2001-09-09T01:46:40Z              UTC to the second: VELNARD_CLOCK, the messages
//                                     stations exchange, velnard-web's file times
//   2001-09-09T01:46:40.000512345Z    UTC to the nanosecond: SigMF and WAV recordings
//   1994-03-05T21:07:44+01:00         a station's wall clock with its offset from UTC:
//                                     velnard-view's tables, velnard-web's answers
//   2026-12-23, 2026-12-23 21:07      the shorter forms a person types (velnard-web's since=)
//
// Digits stand at fixed places: four for the year, two for every other field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/civil_date.h"

namespace velnard {

// The forms a time text is read in.
enum class IsoForm {
  kUtc,          // 2001-09-09T01:46:40Z
  kUtcFraction,  // the same, or with a fraction of the second: 2001-09-09T01:46:40.25Z
  // 2026-12-23, 2026-12-23T21:07 or 2026-12-23T21:07:44 (a blank may stand for the T); a time
  // of day may be followed by Z or an offset from UTC, +01:00
  kWallClock,
};

// A time text's fields as written. Month 1..12, day 1..31, hour 0..23, minute 0..59 and
// second 0..60 (a leap second) are checked; whether the day exists in its month is not.
struct IsoTime {
  CivilTime civil;                    // the fields not written are 0
  std::int64_t nanoseconds = 0;       // the fraction of the second; digits past the ninth dropped
  double fraction_s = 0;              // the same fraction, every digit summed in double
  std::optional<int> offset_minutes;  // ahead of UTC: Z is 0, +01:00 is 60; none if not written
};

// The time `text` holds in `form`, the whole text. With `used`, the time at the head of the
// text, and `used` gets its length.
std::optional<IsoTime> parse_iso_time(std::string_view text, IsoForm form,
                                      std::size_t* used = nullptr);

// 2001-09-09T01:46:40 and 2001-09-09: the fields as they are, without a zone.
std::string iso_civil_text(const CivilTime& t);
std::string iso_date_text(const CivilTime& t);
// +01:00, -05:30, +00:00.
std::string iso_offset_text(int offset_minutes);
// 2001-09-09T01:46:40Z, `utc_s` seconds after 1970-01-01 00:00 UTC.
std::string iso_utc_text(std::int64_t utc_s);
// 2001-09-09T01:46:40.000512345Z; `nanoseconds` 0..999999999.
std::string iso_utc_text(std::int64_t utc_s, std::int64_t nanoseconds);
// The same for `utc_s` seconds after 1970-01-01 00:00 UTC, rounded to the nanosecond.
std::string iso_utc_nanosecond_text(double utc_s);

}  // namespace velnard
