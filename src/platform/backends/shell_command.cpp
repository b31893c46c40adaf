#include "platform/backends/shell_command.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace velnard {

int ShellCommand::run(const char* command_line) {
  std::fflush(nullptr);
  int status = std::system(command_line);
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace velnard
