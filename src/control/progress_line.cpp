/*
 * Formats one snapshot of the scan's counters as text, adding the latest carrier only once there
 * is one.
 */
#include "control/progress_line.h"

#include <cinttypes>
#include <cstdio>

namespace velnard {

std::string progress_line(const ScanProgress& p) {
  // A negative elapsed time shows as zero; 83000 ms gives 83 s, shown as 0:01:23.
  const std::int64_t seconds = p.elapsed_ms < 0 ? 0 : p.elapsed_ms / 1000;
  char text[200];
  int n = std::snprintf(text, sizeof text,
                        "%" PRId64 ":%02d:%02d pass %" PRId64 " ch %d/%d %.4f MHz %" PRIu64
                        " blocks %" PRIu64 " carriers",
                        seconds / 3600, static_cast<int>(seconds / 60 % 60),
                        static_cast<int>(seconds % 60), p.pass, p.channel, p.last_channel,
                        p.frequency_hz / 1e6, p.blocks, p.carriers);
  // The second part starts at n, over the first part's terminator, so n must lie inside the
  // buffer.
  if (p.carriers > 0 && n > 0 && n < static_cast<int>(sizeof text)) {
    std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ", last %.6f",
                  p.last_carrier_hz / 1e6);
  }
  return text;
}

}  // namespace velnard
