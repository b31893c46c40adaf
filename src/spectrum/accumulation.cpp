#include "spectrum/accumulation.h"

namespace velnard {

float mean_of_samples(const std::uint8_t*, std::uint32_t) { return 0.0f; }

float variance_of_samples(const std::uint8_t*, std::uint32_t, float) { return 0.0f; }

void shift_spectrum(SpectrumAccumulator&, std::int32_t) {}

void notch_bins(SpectrumAccumulator&, std::int16_t, std::int16_t) {}

float compute_plot_scale(const SpectrumAccumulator&) { return 1.0f; }

float processor_seconds(Clock& clock) {
  return static_cast<float>(static_cast<double>(clock.processor_ms()) / 1000.0);
}

void start_channel_spectrum(std::int32_t, const ScanConfig&, SpectrumState& spectrum) {
  spectrum.block_power = 0.0f;
}

void apply_drift_shift(SpectrumState&, Clock&) {}

void accumulate_block(const std::uint8_t*, const ScanConfig&, SpectrumState&, Clock&) {}

}  // namespace velnard
