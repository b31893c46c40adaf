// The software receiver's demodulator: wideband IQ in, the upper sideband of a
// dial out as the card's audio, at the card's rate.
//
//   IQ at Fs ─► channel filter (FFT, Fs/D) ─► NCO: residual ─► multi-stage resampler
//            ─► sideband filter (±R/4) ─► up R/4, real part ─► audio at R
//
// The channel filter brings the middle of the band, dial + R/4, to 0 Hz; the
// sideband filter keeps |f| < R/4, so after the shift by R/4 the audio holds RF
// dial .. dial + R/2 and nothing below the dial. The NCO, the resampler and the
// sideband filter are liquid-dsp's.
//
// Gain: white noise keeps its level. Noise of standard deviation s in I and in
// Q (full scale 1) comes out as audio of standard deviation s (full scale 1);
// that takes sqrt(2 Fs / R). A carrier of amplitude a then comes out with
// amplitude a * sqrt(2 Fs / R).
#pragma once

#include <complex>
#include <liquid/liquid.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/backends/fft_channel_filter.h"
#include "platform/backends/iq_format.h"

namespace velnard {

class SdrDemodulator {
 public:
  SdrDemodulator(double iq_rate_hz, double card_rate_hz);
  ~SdrDemodulator();
  SdrDemodulator(const SdrDemodulator&) = delete;
  SdrDemodulator& operator=(const SdrDemodulator&) = delete;

  // Audio 0 Hz is dial_offset_hz above the IQ's centre frequency.
  void tune(double dial_offset_hz);
  // Forgets everything so far; the next input is a new stretch.
  void reset();
  // Appends the audio that n IQ samples complete (full scale 1, gain applied).
  void process(const IqSample* in, std::size_t n, std::vector<float>& audio);

  double iq_rate_hz() const { return iq_rate_hz_; }
  double card_rate_hz() const { return card_rate_hz_; }
  // IQ samples that fill the filters after a reset: audio made from fewer is
  // not yet the dial's alone.
  std::size_t warmup_samples() const { return warmup_samples_; }
  // Audio samples, after a reset, made from the first `iq` samples (at the
  // resampler's exact rate, so it is the same on every run).
  std::size_t audio_for(std::size_t iq) const;
  double gain() const { return gain_; }
  // Half the width of the band, and how far a filter edge reaches beyond it: the
  // band's edges must lie this far inside the IQ's span.
  double band_reach_hz() const;

  // Sideband filter length, and the block it runs on.
  static constexpr unsigned kSidebandTaps = 511;
  static constexpr unsigned kSidebandBlock = 512;

 private:
  double iq_rate_hz_;
  double card_rate_hz_;
  double gain_;
  FftChannelFilter channel_;
  nco_crcf nco_ = nullptr;
  msresamp_crcf resampler_ = nullptr;
  fftfilt_crcf sideband_ = nullptr;
  std::size_t warmup_samples_ = 0;
  std::vector<IqSample> narrow_, mixed_, resampled_, block_out_;
  std::vector<IqSample> block_;  // resampled samples waiting for a whole sideband block
  std::uint64_t quarter_ = 0;    // audio samples since the reset, for the R/4 shift
};

}  // namespace velnard
