// Spectra in time, as the drift search takes them and a filterbank file holds them:
//
//   row t (t x tsamp after the start)   channel i at fch1 + i x foff
//   power[t * channels + i]
//
// foff may be negative (a band read from the top down, as many filterbank files are).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velnard::search {

struct Spectra {
  std::size_t steps = 0;
  std::size_t channels = 0;
  double fch1_hz = 0;
  double foff_hz = 0;
  double tsamp_s = 0;
  double start_utc_s = 0;  // when the first spectrum began, seconds since 1970
  std::string source;      // the source name, for the tables' headers
  // Where the beam pointed, when the input says (a filterbank header).
  std::optional<double> ra_hours;
  std::optional<double> dec_degrees;
  std::vector<float> power;

  float* row(std::size_t t) { return power.data() + t * channels; }
  const float* row(std::size_t t) const { return power.data() + t * channels; }
  double frequency_hz(double channel) const { return fch1_hz + channel * foff_hz; }
};

}  // namespace velnard::search
