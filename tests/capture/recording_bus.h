// Test doubles for register-level capture tests: a bus that records every port
// access, a keyboard that is pressed after a number of polls, a console that
// keeps what was printed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/services/console.h"
#include "platform/services/io_bus.h"
#include "platform/services/keyboard.h"

namespace velnard::test {

struct PortAccess {
  enum Kind : char { in = 'i', out = 'o' } kind;
  std::uint16_t port;
  std::uint8_t value;
  bool operator==(const PortAccess&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const PortAccess& a) {
  char text[32];
  std::snprintf(text, sizeof text, "%s %03Xh %02Xh", a.kind == PortAccess::in ? "in " : "out",
                a.port, a.value);
  return os << text;
}

inline PortAccess in(std::uint16_t port, std::uint8_t value) {
  return {PortAccess::in, port, value};
}
inline PortAccess out(std::uint16_t port, std::uint8_t value) {
  return {PortAccess::out, port, value};
}

// Records every access; reads go to `inner` when given, else to `answer`.
class RecordingBus : public IoBus {
 public:
  explicit RecordingBus(IoBus* inner = nullptr) : inner_(inner) {}
  std::function<std::uint8_t(std::uint16_t)> answer = [](std::uint16_t) { return 0xFF; };
  std::vector<PortAccess> log;

  std::uint8_t in(std::uint16_t port) override {
    std::uint8_t value = inner_ ? inner_->in(port) : answer(port);
    log.push_back({PortAccess::in, port, value});
    return value;
  }
  void out(std::uint16_t port, std::uint8_t value) override {
    log.push_back({PortAccess::out, port, value});
    if (inner_) inner_->out(port, value);
  }
  int reads_of(std::uint16_t port) const {
    int n = 0;
    for (const PortAccess& a : log)
      n += a.kind == PortAccess::in && a.port == port;
    return n;
  }

 private:
  IoBus* inner_;
};

// Escape arrives at the given poll of key_waiting (never when negative).
class CountdownKeyboard : public Keyboard {
 public:
  explicit CountdownKeyboard(int escape_at_poll = -1) : escape_at_(escape_at_poll) {}
  int polls = 0;
  bool key_waiting() override {
    if (polls++ == escape_at_) keys_.push_back(kEscapeKey);
    return !keys_.empty();
  }
  int read_key() override {
    int key = keys_.front();
    keys_.pop_front();
    return key;
  }
  void push_back(int key) override { keys_.push_front(key); }

 private:
  int escape_at_;
  std::deque<int> keys_;
};

class TextConsole : public Console {
 public:
  std::string printed;
  std::string warned;
  void print(std::string_view text) override { printed += text; }
  void warn(std::string_view line) override {
    warned += line;
    warned += '\n';
  }
};

}  // namespace velnard::test
