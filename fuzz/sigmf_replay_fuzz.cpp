// Fuzz target: any bytes as the description of a SigMF recording, beside a small
// data file, replayed as the software receiver does: the rate checked as the
// environment checks it, the demodulator set up for the card's rate, and the
// first transfers begun and heard as the captures say.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/backends/host/virtual_timebase.h"
#include "platform/backends/sdr/iq_file_reader.h"
#include "platform/backends/sdr/sdr_demodulator.h"
#include "platform/backends/sdr/sdr_receiver.h"
#include "platform/services/console.h"

namespace {

// A folder of its own for the run, with a second of noise-like cu8 data at 240 kS/s.
const std::string& base() {
  static const std::string path = [] {
    char pattern[] = "/tmp/velnard-sigmf-replay-fuzz-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    std::string data(480000, '\0');
    std::uint32_t state = 1;
    for (char& byte : data) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<char>(state >> 24);
    }
    std::ofstream(folder + "/r.sigmf-data", std::ios::binary) << data;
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
  // At the defaults' card rate, as the run would set it.
  constexpr double kCardRateHz = 1000000.0 / 122;
  if (!reader || !velnard::SdrDemodulator::takes(reader->rate_hz(), kCardRateHz)) return 0;
  velnard::VirtualTimebase timebase(1000000000.0);
  velnard::SilentConsole console;
  velnard::SdrReceiver receiver(timebase, std::move(reader), console, [](double t) { return t; });
  std::vector<std::uint8_t> audio(2248);
  for (int transfer = 0; transfer < 3 && !receiver.ended(); ++transfer) {
    receiver.start(kCardRateHz, timebase.now());
    if (receiver.holds(audio.size())) (void)receiver.read(audio.data(), audio.size(), 0.0);
    receiver.stop(true);
    (void)receiver.holds(audio.size());
    (void)receiver.seconds_left();
    timebase.sleep_until(timebase.now() + 0.5);
  }
  return 0;
}
