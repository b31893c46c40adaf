// The host's own clock: time passes by itself, resting sleeps.
#pragma once

#include "platform/timebase.h"

namespace velnard {

class HostTimebase : public Timebase {
 public:
  double now() override;
  void sleep_until(double t) override;
  bool is_virtual() const override { return false; }

 protected:
  void rest(double s, bool) override { sleep_until(now() + s); }
};

}  // namespace velnard
