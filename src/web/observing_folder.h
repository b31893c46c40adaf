// The observing folder, opened once: every file served from it is opened beneath it, by a
// name of one path component, so that no name, encoded form or symbolic link can lead out.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnard::web {

// An open file descriptor, closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What identifies one version of a file: VELNARD appends to its files and replaces the page
// picture by renaming a new one over it.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since 1970, host clock

  bool operator==(const FileVersion&) const = default;
};

struct OpenFile {
  UniqueFd fd;
  FileVersion version;
};

// A name that stands for a file in a folder: one path component, not "." or "..", without
// control characters.
bool is_plain_name(std::string_view name);

// Opens `name` in the folder `dir` for reading: a regular file reached without leaving the
// folder (a symbolic link may point within it). Otherwise nothing, and `error` says why.
std::optional<OpenFile> open_beneath(int dir, std::string_view name, std::string& error);

class ObservingFolder {
 public:
  // Otherwise nothing, and `error` says why.
  static std::optional<ObservingFolder> open(const std::filesystem::path& path, std::string& error);
  ObservingFolder(ObservingFolder&& other) noexcept;

  // The folder as an absolute path without symbolic links.
  const std::filesystem::path& path() const { return path_; }

  std::optional<OpenFile> open_file(std::string_view name, std::string& error) const;
  // The version of a file, following links as open_file would; nothing when it is missing.
  std::optional<FileVersion> version_of(std::string_view name) const;
  // The same of a file in a folder of the folder, for what another program writes there.
  std::optional<FileVersion> version_of(std::string_view subfolder, std::string_view name) const;
  // The names in the folder, sorted.
  std::vector<std::string> names() const;

  // Takes the folder now at the path when it is another than the one open: a folder removed
  // and made again, or moved away and another put in its place. While nothing is at the
  // path, the folder holds nothing.
  void follow() const;

 private:
  ObservingFolder() = default;
  std::shared_ptr<const UniqueFd> dir() const;

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const UniqueFd> dir_;
};

}  // namespace velnard::web
