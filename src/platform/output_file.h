// How the program's output files come into being.
//
// Outputs are written only to regular files: a device, FIFO, folder or socket
// given as a path is refused, never replaced. A new file is written under no
// name and given its name only once it is whole, so that a reader, or what a
// crash leaves, never sees it half made.
#pragma once

#include <optional>
#include <string>

namespace velnard {

// "a folder", "a character device", "a FIFO", ... when `path` names something
// other than a regular file (links followed); nothing when there is no file
// there or a regular one.
std::optional<std::string> non_regular_file_kind(const std::string& path);

// A new file in the folder of `path` that only its descriptor reaches: unnamed
// where the file system has such files (O_TMPFILE), else under a temporary name
// beside `path`, given in `temporary` (empty for an unnamed file). Its mode is
// 0666 less the umask. -1, with errno set, when none can be made.
int create_unnamed(const std::string& path, std::string& temporary);

// Whether a new file can be made beside `path`: one is made with
// create_unnamed() and removed again at once. 0, or the errno of the failure.
int creation_error(const std::string& path);

// Gives the file of `fd` from create_unnamed() the name `path`, unless
// something has that name already. 0, EEXIST, or the errno of the failure.
int give_name(int fd, const std::string& temporary, const std::string& path);

}  // namespace velnard
