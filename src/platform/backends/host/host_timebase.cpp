/*
 * Reads the host's wall clock and sleeps until an instant on it.
 */
#include "platform/backends/host/host_timebase.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace velnard {

double HostTimebase::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

void HostTimebase::sleep_until(double t) {
  for (double left = t - now(); left > 0; left = t - now()) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(left);
    ts.tv_nsec = static_cast<long>((left - std::floor(left)) * 1e9);
    // An interrupted sleep goes round again with the time left measured afresh; another error ends
    // the wait early.
    if (nanosleep(&ts, nullptr) != 0 && errno != EINTR) return;
  }
}

}  // namespace velnard
