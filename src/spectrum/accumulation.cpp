// Spectrum accumulation: the block statistics, the decayed sum of the power
// spectra of every 2048-sample chunk, the notches, the channel and Doppler
// shifts, and the plot scale.
//
// Precision: the accumulator, the statistics and the drift values are
// singles and every operation on them rounds to single (a single times a
// single is a single); the transform output and its squared magnitudes are
// doubles, and a bin is rounded to single once, after the power is added.
#include "spectrum/accumulation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "spectrum/fft.h"
#include "spectrum/precision.h"

namespace velnard {

namespace {

constexpr std::int64_t kFirstBin = 1;
constexpr std::int64_t kLastBin = kSpectrumBins;

// Shifts beyond the span all clear it; clamping keeps the arithmetic in range.
std::int32_t clamp_shift(std::int64_t shift) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(shift, -kSpectrumBins, kSpectrumBins));
}

void clear_bins(SpectrumAccumulator& accumulator) {
  std::fill(accumulator.begin() + kFirstBin, accumulator.end(), 0.0f);
}

// One chunk of 2048 samples from `first`, `valid` of them real: the rest of
// the chunk (past the end of the block) is zero after the mean is removed.
void transform_chunk(const std::uint8_t* first, std::uint32_t valid, float mean, float decay,
                     SpectrumAccumulator& accumulator) {
  FftBuffer& buffer = fft_buffer();
  const double offset = static_cast<double>(mean);
  std::uint32_t n = 0;
  for (; n < valid; ++n) {
    buffer[n + 1] = {first[n] - offset, 0.0};
  }
  for (; n < kFftSize; ++n) {
    buffer[n + 1] = {0.0, 0.0};
  }
  fft_in_place();
  for (int k = 1; k <= kSpectrumBins; ++k) {
    const double power = buffer[k].re * buffer[k].re + buffer[k].im * buffer[k].im;
    const float decayed = decay * accumulator[k];
    accumulator[k] = static_cast<float>(static_cast<double>(decayed) + power);
  }
}

// The sum of count bytes, eight at a time: each 64-bit word adds its byte
// pairs into four 16-bit lanes, which 128 words cannot overflow (128 * 510).
std::uint32_t sum_of_bytes(const std::uint8_t* bytes, std::uint32_t count) {
  constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
  constexpr std::uint64_t kEvenLanes = 0x0000FFFF0000FFFFull;
  constexpr std::uint32_t kWordsPerRound = 128;
  std::uint32_t sum = 0;
  std::uint32_t k = 0;
  while (count - k >= 8) {
    const std::uint32_t words = std::min((count - k) / 8, kWordsPerRound);
    std::uint64_t lanes = 0;
    for (std::uint32_t w = 0; w < words; ++w, k += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + k, sizeof word);
      lanes += (word & kEvenBytes) + ((word >> 8) & kEvenBytes);
    }
    lanes = (lanes & kEvenLanes) + ((lanes >> 16) & kEvenLanes);
    sum += static_cast<std::uint32_t>(lanes) + static_cast<std::uint32_t>(lanes >> 32);
  }
  for (; k < count; ++k) {
    sum += bytes[k];
  }
  return sum;
}

}  // namespace

float mean_of_samples(const std::uint8_t* samples, std::uint32_t count) {
  if (count == 0) return 0.0f;  // no samples, no level
  // A single-precision running sum of bytes stays exact up to 2^24, that is
  // for 65793 samples of 255, more than a capture holds; the whole-number sum
  // is the same number, formed faster. Beyond that the single sum is kept.
  constexpr std::uint32_t kExactCount = (1u << 24) / 255;
  if (count > kExactCount) {
    float sum = 0.0f;
    for (std::uint32_t k = 0; k < count; ++k) {
      sum = sum + samples[k];
    }
    return sum / static_cast<float>(count);
  }
  return static_cast<float>(sum_of_bytes(samples, count)) / static_cast<float>(count);
}

float variance_of_samples(const std::uint8_t* samples, std::uint32_t count, float mean) {
  if (count == 0) return 0.0f;
  float sum = 0.0f;
  for (std::uint32_t k = 0; k < count; ++k) {
    const float d = samples[k] - mean;
    sum = sum + d * d;
  }
  return sum / static_cast<float>(count);
}

void shift_spectrum(SpectrumAccumulator& accumulator, std::int32_t shift) {
  // Bin n takes the old bin n + shift. A plain copy in the direction that
  // reads every source before it is overwritten, zeros where none exists.
  float* bins = accumulator.data() + kFirstBin;
  if (shift >= kSpectrumBins || shift <= -kSpectrumBins) {
    clear_bins(accumulator);
  } else if (shift > 0) {
    std::copy(bins + shift, bins + kSpectrumBins, bins);
    std::fill(bins + kSpectrumBins - shift, bins + kSpectrumBins, 0.0f);
  } else if (shift < 0) {
    std::copy_backward(bins, bins + kSpectrumBins + shift, bins + kSpectrumBins);
    std::fill(bins, bins - shift, 0.0f);
  }
}

void notch_bins(SpectrumAccumulator& accumulator, std::int16_t centre, std::int16_t half_width) {
  // Widened to 32 bits so that a range near the ends of the 16-bit numbers
  // cannot wrap; only the part inside the bins is touched.
  const std::int64_t low = std::max<std::int64_t>(centre - half_width, kFirstBin);
  const std::int64_t high = std::min<std::int64_t>(centre + half_width, kLastBin);
  for (std::int64_t i = low; i <= high; ++i) {
    accumulator[i] = 0.0f;
  }
}

float compute_plot_scale(const SpectrumAccumulator& accumulator) {
  float scale = 1.0f;
  for (int k = 1; k <= kSpectrumBins; ++k) {
    if (accumulator[k] * scale / 63.0f > 1.0f) scale = 63.0f / accumulator[k];
  }
  return scale;
}

// The millisecond reading divided by 1000 and rounded to single once. Below
// 2^24 ms (4.6 hours) the reading is exact in single, so this is the same as
// dividing a single reading by 1000 in single; beyond, it avoids rounding
// the reading itself first.
float processor_seconds(Clock& clock) {
  return static_cast<float>(static_cast<double>(clock.processor_ms()) / 1000.0);
}

void start_channel_spectrum(std::int32_t channel, const AccumulationSettings& config,
                            SpectrumState& spectrum) {
  if (config.store) {
    // The step in whole bins; a rate below 2048 Hz has no whole-hertz bin
    // width, and then the content stays where it is.
    const std::int64_t w = static_cast<std::uint32_t>(config.sample_rate) / 2048u;
    if (w != 0) {
      // 64-bit, so that a long channel span cannot overflow: (CHANNEL - 1)
      // steps of up to 99999999 units of 100 Hz exceed 32 bits.
      const std::int64_t span = channel == 0 ? 1 - static_cast<std::int64_t>(config.channels) : 1;
      shift_spectrum(spectrum.accumulator, clamp_shift(span * config.step * 100 / w));
    }
  } else {
    clear_bins(spectrum.accumulator);
  }
  spectrum.block_power = 0.0f;
}

void apply_drift_shift(SpectrumState& spectrum, Clock& clock) {
  const float now = processor_seconds(clock);
  float elapsed_s = now - spectrum.clock_seconds;
  if (elapsed_s < 0.0f) elapsed_s = elapsed_s + 86400.0f;  // the clock passed midnight
  spectrum.clock_seconds = now;
  // Without a whole-hertz bin width there is no drift in bins to follow.
  if (spectrum.bin_width == 0.0f) return;
  const float drift =
      elapsed_s * spectrum.drift_rate / spectrum.bin_width + spectrum.drift_fraction;
  if (!std::isfinite(drift)) {
    spectrum.drift_fraction = 0.0f;
    return;
  }
  // Whole bins toward zero; the fraction, with the drift's sign, is carried.
  // A drift of 1024 bins or more clears the span, whatever its size.
  const float whole = std::trunc(drift);
  spectrum.drift_fraction = drift - whole;
  shift_spectrum(spectrum.accumulator,
                 static_cast<std::int32_t>(std::clamp(whole, -1024.0f, 1024.0f)));
}

void accumulate_block(const std::uint8_t* window, const std::uint8_t* first_sample,
                      const AccumulationSettings& config, SpectrumState& spectrum, Clock& clock) {
  const std::uint32_t samples = config.samples > 0 ? static_cast<std::uint32_t>(config.samples) : 0;
  spectrum.block_mean = mean_of_samples(window, samples);
  const float decayed_power = config.decay * spectrum.block_power;
  spectrum.block_power = decayed_power + variance_of_samples(window, samples, spectrum.block_mean);
  if (config.doppler) apply_drift_shift(spectrum, clock);

  // Every chunk is transformed, the last one padded with zeros when SAMPLES is
  // not a multiple of 2048: all of the block counts, and the accumulator is
  // decayed once per chunk as with whole chunks.
  for (std::uint32_t o = 0; o < samples; o += kFftSize) {
    transform_chunk(first_sample + o, std::min<std::uint32_t>(samples - o, kFftSize),
                    spectrum.block_mean, config.decay, spectrum.accumulator);
    for (int n = 0; n < 3; ++n) {
      notch_bins(spectrum.accumulator, config.notch_centre[n], config.notch_half[n]);
    }
  }
  spectrum.plot_scale = compute_plot_scale(spectrum.accumulator);
}

}  // namespace velnard
