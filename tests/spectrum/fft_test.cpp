// The transform against FFTW, against a literal reference of its own
// algorithm, and on inputs whose transforms are known exactly.
#include "spectrum/fft.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "spectrum/isas.h"
#include "spectrum/reference.h"

namespace velnard {
namespace {

using Signal = std::vector<std::complex<double>>;  // x(0..2047)

void load(const Signal& x) {
  FftBuffer& buffer = fft_buffer();
  for (int k = 0; k < kFftSize; ++k) {
    buffer[k + 1] = {x[k].real(), x[k].imag()};
  }
}

Signal unload() {
  const FftBuffer& buffer = fft_buffer();
  Signal out(kFftSize);
  for (int k = 0; k < kFftSize; ++k) {
    out[k] = {buffer[k + 1].re, buffer[k + 1].im};
  }
  return out;
}

Signal transform(const Signal& x) {
  load(x);
  fft_in_place();
  return unload();
}

// FFTW's backward transform has the exponent +2 pi i n k / N, unscaled.
Signal fftw_transform(const Signal& x) {
  fftw_complex* in = fftw_alloc_complex(kFftSize);
  fftw_complex* out = fftw_alloc_complex(kFftSize);
  fftw_plan plan = fftw_plan_dft_1d(kFftSize, in, out, FFTW_BACKWARD, FFTW_ESTIMATE);
  for (int k = 0; k < kFftSize; ++k) {
    in[k][0] = x[k].real();
    in[k][1] = x[k].imag();
  }
  fftw_execute(plan);
  Signal result(kFftSize);
  for (int k = 0; k < kFftSize; ++k) {
    result[k] = {out[k][0], out[k][1]};
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  return result;
}

double largest_magnitude(const Signal& x) {
  double largest = 0.0;
  for (const auto& v : x) {
    largest = std::max(largest, std::abs(v));
  }
  return largest;
}

// The largest deviation between two spectra, relative to the largest entry of `expected`.
double relative_error(const Signal& actual, const Signal& expected) {
  double worst = 0.0;
  for (int k = 0; k < kFftSize; ++k) {
    worst = std::max(worst, std::abs(actual[k] - expected[k]));
  }
  return worst / largest_magnitude(expected);
}

Signal random_signal(std::uint32_t seed, bool real_only) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> value(-128.0, 128.0);
  Signal x(kFftSize);
  for (auto& v : x) {
    const double re = value(generator);
    v = {re, real_only ? 0.0 : value(generator)};
  }
  return x;
}

TEST(Fft, AgreesWithFftwOnRandomInput) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    const bool real_only = seed % 2 == 0;  // the accumulation feeds real samples
    const Signal x = random_signal(seed, real_only);
    EXPECT_LT(relative_error(transform(x), fftw_transform(x)), 1e-6)
        << "seed " << seed << (real_only ? " (real input)" : "");
  }
}

TEST(Fft, ExponentIsPositive) {
  const double pi = std::acos(-1.0);
  for (int m : {1, 5, 300, 1023, 1024, 2047}) {
    Signal x(kFftSize);
    for (int k = 0; k < kFftSize; ++k) {
      x[k] = std::polar(1.0, -2.0 * pi * m * k / kFftSize);
    }
    const Signal spectrum = transform(x);
    for (int n = 0; n < kFftSize; ++n) {
      const double expected = n == m ? kFftSize : 0.0;
      ASSERT_NEAR(std::abs(spectrum[n]), expected, 5e-6 * kFftSize) << "m " << m << " n " << n;
    }
  }
}

TEST(Fft, TransformingTwiceReversesAndScales) {
  const Signal x = random_signal(7, false);
  load(x);
  fft_in_place();
  fft_in_place();
  const Signal twice = unload();
  Signal expected(kFftSize);
  for (int k = 0; k < kFftSize; ++k) {
    expected[k] = double(kFftSize) * x[(kFftSize - k) % kFftSize];
  }
  EXPECT_LT(relative_error(twice, expected), 1e-6);
}

TEST(Fft, ImpulseGivesExactlyOneEverywhereAndEntryZeroIsLeftAlone) {
  FftBuffer& buffer = fft_buffer();
  buffer.fill({0.0, 0.0});
  buffer[0] = {123.25, -7.5};
  buffer[1] = {1.0, 0.0};
  fft_in_place();
  EXPECT_EQ(buffer[0].re, 123.25);
  EXPECT_EQ(buffer[0].im, -7.5);
  for (int k = 1; k <= kFftSize; ++k) {
    ASSERT_EQ(buffer[k].re, 1.0) << k;
    ASSERT_EQ(buffer[k].im, 0.0) << k;
  }
}

// An impulse in entry 2 comes out of the last stage as its twiddle factors:
// entry n + 1 holds w(n) = exp(+i n theta) as the recurrence made it and
// entry n + 1025 holds -w(n). The first step of the recurrence is exactly
// (1 + wpr, wpi): the double-precision sines of the single stage angle.
TEST(Fft, ImpulseInEntryTwoShowsTheLastStageTwiddles) {
  FftBuffer& buffer = fft_buffer();
  buffer.fill({0.0, 0.0});
  buffer[2] = {1.0, 0.0};
  fft_in_place();
  const float theta = static_cast<float>(6.28318530717 / 2048);
  const double s = std::sin(0.5 * static_cast<double>(theta));
  EXPECT_EQ(buffer[2].re, -2.0 * s * s + 1.0);
  EXPECT_EQ(buffer[2].im, std::sin(static_cast<double>(theta)));
  const double pi = std::acos(-1.0);
  for (int n = 0; n < kFftSize / 2; ++n) {
    const std::complex<double> w(buffer[n + 1].re, buffer[n + 1].im);
    ASSERT_LT(std::abs(w - std::polar(1.0, 2.0 * pi * n / kFftSize)), 1e-6) << n;
    ASSERT_EQ(buffer[n + 1025].re, -w.real()) << n;
    ASSERT_EQ(buffer[n + 1025].im, -w.imag()) << n;
  }
}

// Signed zeros, whole numbers and values far apart in size: the sign of a
// zero result must come out as the literal algorithm leaves it, too. Entries
// 256 apart are paired by the first three stages, so the zeros in a quarter of
// every 256 meet zeros there.
Signal awkward_signal() {
  Signal x(kFftSize);
  for (int k = 0; k < kFftSize; ++k) {
    const double magnitude = k % 256 < 64 ? 0.0 : std::ldexp(1.0 + k % 7, (k % 61) - 30);
    const double re = k % 3 == 0 ? -magnitude : magnitude;
    const double im = k % 4 == 1 ? -0.0 : (k % 4 == 2 ? 0.0 : -re * 0.5);
    x[k] = {re, im};
  }
  return x;
}

void expect_same_bits(const FftBuffer& actual, const FftBuffer& expected, const std::string& what) {
  for (int k = 1; k <= kFftSize; ++k) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(actual[k].re),
              std::bit_cast<std::uint64_t>(expected[k].re))
        << what << " entry " << k;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(actual[k].im),
              std::bit_cast<std::uint64_t>(expected[k].im))
        << what << " entry " << k;
  }
}

// The lane-major order, the paired stages and the table of twiddles change no
// bit against the algorithm written out literally (which also guards against
// a compiler fusing a product into an add), with every instruction set.
TEST(Fft, BitIdenticalToLiteralAlgorithm) {
  // Impulses among zeros of both signs.
  std::vector<Signal> signals = {awkward_signal()};
  for (int impulse : {0, 1, 777}) {
    Signal sparse(kFftSize);
    for (int k = 0; k < kFftSize; ++k) {
      sparse[k] = {k % 3 ? 0.0 : -0.0, k % 5 ? -0.0 : 0.0};
    }
    sparse[impulse] = {1.0, impulse == 1 ? -2.0 : 0.0};
    if (impulse == 777) sparse[1500] = {-0.0, 3.0};
    signals.push_back(sparse);
  }
  for (std::uint32_t seed = 11; seed <= 14; ++seed) {
    signals.push_back(random_signal(seed, seed % 2 == 0));
  }
  for (Isa isa : testing::available_isas()) {
    for (std::size_t n = 0; n < signals.size(); ++n) {
      load(signals[n]);
      FftBuffer expected = fft_buffer();
      reference::fft(expected);
      fft_in_place(isa);
      expect_same_bits(fft_buffer(), expected,
                       testing::isa_name(isa) + " signal " + std::to_string(n));
    }
  }
}

// Straight from the samples: the same bits as filling the buffer with
// sample - mean and zero imaginary parts, then transforming it literally; and
// the same power of bins 1..1024.
TEST(Fft, OfSamplesIsFillingAndTransforming) {
  std::mt19937 generator(2048);
  std::uniform_int_distribution<int> byte(0, 255);
  std::normal_distribution<double> noise(128.0, 12.0);
  for (int round = 0; round < 6; ++round) {
    std::vector<std::uint8_t> samples(kFftSize);
    for (auto& s : samples) {
      const double v = round % 2 ? noise(generator) : byte(generator);
      s = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    // A mean that is one of the samples makes entries of exactly zero.
    const double mean = round < 2 ? static_cast<double>(samples[7]) : 127.0 + round / 3.0;
    FftBuffer expected{};
    for (int k = 0; k < kFftSize; ++k) {
      expected[k + 1] = {samples[k] - mean, 0.0};
    }
    reference::fft(expected);
    for (Isa isa : testing::available_isas()) {
      fft_buffer()[0] = {5.0, 6.0};
      fft_of_samples(samples.data(), mean, isa);
      expect_same_bits(fft_buffer(), expected,
                       testing::isa_name(isa) + " round " + std::to_string(round));
      EXPECT_EQ(fft_buffer()[0].re, 5.0);

      // The power alone, added to decayed bins.
      SpectrumAccumulator bins{}, want{};
      for (int k = 1; k <= kSpectrumBins; ++k) {
        bins[k] = want[k] = static_cast<float>(k % 13) * 1000.5f;
        const double p = expected[k].re * expected[k].re + expected[k].im * expected[k].im;
        volatile float decayed = 0.75f * want[k];
        want[k] = static_cast<float>(static_cast<double>(decayed) + p);
      }
      add_power_of_samples(samples.data(), mean, 0.75f, bins, isa);
      for (int k = 0; k <= kSpectrumBins; ++k) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(bins[k]), std::bit_cast<std::uint32_t>(want[k]))
            << testing::isa_name(isa) << " round " << round << " bin " << k;
      }
    }
  }
}

}  // namespace
}  // namespace velnard
