// Spectra of noise with carriers at known channels and drifts, for the drift search's tests.
//
// Each channel is the power of `looks` FFTs added (a chi-square of 2 x looks degrees of
// freedom, as a filterbank of integrated spectra holds); a carrier adds `amplitude` noise
// standard deviations to the channel nearest its line, in the spectra from `from` to
// before `to`.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "search/spectra.h"

namespace velnard::testing {

struct Tone {
  double channel;    // at the first spectrum
  double per_step;   // channels per spectrum
  double amplitude;  // noise standard deviations, in each spectrum
  std::size_t from = 0;
  std::size_t to = static_cast<std::size_t>(-1);
};

inline search::Spectra tone_spectra(std::size_t steps, std::size_t channels,
                                    const std::vector<Tone>& tones, unsigned seed = 1,
                                    int looks = 4) {
  search::Spectra s;
  s.steps = steps;
  s.channels = channels;
  s.fch1_hz = 1420.0e6;
  s.foff_hz = 2.0;
  s.tsamp_s = 10.0;
  s.start_utc_s = 1000000000.0;
  s.source = "TONES";
  s.power.resize(steps * channels);
  std::mt19937 random(seed);
  std::normal_distribution<float> normal;
  for (float& p : s.power) {
    float sum = 0;
    for (int k = 0; k < 2 * looks; ++k) {
      const float x = normal(random);
      sum += x * x;
    }
    p = sum;
  }
  const double sigma = std::sqrt(4.0 * looks);  // of a chi-square of 2 x looks degrees
  for (const Tone& tone : tones) {
    for (std::size_t t = tone.from; t < std::min(tone.to, steps); ++t) {
      const long c = std::lround(tone.channel + tone.per_step * static_cast<double>(t));
      if (c >= 0 && c < static_cast<long>(channels))
        s.row(t)[c] += static_cast<float>(tone.amplitude * sigma);
    }
  }
  return s;
}

}  // namespace velnard::testing
