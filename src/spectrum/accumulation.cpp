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
#include <bit>
#include <cmath>

#include "spectrum/fft.h"
#include "spectrum/vector_lanes.h"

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
                     SpectrumAccumulator& accumulator, Isa isa) {
  const double offset = static_cast<double>(mean);
  if (valid == kFftSize) return add_power_of_samples(first, offset, decay, accumulator, isa);
  FftBuffer& buffer = fft_buffer();
  std::uint32_t n = 0;
  for (; n < valid; ++n) {
    buffer[n + 1] = {first[n] - offset, 0.0};
  }
  for (; n < kFftSize; ++n) {
    buffer[n + 1] = {0.0, 0.0};
  }
  fft_in_place(isa);
  add_power_of_transform(decay, accumulator, isa);
}

// The variance's sum: d = sample - mean, rounded to single, and
// sum = sum + d^2 in single precision, one sample after the other. As a
// chain of additions each waiting for the last it would be slow; it is formed
// faster with the same value. While the sum s lies in one binade
// [2^e, 2^(e+1)) it is a whole multiple K of its unit u = 2^(e-23), and
// s + x rounds to the nearest multiple of u, which is (K + round(x / u)) u
// unless x / u lies exactly halfway (a tie, which goes to the even multiple,
// so to the parity of K). A run of samples with no ties whose rounded
// quotients keep K + their sum below 2^24 stays in the binade after every
// step (no quotient is negative), and leaves s = (K + the sum of the
// quotients) u: a whole-number sum of independent terms. Groups of 32 are
// taken while that holds; the group that would cross into the next binade,
// or holds a tie, is added one by one, and the next binade's unit is used
// from there on.
constexpr std::uint32_t kSquaresGroup = 32;

// A group's 32 bytes as eight 32-bit words: byte b of every word makes one
// vector of samples. Their order within the group does not matter, as the
// group is added up in whole numbers.
template <int W>
VELNARD_KERNEL typename lanes::Width<W>::Floats sample_lanes(
    const typename lanes::Width<W>::Ints& words, int byte) {
  return __builtin_convertvector((words >> (8 * byte)) & 0xFF, typename lanes::Width<W>::Floats);
}

// The sum of count bytes, 4 W at a time: each 32-bit lane adds its byte pairs
// into two 16-bit halves, which 128 rounds cannot overflow (128 * 510).
template <int W>
VELNARD_KERNEL std::uint32_t sum_of_bytes(const std::uint8_t* bytes, std::uint32_t count) {
  using Unsigned = typename lanes::Width<W>::Unsigned;
  constexpr std::uint32_t kRounds = 128;
  constexpr std::uint32_t kStep = 4 * W;
  const Unsigned even_bytes = lanes::splat<Unsigned>(std::uint32_t{0x00FF00FF});
  std::uint32_t sum = 0;
  std::uint32_t k = 0;
  while (count - k >= kStep) {
    const std::uint32_t rounds = std::min((count - k) / kStep, kRounds);
    Unsigned halves = {};
    for (std::uint32_t r = 0; r < rounds; ++r, k += kStep) {
      const Unsigned words = lanes::load<Unsigned>(bytes + k);
      halves += (words & even_bytes) + ((words >> 8) & even_bytes);
    }
    halves = (halves & 0xFFFFu) + (halves >> 16);
    for (int lane = 0; lane < W; ++lane) {
      sum += halves[lane];
    }
  }
  for (; k < count; ++k) {
    sum += bytes[k];
  }
  return sum;
}

// The sum of round(d^2 / u) over a group, `per_unit` = 1 / u; false when a
// quotient is a tie. A quotient of 2^23 or more is counted as 2^23, which no
// binade can take.
template <int W>
VELNARD_KERNEL bool group_quotients(const std::uint8_t* samples,
                                    const typename lanes::Width<W>::Floats& offset,
                                    const typename lanes::Width<W>::Floats& per_unit,
                                    std::int32_t& total) {
  using Floats = typename lanes::Width<W>::Floats;
  using Ints = typename lanes::Width<W>::Ints;
  const Floats limit = lanes::splat<Floats>(8388608.0f);  // 2^23
  const Floats half = lanes::splat<Floats>(0.5f);
  const Ints magnitude = lanes::splat<Ints>(std::int32_t{0x7FFFFFFF});
  Ints ties = {};
  Ints quotients = {};
  for (int part = 0; part < 8 / W; ++part) {
    const Ints words = lanes::load<Ints>(samples + 4 * W * part);
#pragma GCC unroll 4
    for (int byte = 0; byte < 4; ++byte) {
      const Floats d = sample_lanes<W>(words, byte) - offset;
      const Floats q = (d * d) * per_unit;  // exact: a power of two times a single
      const Floats kept = q < limit ? q : limit;
      // Below 2^23, adding and taking off 2^23 rounds to the nearest whole
      // number, ties to even; the difference is exact.
      const Floats rounded = (kept + limit) - limit;
      const Floats off =
          reinterpret_cast<Floats>(reinterpret_cast<Ints>(kept - rounded) & magnitude);
      ties |= off == half;
      quotients += __builtin_convertvector(rounded, Ints);
    }
  }
  total = lanes::sum_of_lanes<W>(quotients);
  return lanes::sum_of_lanes<W>(ties) == 0;  // lanes are 0 or -1
}

// Whether every square of the group is zero (a block of equal samples).
template <int W>
VELNARD_KERNEL bool group_is_still(const std::uint8_t* samples,
                                   const typename lanes::Width<W>::Floats& offset) {
  using Floats = typename lanes::Width<W>::Floats;
  using Ints = typename lanes::Width<W>::Ints;
  Ints nonzero = {};
  for (int part = 0; part < 8 / W; ++part) {
    const Ints words = lanes::load<Ints>(samples + 4 * W * part);
    for (int byte = 0; byte < 4; ++byte) {
      const Floats d = sample_lanes<W>(words, byte) - offset;
      nonzero |= (d * d) != Floats{};
    }
  }
  return lanes::sum_of_lanes<W>(nonzero) == 0;
}

// Whole groups from samples[k] on, for as long as the rule holds; returns
// where it stopped.
template <int W>
VELNARD_KERNEL std::uint32_t add_groups(const std::uint8_t* samples, std::uint32_t k,
                                        std::uint32_t count,
                                        const typename lanes::Width<W>::Floats& offset,
                                        float& sum) {
  using Floats = typename lanes::Width<W>::Floats;
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(sum);
  const std::uint32_t exponent = bits >> 23;  // biased; the sum is never negative
  if (exponent < 24) {
    // Zero, or too small for the unit to be a normal single: a zero sum stays
    // zero through squares that are all zero.
    if (sum != 0.0f) return k;
    while (count - k >= kSquaresGroup && group_is_still<W>(samples + k, offset)) {
      k += kSquaresGroup;
    }
    return k;
  }
  auto multiple = static_cast<std::int32_t>((bits & 0x7FFFFFu) | 0x800000u);  // K
  const Floats per_unit = lanes::splat<Floats>(std::bit_cast<float>((277u - exponent) << 23));
  const float unit = std::bit_cast<float>((exponent - 23u) << 23);  // u = 2^(E - 150)
  // The groups do not wait for each other: only K runs through them.
  while (count - k >= kSquaresGroup) {
    std::int32_t quotients;
    if (!group_quotients<W>(samples + k, offset, per_unit, quotients)) break;
    if (multiple + quotients > 0xFFFFFF) break;
    multiple += quotients;
    k += kSquaresGroup;
  }
  sum = static_cast<float>(multiple) * unit;  // exact: below 2^24 units
  return k;
}

template <int W>
VELNARD_KERNEL float sum_of_squares(const std::uint8_t* samples, std::uint32_t count, float mean) {
  const auto offset = lanes::splat<typename lanes::Width<W>::Floats>(mean);
  float sum = 0.0f;
  std::uint32_t k = 0;
  while (k < count) {
    k = add_groups<W>(samples, k, count, offset, sum);
    // One by one into the next binade, or past a tie: at most a group.
    const std::uint32_t end = std::min(count, k + kSquaresGroup);
    const std::uint32_t exponent = std::bit_cast<std::uint32_t>(sum) >> 23;
    for (; k < end; ++k) {
      const float d = samples[k] - mean;
      sum = sum + d * d;
      if (std::bit_cast<std::uint32_t>(sum) >> 23 != exponent) {
        ++k;
        break;
      }
    }
  }
  return sum;
}

// The portable kernels use four lanes, the AVX2 ones eight.
std::uint32_t sum_of_bytes_portable(const std::uint8_t* bytes, std::uint32_t count) {
  return sum_of_bytes<4>(bytes, count);
}

#if VELNARD_AVX2_PATH
VELNARD_TARGET_AVX2 std::uint32_t sum_of_bytes_avx2(const std::uint8_t* bytes,
                                                    std::uint32_t count) {
  return sum_of_bytes<8>(bytes, count);
}
#endif

float sum_of_squares_portable(const std::uint8_t* samples, std::uint32_t count, float mean) {
  return sum_of_squares<4>(samples, count, mean);
}

#if VELNARD_AVX2_PATH
VELNARD_TARGET_AVX2 float sum_of_squares_avx2(const std::uint8_t* samples, std::uint32_t count,
                                              float mean) {
  return sum_of_squares<8>(samples, count, mean);
}
#endif

}  // namespace

float mean_of_samples(const std::uint8_t* samples, std::uint32_t count, Isa isa) {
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
#if VELNARD_AVX2_PATH
  if (isa == Isa::avx2) {
    return static_cast<float>(sum_of_bytes_avx2(samples, count)) / static_cast<float>(count);
  }
#endif
  (void)isa;
  return static_cast<float>(sum_of_bytes_portable(samples, count)) / static_cast<float>(count);
}

float variance_of_samples(const std::uint8_t* samples, std::uint32_t count, float mean, Isa isa) {
  if (count == 0) return 0.0f;
#if VELNARD_AVX2_PATH
  if (isa == Isa::avx2)
    return sum_of_squares_avx2(samples, count, mean) / static_cast<float>(count);
#endif
  (void)isa;
  return sum_of_squares_portable(samples, count, mean) / static_cast<float>(count);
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
                      const AccumulationSettings& config, SpectrumState& spectrum, Clock& clock,
                      Isa isa) {
  const std::uint32_t samples = config.samples > 0 ? static_cast<std::uint32_t>(config.samples) : 0;
  spectrum.block_mean = mean_of_samples(window, samples, isa);
  const float decayed_power = config.decay * spectrum.block_power;
  spectrum.block_power =
      decayed_power + variance_of_samples(window, samples, spectrum.block_mean, isa);
  if (config.doppler) apply_drift_shift(spectrum, clock);

  // Every chunk is transformed, the last one padded with zeros when SAMPLES is
  // not a multiple of 2048: all of the block counts, and the accumulator is
  // decayed once per chunk as with whole chunks.
  for (std::uint32_t o = 0; o < samples; o += kFftSize) {
    transform_chunk(first_sample + o, std::min<std::uint32_t>(samples - o, kFftSize),
                    spectrum.block_mean, config.decay, spectrum.accumulator, isa);
    for (int n = 0; n < 3; ++n) {
      notch_bins(spectrum.accumulator, config.notch_centre[n], config.notch_half[n]);
    }
  }
  spectrum.plot_scale = compute_plot_scale(spectrum.accumulator);
}

}  // namespace velnard
