// Command interpreter: runs a command line and waits for it.
#pragma once

#include <string>
#include <vector>

namespace velnard {

// A variable the command finds in its environment.
struct CommandVariable {
  std::string name;
  std::string value;
};

class CommandInterpreter {
 public:
  virtual ~CommandInterpreter() = default;
  // Runs the line with `environment` added to the program's own environment (a variable of
  // the same name is replaced). The values reach the command only there, never as part of
  // its line, so no value can change what the line does. The command's exit status, or -1
  // when it could not be run at all.
  virtual int run(const char* command_line, const std::vector<CommandVariable>& environment) = 0;
};

}  // namespace velnard
