#include "platform/backends/stdio_console.h"

#include <cstdio>

namespace velnard {

void StdioConsole::print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void StdioConsole::warn(std::string_view line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

void StdioConsole::flush() {
  std::fflush(stdout);
}

}  // namespace velnard
