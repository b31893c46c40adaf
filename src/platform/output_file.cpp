/*
 * Creates output files in two steps, so that the final name appears only at the end.
 * create_unnamed() yields a descriptor to write through, and give_name() then links the file into
 * place. The temporary name passed between them tells which way was taken: empty for an unnamed
 * file, else the name to replace. creation_error() runs the first step alone as a probe.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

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

// GCC 12 at -O3 warns (-Wrestrict) that a copy inside the std::string
// operations below may overlap; they copy between separate strings (GCC bug
// 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

int create_unnamed(const std::string& path, std::string& temporary) {
  temporary.clear();
  // A bare name such as "out.wav" has no parent part, and open() needs a folder.
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  // Only errors that can mean O_TMPFILE is not supported lead to the named fallback; others, such
  // as EACCES, go to the caller.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string pattern = path + ".tmpXXXXXX";
  fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fd;
  temporary = pattern;
  // As an open() with mode 0666 would make it (mkostemp gives 0600).
  const mode_t mask = umask(0);
  // The mask can be read only by replacing it, so the old one is put back here. A mask of 022
  // gives mode 0644.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  return fd;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

int creation_error(const std::string& path) {
  std::string temporary;
  const int fd = create_unnamed(path, temporary);
  if (fd < 0) return errno;
  close(fd);
  // An unnamed file vanishes with its last descriptor.
  if (!temporary.empty()) unlink(temporary.c_str());
  return 0;
}

int give_name(int fd, const std::string& temporary, const std::string& path) {
  if (temporary.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                          : errno;
  }
  if (link(temporary.c_str(), path.c_str()) == 0) {
    unlink(temporary.c_str());
    return 0;
  }
  // The temporary file stays where it is, for the caller to deal with.
  if (errno == EEXIST) return EEXIST;
  // File systems without hard links (FAT) still rename without replacing.
  return renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0
             ? 0
             : errno;
}

}  // namespace velnard
