// The spectrum computations written out literally, loop for loop, as the
// yardstick for the faster forms in src/spectrum. Every product is stored
// through a volatile, so that no compiler can fuse it into the add that
// follows: the reference keeps one rounding per operation on any target.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "spectrum/spectrum_types.h"

namespace velnard::reference {

inline double product(double a, double b) {
  volatile double p = a * b;
  return p;
}

inline float product(float a, float b) {
  volatile float p = a * b;
  return p;
}

// The transform: bit-reversal loop, then the stages in m-outer order.
inline void fft(FftBuffer& x) {
  int j = 1;
  for (int i = 1; i <= kFftSize; ++i) {
    if (j > i) std::swap(x[i], x[j]);
    int m = kFftSize / 2;
    while (m >= 2 && j > m) {
      j -= m;
      m /= 2;
    }
    j += m;
  }
  for (int mmax = 1; mmax < kFftSize;) {
    const int istep = 2 * mmax;
    const float theta = static_cast<float>(6.28318530717 / istep);
    // Double-precision sines of the single angle (std::sin of the float
    // itself would be the single-precision sine).
    const double s = std::sin(0.5 * static_cast<double>(theta));
    const double wpr = product(-2.0 * s, s);
    const double wpi = std::sin(static_cast<double>(theta));
    double wr = 1.0;
    double wi = 0.0;
    for (int m = 1; m <= mmax; ++m) {
      for (int i = m; i <= kFftSize; i += istep) {
        const int k = i + mmax;
        const double tr = product(wr, x[k].re) - product(wi, x[k].im);
        const double ti = product(wr, x[k].im) + product(wi, x[k].re);
        x[k].re = x[i].re - tr;
        x[k].im = x[i].im - ti;
        x[i].re = x[i].re + tr;
        x[i].im = x[i].im + ti;
      }
      const float t = static_cast<float>(wr);
      wr = (product(wr, wpr) - product(wi, wpi)) + wr;
      wi = (product(wi, wpr) + product(static_cast<double>(t), wpi)) + wi;
    }
    mmax = istep;
  }
}

// The block statistics: sums in single precision, one sample after another.
inline float mean_of_samples(const std::uint8_t* samples, std::uint32_t count) {
  float sum = 0.0f;
  for (std::uint32_t k = 0; k < count; ++k) {
    sum = sum + samples[k];
  }
  return sum / static_cast<float>(count);
}

inline float variance_of_samples(const std::uint8_t* samples, std::uint32_t count, float mean) {
  float sum = 0.0f;
  for (std::uint32_t k = 0; k < count; ++k) {
    const float d = samples[k] - mean;
    sum = sum + product(d, d);
  }
  return sum / static_cast<float>(count);
}

// One block without DOPPLER: statistics, then per chunk the buffer filled
// (zeros past the block), transformed, its power added to the decayed bins,
// and the notches; last the plot scale.
struct Notch {
  int centre;
  int half;
};

inline void accumulate_block(const std::uint8_t* window, std::uint32_t samples, float decay,
                             const std::vector<Notch>& notches, SpectrumAccumulator& a,
                             float& block_mean, float& block_power, float& plot_scale) {
  block_mean = mean_of_samples(window, samples);
  block_power = product(decay, block_power) + variance_of_samples(window, samples, block_mean);
  FftBuffer x{};
  for (std::uint32_t o = 0; o < samples; o += kFftSize) {
    for (std::uint32_t k = 1; k <= kFftSize; ++k) {
      const std::uint32_t n = o + k - 1;
      x[k] = {n < samples ? window[200 + n] - static_cast<double>(block_mean) : 0.0, 0.0};
    }
    fft(x);
    for (int k = 1; k <= kSpectrumBins; ++k) {
      const double p = product(x[k].re, x[k].re) + product(x[k].im, x[k].im);
      a[k] = static_cast<float>(static_cast<double>(product(decay, a[k])) + p);
    }
    for (const Notch& notch : notches) {
      for (int i = notch.centre - notch.half; i <= notch.centre + notch.half; ++i) {
        if (i >= 1 && i <= kSpectrumBins) a[i] = 0.0f;
      }
    }
  }
  plot_scale = 1.0f;
  for (int k = 1; k <= kSpectrumBins; ++k) {
    if (product(a[k], plot_scale) / 63.0f > 1.0f) plot_scale = 63.0f / a[k];
  }
}

// The z value of every candidate of the detector, one window at a time with
// its sums formed afresh: entry i - 1 belongs to start bin i. The candidate's
// bin is i + (bandwidth + 1) / 2; `means` receives the window means.
inline std::vector<float> window_scores(const SpectrumAccumulator& a, std::int32_t bandwidth,
                                        std::vector<float>* means = nullptr) {
  std::vector<float> scores;
  for (std::int32_t i = 1; i < 1025 - bandwidth; ++i) {
    float sum = 0.0f;
    for (std::int32_t k = i + 1; k <= i + bandwidth; ++k) {
      sum = sum + a[k];
    }
    const float mean = sum / static_cast<float>(bandwidth);
    float squares = 0.0f;
    for (std::int32_t k = i + 1; k <= i + bandwidth; ++k) {
      const float d = a[k] - mean;
      squares = squares + product(d, d);
    }
    const float dev = static_cast<float>(std::sqrt(static_cast<double>(squares) / (bandwidth - 1)));
    const std::int32_t c = i + (bandwidth + 1) / 2;
    float z = 0.0f;
    if (dev != 0.0f) z = (a[c] - mean) / dev;
    scores.push_back(z);
    if (means) means->push_back(mean);
  }
  return scores;
}

inline std::int32_t detect_carriers(const SpectrumAccumulator& a, std::int32_t bandwidth,
                                    float trigger, CarrierMask& mask) {
  mask.fill(0);
  if (bandwidth < 2) return 0;
  std::vector<float> means;
  const std::vector<float> scores = window_scores(a, bandwidth, &means);
  std::int32_t strongest = 0;
  float best = 0.0f;
  for (std::size_t n = 0; n < scores.size(); ++n) {
    const std::int32_t c = static_cast<std::int32_t>(n) + 1 + (bandwidth + 1) / 2;
    const float z = scores[n];
    if (z > trigger && a[c] > means[n]) {
      if (z > best) {
        best = z;
        strongest = c;
      }
      mask[c >> 3] |= static_cast<std::uint8_t>(1u << (c & 7));
    }
  }
  return strongest;
}

}  // namespace velnard::reference
