/*
 * Sorts a folder's files by name and converts between the station's calendar time, UTC seconds and
 * text, with the carrier frequencies and picture names the viewer needs. The zone is not read from
 * a setting: it is worked out from the gap between an entry's calendar time and its Julian date,
 * and the instants and ISO texts rest on that result.
 */
#include "viewer/night.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "text/iso_time.h"

namespace velnard::view {

std::optional<FileKind> file_kind(std::string_view name) {
  std::string lower(name);
  // The cast matters because tolower is undefined for negative char values.
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "powrdata.txt") return FileKind::kPowerLog;
  // The prefix and suffix take 7 characters, so at least one must stand between them.
  if (lower.size() > 7 && lower.starts_with("sd-") && lower.ends_with(".txt")) {
    return FileKind::kRecords;
  }
  return std::nullopt;
}

// Counts the seconds since 1970 as if the local clock showed UTC; only subtracting the zone's
// offset makes it an instant.
std::int64_t wall_seconds(const CalendarTime& time) {
  return days_from_civil(time.year, time.month, time.day) * 86400 + time.hour * 3600 +
         time.minute * 60 + time.second;
}

std::string iso_time(const CalendarTime& time) {
  return iso_civil_text({time.year, time.month, time.day, time.hour, time.minute, time.second});
}

std::optional<int> utc_offset_minutes(const CalendarTime& time) {
  if (!time.julian_date) return std::nullopt;
  // 2440587.5 is the Julian date of 1970-01-01 00:00 UTC. The date has five decimals,
  // 0.864 s; a zone's offset is a whole number of minutes.
  const double utc_s = (*time.julian_date - 2440587.5) * 86400.0;
  // A clock at 21:07:44 with a Julian date of 20:07:44 UTC is about 3600 s ahead, which rounds to
  // 60 minutes.
  const double ahead_s = static_cast<double>(wall_seconds(time)) - utc_s;
  const double minutes = std::round(ahead_s / 60.0);
  // The one-second margin absorbs the date's coarse step; a larger remainder means the two times
  // disagree, and no offset is given.
  if (std::fabs(ahead_s - 60.0 * minutes) > 1.0 || std::fabs(minutes) > 24 * 60) {
    return std::nullopt;
  }
  return static_cast<int>(minutes);
}

namespace {

std::string with_zone(const std::string& local, std::optional<int> offset_minutes) {
  return offset_minutes ? local + iso_offset_text(*offset_minutes) : local;
}

}  // namespace

std::string iso_time_with_offset(const CalendarTime& time) {
  return with_zone(iso_time(time), utc_offset_minutes(time));
}

Instant instant_of(const CalendarTime& local) {
  const std::int64_t wall = wall_seconds(local);
  const std::optional<int> offset = utc_offset_minutes(local);
  // Without an offset, utc_s holds the wall time itself, so local_time still gives back the same
  // clock reading.
  if (!offset) return {wall, 0, false};
  return {wall - *offset * 60, *offset * 60, true};
}

CalendarTime local_time(const Instant& instant) {
  const CivilTime wall = civil_time(instant.utc_s + instant.utc_offset_s);
  CalendarTime t;
  t.year = static_cast<int>(wall.year);
  t.month = wall.month;
  t.day = wall.day;
  t.hour = wall.hour;
  t.minute = wall.minute;
  t.second = wall.second;
  return t;
}

std::string iso_time(const Instant& instant) {
  return with_zone(
      iso_time(local_time(instant)),
      instant.offset_known ? std::optional<int>(instant.utc_offset_s / 60) : std::nullopt);
}

// Bins count from 1, so bin 1 lies on the dial; at 8196.72 Hz bin 513 is 512 steps up, 2049.18 Hz.
double bin_offset_hz(int bin, double rate_hz) {
  return (bin - 1) * rate_hz / 2048.0;
}

double carrier_frequency_hz(const FrequencyFields& fields, double rate_hz) {
  return static_cast<double>(fields.frequency_hz) + bin_offset_hz(fields.carrier, rate_hz);
}

std::string number_text(double value) {
  char text[64];
  // to_chars writes the shortest text that reads back as the same value and adds no terminating
  // zero, hence the end pointer.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string file_stem(std::string_view name) {
  // Only the last extension goes, and a name whose only dot comes first is kept whole.
  const std::size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

std::string overview_picture_name(std::string_view file_name) {
  return file_stem(file_name) + ".png";
}

std::string detection_picture_name(std::string_view file_name, std::size_t number,
                                   std::size_t count) {
  // The width grows with the count so that names sort in number order: record 7 is 007 of 999 but
  // 0007 of 1000.
  int width = 3;
  for (std::size_t limit = 1000; limit <= count; limit *= 10)
    ++width;
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*zu", width, number);
  return file_stem(file_name) + "-" + digits + ".png";
}

}  // namespace velnard::view
