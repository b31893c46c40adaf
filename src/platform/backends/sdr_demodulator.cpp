/*
 * Turns a stream of wideband IQ into one dial's audio, keeping filter state between calls so that
 * input may come in pieces. The constructor sizes the chain from the two rates, tune() splits the
 * dial's offset between channel filter and NCO, and process() runs the stages in order. Samples
 * short of a whole sideband block wait in block_, which reset() clears along with the stages'
 * state.
 */
#include "platform/backends/sdr_demodulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velnard {

namespace {

constexpr double kAttenuationDb = 70.0;

// The largest power of two that leaves the channel four times the card's rate.
unsigned decimation_for(double iq_rate_hz, double card_rate_hz) {
  // At 2.4 MS/s and an 8 kHz card this ends at 64: 37,500 Hz still reaches 32,000 and half of it
  // would not.
  unsigned d = 1;
  while (iq_rate_hz / (2.0 * d) >= 4.0 * card_rate_hz)
    d *= 2;
  return d;
}

}  // namespace

SdrDemodulator::SdrDemodulator(double iq_rate_hz, double card_rate_hz)
    : iq_rate_hz_(iq_rate_hz),
      card_rate_hz_(card_rate_hz),
      gain_(std::sqrt(2.0 * iq_rate_hz / card_rate_hz)),
      channel_(iq_rate_hz, decimation_for(iq_rate_hz, card_rate_hz), card_rate_hz / 4,
               kAttenuationDb) {
  nco_ = nco_crcf_create(LIQUID_VCO);
  resampler_ = msresamp_crcf_create(static_cast<float>(card_rate_hz / channel_.output_rate_hz()),
                                    static_cast<float>(kAttenuationDb));
  // Passes |f| up to R/4 less the transition and stops from R/4 on: the dial's
  // lower sideband is attenuated from the dial itself.
  const float transition =
      estimate_req_filter_df(static_cast<float>(kAttenuationDb), kSidebandTaps);
  std::vector<float> taps(kSidebandTaps);
  liquid_firdes_kaiser(kSidebandTaps, 0.25f - transition / 2, static_cast<float>(kAttenuationDb),
                       0.0f, taps.data());
  // Dividing by the sum gives the filter unity gain at 0 Hz, so it does not disturb the level
  // gain_ sets.
  float sum = 0.0f;
  for (float t : taps)
    sum += t;
  for (float& t : taps)
    t /= sum;
  sideband_ = fftfilt_crcf_create(taps.data(), kSidebandTaps, kSidebandBlock);
  const double resampler_delay = msresamp_crcf_get_delay(resampler_);
  // The later stages count card-rate samples, hence the scaling by Fs / R: 511 + 512 of them at 8
  // kHz are 306,900 IQ samples at 2.4 MS/s.
  warmup_samples_ =
      channel_.overlap() +
      static_cast<std::size_t>(std::ceil((resampler_delay + kSidebandTaps + kSidebandBlock) *
                                         iq_rate_hz / card_rate_hz));
  reset();
}

SdrDemodulator::~SdrDemodulator() {
  nco_crcf_destroy(nco_);
  msresamp_crcf_destroy(resampler_);
  fftfilt_crcf_destroy(sideband_);
}

double SdrDemodulator::band_reach_hz() const {
  // The channel filter's own passes ±R/4 from the band's middle, plus half a bin.
  return card_rate_hz_ / 4 + iq_rate_hz_ / static_cast<double>(channel_.fft_size()) +
         channel_.output_rate_hz() / 2;
}

void SdrDemodulator::tune(double dial_offset_hz) {
  const double residual_hz = channel_.tune(dial_offset_hz + card_rate_hz_ / 4);
  // Radians per sample at the channel's output rate, where the NCO runs; its phase carries on
  // through a retune.
  nco_crcf_set_frequency(
      nco_, static_cast<float>(2.0 * std::numbers::pi * residual_hz / channel_.output_rate_hz()));
}

void SdrDemodulator::reset() {
  channel_.reset();
  nco_crcf_set_phase(nco_, 0.0f);
  msresamp_crcf_reset(resampler_);
  fftfilt_crcf_reset(sideband_);
  block_.clear();
  quarter_ = 0;
}

std::size_t SdrDemodulator::audio_for(std::size_t iq) const {
  // Rounds down. process() appends whole blocks of 512, so its output so far can differ from this
  // count.
  return static_cast<std::size_t>(static_cast<double>(iq) * card_rate_hz_ / iq_rate_hz_);
}

void SdrDemodulator::process(const IqSample* in, std::size_t n, std::vector<float>& audio) {
  narrow_.clear();
  channel_.process(in, n, narrow_);
  if (narrow_.empty()) return;
  mixed_.resize(narrow_.size());
  nco_crcf_mix_block_down(nco_, narrow_.data(), mixed_.data(),
                          static_cast<unsigned>(narrow_.size()));
  const double ratio = card_rate_hz_ / channel_.output_rate_hz();
  // Room for twice the expected output plus 16, because the resampler is not told the buffer's
  // size.
  resampled_.resize(static_cast<std::size_t>(std::ceil(2.0 * ratio * mixed_.size())) + 16);
  unsigned made = 0;
  msresamp_crcf_execute(resampler_, mixed_.data(), static_cast<unsigned>(mixed_.size()),
                        resampled_.data(), &made);
  block_.insert(block_.end(), resampled_.begin(), resampled_.begin() + made);
  std::size_t used = 0;
  block_out_.resize(kSidebandBlock);
  const auto gain = static_cast<float>(gain_);
  for (; block_.size() - used >= kSidebandBlock; used += kSidebandBlock) {
    fftfilt_crcf_execute(sideband_, block_.data() + used, block_out_.data());
    // Up by R/4 is a multiplication by i^n; the audio is the real part.
    for (const IqSample& z : block_out_) {
      float x = 0.0f;
      // For z = x + iy the real part of z * i^n runs x, -y, -x, y. The count carries over blocks
      // and calls to keep the phase continuous.
      switch (quarter_++ & 3) {
        case 0:
          x = z.real();
          break;
        case 1:
          x = -z.imag();
          break;
        case 2:
          x = -z.real();
          break;
        default:
          x = z.imag();
          break;
      }
      audio.push_back(x * gain);
    }
  }
  // Of 700 waiting samples, 512 are used and 188 stay for the next call.
  block_.erase(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(used));
}

}  // namespace velnard
