// Numbers read from a value a user gives (an environment variable, a backend's argument):
// the whole text is the number, with nothing before or after it.
#pragma once

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace velnard {

// A finite decimal number: 30, -1.5, 2.4e6 (no "+", no blanks, no inf or nan).
inline bool parse_number(std::string_view text, double& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

// A whole number in `base` that fits T.
template <typename T>
bool parse_whole(std::string_view text, T& value, int base = 10) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  return ec == std::errc() && ptr == end;
}

}  // namespace velnard
