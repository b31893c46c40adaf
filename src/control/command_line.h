// The command line: the start frequency, or a request for the help or the version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velnard {

struct CommandLine {
  enum class Request { scan, help, version };
  // -h/--help and -V/--version count wherever they stand.
  Request request = Request::scan;
  // argv[1], a signed decimal number of 100 Hz units; further arguments are not read.
  std::optional<std::int32_t> start_frequency;
  // An unknown option, or a start frequency that is not a whole number: the one-line message.
  std::optional<std::string> refusal;
};

CommandLine read_command_line(int argc, const char* const* argv);

// What --help shows; `environment` lists the variables the PC is built from.
std::string usage_text(std::string_view environment);

}  // namespace velnard
