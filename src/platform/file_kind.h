// What stands at an output path. Outputs are written only to regular files:
// a device, FIFO, folder or socket given as a path is refused, never replaced.
#pragma once

#include <optional>
#include <string>

namespace velnard {

// "a folder", "a character device", "a FIFO", ... when `path` names something
// other than a regular file (links followed); nothing when there is no file
// there or a regular one.
std::optional<std::string> non_regular_file_kind(const std::string& path);

}  // namespace velnard
