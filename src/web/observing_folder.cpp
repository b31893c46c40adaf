/*
 * Reaches the files of one folder through a descriptor held on the directory rather than through
 * its path. The descriptor sits in a shared pointer: each lookup or listing copies that pointer
 * under the mutex, then works without the lock, so follow() can swap in another folder while
 * earlier calls finish on the old one. A descriptor of -1 stands for a missing folder, for which
 * lookups give nothing and listings are empty. Names pass is_plain_name before use, and an opened
 * file is returned with the version read from its own descriptor.
 */
#include "web/observing_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velnard::web {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number, which the
  // system may hand to another file.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

FileVersion version_from(const struct stat& st) {
  // The cast comes before the multiplication, so the nanoseconds are computed in 64 bits: 5 s and
  // 20 ns give 5000000020.
  return {st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The version of the plain file `name` in the folder `dir`; nothing when there is none.
std::optional<FileVersion> version_in(int dir, std::string_view name) {
  struct stat st {};
  if (!is_plain_name(name) || fstatat(dir, std::string(name).c_str(), &st, 0) != 0 ||
      !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return version_from(st);
}

}  // namespace

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, the bytes of a UTF-8 letter are negative and would count as control
    // characters; as unsigned, 0xC3 is 195 and passes. A NUL byte is refused, so c_str() later
    // carries the whole name.
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7f;
  });
}

std::optional<OpenFile> open_beneath(int dir, std::string_view name, std::string& error) {
  if (!is_plain_name(name)) {
    error = "not a file name";
    return std::nullopt;
  }
  const std::string path(name);
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // RESOLVE_BENEATH makes the kernel check each step of the lookup, symbolic links included, and
  // refuse absolute ones.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how));
  if (fd < 0 && errno == ENOSYS) {
    // Kernels before 5.6: no symbolic link is followed at all.
    fd = openat(dir, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  }
  if (fd < 0) {
    error = errno == EXDEV || errno == ELOOP ? "leads outside the folder" : std::strerror(errno);
    return std::nullopt;
  }
  // Owned from here on, so the early return below closes it too.
  UniqueFd file(fd);
  struct stat st {};
  // Asked of the descriptor, not the name, so type and version belong to the file that will be
  // read even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a plain file";
    return std::nullopt;
  }
  return OpenFile{std::move(file), version_from(st)};
}

std::optional<ObservingFolder> ObservingFolder::open(const std::filesystem::path& path,
                                                     std::string& error) {
  std::error_code ec;
  // Fails when nothing is at the path, so the folder must exist at the start; only later may it
  // vanish and return.
  std::filesystem::path absolute = std::filesystem::canonical(path, ec);
  if (ec) {
    error = "cannot use the folder " + path.string() + ": " + ec.message();
    return std::nullopt;
  }
  const int fd = ::open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot use the folder " + path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  ObservingFolder folder;
  folder.path_ = std::move(absolute);
  folder.dir_ = std::make_shared<const UniqueFd>(fd);
  return folder;
}

// A mutex cannot be moved, so the new object starts with its own. The other's pointer is taken
// without locking, so move only before threads share it.
ObservingFolder::ObservingFolder(ObservingFolder&& other) noexcept
    : path_(std::move(other.path_)), dir_(std::move(other.dir_)) {}

std::shared_ptr<const UniqueFd> ObservingFolder::dir() const {
  std::lock_guard lock(mutex_);
  return dir_;
}

void ObservingFolder::follow() const {
  struct stat now {
  }, open{};
  const std::shared_ptr<const UniqueFd> current = dir();
  const bool there = stat(path_.c_str(), &now) == 0 && S_ISDIR(now.st_mode);
  // Device and inode together identify a directory, so one recreated under the same path is
  // normally noticed.
  if (there && *current && fstat(current->get(), &open) == 0 && open.st_dev == now.st_dev &&
      open.st_ino == now.st_ino) {
    return;
  }
  const int fd = there ? ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  // Nothing at the path: an empty folder stands for it until one comes back.
  if (fd < 0 && !*current) return;
  auto next = std::make_shared<const UniqueFd>(fd);
  // Held only for the swap; the old descriptor closes when its last holder lets go.
  std::lock_guard lock(mutex_);
  dir_ = std::move(next);
}

std::optional<OpenFile> ObservingFolder::open_file(std::string_view name,
                                                   std::string& error) const {
  const std::shared_ptr<const UniqueFd> folder = dir();
  if (!*folder) {
    error = "the folder is gone";
    return std::nullopt;
  }
  return open_beneath(folder->get(), name, error);
}

std::optional<FileVersion> ObservingFolder::version_of(std::string_view name) const {
  const std::shared_ptr<const UniqueFd> folder = dir();
  if (!*folder) return std::nullopt;
  return version_in(folder->get(), name);
}

std::optional<FileVersion> ObservingFolder::version_of(std::string_view subfolder,
                                                       std::string_view name) const {
  const std::shared_ptr<const UniqueFd> folder = dir();
  if (!is_plain_name(subfolder) || !*folder) return std::nullopt;
  const UniqueFd inner(
      openat(folder->get(), std::string(subfolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!inner) return std::nullopt;
  return version_in(inner.get(), name);
}

std::vector<std::string> ObservingFolder::names() const {
  std::vector<std::string> names;
  const std::shared_ptr<const UniqueFd> folder = dir();
  if (!*folder) return names;
  // Opening "." gives this listing its own read position; a duplicate of the shared descriptor
  // would share one with concurrent listings.
  const int fd = openat(folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    // fdopendir takes over the descriptor only on success, after which closedir closes it.
    close(fd);
    return names;
  }
  while (const dirent* entry = readdir(dir)) {
    if (is_plain_name(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace velnard::web
