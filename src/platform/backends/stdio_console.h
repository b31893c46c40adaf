// Console on the process's standard output and standard error.
//
// It can also hold one status line on standard error (a replay's progress), kept
// up to date with carriage returns. Any other output first clears it, so the
// status never runs into the program's own lines.
#pragma once

#include <cstddef>
#include <string>

#include "platform/services/console.h"

namespace velnard {

class StdioConsole : public Console {
 public:
  ~StdioConsole() override { clear_status(); }
  void print(std::string_view text) override;
  void warn(std::string_view line) override;

  // Shows `line` (no newline) as the status line, in place of the last one.
  void show_status(std::string_view line);
  void clear_status();

 protected:
  void flush() override;

 private:
  std::size_t status_width_ = 0;  // characters of the status line on screen
};

}  // namespace velnard
