// A bus for register-level capture tests: it records every port access.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <vector>

#include "platform/services/io_bus.h"

namespace velnard::testing {

// Logs port reads and writes in the order they happen, as PortAccess values that a test compares
// with the sequence it expects. The free functions in() and out() write such expected entries
// briefly, and operator<< makes a failed comparison readable. RecordingBus can stand alone or sit
// in front of another bus.
struct PortAccess {
  enum Kind : char { in = 'i', out = 'o' } kind;
  std::uint16_t port;
  std::uint8_t value;
  bool operator==(const PortAccess&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const PortAccess& a) {
  // The longest text, such as "out FFFFh FFh", has 13 characters.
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
  // `inner` is not owned and has to outlive this bus.
  explicit RecordingBus(IoBus* inner = nullptr) : inner_(inner) {}
  std::function<std::uint8_t(std::uint16_t)> answer = [](std::uint16_t) { return 0xFF; };
  std::vector<PortAccess> log;

  std::uint8_t in(std::uint16_t port) override {
    std::uint8_t value = inner_ ? inner_->in(port) : answer(port);
    // Logged after the read, since the entry needs the value that came back.
    log.push_back({PortAccess::in, port, value});
    return value;
  }
  void out(std::uint16_t port, std::uint8_t value) override {
    // Logged before it is passed on, so the entry is there even if the inner bus throws.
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

}  // namespace velnard::testing
