// How a backend tells of trouble during the run: one line, handed to the
// function it was given (the PC gives its console's warn, which first clears
// the live status line), or written to stderr when it was given none.
#pragma once

#include <functional>
#include <string>

namespace velnard {

using Warn = std::function<void(const std::string& line)>;

// `line` (no newline) through `warn`, or on stderr without one.
void warn_line(const Warn& warn, const std::string& line);

}  // namespace velnard
