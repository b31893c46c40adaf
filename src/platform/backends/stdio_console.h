// Console on the process's standard output and standard error.
#pragma once

#include "platform/console.h"

namespace velnard {

class StdioConsole : public Console {
 public:
  void print(std::string_view text) override;
  void warn(std::string_view line) override;

 protected:
  void flush() override;
};

}  // namespace velnard
