/*
 * Replaces a file through a temporary one and makes the change last. write_durably() puts the
 * content on the disk and sync_folder() the new name, so a caller that relies on the file after a
 * power cut needs both, in that order.
 */
#include "net/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velnard::net {

bool write_durably(const std::filesystem::path& path, const std::string& content,
                   std::string& error) {
  const std::filesystem::path part = path.string() + ".part";
  // Beside the target because a rename cannot cross file systems. A .part left by an interrupted
  // run is truncated and reused.
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write " + part.string() + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  // write() may take only part, so each turn goes on from done; empty content skips the loop.
  while (done < content.size()) {
    const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = "cannot write " + part.string() + ": " + std::strerror(errno);
      close(fd);
      unlink(part.c_str());
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  // Flushed before the rename, or a power cut could leave the new name on incomplete content.
  if (fdatasync(fd) != 0 || close(fd) != 0) {
    error = "cannot write " + part.string() + ": " + std::strerror(errno);
    unlink(part.c_str());
    return false;
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path.string() + ": " + std::strerror(errno);
    unlink(part.c_str());
    return false;
  }
  return true;
}

bool sync_folder(const std::filesystem::path& dir, std::string& error) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool ok = fd >= 0 && fsync(fd) == 0;
  if (!ok) error = "cannot flush " + dir.string() + ": " + std::strerror(errno);
  if (fd >= 0) close(fd);
  return ok;
}

}  // namespace velnard::net
