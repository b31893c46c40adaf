#include "viewer/night.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velnard::view {

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

std::optional<FileKind> file_kind(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "powrdata.txt") return FileKind::kPowerLog;
  if (lower.size() > 7 && lower.starts_with("sd-") && lower.ends_with(".txt")) {
    return FileKind::kRecords;
  }
  return std::nullopt;
}

std::int64_t wall_seconds(const CalendarTime& time) {
  return days_from_civil(time.year, time.month, time.day) * 86400 + time.hour * 3600 +
         time.minute * 60 + time.second;
}

std::string iso_time(const CalendarTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", time.year, time.month, time.day,
                time.hour, time.minute, time.second);
  return text;
}

std::optional<int> utc_offset_minutes(const CalendarTime& time) {
  if (!time.julian_date) return std::nullopt;
  // 2440587.5 is the Julian date of 1970-01-01 00:00 UTC. The date has five decimals,
  // 0.864 s; a zone's offset is a whole number of minutes.
  const double utc_s = (*time.julian_date - 2440587.5) * 86400.0;
  const double ahead_s = static_cast<double>(wall_seconds(time)) - utc_s;
  const double minutes = std::round(ahead_s / 60.0);
  if (std::fabs(ahead_s - 60.0 * minutes) > 1.0 || std::fabs(minutes) > 24 * 60) {
    return std::nullopt;
  }
  return static_cast<int>(minutes);
}

namespace {

std::string with_zone(const std::string& local, std::optional<int> offset_minutes) {
  if (!offset_minutes) return local;
  const int minutes = *offset_minutes < 0 ? -*offset_minutes : *offset_minutes;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", *offset_minutes < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return local + zone;
}

}  // namespace

std::string iso_time_with_offset(const CalendarTime& time) {
  return with_zone(iso_time(time), utc_offset_minutes(time));
}

Instant instant_of(const CalendarTime& local) {
  const std::int64_t wall = wall_seconds(local);
  const std::optional<int> offset = utc_offset_minutes(local);
  if (!offset) return {wall, 0, false};
  return {wall - *offset * 60, *offset * 60, true};
}

CalendarTime local_time(const Instant& instant) {
  const std::int64_t wall = instant.utc_s + instant.utc_offset_s;
  const std::int64_t days = (wall >= 0 ? wall : wall - 86399) / 86400;
  const std::int64_t seconds = wall - days * 86400;
  // Civil date from days since 1970-01-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CalendarTime t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
  t.hour = static_cast<int>(seconds / 3600);
  t.minute = static_cast<int>(seconds / 60 % 60);
  t.second = static_cast<int>(seconds % 60);
  return t;
}

std::string iso_time(const Instant& instant) {
  return with_zone(
      iso_time(local_time(instant)),
      instant.offset_known ? std::optional<int>(instant.utc_offset_s / 60) : std::nullopt);
}

double bin_offset_hz(int bin, double rate_hz) {
  return (bin - 1) * rate_hz / 2048.0;
}

double carrier_frequency_hz(const FrequencyFields& fields, double rate_hz) {
  return static_cast<double>(fields.frequency_hz) + bin_offset_hz(fields.carrier, rate_hz);
}

std::string number_text(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string file_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

std::string overview_picture_name(std::string_view file_name) {
  return file_stem(file_name) + ".png";
}

std::string detection_picture_name(std::string_view file_name, std::size_t number,
                                   std::size_t count) {
  int width = 3;
  for (std::size_t limit = 1000; limit <= count; limit *= 10)
    ++width;
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*zu", width, number);
  return file_stem(file_name) + "-" + digits + ".png";
}

}  // namespace velnard::view
