// Spectrum analysis speed: one default block (statistics, four transforms,
// accumulation, detection), the detector alone, and the transform alone beside
// FFTW's 2048-point complex transform on the same machine in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "capture/sound_blaster.h"
#include "control/settings.h"
#include "platform/services/clock.h"
#include "spectrum/accumulation.h"
#include "spectrum/detection.h"
#include "spectrum/fft.h"

#if __has_include(<fftw3.h>)
#include <fftw3.h>
#define VELNARD_BENCH_FFTW 1
#endif

namespace velnard {
namespace {

class StillClock : public Clock {
 public:
  std::int64_t calendar_seconds() override { return 0; }
  std::string calendar_text(std::int64_t) override { return {}; }
  std::int64_t processor_ms() override { return 0; }
};

// A noisy 8-bit capture around 128 with a tone, like a receiver's audio.
std::vector<std::uint8_t> capture_window(std::uint32_t samples) {
  std::mt19937 generator(1420);
  std::normal_distribution<double> noise(128.0, 12.0);
  std::vector<std::uint8_t> window(samples + kFirstSampleOffset);
  for (std::size_t k = 0; k < window.size(); ++k) {
    double v = noise(generator) + 20.0 * ((k / 4) % 2 ? 1.0 : -1.0);
    window[k] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return window;
}

// Mean-removed samples; both transforms start every round from a copy of
// them, so neither runs on values grown by the previous round.
FftBuffer random_chunk() {
  std::mt19937 generator(2048);
  std::uniform_real_distribution<double> value(-128.0, 128.0);
  FftBuffer chunk{};
  for (int k = 1; k <= kFftSize; ++k) {
    chunk[k] = {value(generator), 0.0};
  }
  return chunk;
}

void BM_DefaultBlock(benchmark::State& state) {
  const ScanConfig config;  // 8192 samples, DECAY 1, BANDWIDTH 101, TRIGGER 4
  const std::vector<std::uint8_t> window = capture_window(config.samples);
  SpectrumState spectrum;
  spectrum.bin_width = 4.0f;
  CarrierMask mask{};
  StillClock clock;
  for (auto _ : state) {
    accumulate_block(window.data(), window.data() + kFirstSampleOffset,
                     accumulation_settings(config), spectrum, clock);
    benchmark::DoNotOptimize(
        detect_carriers(spectrum.accumulator, config.bandwidth, config.trigger, mask));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DefaultBlock);

void BM_DetectCarriers(benchmark::State& state) {
  const ScanConfig config;
  const std::vector<std::uint8_t> window = capture_window(config.samples);
  SpectrumState spectrum;
  StillClock clock;
  accumulate_block(window.data(), window.data() + kFirstSampleOffset, accumulation_settings(config),
                   spectrum, clock);
  CarrierMask mask{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        detect_carriers(spectrum.accumulator, config.bandwidth, config.trigger, mask));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DetectCarriers);

void BM_FftInPlace(benchmark::State& state) {
  const FftBuffer chunk = random_chunk();
  FftBuffer& buffer = fft_buffer();
  for (auto _ : state) {
    buffer = chunk;
    fft_in_place();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FftInPlace);

#ifdef VELNARD_BENCH_FFTW
void BM_Fftw2048Complex(benchmark::State& state) {
  fftw_complex* data = fftw_alloc_complex(kFftSize);
  fftw_plan plan = fftw_plan_dft_1d(kFftSize, data, data, FFTW_BACKWARD, FFTW_MEASURE);
  const FftBuffer chunk = random_chunk();
  for (auto _ : state) {
    std::memcpy(data, &chunk[1], sizeof(fftw_complex) * kFftSize);
    fftw_execute(plan);
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(plan);
  fftw_free(data);
}
BENCHMARK(BM_Fftw2048Complex);
#endif

}  // namespace
}  // namespace velnard
