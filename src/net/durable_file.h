// Files replaced whole and put down on the disk before anything counts on them.
#pragma once

#include <filesystem>
#include <string>

namespace velnard::net {

// Writes `content` beside `path`, flushes it to the disk and renames it into place: a reader
// sees the old file or the new one, never a part, and a power cut leaves one of the two.
bool write_durably(const std::filesystem::path& path, const std::string& content,
                   std::string& error);

// The renames in the folder reach the disk.
bool sync_folder(const std::filesystem::path& dir, std::string& error);

}  // namespace velnard::net
