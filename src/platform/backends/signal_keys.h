// SIGINT and SIGTERM as the Escape key.
//
// The first signal presses Escape, so the run ends through its own shutdown
// (volume command, records closed, terminal restored). A second one ends the
// process at once, after the registered emergency restores have run.
#pragma once

#include "platform/pc_keyboard.h"

namespace velnard {

class SignalKeys : public KeySource {
 public:
  SignalKeys();
  ~SignalKeys() override;
  SignalKeys(const SignalKeys&) = delete;
  SignalKeys& operator=(const SignalKeys&) = delete;

  int poll_key() override;

  // Async-signal-safe restores (terminal modes) to run before an immediate exit.
  static void add_emergency_restore(void (*restore)());
};

}  // namespace velnard
