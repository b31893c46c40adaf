#include "platform/pc_clock.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace velnard {

PcClock::PcClock(Timebase& timebase) : timebase_(timebase), start_(timebase.now()) {}

std::int64_t PcClock::calendar_seconds() {
  auto seconds = static_cast<std::int64_t>(std::floor(calendar_time(timebase_.now())));
  // The same second read again is a wait on the clock: let the host rest.
  if (seconds == last_seconds_) timebase_.idle_poll(poller_, 0.001);
  last_seconds_ = seconds;
  return seconds;
}

std::string PcClock::calendar_text(std::int64_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t time = static_cast<std::time_t>(t);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return std::string(24, '?');
  const int year = (local.tm_year + 1900) % 10000;
  char text[64];
  if (year < 0) {
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", kDays[local.tm_wday % 7],
                  kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec, year);
    return text;
  }
  // "Www Mmm dd hh:mm:ss yyyy" (the fields of a struct tm are at most two
  // digits), written out once a block without printf.
  std::string line = kDays[local.tm_wday % 7];
  line += ' ';
  line += kMonths[local.tm_mon % 12];
  const auto two_digits = [&line](char before, int n) {
    line += before;
    line += static_cast<char>('0' + n / 10);
    line += static_cast<char>('0' + n % 10);
  };
  two_digits(' ', local.tm_mday);
  two_digits(' ', local.tm_hour);
  two_digits(':', local.tm_min);
  two_digits(':', local.tm_sec);
  two_digits(' ', year / 100);
  line += static_cast<char>('0' + year / 10 % 10);
  line += static_cast<char>('0' + year % 10);
  return line;
}

std::int64_t PcClock::processor_ms() {
  return static_cast<std::int64_t>((timebase_.now() - start_) * 1000.0);
}

}  // namespace velnard
