// The software receiver's demodulator: wideband IQ in, the upper sideband of a
// dial out as the card's audio, at the card's rate.
//
//   IQ at Fs ─► channel filter (FFT, to 4..8 R) ─► channel filter (FFT, to 1..2 R)
//            ─► NCO: residual ─► sideband filter (±R/4) ─► resampler to R
//            ─► up R/4, real part ─► audio at R
//
// The channel filters bring the middle of the band, dial + R/4, to 0 Hz to
// within a bin, the NCO the rest of the way; the sideband filter keeps
// |f| < R/4, so after the shift by R/4 the audio holds RF dial .. dial + R/2 and
// nothing below the dial. The channel filters are fast convolutions on FFTW
// (liquid-dsp's own transforms and half-band stages take several times as long
// at these rates); the NCO, the resampler and the sideband filter are
// liquid-dsp's.
//
// Gain: white noise keeps its level. Noise of standard deviation s in I and in
// Q (full scale 1) comes out as audio of standard deviation s (full scale 1);
// that takes sqrt(2 Fs / R). A carrier of amplitude a then comes out with
// amplitude a * sqrt(2 Fs / R).
#pragma once

// liquid-dsp's complex type is std::complex when <complex> comes first.
#include <complex>

#include <liquid/liquid.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/backends/sdr/fft_channel_filter.h"
#include "platform/backends/sdr/iq_format.h"

namespace velnard {

class SdrDemodulator {
 public:
  // The IQ rates it takes: from the card's slowest rate, 1 000 000 / 256 Hz, to
  // 1 GHz, beyond any SDR.
  static constexpr double kLowestIqRateHz = 1000000.0 / 256;
  static constexpr double kHighestIqRateHz = 1e9;
  static bool takes_rate(double iq_rate_hz) {
    return iq_rate_hz >= kLowestIqRateHz && iq_rate_hz <= kHighestIqRateHz;
  }
  // Whether IQ at iq_rate_hz can give the card's audio at card_rate_hz: a rate it
  // takes, and a span wide enough that the band fits in its usable part.
  static bool takes(double iq_rate_hz, double card_rate_hz) {
    return takes_rate(iq_rate_hz) && iq_rate_hz >= card_rate_hz;
  }

  // Only for rates it takes().
  SdrDemodulator(double iq_rate_hz, double card_rate_hz);
  ~SdrDemodulator();
  SdrDemodulator(const SdrDemodulator&) = delete;
  SdrDemodulator& operator=(const SdrDemodulator&) = delete;

  // Audio 0 Hz is dial_offset_hz above the IQ's centre frequency.
  void tune(double dial_offset_hz);
  // Forgets everything so far; the next input is a new stretch.
  void reset();
  // Appends the audio that n IQ samples (bytes of `format`) complete: full scale 1,
  // the gain applied.
  void process(const std::uint8_t* in, std::size_t n, IqFormat format, std::vector<float>& audio);

  // IQ samples that fill the filters after a reset: audio made from fewer is
  // not yet the dial's alone.
  std::size_t warmup_samples() const { return warmup_samples_; }
  // Audio samples, after a reset, made from the first `iq` samples (at the
  // resampler's exact rate, so it is the same on every run).
  std::size_t audio_for(std::size_t iq) const;
  // The sideband filter's block, in IQ samples: the latency it adds.
  std::size_t latency_samples() const;

  // Audio samples that `more` further IQ samples would complete: from where it
  // is, or (afresh) from a reset. Counted, not made: what the stages would take
  // and give, to the sample.
  std::uint64_t audio_after(std::uint64_t more, bool afresh) const;
  // IQ samples that give at least `audio` samples from a reset, with room to spare.
  std::uint64_t iq_enough_for(std::uint64_t audio) const;

 private:
  double iq_rate_hz_;
  double card_rate_hz_;
  double gain_;
  FftChannelFilter channel_;
  FftChannelFilter narrow_channel_;
  nco_crcf nco_ = nullptr;
  msresamp_crcf resampler_ = nullptr;
  msresamp_crcf fresh_resampler_ = nullptr;  // never run: the count from a reset
  fftfilt_crcf sideband_ = nullptr;
  std::size_t warmup_samples_ = 0;
  unsigned sideband_taps_ = 0;
  unsigned sideband_block_ = 0;  // at the second channel filter's rate
  std::vector<IqSample> wide_, narrow_, filtered_, resampled_;
  std::vector<IqSample> block_;  // mixed samples waiting for a whole sideband block
  std::uint64_t quarter_ = 0;    // audio samples since the reset, for the R/4 shift
};

}  // namespace velnard
