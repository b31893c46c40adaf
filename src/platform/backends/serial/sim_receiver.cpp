/*
 * Stores each decoded CI-V request in one of three atomics, which the dial's getters load, so
 * another thread can read the dial meanwhile.
 */
#include "platform/backends/serial/sim_receiver.h"

namespace velnard {

bool SimReceiver::carry_out(const CivRequest& request) {
  switch (request.kind) {
    case CivRequest::Kind::set_frequency:
      tuned_hz_.store(request.hz);
      return true;
    case CivRequest::Kind::set_mode:
      mode_.store(request.mode);
      return true;
    case CivRequest::Kind::set_af_level:
      af_level_.store(request.af_level);
      return true;
  }
  return false;
}

}  // namespace velnard
