// A recording being replayed, as its progress line reads it.
#pragma once

#include <optional>

namespace velnard {

class ReplayedRecording {
 public:
  virtual ~ReplayedRecording() = default;
  // Seconds of the recording read so far.
  virtual double seconds_read() const = 0;
  // All of it, or none for a stream (a pipe) whose length is not known.
  virtual std::optional<double> duration_s() const = 0;
};

}  // namespace velnard
