// A recording replayed as the receiver's audio: any file libsndfile reads,
// mixed to mono and converted to unsigned 8 bits.
//
// The scan's own saved audio (kGaplessMark in its coding history, or, saved
// before that mark was written, VELNARD's bext originator and description)
// holds its transfers back to back: it is used contiguously, every sample once
// and in order, each transfer taking up where the last one stopped. Any other
// recording (arecord's, an SDR program's) was made continuously, and is read in
// time as a live card would hear it: after a pause of the scan of more than
// kPassOverPause_s between transfers (a receiver being tuned, a wait), the
// samples that fell while it was not capturing are passed over, so that the
// recording's time keeps with the clock. The scan's own short pauses between
// blocks pass over nothing by themselves; what they add up to is passed over at
// the next long one. Nothing is ever passed over that would leave the transfer
// under way short of samples.
//
// PATH "-" is standard input: a stream (a pipe, a FIFO) has no length and cannot
// seek, and is read as it comes. A recording within 0.5% of the card's sampling
// rate is passed through sample for sample (unsigned 8-bit mono, the card's own
// form, byte for byte); any other rate is converted with libsamplerate.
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
  // The longest pause between transfers that passes over nothing by itself: the
  // DSP's longest burst. The scan's own pauses (on a virtual clock a millisecond
  // for each key poll that finds nothing) are shorter; a CI-V exchange at 1200
  // baud takes some 140 ms.
  static constexpr double kPassOverPause_s = 0.020;

  // Null, with the reason in `why`, when the file cannot be read as a recording.
  static std::unique_ptr<WavSource> open(const std::string& path, std::string& why);
  ~WavSource() override;

  bool paces_itself() const override { return false; }
  void start(double rate_hz, double t_s) override;
  std::size_t read(std::uint8_t* out, std::size_t n, double wait_s) override;
  void stop(bool whole) override;
  bool ended() const override { return file_done_ && taken_ == pending_.size(); }
  bool holds(std::size_t n) override;
  double seconds_left() const override;

  // The scan's own saved audio, read sample for sample; else read in time.
  bool gapless() const { return gapless_; }

  double file_rate_hz() const { return info_.samplerate; }
  bool resampling() const { return resampler_ != nullptr; }
  // Seconds of the recording read so far, and all of it (none for a stream).
  double seconds_read() const override;
  std::optional<double> duration_s() const override;

 private:
  WavSource(SNDFILE* file, const SF_INFO& info, bool gapless);
  void refill(std::size_t wanted);
  // Reads on until `n` samples wait, or the file is done.
  void fill_to(std::size_t n);
  // Passes over what start() found due, as far as leaves `keep` samples.
  void pass_over(std::size_t keep);
  // The rate of the samples waiting: the file's, or the card's once converted.
  double waiting_rate_hz() const;

  SNDFILE* file_;
  SF_INFO info_;
  double card_rate_hz_ = 0.0;
  std::unique_ptr<Resampler> resampler_;
  bool raw_bytes_;  // unsigned 8-bit mono
  bool file_done_ = false;
  std::vector<float> frames_, mono_, converted_;
  std::vector<std::uint8_t> pending_;  // converted samples not yet read
  std::size_t taken_ = 0;
  std::uint64_t samples_read_ = 0;  // taken and passed over, at waiting_rate_hz()
  // Reading in time.
  bool gapless_;
  std::optional<double> epoch_s_;  // the first transfer's start
  double transfer_start_s_ = 0.0;  // the running transfer's start
  std::uint64_t transfer_given_ = 0;
  double last_end_s_ = 0.0;         // when the last transfer took its last sample
  std::uint64_t to_pass_over_ = 0;  // due by the clock at this transfer's start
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
