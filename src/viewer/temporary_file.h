// A file of the run's own, on disk and already unlinked: gone when it is closed or the
// program ends, however it ends. It lies in TMPDIR, else /tmp.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace velnard::view {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using TemporaryFile = std::unique_ptr<std::FILE, FileCloser>;

// Nothing, with `error`, when it cannot be made.
TemporaryFile temporary_file(std::string& error);

}  // namespace velnard::view
