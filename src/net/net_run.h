// One run of velnard-net: the records followed, queued and published, the status every
// minute, the other stations' messages heard, until `stop` is set.
#pragma once

#include <atomic>
#include <ostream>

#include "net/net_options.h"

namespace velnard::net {

struct NetRunEnd {
  int status = 0;
  // A thread is still at work, the client's stuck in an attempt to reach a broker that does
  // not answer, or a search of the folder: the process has to end without waiting for it.
  bool thread_left = false;
};

// Every line it prints goes to `err`.
NetRunEnd run_net(const NetOptions& options, const NetEnvironment& environment, std::ostream& err,
                  const std::atomic<bool>& stop);

}  // namespace velnard::net
