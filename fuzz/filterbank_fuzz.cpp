// Fuzz target: any bytes as a filterbank file for velnard-search: its header read as blimpy
// reads it, and a file that reads searched for hits.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "search/drift_search.h"
#include "search/filterbank.h"

namespace {

// The bytes as a file that has a path, without touching the disk.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size) : fd_(memfd_create("filterbank", 0)) {
    if (fd_ < 0) __builtin_trap();
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) __builtin_trap();
      done += static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() { close(fd_); }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemoryFile file(data, size);
  std::string why;
  const auto spectra = velnard::search::read_filterbank(file.path(), why);
  if (!spectra) {
    if (why.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  if (spectra->steps < 2) return 0;
  velnard::search::SearchSettings settings;
  settings.snr = 3;  // hits, so that their lines are followed too
  (void)velnard::search::drift_search(*spectra, settings);
  return 0;
}
