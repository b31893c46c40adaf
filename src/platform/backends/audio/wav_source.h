// A recording replayed as the receiver's audio: any file libsndfile reads,
// mixed to mono and converted to unsigned 8 bits.
//
// The recording is used contiguously, every sample once and in order, each
// transfer taking up where the last one stopped. PATH "-" is standard input:
// a stream (a pipe, a FIFO) has no length and cannot seek, and is read as it
// comes. A recording within 0.5% of the
// card's sampling rate is passed through sample for sample (unsigned 8-bit mono,
// the card's own form, byte for byte); any other rate is converted with
// libsamplerate.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backends/audio/resampler.h"
#include "platform/replayed_recording.h"
#include "platform/sample_source.h"

namespace velnard {

class WavSource : public SampleSource, public ReplayedRecording {
 public:
  // Null, with the reason in `why`, when the file cannot be read as a recording.
  static std::unique_ptr<WavSource> open(const std::string& path, std::string& why);
  ~WavSource() override;

  bool paces_itself() const override { return false; }
  void start(double rate_hz, double t_s) override;
  std::size_t read(std::uint8_t* out, std::size_t n, double wait_s) override;
  bool ended() const override { return file_done_ && taken_ == pending_.size(); }

  double file_rate_hz() const { return info_.samplerate; }
  bool resampling() const { return resampler_ != nullptr; }
  // Seconds of the recording read so far, and all of it (none for a stream).
  double seconds_read() const override;
  std::optional<double> duration_s() const override;

 private:
  WavSource(SNDFILE* file, const SF_INFO& info);
  void refill(std::size_t wanted);

  SNDFILE* file_;
  SF_INFO info_;
  double card_rate_hz_ = 0.0;
  std::unique_ptr<Resampler> resampler_;
  bool raw_bytes_;  // unsigned 8-bit mono
  bool file_done_ = false;
  std::vector<float> frames_, mono_, converted_;
  std::vector<std::uint8_t> pending_;  // converted samples not yet read
  std::size_t taken_ = 0;
  std::uint64_t samples_read_ = 0;  // at the card's rate
};

// When the first sample of the recording at `path` was taken, in seconds since
// 1970 UTC: from its bext chunk (the exact instant VELNARD writes in the
// description, else the origination date and time, local, to the sample by the
// time reference), else the file's modification time less its duration. None
// when the file cannot be read as a recording, and for standard input or any
// other stream, which is not opened (reading would take its header).
std::optional<double> recording_origination(const std::string& path);

// The bext chunk's own time of the first sample, when it gives one.
std::optional<double> broadcast_origination(const SF_BROADCAST_INFO& bext, int rate_hz);

}  // namespace velnard
