// A table or file a companion writes whole or not at all: to a hidden file beside it first
// (.NAME.part), then moved into place, so that whoever reads NAME (velnard-web, a user's
// script, a second run) never meets it half written.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace velnard {

// The hidden file NAME is written to first: .NAME.part beside it.
inline std::filesystem::path hidden_part(const std::filesystem::path& path) {
  // Appended a piece at a time: GCC 12 warns falsely (-Wrestrict, its bug 105329) of
  // "." + name when inlined.
  std::string hidden = ".";
  hidden += path.filename().string();
  hidden += ".part";
  return path.parent_path() / hidden;
}

// `write` puts the content on the stream. False, with `error` saying what failed (the hidden
// file that could not be written, or the file that could not be replaced), when the file was
// not replaced; the hidden file is gone then.
template <typename Write>
bool replace_file(const std::filesystem::path& path, std::string& error, Write write) {
  namespace fs = std::filesystem;
  const fs::path part = hidden_part(path);
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (out) write(out);
    out.close();
    if (!out) {
      error = "cannot write " + part.string() + ": " + std::strerror(errno);
      std::error_code ec;
      fs::remove(part, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(part, path, ec);
  if (!ec) return true;
  error = "cannot replace " + path.string() + ": " + ec.message();
  fs::remove(part, ec);
  return false;
}

}  // namespace velnard
