/*
 * Turns the tap's callbacks into a throttled progress line: update() reads the clock and the
 * recording's counters, replay_progress_text() formats them, and the console draws the result. The
 * console is held by reference and used again in the destructor, so it must outlive this object.
 */
#include "platform/backends/host/replay_progress.h"

#include <algorithm>
#include <cstdio>

namespace velnard {

namespace {

constexpr auto kInterval = std::chrono::milliseconds(250);

}  // namespace

// start_ calls the member wall_clock_, which must stay declared before it; the parameter has been
// moved from by then.
ReplayProgress::ReplayProgress(const ReplayedRecording& recording, StdioConsole& console,
                               WallClock wall_clock)
    : recording_(recording),
      console_(console),
      wall_clock_(std::move(wall_clock)),
      start_(wall_clock_()) {}

ReplayProgress::~ReplayProgress() {
  console_.clear_status();
}

void ReplayProgress::update() {
  const auto now = wall_clock_();
  if (shown_ && now - last_shown_ < kInterval) return;
  shown_ = true;
  last_shown_ = now;
  const std::optional<double> duration_s = recording_.duration_s();
  const double read_s = recording_.seconds_read();
  std::optional<double> fraction;
  // A length of zero counts as fully read, which avoids dividing by zero.
  if (duration_s) fraction = *duration_s > 0 ? read_s / *duration_s : 1.0;
  console_.show_replay_progress(
      replay_progress_text(fraction, std::chrono::duration<double>(now - start_).count(), read_s));
}

std::string replay_progress_text(std::optional<double> fraction, double elapsed_s,
                                 double recording_s) {
  const auto seconds = static_cast<long long>(std::max(0.0, elapsed_s));
  char text[128];
  int n = 0;
  if (fraction) {
    n = std::snprintf(text, sizeof text, "replay %.1f%%", 100.0 * std::clamp(*fraction, 0.0, 1.0));
  } else {
    // For example, 3725.9 s is cut to 3725 and shown as 1:02:05.
    const auto read = static_cast<long long>(std::max(0.0, recording_s));
    n = std::snprintf(text, sizeof text, "replay %lld:%02lld:%02lld read", read / 3600,
                      read / 60 % 60, read % 60);
  }
  n += std::snprintf(text + n, sizeof text - n, " in %lld:%02lld:%02lld", seconds / 3600,
                     seconds / 60 % 60, seconds % 60);
  // The rate means little before a tenth of a second has passed.
  if (elapsed_s >= 0.1 && n > 0 && n < static_cast<int>(sizeof text)) {
    // 3600 s read in 20 s gives 180x.
    std::snprintf(text + n, sizeof text - n, ", %.0fx real time", recording_s / elapsed_s);
  }
  return text;
}

}  // namespace velnard
