// The unit tests' clock: a virtual clock that rests in virtual time only.
//
// The program's virtual clock also rests in wall time once nothing has happened
// for a while, so that a replay left waiting for a key does not spin a core; a
// test that leaves a device idle on purpose would then wait for real.
#pragma once

#include "platform/backends/host/virtual_timebase.h"

namespace velnard::testing {

class TestClock : public VirtualTimebase {
 public:
  using VirtualTimebase::VirtualTimebase;

 protected:
  void rest(double s, bool) override { VirtualTimebase::rest(s, false); }
};

}  // namespace velnard::testing
