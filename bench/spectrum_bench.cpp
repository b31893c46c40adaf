// Spectrum analysis speed against yardsticks measured in the same run:
//  - one default block (statistics, four transforms, accumulation, detection)
//    against its compute floor: whole-number mean and variance, four
//    real-input FFTW transforms (FFTW_MEASURE), the power sum, and a
//    sliding-sum detector that marks the same bins;
//  - the transform against FFTW's 2048-point complex transform;
//  - the detector against the sliding-sum detector alone.
// Each with the fastest kernels this processor runs, and with the portable ones.
//
//   build/bench/spectrum_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "capture/sound_blaster.h"
#include "control/settings.h"
#include "platform/services/clock.h"
#include "ratios.h"
#include "spectrum/accumulation.h"
#include "spectrum/detection.h"
#include "spectrum/fft.h"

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

Isa isa_of(const benchmark::State& state) {
  return state.range(0) ? fastest_isa() : Isa::portable;
}

void BM_DefaultBlock(benchmark::State& state) {
  const ScanConfig config;  // 8192 samples, DECAY 1, BANDWIDTH 101, TRIGGER 4
  const std::vector<std::uint8_t> window = capture_window(config.samples);
  const AccumulationSettings settings = accumulation_settings(config);
  const Isa isa = isa_of(state);
  SpectrumState spectrum;
  spectrum.bin_width = 4.0f;
  CarrierMask mask{};
  StillClock clock;
  for (auto _ : state) {
    accumulate_block(window.data(), window.data() + kFirstSampleOffset, settings, spectrum, clock,
                     isa);
    benchmark::DoNotOptimize(
        detect_carriers(spectrum.accumulator, config.bandwidth, config.trigger, mask, isa));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DefaultBlock)->ArgName("fastest")->Arg(1)->Arg(0);

// The detector with running sums in double: each window's sums from the
// last one's by one bin in and one bin out, the test by squares (no root or
// division unless the bin is a carrier).
std::int32_t sliding_sum_detector(const SpectrumAccumulator& a, int bandwidth, float trigger,
                                  CarrierMask& mask) {
  mask.fill(0);
  const double count = bandwidth;
  const double per_degree = 1.0 / (bandwidth - 1);
  const double t = trigger;
  double sum = 0.0, squares = 0.0;
  for (int k = 2; k <= bandwidth + 1; ++k) {
    const auto bin = static_cast<double>(a[static_cast<std::size_t>(k)]);
    sum += bin;
    squares += bin * bin;
  }
  std::int32_t strongest = 0;
  double best = 0.0;
  for (int i = 1; i < 1025 - bandwidth; ++i) {
    if (i > 1) {
      const auto in = static_cast<double>(a[static_cast<std::size_t>(i + bandwidth)]);
      const auto out = static_cast<double>(a[static_cast<std::size_t>(i)]);
      sum += in - out;
      squares += in * in - out * out;
    }
    const double mean = sum / count;
    const double variance = (squares - sum * mean) * per_degree;
    const int c = i + (bandwidth + 1) / 2;
    const double above = static_cast<double>(a[static_cast<std::size_t>(c)]) - mean;
    if (above > 0.0 && above * above > t * t * variance) {
      const double z = above / std::sqrt(variance);
      if (z > best) {
        best = z;
        strongest = c;
      }
      mask[static_cast<std::size_t>(c >> 3)] |= static_cast<std::uint8_t>(1u << (c & 7));
    }
  }
  return strongest;
}

// The floor of one default block: what any program computing its figures
// has to do, done with the fastest tools at hand.
class ComputeFloor {
 public:
  explicit ComputeFloor(const ScanConfig& config)
      : config_(config),
        in_(fftw_alloc_real(kFftSize)),
        out_(fftw_alloc_complex(kFftSize / 2 + 1)),
        plan_(fftw_plan_dft_r2c_1d(kFftSize, in_, out_, FFTW_MEASURE)) {}
  ~ComputeFloor() {
    fftw_destroy_plan(plan_);
    fftw_free(out_);
    fftw_free(in_);
  }

  // Vectorised by the compiler (this file is built with -O3), for AVX2 where
  // the processor has it.
  __attribute__((target_clones("avx2", "default"))) std::int32_t block(const std::uint8_t* window,
                                                                       SpectrumAccumulator& bins,
                                                                       CarrierMask& mask,
                                                                       double& mean,
                                                                       double& variance) {
    const auto samples = static_cast<std::uint32_t>(config_.samples);
    std::uint32_t sum = 0;
    std::uint64_t squares = 0;
    for (std::uint32_t k = 0; k < samples; ++k) {
      sum += window[k];
      squares += static_cast<std::uint32_t>(window[k]) * window[k];
    }
    const double offset = static_cast<double>(sum) / samples;
    mean = offset;
    variance = (static_cast<double>(squares) - static_cast<double>(sum) * offset) / samples;
    double* const in = in_;
    const fftw_complex* const out = out_;
    float* const power = bins.data();
    for (std::uint32_t o = 0; o < samples; o += kFftSize) {
      const std::uint8_t* chunk = window + kFirstSampleOffset + o;
      for (int k = 0; k < kFftSize; ++k) {
        in[k] = chunk[k] - offset;
      }
      fftw_execute(plan_);
      for (int k = 1; k <= kSpectrumBins; ++k) {
        power[k] +=
            static_cast<float>(out[k - 1][0] * out[k - 1][0] + out[k - 1][1] * out[k - 1][1]);
      }
    }
    return sliding_sum_detector(bins, config_.bandwidth, config_.trigger, mask);
  }

 private:
  const ScanConfig& config_;
  double* in_;
  fftw_complex* out_;
  fftw_plan plan_;
};

void BM_ComputeFloor(benchmark::State& state) {
  const ScanConfig config;
  const std::vector<std::uint8_t> window = capture_window(config.samples);
  ComputeFloor floor(config);
  SpectrumAccumulator bins{};
  CarrierMask mask{};
  double mean = 0, variance = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(floor.block(window.data(), bins, mask, mean, variance));
    benchmark::DoNotOptimize(mean);
    benchmark::DoNotOptimize(variance);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ComputeFloor);

// The spectrum both detectors look at: a few default blocks accumulated.
SpectrumAccumulator accumulated_spectrum() {
  const ScanConfig config;
  const std::vector<std::uint8_t> window = capture_window(config.samples);
  SpectrumState spectrum;
  StillClock clock;
  accumulate_block(window.data(), window.data() + kFirstSampleOffset, accumulation_settings(config),
                   spectrum, clock);
  return spectrum.accumulator;
}

void BM_DetectCarriers(benchmark::State& state) {
  const ScanConfig config;
  const SpectrumAccumulator spectrum = accumulated_spectrum();
  const Isa isa = isa_of(state);
  CarrierMask mask{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        detect_carriers(spectrum, config.bandwidth, config.trigger, mask, isa));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DetectCarriers)->ArgName("fastest")->Arg(1)->Arg(0);

void BM_SlidingSumDetector(benchmark::State& state) {
  const ScanConfig config;
  const SpectrumAccumulator spectrum = accumulated_spectrum();
  CarrierMask mask{}, ours{};
  const std::int32_t strongest = detect_carriers(spectrum, config.bandwidth, config.trigger, ours);
  if (sliding_sum_detector(spectrum, config.bandwidth, config.trigger, mask) != strongest ||
      mask != ours) {
    state.SkipWithError("the sliding-sum detector marks other bins on this spectrum");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        sliding_sum_detector(spectrum, config.bandwidth, config.trigger, mask));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SlidingSumDetector);

void BM_FftInPlace(benchmark::State& state) {
  const FftBuffer chunk = random_chunk();
  const Isa isa = isa_of(state);
  FftBuffer& buffer = fft_buffer();
  for (auto _ : state) {
    buffer = chunk;
    fft_in_place(isa);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FftInPlace)->ArgName("fastest")->Arg(1)->Arg(0);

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

}  // namespace
}  // namespace velnard

int main(int argc, char** argv) {
  return velnard::bench::run_with_ratios(
      argc, argv,
      {{"one default block / its compute floor", "BM_DefaultBlock/fastest:1", "BM_ComputeFloor",
        2.5},
       {"  the same, portable kernels", "BM_DefaultBlock/fastest:0", "BM_ComputeFloor", 0},
       {"the transform / FFTW's 2048-point complex transform", "BM_FftInPlace/fastest:1",
        "BM_Fftw2048Complex", 2.0},
       {"  the same, portable kernels", "BM_FftInPlace/fastest:0", "BM_Fftw2048Complex", 0},
       {"carrier detection / the sliding-sum detector", "BM_DetectCarriers/fastest:1",
        "BM_SlidingSumDetector", 2.5},
       {"  the same, portable kernels", "BM_DetectCarriers/fastest:0", "BM_SlidingSumDetector",
        0}});
}
