// Dates of the proleptic Gregorian calendar counted in days from 1970-01-01, and
// back: Howard Hinnant's era arithmetic (400-year eras of 146097 days, years
// taken to begin on 1 March so that the leap day comes last). Every time text of the
// programs (text/iso_time.h) and the viewer's local times are counted with it.
#pragma once

#include <cstdint>

namespace velnard {

// A calendar date and time of day, as a clock on the wall shows it.
struct CivilTime {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Days from 1970-01-01 to `day`.`month`.`year`, negative before it.
constexpr std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// Seconds from 1970-01-01 00:00 to `t`, negative before it. A field past its range counts
// on, as timegm counts it: 31 February is 3 March of a common year, second 60 the next
// minute's first.
constexpr std::int64_t seconds_from_civil(const CivilTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// The date and time of day `seconds` after 1970-01-01 00:00 (before it when negative).
constexpr CivilTime civil_time(std::int64_t seconds) {
  const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const std::int64_t of_day = seconds - days * 86400;
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t march_month = (5 * day_of_year + 2) / 153;  // 0 is March
  CivilTime t;
  t.day = static_cast<int>(day_of_year - (153 * march_month + 2) / 5 + 1);
  t.month = static_cast<int>(march_month < 10 ? march_month + 3 : march_month - 9);
  t.year = year_of_era + era * 400 + (t.month <= 2);
  t.hour = static_cast<int>(of_day / 3600);
  t.minute = static_cast<int>(of_day / 60 % 60);
  t.second = static_cast<int>(of_day % 60);
  return t;
}

// The Modified Julian Date of an instant in seconds since 1970 (MJD 40587), and back: the
// time of filterbank headers and turboSETI's hit tables.
constexpr double mjd_of_utc(double utc_s) {
  return 40587.0 + utc_s / 86400.0;
}
constexpr double utc_of_mjd(double mjd) {
  return (mjd - 40587.0) * 86400.0;
}

}  // namespace velnard
