// The spectrum of the software receiver's audio, by FFTW, for the tests that
// put carriers in and look where they land.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace velnard::testing {

class AudioSpectrum {
 public:
  // Unsigned 8-bit samples at rate_hz, Hann-windowed, their mean taken off.
  AudioSpectrum(const std::vector<std::uint8_t>& samples, double rate_hz) : rate_hz_(rate_hz) {
    const int n = static_cast<int>(samples.size());
    double mean = 0;
    for (std::uint8_t s : samples)
      mean += s;
    mean /= n;
    std::vector<double> in(n);
    for (int i = 0; i < n; ++i)
      in[i] = (samples[i] - mean) * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n));
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out, FFTW_ESTIMATE);
    fftw_execute(plan);
    power_.resize(n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k)
      power_[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    fftw_destroy_plan(plan);
    fftw_free(out);
    std::vector<double> sorted(power_.begin() + 1, power_.end());
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    median_ = std::max(sorted[sorted.size() / 2], 1e-12);
    bin_hz_ = rate_hz / n;
  }

  // The strongest bin within two of f_hz, over the median bin.
  double level_at(double f_hz) const {
    const auto k = static_cast<long>(std::lround(f_hz / bin_hz_));
    double best = 0;
    for (long j = std::max(1L, k - 2); j <= k + 2 && j < static_cast<long>(power_.size()); ++j)
      best = std::max(best, power_[j]);
    return best / median_;
  }
  // The frequency of the strongest bin above the lowest tenth of the band.
  double peak_hz() const {
    const std::size_t low = power_.size() / 10;
    const auto peak = std::max_element(power_.begin() + static_cast<long>(low), power_.end());
    return static_cast<double>(peak - power_.begin()) * bin_hz_;
  }

 private:
  double rate_hz_;
  double bin_hz_ = 0;
  double median_ = 1;
  std::vector<double> power_;
};

}  // namespace velnard::testing
