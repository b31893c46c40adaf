// The spectrum's shared arrays and the running values that go with them.
#pragma once

#include <array>
#include <cstdint>

namespace velnard {

inline constexpr int kFftSize = 2048;
inline constexpr int kSpectrumBins = 1024;

// Bins 1..1024; bin k lies at audio frequency (k - 1) x r / 2048 Hz, r the rate
// the card really samples at for SAMPLERATE (card_rate_hz: 8196.7 Hz for 8192).
// Index 0 carries nothing.
using SpectrumAccumulator = std::array<float, kSpectrumBins + 1>;

struct FftEntry {
  double re;
  double im;
};
// Entries 1..2048; entry 0 exists so that numbering starts at 1.
using FftBuffer = std::array<FftEntry, kFftSize + 1>;

// Bin b is bit (b & 7) of byte (b >> 3); covers bins 0..1023.
using CarrierMask = std::array<std::uint8_t, 128>;

inline bool carrier_marked(const CarrierMask& mask, int bin) {
  return (mask[(bin >> 3) & 127] >> (bin & 7)) & 1;
}

// The accumulator with the per-block figures and the drift state that change it.
struct SpectrumState {
  SpectrumAccumulator accumulator{};
  float block_mean = 0.0f;      // "Offset": mean sample of the latest block
  float block_power = 0.0f;     // "Power": decayed sum of the channel's block variances
  float plot_scale = 1.0f;      // 1, or 63 / largest bin
  float bin_width = 0.0f;       // SAMPLERATE / 2048 in whole hertz
  float clock_seconds = 0.0f;   // processor-clock seconds of the last drift correction
  float drift_fraction = 0.0f;  // part of a bin of drift carried to the next block
  float drift_rate = 0.0f;      // Hz/s, set at the start of each channel
};

}  // namespace velnard
