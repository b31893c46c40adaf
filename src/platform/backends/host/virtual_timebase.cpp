/*
 * Advances virtual time by the whole rest; a long idle also really sleeps, at most 10 ms.
 */
#include "platform/backends/host/virtual_timebase.h"

#include <ctime>

namespace velnard {

void VirtualTimebase::rest(double s, bool long_idle) {
  sleep_until(now_ + s);
  if (long_idle) {
    timespec wall{0, static_cast<long>((s < 0.01 ? s : 0.01) * 1e9)};
    nanosleep(&wall, nullptr);
  }
}

}  // namespace velnard
