// Console: the program's text output and its way out.
#pragma once

#include <string_view>

namespace velnard {

// Thrown by Console::exit so that every owner on the way out (terminal mode, open
// files, the window) is unwound before the process ends with `status`.
struct ProgramExit {
  int status;
};

class Console {
 public:
  virtual ~Console() = default;
  // Text to standard output, as printf would write it.
  virtual void print(std::string_view text) = 0;
  // One diagnostic line to standard error (the newline is added).
  virtual void warn(std::string_view line) = 0;
  // End the program with an exit status; does not return.
  [[noreturn]] void exit(int status) {
    flush();
    throw ProgramExit{status};
  }

 protected:
  virtual void flush() {}
};

}  // namespace velnard
