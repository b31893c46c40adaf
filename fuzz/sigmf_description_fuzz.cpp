// Fuzz target: any bytes as a SigMF description, beside a small data file,
// opened as a recording to replay.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/backends/sdr/iq_file_reader.h"

namespace {

// A folder of its own for the run, with 1000 samples of data in it.
const std::string& base() {
  static const std::string path = [] {
    char pattern[] = "/tmp/velnard-sigmf-fuzz-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    std::ofstream(folder + "/r.sigmf-data", std::ios::binary) << std::string(8000, '\x42');
    return folder + "/r";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ofstream(base() + ".sigmf-meta", std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::string why;
  auto reader = velnard::IqFileReader::open_sigmf(base(), why);
  if (reader) {
    for (const velnard::IqCapture& capture : reader->captures())
      (void)reader->capture_at(capture.start);
  }
  return 0;
}
