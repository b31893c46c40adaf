// The strongest tone in a stretch of unsigned 8-bit samples, found with FFTW.
#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velnard::testing {

struct TonePeak {
  int bin;       // numbered as the program numbers them: bin k holds FFT index k - 1
  double ratio;  // its power over the median power of the other bins
};

// Index 0 (the mean) is left out of the search.
inline TonePeak strongest_tone(const std::uint8_t* samples, int n = 2048) {
  std::vector<double> in(samples, samples + n);
  fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out, FFTW_ESTIMATE);
  fftw_execute(plan);
  std::vector<double> power(n / 2 + 1);
  for (int k = 0; k <= n / 2; ++k)
    power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
  fftw_destroy_plan(plan);
  fftw_free(out);
  const auto peak = std::max_element(power.begin() + 1, power.end());
  std::vector<double> rest(power.begin() + 1, power.end());
  std::nth_element(rest.begin(), rest.begin() + rest.size() / 2, rest.end());
  const double median = std::max(rest[rest.size() / 2], 1e-12);
  return {static_cast<int>(peak - power.begin()) + 1, *peak / median};
}

}  // namespace velnard::testing
