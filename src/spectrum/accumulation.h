// Spectrum accumulation: blocks of 8-bit samples into the running spectrum.
#pragma once

#include <cstdint>

#include "control/settings.h"
#include "platform/clock.h"
#include "spectrum/spectrum_types.h"

namespace velnard {

float mean_of_samples(const std::uint8_t* samples, std::uint32_t count);
float variance_of_samples(const std::uint8_t* samples, std::uint32_t count, float mean);
void shift_spectrum(SpectrumAccumulator& accumulator, std::int32_t shift);
void notch_bins(SpectrumAccumulator& accumulator, std::int16_t centre, std::int16_t half_width);
float compute_plot_scale(const SpectrumAccumulator& accumulator);

// The processor clock in seconds, single precision, as the drift correction reads it.
float processor_seconds(Clock& clock);

// At the start of channel `channel`: the STORE shift by the channel step, or a clear.
void start_channel_spectrum(std::int32_t channel, const ScanConfig& config,
                            SpectrumState& spectrum);

// The Doppler step: moves the accumulator by the drift since the last correction.
void apply_drift_shift(SpectrumState& spectrum, Clock& clock);

// One captured block; `window` is the DMA window (SAMPLES + 200 bytes, the
// transforms start at its byte 200).
void accumulate_block(const std::uint8_t* window, const ScanConfig& config, SpectrumState& spectrum,
                      Clock& clock);

}  // namespace velnard
