/*
 * Makes a temporary file without a name: mkstemp creates it, unlink takes the name away, and the
 * returned stream then owns the descriptor.
 */
#include "viewer/temporary_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace velnard::view {

TemporaryFile temporary_file(std::string& error) {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/velnard-view-XXXXXX";
  // mkstemp writes the name it chose over the X's, so it needs a writable buffer that ends in a
  // null.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = "cannot make a temporary file in " + pattern.substr(0, pattern.rfind('/')) + ": " +
            std::strerror(errno);
    return nullptr;
  }
  ::unlink(name.data());
  // From here closing the stream closes fd as well; fd is closed by hand just when fdopen fails.
  TemporaryFile file(::fdopen(fd, "w+b"));
  if (!file) {
    error = std::string("cannot open a temporary file: ") + std::strerror(errno);
    ::close(fd);
  }
  return file;
}

}  // namespace velnard::view
