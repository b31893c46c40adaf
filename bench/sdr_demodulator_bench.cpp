// The software receiver's demodulator on a live SDR's stream: one second of
// 2.4 MS/s IQ, as an RTL-SDR delivers it through SoapySDR (signed 8-bit), in the
// receiver's chunks, to unsigned 8-bit audio at the card's default rate.
// "x_real_time" is seconds of IQ per second of one core; its inverse is the
// share of a core that live demodulation takes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "platform/backends/audio/resampler.h"
#include "platform/backends/sdr/iq_format.h"
#include "platform/backends/sdr/sdr_demodulator.h"

namespace velnard {
namespace {

constexpr double kRate = 2.4e6;
constexpr double kCardRate = 1000000.0 / 122;
constexpr std::size_t kChunk = 1 << 13;

// A second of noise (12 counts) and a carrier 1 kHz above the dial, as CS8.
std::vector<std::uint8_t> second_of_iq(IqFormat format, double dial_offset_hz) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kRate) * iq_sample_bytes(format));
  std::mt19937 random(1);
  std::normal_distribution<double> noise(0.0, 12.0);
  for (std::size_t i = 0; i < bytes.size() / 2; ++i) {
    const std::complex<double> tone =
        std::polar(3.0, 2 * std::numbers::pi * (dial_offset_hz + 1000) * i / kRate);
    const double parts[2] = {tone.real() + noise(random), tone.imag() + noise(random)};
    for (int k = 0; k < 2; ++k) {
      const long v = std::lround(parts[k] + (format == IqFormat::cu8 ? 127.5 : 0.0));
      bytes[2 * i + k] = static_cast<std::uint8_t>(
          format == IqFormat::cu8 ? std::clamp(v, 0L, 255L) : std::clamp(v, -128L, 127L));
    }
  }
  return bytes;
}

void Demodulate(benchmark::State& state, IqFormat format) {
  const double dial_offset_hz = 2 * kRate / 64;  // where the tuning plan puts the dial
  const std::vector<std::uint8_t> bytes = second_of_iq(format, dial_offset_hz);
  SdrDemodulator demodulator(kRate, kCardRate);
  demodulator.tune(dial_offset_hz);
  std::vector<float> audio;
  std::vector<std::uint8_t> card;
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes.size() / 2; at += kChunk) {
      const std::size_t n = std::min(kChunk, bytes.size() / 2 - at);
      audio.clear();
      demodulator.process(bytes.data() + 2 * at, n, format, audio);
      card.resize(audio.size());
      for (std::size_t i = 0; i < audio.size(); ++i)
        card[i] = to_unsigned8(audio[i]);
      benchmark::DoNotOptimize(card.data());
    }
  }
  state.counters["x_real_time"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRate));
}

void LiveRtlSdr(benchmark::State& state) {
  Demodulate(state, IqFormat::ci8);
}
void RecordedCu8(benchmark::State& state) {
  Demodulate(state, IqFormat::cu8);
}
BENCHMARK(LiveRtlSdr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RecordedCu8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velnard
