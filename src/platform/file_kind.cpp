/*
 * Classifies a path by the type bits stat() reports after following links. A failed stat(),
 * whatever the cause, gives the same empty answer as a regular file.
 */
#include "platform/file_kind.h"

#include <sys/stat.h>

namespace velnard {

std::optional<std::string> non_regular_file_kind(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return std::nullopt;
  switch (status.st_mode & S_IFMT) {
    case S_IFDIR:
      return "a folder";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFIFO:
      return "a FIFO";
    case S_IFSOCK:
      return "a socket";
    default:
      return "not a regular file";
  }
}

}  // namespace velnard
