// The entries of a manual page in docs/man: the tag of every .TP paragraph, as the
// reader sees it (the font macros and escapes taken out).
#pragma once

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace velnard::testing {

// One tag line: `.BI COM= n` is "COM=n", `.BR VELNARD_SDR_GAIN ", " VELNARD_SDR_RATE` is
// "VELNARD_SDR_GAIN, VELNARD_SDR_RATE", `.B "LOG POWER"` is "LOG POWER".
inline std::string tag_text(const std::string& line) {
  std::string macro, rest = line;
  if (!line.empty() && line[0] == '.') {
    const std::size_t blank = line.find(' ');
    macro = line.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
    rest = blank == std::string::npos ? "" : line.substr(blank + 1);
  }
  // The arguments, quoted ones whole; the two-font macros join them without blanks.
  std::vector<std::string> arguments;
  std::string argument;
  bool quoted = false, any = false;
  for (const char c : rest) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) arguments.push_back(argument);
      argument.clear();
      any = false;
    } else {
      argument += c;
      any = true;
    }
  }
  if (any) arguments.push_back(argument);
  const bool alternating = macro.size() == 2;
  std::string joined;
  for (const std::string& a : arguments)
    joined += (joined.empty() || alternating ? "" : " ") + a;
  std::string text;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if (joined[i] != '\\' || i + 1 == joined.size()) {
      text += joined[i];
    } else if (joined[i + 1] == 'f') {
      i += 2;  // a font change, \fB
    } else if (joined[i + 1] == '&') {
      ++i;
    } else {
      text += joined[i + 1] == 'e' ? '\\' : joined[i + 1];  // \- and \e
      ++i;
    }
  }
  return text;
}

inline std::vector<std::string> manual_page_entries(const std::string& page) {
  std::istringstream source(slurp(std::filesystem::path(VELNARD_SOURCE_DIR) / "docs/man" / page));
  std::vector<std::string> tags;
  bool tag_next = false;
  for (std::string line; std::getline(source, line);) {
    if (tag_next) tags.push_back(tag_text(line));
    tag_next = line == ".TP";
  }
  return tags;
}

// Whether `term` stands whole in one of the entries: VELNARD_SDR in "VELNARD_SDR", not in
// "VELNARD_SDR_GAIN"; COM in "COM=n", not in "COMPUTER".
inline bool has_entry(const std::vector<std::string>& entries, const std::string& term) {
  const auto word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  for (const std::string& entry : entries) {
    for (std::size_t at = entry.find(term); at != std::string::npos;
         at = entry.find(term, at + 1)) {
      const std::size_t end = at + term.size();
      if ((at == 0 || !word(entry[at - 1])) && (end == entry.size() || !word(entry[end])))
        return true;
    }
  }
  return false;
}

}  // namespace velnard::testing
