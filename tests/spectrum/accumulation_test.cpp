// Spectrum accumulation: block statistics, chunk spectra against FFTW,
// decay, notches, the channel and drift shifts, and the plot scale.
#include "spectrum/accumulation.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "capture/sound_blaster.h"
#include "spectrum/isas.h"
#include "spectrum/reference.h"
#include "support/fakes.h"

namespace velnard {
namespace {

using testing::ManualClock;

// Bin k holds k, so every move is visible.
SpectrumAccumulator numbered() {
  // Value-initialised, so slot 0, which is no bin, stays 0. Whole numbers up to 1024 are exact in
  // single precision, which lets the tests compare moved or halved values with plain equality.
  SpectrumAccumulator a{};
  for (int k = 1; k <= kSpectrumBins; ++k) {
    a[k] = static_cast<float>(k);
  }
  return a;
}

// The window is longer than the block by kFirstSampleOffset bytes because the transforms start
// that far in and still read a full block. A fixed seed makes the bytes repeatable, so each
// instruction set is tested on the same data.
std::vector<std::uint8_t> random_window(std::uint32_t samples, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> window(samples + kFirstSampleOffset);
  for (auto& b : window) {
    b = static_cast<std::uint8_t>(byte(generator));
  }
  return window;
}

// The accumulator a block should leave with DECAY 1 from zero, by FFTW: the
// power of every 2048-sample chunk from byte 200, mean removed, zeros past
// the block's end, summed bin by bin.
std::vector<double> fftw_block_spectrum(const std::vector<std::uint8_t>& window,
                                        std::uint32_t samples) {
  // The mean covers bytes 0 to samples - 1, while the transforms below read from
  // kFirstSampleOffset on. For 8192 samples that is bytes 0..8191 against 200..8391, so the
  // removed mean is not exactly that of the transformed bytes.
  double sum = 0.0;
  for (std::uint32_t k = 0; k < samples; ++k) {
    sum += window[k];
  }
  // Rounded to single before use, since block_mean is a float too; a double mean would subtract a
  // slightly different value.
  const double mean = static_cast<float>(sum / samples);
  fftw_complex* data = fftw_alloc_complex(kFftSize);
  // One in-place plan serves every chunk, so the input has to be refilled before each execute. The
  // direction doesn't matter here: for real input, backward and forward results are conjugates
  // with equal power.
  fftw_plan plan = fftw_plan_dft_1d(kFftSize, data, data, FFTW_BACKWARD, FFTW_ESTIMATE);
  std::vector<double> power(kSpectrumBins + 1, 0.0);
  for (std::uint32_t o = 0; o < samples; o += kFftSize) {
    for (std::uint32_t k = 0; k < kFftSize; ++k) {
      // Padding is zero after the mean is removed, not a zero sample minus the mean, which would
      // add a step. With 3000 samples the second chunk holds 952 real values and 1096 zeros.
      data[k][0] = o + k < samples ? window[kFirstSampleOffset + o + k] - mean : 0.0;
      data[k][1] = 0.0;
    }
    fftw_execute(plan);
    for (int k = 1; k <= kSpectrumBins; ++k) {
      // Bins count from 1 and FFTW from 0, so bin 1 is the zero-frequency term. The upper half of
      // the transform is left out because it mirrors the lower half for real input.
      power[k] += data[k - 1][0] * data[k - 1][0] + data[k - 1][1] * data[k - 1][1];
    }
  }
  fftw_destroy_plan(plan);
  fftw_free(data);
  return power;
}

TEST(Statistics, MeanAndVarianceOfABlock) {
  const std::uint8_t samples[] = {0, 255, 128, 128, 1, 3};
  EXPECT_EQ(mean_of_samples(samples, 6), 515.0f / 6.0f);
  EXPECT_EQ(mean_of_samples(samples, 2), 127.5f);
  EXPECT_EQ(variance_of_samples(samples, 2, 127.5f), 127.5f * 127.5f);  // divides by the count
  const std::vector<std::uint8_t> same(8192, 77);
  EXPECT_EQ(mean_of_samples(same.data(), 8192), 77.0f);
  EXPECT_EQ(variance_of_samples(same.data(), 8192, 77.0f), 0.0f);
  // The largest block the capture holds still sums exactly.
  const std::vector<std::uint8_t> full(65335, 255);
  // 65335 * 255 = 16660425, just below 2^24 = 16777216, up to which single precision holds every
  // whole number.
  EXPECT_EQ(mean_of_samples(full.data(), 65335), 255.0f);
  // Any length, against the plain single-precision running sum.
  for (std::uint32_t count : {1u, 7u, 8u, 9u, 1023u, 1024u, 1025u, 1031u, 8192u, 65335u, 70000u}) {
    // The count is also the seed. Lengths sit on either side of 8 and 1024 so that remainders of a
    // grouped sum are exercised. Random bytes average about 127, so even 70000 of them stay below
    // 2^24 and any order of adding gives the same sum.
    const std::vector<std::uint8_t> block = random_window(count, count);
    float sum = 0.0f;
    for (std::uint32_t k = 0; k < count; ++k) {
      sum = sum + block[k];
    }
    for (Isa isa : testing::available_isas()) {
      EXPECT_EQ(mean_of_samples(block.data(), count, isa), sum / static_cast<float>(count))
          << count << " " << testing::isa_name(isa);
    }
  }
  // An empty block gives 0 instead of 0 / 0, whose NaN would fail this comparison.
  EXPECT_EQ(mean_of_samples(samples, 0), 0.0f);
  EXPECT_EQ(variance_of_samples(samples, 0, 0.0f), 0.0f);
}

// Blocks that take every road through the variance's sum: whole groups in
// one binade, groups across binades, ties, a sum that stays zero, and lengths
// that end inside a group.
std::vector<std::vector<std::uint8_t>> awkward_blocks() {
  std::vector<std::vector<std::uint8_t>> blocks;
  // random_window adds kFirstSampleOffset bytes and the test below takes block.size() as its
  // count, so each block is that much longer than the number listed here.
  for (std::uint32_t count : {1u, 31u, 32u, 33u, 100u, 2048u, 3000u, 8192u, 65335u}) {
    blocks.push_back(random_window(count, count));
  }
  std::mt19937 generator(99);
  // The spread decides how fast the sum of squares grows: at 0.3 nearly all bytes are 127 to 129
  // and the sum creeps up, at 60 it climbs through the binades quickly.
  for (double sigma : {0.3, 2.0, 12.0, 60.0}) {
    std::normal_distribution<double> noise(128.0, sigma);
    std::vector<std::uint8_t> block(8192);
    for (auto& b : block) {
      // Clamped before the cast so that far tails stick at 0 or 255 instead of wrapping round. The
      // long literals match the type lround returns, as std::clamp needs a single type.
      b = static_cast<std::uint8_t>(std::clamp(std::lround(noise(generator)), 0l, 255l));
    }
    blocks.push_back(block);
  }
  blocks.push_back(std::vector<std::uint8_t>(8192, 77));
  std::vector<std::uint8_t> one_off(8192, 77);
  // The mean becomes 77 + 2^-13, so every other byte adds a square of only 2^-26. At byte 5000 a
  // square close to 1 lifts the sum over many binades in one step.
  one_off[5000] = 78;
  blocks.push_back(one_off);
  // Mean exactly 128 and odd squares 3969: with the sum between 2^24 and 2^25
  // (unit 2) every square is a tie.
  std::vector<std::uint8_t> ties(8192);
  // 191 and 65 both lie 63 from the mean, and 63^2 = 3969. The sum passes 2^24 after about 4228
  // bytes and ends near 32.5 million, still below 2^25, so almost half the additions are ties.
  for (std::size_t k = 0; k < ties.size(); ++k) {
    ties[k] = k % 2 ? 191 : 65;
  }
  blocks.push_back(ties);
  std::vector<std::uint8_t> ramp(8192);
  for (std::size_t k = 0; k < ramp.size(); ++k) {
    ramp[k] = static_cast<std::uint8_t>(k % 256);
  }
  blocks.push_back(ramp);
  return blocks;
}

// The variance is the single-precision running sum to the bit, with every
// instruction set, also for means that are not the block's own.
TEST(Statistics, VarianceIsTheRunningSumToTheBit) {
  for (Isa isa : testing::available_isas()) {
    for (const std::vector<std::uint8_t>& block : awkward_blocks()) {
      const auto count = static_cast<std::uint32_t>(block.size());
      const float own = reference::mean_of_samples(block.data(), count);
      // 100.3 has no exact single value, so its differences and squares carry rounding that a
      // whole or half mean would hide.
      for (float mean : {own, 100.3f, 128.0f}) {
        const float expected = reference::variance_of_samples(block.data(), count, mean);
        // Comparing bit patterns also tells 0 from -0, which comparing the floats would not.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(variance_of_samples(block.data(), count, mean, isa)),
                  std::bit_cast<std::uint32_t>(expected))
            << testing::isa_name(isa) << " count " << count << " first " << int(block[0])
            << " mean " << mean;
      }
    }
  }
}

// A whole block, the accumulator carried from block to block, to the bit
// against the literal loops, with every instruction set.
TEST(AccumulateBlock, BitIdenticalToTheLiteralLoops) {
  struct Case {
    std::int32_t samples;
    float decay;
    std::vector<reference::Notch> notches;
  };
  // Together these cover four whole chunks, a padded last chunk, a block shorter than one chunk,
  // and decay 0. The notches include spans that run over both ends: 3 +- 4 leaves 1..7 and 1023 +-
  // 2 leaves 1021..1024.
  const std::vector<Case> cases = {{8192, 1.0f, {}},
                                   {8192, 0.95f, {{700, 2}}},
                                   {3000, 0.9f, {{3, 4}, {1023, 2}, {250, 0}}},
                                   {2048, 0.0f, {}},
                                   {100, 1.0f, {}}};
  for (Isa isa : testing::available_isas()) {
    for (const Case& c : cases) {
      AccumulationSettings config;
      config.samples = c.samples;
      config.decay = c.decay;
      for (std::size_t n = 0; n < c.notches.size(); ++n) {
        config.notch_centre[n] = static_cast<std::int16_t>(c.notches[n].centre);
        config.notch_half[n] = static_cast<std::int16_t>(c.notches[n].half);
      }
      // Both states are declared outside the block loop, so blocks 1 and 2 start from what the
      // previous block left. A difference in decay or in carried power would therefore build up
      // and show.
      SpectrumState spectrum;
      SpectrumAccumulator expected{};
      float mean = 0.0f, power = 0.0f, scale = 0.0f;
      ManualClock clock;
      for (std::uint32_t block = 0; block < 3; ++block) {
        const std::vector<std::uint8_t> window = random_window(c.samples, 10 * block + 1);
        // Two pointers into the same window: the mean and power are taken from its start, the
        // transforms from kFirstSampleOffset bytes in.
        accumulate_block(window.data(), window.data() + kFirstSampleOffset, config, spectrum, clock,
                         isa);
        reference::accumulate_block(window.data(), static_cast<std::uint32_t>(c.samples), c.decay,
                                    c.notches, expected, mean, power, scale);
        const std::string what = testing::isa_name(isa) + " samples " + std::to_string(c.samples) +
                                 " block " + std::to_string(block);
        ASSERT_EQ(spectrum.block_mean, mean) << what;
        ASSERT_EQ(spectrum.block_power, power) << what;
        ASSERT_EQ(spectrum.plot_scale, scale) << what;
        for (int k = 0; k <= kSpectrumBins; ++k) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(spectrum.accumulator[k]),
                    std::bit_cast<std::uint32_t>(expected[k]))
              << what << " bin " << k;
        }
      }
    }
  }
}

TEST(AccumulateBlock, EqualsTheSumOfTheChunkSpectraByFftw) {
  // 8192: four whole chunks; 3000 and 1000: the last chunk padded with zeros.
  for (std::int32_t samples : {8192, 2048, 3000, 1000}) {
    AccumulationSettings config;
    config.samples = samples;
    const std::vector<std::uint8_t> window = random_window(samples, samples);
    SpectrumState spectrum;
    ManualClock clock;
    accumulate_block(window.data(), window.data() + kFirstSampleOffset, config, spectrum, clock);
    const std::vector<double> expected = fftw_block_spectrum(window, samples);
    const double largest = *std::max_element(expected.begin(), expected.end());
    for (int k = 1; k <= kSpectrumBins; ++k) {
      // The tolerance follows the largest bin, not each bin's own value, because rounding errors
      // in a single-precision transform scale with the whole signal and can be large relative to a
      // weak bin.
      ASSERT_NEAR(spectrum.accumulator[k], expected[k], 2e-6 * largest)
          << "samples " << samples << " bin " << k;
    }
    EXPECT_EQ(spectrum.accumulator[0], 0.0f);
    EXPECT_EQ(spectrum.block_mean, mean_of_samples(window.data(), samples));
    EXPECT_EQ(spectrum.block_power,
              variance_of_samples(window.data(), samples, spectrum.block_mean));
  }
}

TEST(AccumulateBlock, ToneLandsInTheBinOfItsFrequency) {
  // 8192 samples/s: bins are 4 Hz wide and bin k is (k - 1) * 4 Hz.
  AccumulationSettings config;
  // 1000 Hz fits exactly 250 cycles into a 2048-sample chunk, so the power falls in one bin with
  // no leakage. Starting 200 bytes in only changes the phase, which power ignores.
  std::vector<std::uint8_t> window(config.samples + kFirstSampleOffset);
  const double pi = std::acos(-1.0);
  for (std::size_t n = 0; n < window.size(); ++n) {
    window[n] = static_cast<std::uint8_t>(
        std::lround(128.0 + 100.0 * std::cos(2 * pi * 1000.0 * n / 8192)));
  }
  SpectrumState spectrum;
  ManualClock clock;
  accumulate_block(window.data(), window.data() + kFirstSampleOffset, config, spectrum, clock);
  const auto peak = std::max_element(spectrum.accumulator.begin() + 1, spectrum.accumulator.end());
  // 1000 / 4 = 250, plus 1 because bins count from 1.
  EXPECT_EQ(peak - spectrum.accumulator.begin(), 251);
  EXPECT_NEAR(spectrum.block_mean, 128.0f, 0.01f);
  EXPECT_NEAR(spectrum.block_power, 5000.0f, 5.0f);  // 100^2 / 2
  EXPECT_FLOAT_EQ(spectrum.plot_scale, 63.0f / *peak);
}

// Window of one whole chunk whose transform input is an impulse of height
// d: the mean is exactly 100 (byte 0, outside the transforms, balances byte
// 200), so every entry of the transform is d and every power d * d exactly.
std::vector<std::uint8_t> impulse_window(int d) {
  // Keep d between 0 and 100, or 100 - d falls below zero and wraps in the byte. The block's
  // variance is 2 * d^2 / 2048, since just two of its bytes differ from the mean.
  std::vector<std::uint8_t> window(2048 + kFirstSampleOffset, 100);
  window[0] = static_cast<std::uint8_t>(100 - d);
  window[kFirstSampleOffset] = static_cast<std::uint8_t>(100 + d);
  return window;
}

TEST(AccumulateBlock, DecayedBinIsRoundedToSingleAfterThePowerIsAdded) {
  AccumulationSettings config;
  config.samples = 2048;
  config.decay = 7 / 100.0f;
  const std::vector<std::uint8_t> window = impulse_window(8);
  SpectrumState spectrum;
  for (int k = 1; k <= kSpectrumBins; ++k) {
    // Uneven starting values, so that most products with the decay have low bits to lose when
    // rounded to single.
    spectrum.accumulator[k] = 500.0f + k * 0.37f;
  }
  const SpectrumAccumulator before = spectrum.accumulator;
  spectrum.block_power = 12345.678f;
  ManualClock clock;
  accumulate_block(window.data(), window.data() + kFirstSampleOffset, config, spectrum, clock);

  int rounding_matters = 0;
  for (int k = 1; k <= kSpectrumBins; ++k) {
    // volatile forces the product to be stored as a single. Without it the compiler could fuse it
    // with the addition or keep it wider, and the expected value would lose the rounding being
    // tested.
    volatile float decayed = config.decay * before[k];  // single times single is single
    const float expected = static_cast<float>(static_cast<double>(decayed) + 64.0);
    ASSERT_EQ(spectrum.accumulator[k], expected) << k;
    // A fused multiply-add, or the product kept in double, differs here.
    const double exact = static_cast<double>(config.decay) * before[k] + 64.0;
    if (static_cast<float>(exact) != expected) ++rounding_matters;
  }
  // Guards the test itself: if the two ways of rounding seldom differed, the loop above would pass
  // whichever one the code used.
  EXPECT_GT(rounding_matters, 100);
  EXPECT_EQ(spectrum.block_mean, 100.0f);
  volatile float decayed_power = config.decay * 12345.678f;
  EXPECT_EQ(spectrum.block_power, decayed_power + 0.0625f);  // variance 2 * 8^2 / 2048
}

// DECAY weighs the accumulator once per chunk, block_power once per block.
TEST(AccumulateBlock, DecayIsPerChunkAndBlockPowerPerBlock) {
  AccumulationSettings config;  // 8192 samples: four chunks
  config.decay = 0.5f;
  // A constant window is all zeros once the mean is removed, so the chunks add no power and only
  // the decay acts. Four chunks at 0.5 give 1/16, while the block power is halved once, from 8 to
  // 4.
  const std::vector<std::uint8_t> still(config.samples + kFirstSampleOffset, 90);
  SpectrumState spectrum;
  spectrum.accumulator = numbered();
  spectrum.block_power = 8.0f;
  ManualClock clock;
  accumulate_block(still.data(), still.data() + kFirstSampleOffset, config, spectrum, clock);
  for (int k = 1; k <= kSpectrumBins; ++k) {
    ASSERT_EQ(spectrum.accumulator[k], k / 16.0f) << k;
  }
  EXPECT_EQ(spectrum.block_power, 4.0f);
  EXPECT_EQ(spectrum.block_mean, 90.0f);

  // DECAY 0 keeps the latest chunk's power alone and the latest variance.
  config.decay = 0.0f;
  config.samples = 2048;
  const std::vector<std::uint8_t> impulse = impulse_window(10);
  // Runs on the state left above, so the old k / 16 values must vanish completely. An impulse of
  // 10 gives 10^2 = 100 in every bin.
  accumulate_block(impulse.data(), impulse.data() + kFirstSampleOffset, config, spectrum, clock);
  for (int k = 1; k <= kSpectrumBins; ++k) {
    ASSERT_EQ(spectrum.accumulator[k], 100.0f) << k;
  }
  EXPECT_EQ(spectrum.block_power, 200.0f / 2048.0f);
}

TEST(AccumulateBlock, NotchesAreZeroAfterTheBlock) {
  AccumulationSettings config;
  // Entry 1 is left at its default, which must zero nothing. The check below works both ways: bins
  // 98..102 and 1024 are zero and every other bin is not.
  config.notch_centre[0] = 100;
  config.notch_half[0] = 2;
  config.notch_centre[2] = 1024;
  config.notch_half[2] = 0;
  const std::vector<std::uint8_t> window = random_window(config.samples, 5);
  SpectrumState spectrum;
  ManualClock clock;
  accumulate_block(window.data(), window.data() + kFirstSampleOffset, config, spectrum, clock);
  for (int k = 1; k <= kSpectrumBins; ++k) {
    const bool notched = (k >= 98 && k <= 102) || k == 1024;
    EXPECT_EQ(spectrum.accumulator[k] == 0.0f, notched) << k;
  }
}

TEST(AccumulateBlock, DopplerShiftComesBeforeTheChunks) {
  AccumulationSettings config;
  config.doppler = true;
  config.decay = 0.5f;
  const std::vector<std::uint8_t> still(config.samples + kFirstSampleOffset, 128);
  SpectrumState spectrum;
  spectrum.accumulator = numbered();
  // 2 s at 2 Hz per second is 4 Hz, one bin of 4 Hz. Bin k then holds k + 1, and four chunks at
  // 0.5 divide it by 16; the top bin has no source and becomes 0.
  spectrum.bin_width = 4.0f;
  spectrum.drift_rate = 2.0f;  // 2 s later: one whole bin
  ManualClock clock;
  clock.ms = 2000;
  accumulate_block(still.data(), still.data() + kFirstSampleOffset, config, spectrum, clock);
  for (int k = 1; k < kSpectrumBins; ++k) {
    ASSERT_EQ(spectrum.accumulator[k], (k + 1) / 16.0f) << k;
  }
  EXPECT_EQ(spectrum.accumulator[1024], 0.0f);
  EXPECT_EQ(spectrum.clock_seconds, 2.0f);
}

TEST(ShiftSpectrum, MovesBinsAndFillsWithZeros) {
  for (std::int32_t shift :
       {0, 1, -1, 250, -750, 1023, -1023, 1024, -1024, 5000, -5000, INT32_MAX, INT32_MIN}) {
    SpectrumAccumulator a = numbered();
    a[0] = -1.0f;
    shift_spectrum(a, shift);
    EXPECT_EQ(a[0], -1.0f);
    for (std::int64_t n = 1; n <= kSpectrumBins; ++n) {
      // Bin n takes the old content of bin n + shift, so a positive shift moves content down: with
      // 250, bin 1 gets 251. From 1024 either way nothing is left. The sum is 64-bit because n +
      // INT32_MAX would overflow.
      const std::int64_t source = n + shift;
      const float expected = source >= 1 && source <= kSpectrumBins ? source : 0.0f;
      ASSERT_EQ(a[n], expected) << "shift " << shift << " bin " << n;
    }
  }
}

TEST(NotchBins, ZeroesOnlyBinsInsideTheSpan) {
  struct Case {
    std::int16_t centre, half;
    int low, high;  // the zeroed bins, none when low > high
  };
  // The span is centre - half to centre + half, cut to 1..1024. A negative half gives an empty
  // span, and 0 +- 0 touches only slot 0, which is kept. The last two cases reach 65534 and
  // -65535, beyond 16 bits.
  for (const Case& c :
       {Case{3, 4, 1, 7}, Case{1023, 2, 1021, 1024}, Case{0, 0, 1, 0}, Case{500, 0, 500, 500},
        Case{500, -3, 1, 0}, Case{-5, 10, 1, 5}, Case{1030, 5, 1025, 1024},
        Case{32767, 32767, 1, 1024}, Case{-32768, 32767, 1, 0}}) {
    SpectrumAccumulator a = numbered();
    a[0] = -1.0f;
    notch_bins(a, c.centre, c.half);
    EXPECT_EQ(a[0], -1.0f);
    for (int k = 1; k <= kSpectrumBins; ++k) {
      const bool zeroed = k >= c.low && k <= c.high;
      ASSERT_EQ(a[k], zeroed ? 0.0f : k)
          << "centre " << c.centre << " half " << c.half << " bin " << k;
    }
  }
}

TEST(ComputePlotScale, ScalesTheLargestBinToSixtyThree) {
  SpectrumAccumulator a{};
  // An all-zero spectrum gets scale 1, as 63 / 0 has no usable value.
  EXPECT_EQ(compute_plot_scale(a), 1.0f);
  std::fill(a.begin() + 1, a.end(), 63.0f);
  EXPECT_EQ(compute_plot_scale(a), 1.0f);
  // The peak lies between a smaller value before it and a close one after it, so taking the first
  // or last large bin would fail. 63 / 630 rounds to exactly 0.1f.
  a[700] = 630.0f;
  a[100] = 200.0f;
  a[900] = 629.0f;
  EXPECT_EQ(compute_plot_scale(a), 0.1f);
}

TEST(StartChannelSpectrum, StoreMovesTheContentByTheChannelStep) {
  struct Case {
    std::int32_t sample_rate, step, channels, channel, shift;
  };
  // A step unit is 100 Hz and the bin width is sample_rate / 2048 in whole Hz: 10 * 100 / 4 = 250,
  // and 11025 gives width 5, hence 200. Channel 0 goes back over channels - 1 steps, 3 * -250 =
  // -750; other channels move one step. Rate 2047 gives width 0 and no shift.
  for (const Case& c :
       {Case{8192, 10, 4, 1, 250}, Case{8192, 10, 4, 3, 250}, Case{8192, 10, 4, 0, -750},
        Case{11025, 10, 4, 2, 200}, Case{8192, 10, 1, 0, 0}, Case{8192, 3, 4, 0, -225},
        Case{8192, -10, 4, 2, -250}, Case{8192, 10, 4, -3, 250}, Case{2047, 10, 4, 1, 0},
        Case{8192, 99999999, 2, 0, -1024}}) {
    AccumulationSettings config;
    config.store = true;
    config.sample_rate = c.sample_rate;
    config.step = c.step;
    config.channels = c.channels;
    SpectrumState spectrum;
    spectrum.accumulator = numbered();
    spectrum.block_power = 5.0f;
    start_channel_spectrum(c.channel, config, spectrum);
    SpectrumAccumulator expected = numbered();
    shift_spectrum(expected, c.shift);
    // Any shift of 1024 bins or more empties the spectrum, so for the huge step this shows only
    // that everything was moved out, not by how far.
    EXPECT_EQ(spectrum.accumulator, expected)
        << "rate " << c.sample_rate << " step " << c.step << " channel " << c.channel;
    EXPECT_EQ(spectrum.block_power, 0.0f);
  }
}

TEST(StartChannelSpectrum, WithoutStoreClears) {
  AccumulationSettings config;
  SpectrumState spectrum;
  spectrum.accumulator = numbered();
  // Slot 0 and the drift fraction are set to values that a blanket reset would wipe; both have to
  // survive the clear.
  spectrum.accumulator[0] = -1.0f;
  spectrum.block_power = 5.0f;
  spectrum.drift_fraction = 0.25f;
  start_channel_spectrum(2, config, spectrum);
  for (int k = 1; k <= kSpectrumBins; ++k) {
    ASSERT_EQ(spectrum.accumulator[k], 0.0f);
  }
  EXPECT_EQ(spectrum.accumulator[0], -1.0f);
  EXPECT_EQ(spectrum.block_power, 0.0f);
  EXPECT_EQ(spectrum.drift_fraction, 0.25f);
}

// Each test gets a fresh fixture, so the clock and stored time start anew. With 4 Hz bins and 1 Hz
// per second, 4 seconds make one bin; the tests change whichever value they need before calling
// apply_drift_shift.
class DriftShift : public ::testing::Test {
 protected:
  // A marker in bin 500 shows where the content went.
  int marker_bin() const {
    for (int k = 1; k <= kSpectrumBins; ++k) {
      if (spectrum.accumulator[k] == 1.0f) return k;
    }
    // 0 is no bin, so it means the marker was shifted out.
    return 0;
  }
  void SetUp() override {
    spectrum.accumulator[500] = 1.0f;
    spectrum.bin_width = 4.0f;
    spectrum.drift_rate = 1.0f;
  }
  SpectrumState spectrum;
  ManualClock clock;
};

TEST_F(DriftShift, FractionsAreCarriedUntilAWholeBin) {
  clock.ms = 3000;
  // 3 s / 4 = 0.75 bin, too little to move. The time is stored even so, and the second call counts
  // only the 3 s since then: 0.75 + 0.75 = 1.5, one bin moved and 0.5 carried.
  apply_drift_shift(spectrum, clock);
  EXPECT_EQ(marker_bin(), 500);
  EXPECT_EQ(spectrum.drift_fraction, 0.75f);
  EXPECT_EQ(spectrum.clock_seconds, 3.0f);
  clock.ms = 6000;
  apply_drift_shift(spectrum, clock);
  EXPECT_EQ(marker_bin(), 499);  // a rising frequency moves the content down
  EXPECT_EQ(spectrum.drift_fraction, 0.5f);
}

TEST_F(DriftShift, NegativeDriftMovesUpAndCarriesANegativeFraction) {
  // 4 s give -1.7 bins. The whole part is cut toward zero, leaving -1 and -0.7; rounding down
  // would move two bins and carry +0.3.
  spectrum.drift_rate = -1.7f;
  clock.ms = 4000;
  apply_drift_shift(spectrum, clock);
  EXPECT_EQ(marker_bin(), 501);
  EXPECT_FLOAT_EQ(spectrum.drift_fraction, -0.7f);
}

TEST_F(DriftShift, ClockBackOverMidnightCountsTheRestOfTheDay) {
  // 0 - 86398 is negative, so a day of 86400 s is added, giving 2 s. At 2 Hz per second that is 4
  // Hz, one bin.
  spectrum.clock_seconds = 86398.0f;
  spectrum.drift_rate = 2.0f;
  clock.ms = 0;
  apply_drift_shift(spectrum, clock);  // 2 s: one bin
  EXPECT_EQ(marker_bin(), 499);
  EXPECT_EQ(spectrum.drift_fraction, 0.0f);
  EXPECT_EQ(spectrum.clock_seconds, 0.0f);
}

TEST_F(DriftShift, ZeroBinWidthFollowsNoDrift) {
  spectrum.bin_width = 0.0f;
  clock.ms = 10000;
  apply_drift_shift(spectrum, clock);
  EXPECT_EQ(marker_bin(), 500);
  EXPECT_EQ(spectrum.drift_fraction, 0.0f);
  // The time is stored although nothing moved, so these 10 s are not counted again once a bin
  // width is set.
  EXPECT_EQ(spectrum.clock_seconds, 10.0f);
}

TEST_F(DriftShift, DriftBeyondTheSpanClearsItAndKeepsOnlyTheFraction) {
  spectrum.drift_rate = 1000.25f;
  // 86000 s is still within one day. The drift comes to some 21.5 million bins, where single
  // precision can no longer hold fractions, so only the range of the carried part is checked.
  clock.ms = 86000000;
  apply_drift_shift(spectrum, clock);
  EXPECT_EQ(marker_bin(), 0);
  EXPECT_GE(spectrum.drift_fraction, 0.0f);
  EXPECT_LT(spectrum.drift_fraction, 1.0f);
}

}  // namespace
}  // namespace velnard
