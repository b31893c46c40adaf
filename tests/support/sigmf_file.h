// Wideband IQ fixtures: a synthetic sky of carriers and noise, written as a
// SigMF recording or as raw samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace velnard::testing {

struct IqTone {
  double hz;         // radio frequency
  double amplitude;  // full scale 1
  double from_s = 0, to_s = 1e9;
};

// seconds of IQ at rate_hz around centre_hz: the tones and Gaussian noise of
// standard deviation `noise` in I and in Q.
inline std::vector<std::complex<double>> iq_sky(double seconds, double rate_hz, double centre_hz,
                                                const std::vector<IqTone>& tones,
                                                double noise = 0.01) {
  std::vector<std::complex<double>> iq(static_cast<std::size_t>(seconds * rate_hz));
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal;
  std::vector<std::complex<double>> phasor, step;
  for (const IqTone& tone : tones) {
    phasor.emplace_back(1.0, 0.0);
    step.push_back(std::polar(1.0, 2 * std::numbers::pi * (tone.hz - centre_hz) / rate_hz));
  }
  for (std::size_t i = 0; i < iq.size(); ++i) {
    const double t = static_cast<double>(i) / rate_hz;
    std::complex<double> z(noise * normal(random), noise * normal(random));
    for (std::size_t k = 0; k < tones.size(); ++k) {
      if (t >= tones[k].from_s && t < tones[k].to_s) z += tones[k].amplitude * phasor[k];
      phasor[k] *= step[k];
      if (i % 1024 == 0) phasor[k] /= std::abs(phasor[k]);
    }
    iq[i] = z;
  }
  return iq;
}

// The samples in a SigMF datatype: cu8, ci16_le or cf32_le.
inline std::string iq_bytes(const std::string& datatype,
                            const std::vector<std::complex<double>>& iq) {
  std::string bytes;
  auto put16 = [&](double x) {
    const auto v = static_cast<std::int16_t>(std::clamp(std::lround(x * 32768), -32768L, 32767L));
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8 & 0xFF));
  };
  for (const std::complex<double>& z : iq) {
    if (datatype == "cu8") {
      for (double x : {z.real(), z.imag()})
        bytes.push_back(static_cast<char>(std::clamp(std::lround(127.5 + x * 128), 0L, 255L)));
    } else if (datatype == "ci16_le") {
      put16(z.real());
      put16(z.imag());
    } else {
      const float parts[2] = {static_cast<float>(z.real()), static_cast<float>(z.imag())};
      bytes.append(reinterpret_cast<const char*>(parts), sizeof parts);
    }
  }
  return bytes;
}

// base.sigmf-meta and base.sigmf-data; one capture from sample 0 unless given.
inline void write_sigmf(const std::filesystem::path& base, const std::string& datatype,
                        double rate_hz, double centre_hz,
                        const std::vector<std::complex<double>>& iq,
                        nlohmann::json captures = nlohmann::json()) {
  if (captures.is_null()) {
    captures = nlohmann::json::array({{{"core:sample_start", 0},
                                       {"core:frequency", centre_hz},
                                       {"core:datetime", "2001-09-09T01:46:40Z"}}});
  }
  const nlohmann::json meta = {
      {"global",
       {{"core:datatype", datatype}, {"core:sample_rate", rate_hz}, {"core:version", "1.0.0"}}},
      {"captures", captures},
      {"annotations", nlohmann::json::array()}};
  std::ofstream(base.string() + ".sigmf-meta") << meta.dump(2);
  std::ofstream(base.string() + ".sigmf-data", std::ios::binary) << iq_bytes(datatype, iq);
}

}  // namespace velnard::testing
