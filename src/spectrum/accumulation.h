// Spectrum accumulation: blocks of 8-bit samples into the running spectrum.
#pragma once

#include <cstdint>

#include "platform/services/clock.h"
#include "spectrum/isa.h"
#include "spectrum/spectrum_types.h"

namespace velnard {

// What the accumulation reads of the scan's settings.
struct AccumulationSettings {
  std::int32_t samples = 8192;  // per block
  std::int32_t sample_rate = 8192;
  float decay = 1.0f;    // weight of the previous accumulation
  bool store = false;    // STORE: keep the spectrum from channel to channel
  bool doppler = false;  // DOPPLER: follow the drift within a channel
  std::int32_t channels = 1;
  std::int32_t step = 10;  // channel spacing, 100 Hz units
  std::int16_t notch_centre[3] = {0, 0, 0};
  std::int16_t notch_half[3] = {0, 0, 0};
};

float mean_of_samples(const std::uint8_t* samples, std::uint32_t count, Isa isa = fastest_isa());
float variance_of_samples(const std::uint8_t* samples, std::uint32_t count, float mean,
                          Isa isa = fastest_isa());
void shift_spectrum(SpectrumAccumulator& accumulator, std::int32_t shift);
void notch_bins(SpectrumAccumulator& accumulator, std::int16_t centre, std::int16_t half_width);
float compute_plot_scale(const SpectrumAccumulator& accumulator);

// The processor clock in seconds, single precision, as the drift correction reads it.
float processor_seconds(Clock& clock);

// At the start of channel `channel`: the STORE shift by the channel step, or a clear.
void start_channel_spectrum(std::int32_t channel, const AccumulationSettings& config,
                            SpectrumState& spectrum);

// The Doppler step: moves the accumulator by the drift since the last correction.
void apply_drift_shift(SpectrumState& spectrum, Clock& clock);

// One captured block: the statistics over the SAMPLES bytes from `window` (the
// start of the capture), the transforms over the SAMPLES bytes from `first_sample`.
void accumulate_block(const std::uint8_t* window, const std::uint8_t* first_sample,
                      const AccumulationSettings& config, SpectrumState& spectrum, Clock& clock,
                      Isa isa = fastest_isa());

}  // namespace velnard
