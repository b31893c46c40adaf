// The tests' stand-ins for the program's console, keyboard and clock.
//
// Each is the one fake of its service: a test that wants the order of the
// program's steps gives the console an EventLog to note them in.
#pragma once

#include <cmath>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/clock.h"
#include "platform/services/console.h"
#include "platform/services/keyboard.h"

namespace velnard::testing {

// What the fakes were asked, in order, as short texts ("print ...", "out 22C 40").
struct EventLog {
  std::vector<std::string> events;
  void add(std::string event) { events.push_back(std::move(event)); }
  // Index of the first event starting with `prefix` at or after `from`, or -1.
  int find(const std::string& prefix, int from = 0) const {
    for (int i = from < 0 ? 0 : from; i < static_cast<int>(events.size()); ++i) {
      if (events[i].rfind(prefix, 0) == 0) return i;
    }
    return -1;
  }
  int count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& e : events)
      n += e.rfind(prefix, 0) == 0;
    return n;
  }
};

// Keeps everything printed, each warning line and each live line; it has a
// terminal for the live line (and takes every one offered) when `terminal` is set.
class FakeConsole : public Console {
 public:
  FakeConsole() = default;
  explicit FakeConsole(EventLog& log) : log_(&log) {}
  void print(std::string_view text) override {
    printed += text;
    if (log_) log_->add("print " + std::string(text));
  }
  void warn(std::string_view line) override {
    warnings.emplace_back(line);
    if (log_) log_->add("warn " + std::string(line));
  }
  bool status_wanted() override { return terminal; }
  void show_status(std::string_view line) override { statuses.emplace_back(line); }
  // The warnings as they would stand on stderr.
  std::string warned() const {
    std::string text;
    for (const std::string& line : warnings)
      text += line + '\n';
    return text;
  }

  std::string printed;
  std::vector<std::string> warnings;
  bool terminal = false;
  std::vector<std::string> statuses;

 private:
  EventLog* log_ = nullptr;
};

// Keys a test puts in `keys`; an Escape arrives by itself at poll number
// `escape_at_poll` (counted from 0; never when negative), or when
// `press_escape_when` first says so.
class FakeKeyboard : public Keyboard {
 public:
  explicit FakeKeyboard(int escape_at_poll = -1) : escape_at_poll_(escape_at_poll) {}
  bool key_waiting() override {
    if (polls++ == escape_at_poll_) keys.push_back(kEscapeKey);
    if (press_escape_when && press_escape_when()) {
      keys.push_back(kEscapeKey);
      press_escape_when = nullptr;
    }
    return !keys.empty();
  }
  int read_key() override {
    int key = keys.front();
    keys.pop_front();
    return key;
  }
  void push_back(int key) override { keys.push_front(key); }

  std::deque<int> keys;
  std::function<bool()> press_escape_when;
  long polls = 0;

 private:
  long escape_at_poll_;
};

// "Www Mmm dd hh:mm:ss yyyy" of t in UTC, the form of the calendar text.
inline std::string utc_calendar_text(std::int64_t t) {
  std::time_t time = static_cast<std::time_t>(t);
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &utc);
  return text;
}

// Calendar time moves 1 ms on every reading, so the waits end; the processor
// clock counts the same time from the start. Calendar texts are in UTC.
class FakeClock : public Clock {
 public:
  explicit FakeClock(double start = 1000000000.0) : now_(start), start_(start) {}
  std::int64_t calendar_seconds() override {
    now_ += 0.001;
    return static_cast<std::int64_t>(std::floor(now_));
  }
  std::string calendar_text(std::int64_t t) override { return utc_calendar_text(t); }
  std::int64_t processor_ms() override {
    return static_cast<std::int64_t>((now_ - start_) * 1000.0);
  }
  double now() const { return now_; }

 private:
  double now_, start_;
};

// A processor clock that reads what the test set, and a calendar at 0.
class ManualClock : public Clock {
 public:
  std::int64_t calendar_seconds() override { return 0; }
  std::string calendar_text(std::int64_t t) override { return utc_calendar_text(t); }
  std::int64_t processor_ms() override { return ms; }
  std::int64_t ms = 0;
};

}  // namespace velnard::testing
