// Sample-rate conversion for the recorded and live sources, over libsamplerate,
// and the conversion of float samples to the card's unsigned 8 bits.
#pragma once

#include <samplerate.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velnard {

// A full-scale float sample (-1..1) as an unsigned 8-bit one, 128 for silence.
inline std::uint8_t to_unsigned8(float x) {
  const double v = std::floor(static_cast<double>(x) * 128.0 + 0.5) + 128.0;
  return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// True when a source at from_hz may feed a card at to_hz sample for sample.
inline bool rates_match(double from_hz, double to_hz) {
  return std::fabs(from_hz - to_hz) <= 0.005 * to_hz;
}

// A mono stream converted at a fixed ratio (output rate / input rate).
class Resampler {
 public:
  // Whether it converts at that ratio: libsamplerate's 1/256 .. 256.
  static constexpr bool converts(double ratio) { return ratio >= 1.0 / 256 && ratio <= 256; }

  explicit Resampler(double ratio);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Converts n input samples, appending the output to `out`; `last` also
  // drains what the converter still holds.
  void process(const float* in, std::size_t n, bool last, std::vector<float>& out);
  // Forgets the stream so far (a new, unrelated stretch follows).
  void reset();

 private:
  SRC_STATE* state_;
  double ratio_;
};

}  // namespace velnard
