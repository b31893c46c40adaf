// SIGINT, SIGTERM and SIGHUP as the Escape key, and the process's other signals.
//
// The first of them presses Escape, so the run ends through its own shutdown
// (volume command, records closed, terminal restored); a command running at
// the time (the alarm) hears it too, as a terminal's Ctrl-C reaches it, and
// what is left of its process group once it returns is ended. A second one
// ends the process at once, after the registered emergency restores have run
// and the command's process group has been killed (it has had its chance with
// the first: a command that hangs holds nothing up).
//
// SIGPIPE and SIGXFSZ are ignored: a closed stdout or a file-size limit is a
// write error, reported where the write is made. Signals that end the process
// (SIGQUIT, SIGUSR1, SIGABRT, a crash ...) still do, as they would have, but
// only after the same restores, so the terminal is never left raw.
#pragma once

#include <sys/types.h>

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
  // The process group of the command running now, 0 when there is none.
  static void set_command_group(pid_t group);
  // Whether a signal that ends the run was passed on to that group.
  static bool command_group_signalled();
  // Asks the group to end, gives it a fifth of a second, then kills what is
  // left. Async-signal-safe.
  static void end_command_group();
  // Kills the group at once. Async-signal-safe.
  static void kill_command_group();
};

}  // namespace velnard
