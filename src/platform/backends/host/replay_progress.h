// The progress of a replay, folded into the live line on a terminal's standard
// error after the scan's own status:
//
//   replay 42.3% in 0:01:23, 3120x real time
//   replay 1:02:05 read in 0:01:23, 45x real time
//
// the share of the recording read (or, for a stream of unknown length, how
// much of it), the wall time since the start, and the recording's seconds per
// wall second. It is shown at the first samples, then at most four times a
// second, and cleared when the replay is over or anything else is printed.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/backends/host/stdio_console.h"
#include "platform/replayed_recording.h"
#include "platform/tapped_source.h"

namespace velnard {

class ReplayProgress : public TransferTap {
 public:
  using WallClock = std::function<std::chrono::steady_clock::time_point()>;

  ReplayProgress(const ReplayedRecording& recording, StdioConsole& console,
                 WallClock wall_clock = std::chrono::steady_clock::now);
  ~ReplayProgress() override;
  ReplayProgress(const ReplayProgress&) = delete;
  ReplayProgress& operator=(const ReplayProgress&) = delete;

  void transfer_started(double, double) override {}
  void samples_taken(const std::uint8_t*, std::size_t) override { update(); }
  void transfer_stopped(bool) override { update(); }

 private:
  void update();

  const ReplayedRecording& recording_;
  StdioConsole& console_;
  WallClock wall_clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_shown_{};
  bool shown_ = false;
};

// The line for `fraction` (0..1, none when the length is unknown) of a recording
// read in elapsed_s wall seconds, recording_s seconds of it.
std::string replay_progress_text(std::optional<double> fraction, double elapsed_s,
                                 double recording_s);

}  // namespace velnard
