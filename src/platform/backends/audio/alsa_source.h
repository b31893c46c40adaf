// A sound card's capture device through ALSA, as the receiver's audio.
//
// The device is asked for unsigned 8-bit mono at the card's sampling rate; it
// may offer another format, more channels (mixed to mono) or only a nearby rate
// (converted with libsamplerate when it is more than 0.5% away). Capture runs
// only while a transfer does: each transfer starts the device afresh and its end
// stops it, since the card is idle between blocks. An overrun is recovered and
// the transfer goes on.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/backends/audio/resampler.h"
#include "platform/backends/warn.h"
#include "platform/sample_source.h"

namespace velnard {

class AlsaSource : public SampleSource {
 public:
  // Null, with the reason in `why`, when the device cannot be opened for capture.
  // Trouble later on (an overrun, a device gone) is told through `warn`, or on
  // stderr without one.
  static std::unique_ptr<AlsaSource> open(const std::string& device, std::string& why,
                                          Warn warn = {});
  ~AlsaSource() override;

  bool paces_itself() const override { return true; }
  void start(double rate_hz, double t_s) override;
  std::size_t read(std::uint8_t* out, std::size_t n, double wait_s) override;
  void stop(bool whole) override;

  unsigned device_rate_hz() const { return device_rate_; }
  bool resampling() const { return resampler_ != nullptr; }

 private:
  AlsaSource(snd_pcm_t* pcm, std::string device, Warn warn);
  bool configure(double rate_hz);
  void pull(double wait_s);
  bool recover(int error);
  void fail(const char* what, int error);

  snd_pcm_t* pcm_;
  std::string device_;
  Warn warn_;
  double card_rate_hz_ = 0.0;
  unsigned device_rate_ = 0;
  snd_pcm_format_t format_ = SND_PCM_FORMAT_U8;
  unsigned channels_ = 1;
  snd_pcm_uframes_t period_ = 0;
  bool failed_ = false;
  bool overrun_reported_ = false;
  std::unique_ptr<Resampler> resampler_;
  std::vector<std::uint8_t> raw_;
  std::vector<float> mono_, converted_;
  std::vector<std::uint8_t> pending_;  // converted samples not yet read
  std::size_t taken_ = 0;
};

}  // namespace velnard
