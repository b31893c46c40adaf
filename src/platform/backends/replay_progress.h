// The progress line of a replay, on a terminal's standard error:
//
//   velnard: replay  42.3%  0:01:23 elapsed  3120x real time
//
// the share of the recording read, the wall time since the start, and the
// recording's seconds per wall second. It is shown at the first samples, then at
// most four times a second, and cleared when the replay is over or anything else
// is printed.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/backends/stdio_console.h"
#include "platform/backends/wav_source.h"
#include "platform/tapped_source.h"

namespace velnard {

class ReplayProgress : public TransferTap {
 public:
  using WallClock = std::function<std::chrono::steady_clock::time_point()>;

  ReplayProgress(const WavSource& recording, StdioConsole& console,
                 WallClock wall_clock = std::chrono::steady_clock::now);
  ~ReplayProgress() override;
  ReplayProgress(const ReplayProgress&) = delete;
  ReplayProgress& operator=(const ReplayProgress&) = delete;

  void transfer_started(double, double) override {}
  void samples_taken(const std::uint8_t*, std::size_t) override { update(); }
  void transfer_stopped() override { update(); }

 private:
  void update();

  const WavSource& recording_;
  StdioConsole& console_;
  WallClock wall_clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_shown_{};
  bool shown_ = false;
};

// The line for `fraction` (0..1) of a recording read in elapsed_s wall seconds,
// recording_s seconds of it.
std::string replay_progress_text(double fraction, double elapsed_s, double recording_s);

}  // namespace velnard
