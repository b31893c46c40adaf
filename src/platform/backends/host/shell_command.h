// Command interpreter backed by the host shell.
//
// A command line runs as `/bin/sh -c LINE`, and run() waits for it. A line that
// is one bare command name (such as ALARM) is first looked up on PATH, the way
// the shell looks it up (without PATH, the shell is asked), and a script found
// there is looked at for the interpreter its #! line names; when the command is
// not there, is not executable, or names an interpreter that is not there,
// nothing is run and run() returns -1. Such a failure, whatever its cause, or a
// shell that cannot be started, is one line on the console's stderr, once per
// run: the shell's own complaint would come at every run.
//
// The command runs in a process group of its own: a signal that ends the run is
// passed on to it, and the second one, which ends the program at once, ends the
// whole group (see SignalKeys), so nothing it started outlives the run.
//
// The given variables are added to the program's environment for the command
// alone (the program's own environment is left as it is).
//
// The command writes to the program's stdout and stderr but reads its stdin
// from /dev/null, so it cannot take the keys meant for the program. It
// inherits no descriptor beyond 0..2, so nothing it leaves running holds the
// receiver's serial port, the sound card or the window.
#pragma once

#include "platform/services/command.h"
#include "platform/services/console.h"

namespace velnard {

class ShellCommand : public CommandInterpreter {
 public:
  explicit ShellCommand(Console& console) : console_(console) {}
  int run(const char* command_line, const std::vector<CommandVariable>& environment) override;

 private:
  void report(const char* command_line, const char* why);

  Console& console_;
  bool reported_ = false;
};

}  // namespace velnard
