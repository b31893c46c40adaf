// The calendar and processor clocks of the emulated PC, read from its timebase.
#pragma once

#include "platform/clock.h"
#include "platform/timebase.h"

namespace velnard {

class PcClock : public Clock {
 public:
  explicit PcClock(Timebase& timebase);
  std::int64_t calendar_seconds() override;
  std::string calendar_text(std::int64_t t) override;
  std::int64_t processor_ms() override;

 private:
  Timebase& timebase_;
  double start_;
  std::int64_t last_seconds_ = -1;
  Timebase::Poller poller_;
};

}  // namespace velnard
