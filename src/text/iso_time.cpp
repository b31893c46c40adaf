/*
 * Reads time text left to right with one moving position: the date, then a time of day, fraction
 * and zone as the form allows, with the range checks last. Anything that does not fit ends the
 * reading with an empty result. Writing goes the other way: the UTC writers split their seconds
 * through civil_time and add fraction and Z to iso_civil_text.
 */
#include "text/iso_time.h"

#include <cmath>
#include <cstdio>

namespace velnard {

namespace {

// The number of `count` digits at `at`; -1 when the text is shorter or one is no digit.
int digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_at(std::string_view text, std::size_t at, char c) {
  return at < text.size() && text[at] == c;
}

}  // namespace

std::optional<IsoTime> parse_iso_time(std::string_view text, IsoForm form, std::size_t* used) {
  IsoTime time;
  CivilTime& t = time.civil;
  // YYYY-MM-DD
  const int year = digits(text, 0, 4);
  t.month = digits(text, 5, 2);
  t.day = digits(text, 8, 2);
  // The digit checks must come first: once the day is read, the text has at least ten characters,
  // so indexing 4 and 7 stays in bounds.
  if (year < 0 || t.month < 0 || t.day < 0 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  t.year = year;
  std::size_t at = 10;

  // THH:MM, :SS, .fraction
  const bool utc = form != IsoForm::kWallClock;
  const bool time_of_day = is_at(text, at, 'T') || (!utc && is_at(text, at, ' '));
  bool seconds = false;
  if (time_of_day) {
    t.hour = digits(text, at + 1, 2);
    t.minute = digits(text, at + 4, 2);
    if (t.hour < 0 || t.minute < 0 || text[at + 3] != ':') return std::nullopt;
    at += 6;
    if (is_at(text, at, ':')) {
      t.second = digits(text, at + 1, 2);
      if (t.second < 0) return std::nullopt;
      at += 3;
      seconds = true;
    }
    if (seconds && form == IsoForm::kUtcFraction && is_at(text, at, '.')) {
      // Worth of the next digit in nanoseconds: .25 gives 200000000 + 50000000. After nine digits
      // the division leaves 0, so further digits add nothing here.
      std::int64_t scale = 100000000;
      double place = 0.1;
      for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        time.nanoseconds += (text[at] - '0') * scale;
        time.fraction_s += (text[at] - '0') * place;
        scale /= 10;
        place /= 10;
      }
    }
  }

  // Z or +HH:MM / -HH:MM, after a time of day
  if (time_of_day && is_at(text, at, 'Z')) {
    time.offset_minutes = 0;
    ++at;
  } else if (time_of_day && !utc && (is_at(text, at, '+') || is_at(text, at, '-'))) {
    const int hours = digits(text, at + 1, 2);
    const int minutes = digits(text, at + 4, 2);
    if (hours < 0 || minutes < 0 || minutes > 59 || text[at + 3] != ':') return std::nullopt;
    const int offset = hours * 60 + minutes;
    if (offset > 24 * 60) return std::nullopt;
    time.offset_minutes = text[at] == '-' ? -offset : offset;
    at += 6;
  }

  // An offset that was not written also compares unequal to 0, so this makes the Z compulsory in
  // the UTC forms.
  if (utc && (!seconds || time.offset_minutes != 0)) return std::nullopt;
  // Set before the range checks below, so a length may be stored even when the result is empty.
  if (used) {
    *used = at;
  } else if (at != text.size()) {
    return std::nullopt;
  }
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
      t.second > 60) {
    return std::nullopt;
  }
  return time;
}

std::string iso_civil_text(const CivilTime& t) {
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d",
                static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::string iso_date_text(const CivilTime& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(t.year), t.month,
                t.day);
  return text;
}

std::string iso_offset_text(int offset_minutes) {
  // The sign is taken off first because division drops it below an hour: -30 / 60 is 0, yet the
  // text must be -00:30.
  const int minutes = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[32];
  std::snprintf(text, sizeof text, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

std::string iso_utc_text(std::int64_t utc_s) {
  return iso_civil_text(civil_time(utc_s)) + 'Z';
}

std::string iso_utc_text(std::int64_t utc_s, std::int64_t nanoseconds) {
  char fraction[32];
  std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanoseconds));
  return iso_civil_text(civil_time(utc_s)) + fraction + 'Z';
}

std::string iso_utc_nanosecond_text(double utc_s) {
  // Floor, not truncation, keeps the fraction from going negative before 1970: -0.25 becomes
  // second -1 and 750000000 nanoseconds.
  const double whole = std::floor(utc_s);
  auto seconds = static_cast<std::int64_t>(whole);
  // Nanoseconds, carried into the seconds when they round up to a whole one.
  auto nanoseconds = static_cast<std::int64_t>(std::llround((utc_s - whole) * 1e9));
  if (nanoseconds >= 1000000000) {
    nanoseconds -= 1000000000;
    ++seconds;
  }
  return iso_utc_text(seconds, nanoseconds);
}

}  // namespace velnard
