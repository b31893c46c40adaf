// The calendar and processor clocks of the emulated PC, read from its timebase.
#pragma once

#include "platform/services/clock.h"
#include "platform/timebase.h"

namespace velnard {

class PcClock : public Clock {
 public:
  explicit PcClock(Timebase& timebase);
  std::int64_t calendar_seconds() override;
  std::string calendar_text(std::int64_t t) override;
  std::int64_t processor_ms() override;

  // From now on the timebase's time timebase_s reads as calendar time calendar_s:
  // a replay puts its first sample at the time it was taken. The processor clock
  // goes on unchanged.
  void set_calendar(double timebase_s, double calendar_s) { offset_s_ = calendar_s - timebase_s; }
  // The calendar time of the timebase's time timebase_s, in seconds since 1970.
  double calendar_time(double timebase_s) const { return timebase_s + offset_s_; }

 private:
  Timebase& timebase_;
  double start_;
  double offset_s_ = 0.0;  // calendar time less timebase time
  std::int64_t last_seconds_ = -1;
  Timebase::Poller poller_;
};

}  // namespace velnard
