// The scan's progress as one line for a terminal:
//
//   0:01:23 pass 1 ch 12/249 1420.0120 MHz 48 blocks 3 carriers, last 1420.014531
//
// the time since the start, the pass (from 1), the channel and the last channel
// of the pass, the frequency the page shows, the blocks captured, the channel
// visits that ended with a carrier and the latest one's strongest carrier (MHz).
#pragma once

#include <cstdint>
#include <string>

namespace velnard {

struct ScanProgress {
  std::int64_t elapsed_ms = 0;
  std::int64_t pass = 0;
  std::int32_t channel = 0;
  std::int32_t last_channel = 0;
  double frequency_hz = 0.0;
  std::uint64_t blocks = 0;
  std::uint64_t carriers = 0;
  double last_carrier_hz = 0.0;  // meaningful once carriers > 0
};

std::string progress_line(const ScanProgress& progress);

}  // namespace velnard
