// Fuzz target: any bytes as a recording to replay (VELNARD_AUDIO=wav:PATH): its
// dating from the bext chunk or the file's age, and the first blocks read from it
// at the card's rate.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "memory_file.h"
#include "platform/backends/audio/wav_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bext fields on their own, as libsndfile hands them over.
  SF_BROADCAST_INFO bext{};
  std::memcpy(&bext, data, std::min(size, sizeof bext));
  (void)velnard::broadcast_origination(bext, size > 0 ? data[0] * 100 : 0);

  MemoryFile file(data, size);
  (void)velnard::recording_origination(file.path());
  std::string why;
  std::unique_ptr<velnard::WavSource> source = velnard::WavSource::open(file.path(), why);
  if (!source) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  source->start(1000000.0 / 122, 0.0);
  std::uint8_t block[8392];
  for (int b = 0; b < 4 && !source->ended(); ++b) {
    if (source->read(block, sizeof block, 0.0) > sizeof block) __builtin_trap();
  }
  const double read_s = source->seconds_read();
  if (!(read_s >= 0.0 && read_s <= source->duration_s())) __builtin_trap();
  return 0;
}
