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
  // A live line for someone watching the run (its progress), shown in place of
  // the previous one. Only a console with a terminal for it shows it, and not
  // more often than the eye can follow: status_wanted() says whether a line
  // given now would be shown, so it need not be composed otherwise.
  virtual bool status_wanted() { return false; }
  virtual void show_status(std::string_view) {}
  // Takes the live line away, so that what comes next stands where it stood.
  virtual void clear_status() {}
  // End the program with an exit status; does not return.
  [[noreturn]] void exit(int status) {
    flush();
    throw ProgramExit{status};
  }

 protected:
  virtual void flush() {}
};

// Drops the text and the warnings alike: for a reading whose echo no one is to see.
class SilentConsole : public Console {
 public:
  void print(std::string_view) override {}
  void warn(std::string_view) override {}
};

}  // namespace velnard
