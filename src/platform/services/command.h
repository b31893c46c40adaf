// Command interpreter: runs a command line and waits for it.
#pragma once

namespace velnard {

class CommandInterpreter {
 public:
  virtual ~CommandInterpreter() = default;
  // The command's exit status, or -1 when it could not be run at all.
  virtual int run(const char* command_line) = 0;
};

}  // namespace velnard
