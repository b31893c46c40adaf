// Command interpreter backed by the host shell.
#pragma once

#include "platform/command.h"

namespace velnard {

class ShellCommand : public CommandInterpreter {
 public:
  int run(const char* command_line) override;
};

}  // namespace velnard
