// Carrier detection: a sliding-window z-score over the accumulated spectrum.
#pragma once

#include <cstdint>

#include "spectrum/isa.h"
#include "spectrum/spectrum_types.h"

namespace velnard {

// Marks every carrier in `mask` and returns the strongest one's bin, 0 for none.
std::int32_t detect_carriers(const SpectrumAccumulator& accumulator, std::int32_t bandwidth,
                             float trigger, CarrierMask& mask, Isa isa = fastest_isa());

}  // namespace velnard
