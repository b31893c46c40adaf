// Clock: the PC's calendar clock and processor clock.
#pragma once

#include <cstdint>
#include <string>

namespace velnard {

class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since 1970-01-01 00:00 UTC, as time() gives them.
  virtual std::int64_t calendar_seconds() = 0;
  // The 24-character calendar text of t in local time, "Sun Sep 09 01:46:40 2001"
  // (day of the month with a leading zero), without a newline.
  virtual std::string calendar_text(std::int64_t t) = 0;
  // Milliseconds since the program started (elapsed time, not processor time).
  virtual std::int64_t processor_ms() = 0;
};

}  // namespace velnard
