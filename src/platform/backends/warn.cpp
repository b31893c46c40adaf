/*
 * Hands one warning line to the given function, or without one to stderr.
 */
#include "platform/backends/warn.h"

#include <cstdio>

namespace velnard {

void warn_line(const Warn& warn, const std::string& line) {
  if (warn) {
    warn(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace velnard
