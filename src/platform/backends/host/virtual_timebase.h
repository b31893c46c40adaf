// A virtual clock: it starts at a given instant and moves only when the emulated
// hardware spends time (samples captured, serial time-outs, idle polls), so long
// waits take no wall time (until a run has nothing left but to wait for a key) and every run gives
// the same times.
#pragma once

#include "platform/timebase.h"

namespace velnard {

class VirtualTimebase : public Timebase {
 public:
  explicit VirtualTimebase(double start) : now_(start) {}
  double now() override { return now_; }
  void sleep_until(double t) override {
    if (t > now_) now_ = t;
  }
  bool is_virtual() const override { return true; }

 protected:
  void rest(double s, bool long_idle) override;

 private:
  double now_;
};

}  // namespace velnard
