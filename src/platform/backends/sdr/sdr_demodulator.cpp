/*
 * Turns a stream of IQ bytes into upper-sideband audio, in calls of whatever length. The
 * constructor sizes the stages from the two rates, tune() splits the dial offset among the channel
 * filters and the NCO, and process() runs the samples through. What does not fill a block waits in
 * the stages and in block_ for the next call, so reset() has to clear them together. audio_after()
 * repeats the block arithmetic of process() without making audio, and the two must change
 * together.
 */
#include "platform/backends/sdr/sdr_demodulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velnard {

namespace {

constexpr double kAttenuationDb = 70.0;
// The sideband filter's length at the card's rate: edges of some 35 Hz (9 bins).
constexpr double kSidebandTapsAtCardRate = 511;

// The largest power of two that leaves at least `least_hz` (for the rates the
// demodulator takes, far below the bound).
unsigned decimation_to(double rate_hz, double least_hz) {
  // Tests the rate after the next halving. From 2.4 MHz with at least 192 kHz wanted, d stops at 8
  // (300 kHz), as 16 would leave 150 kHz. A rate already below the bound keeps d = 1.
  unsigned d = 1;
  while (d < (1u << 30) && rate_hz / (2.0 * d) >= least_hz)
    d *= 2;
  return d;
}

double decimated(double rate_hz, double least_hz) {
  return rate_hz / decimation_to(rate_hz, least_hz);
}

}  // namespace

// At 2.4 MHz IQ and a 48 kHz card the filters decimate by 8 and then 4, to 300 and 75 kHz, and the
// gain is sqrt(100) = 10.
SdrDemodulator::SdrDemodulator(double iq_rate_hz, double card_rate_hz)
    : iq_rate_hz_(iq_rate_hz),
      card_rate_hz_(card_rate_hz),
      gain_(std::sqrt(2.0 * iq_rate_hz / card_rate_hz)),
      channel_(iq_rate_hz, decimation_to(iq_rate_hz, 4 * card_rate_hz), card_rate_hz / 4,
               kAttenuationDb),
      narrow_channel_(decimated(iq_rate_hz, 4 * card_rate_hz),
                      decimation_to(decimated(iq_rate_hz, 4 * card_rate_hz), card_rate_hz),
                      card_rate_hz / 4, kAttenuationDb) {
  nco_ = nco_crcf_create(LIQUID_VCO);
  // The second channel filter leaves 1..2 R: the resampler's own arbitrary
  // stage alone reaches R.
  resampler_ =
      msresamp_crcf_create(static_cast<float>(card_rate_hz / narrow_channel_.output_rate_hz()),
                           static_cast<float>(kAttenuationDb));
  // Needs the same ratio and attenuation as resampler_, or the afresh counts of audio_after()
  // would differ from what process() makes.
  fresh_resampler_ =
      msresamp_crcf_create(static_cast<float>(card_rate_hz / narrow_channel_.output_rate_hz()),
                           static_cast<float>(kAttenuationDb));
  // Passes |f| up to R/4 less the transition and stops from R/4 on: the dial's
  // lower sideband is attenuated from the dial itself.
  const double narrow_rate_hz = narrow_channel_.output_rate_hz();
  // Scaled with the rate so that the edges stay equally steep in Hz; the | 1 makes the length odd.
  // At 75 kHz for a 48 kHz card, 798 becomes 799.
  sideband_taps_ =
      static_cast<unsigned>(kSidebandTapsAtCardRate * narrow_rate_hz / card_rate_hz) | 1u;
  // The FFT filter needs a block of at least the taps less one: 799 taps take 1024.
  sideband_block_ = 512;
  while (sideband_block_ + 1 < sideband_taps_)
    sideband_block_ *= 2;
  const float transition =
      estimate_req_filter_df(static_cast<float>(kAttenuationDb), sideband_taps_);
  std::vector<float> taps(sideband_taps_);
  liquid_firdes_kaiser(sideband_taps_,
                       static_cast<float>(card_rate_hz / 4 / narrow_rate_hz) - transition / 2,
                       static_cast<float>(kAttenuationDb), 0.0f, taps.data());
  float sum = 0.0f;
  for (float t : taps)
    sum += t;
  // Unit gain at 0 Hz, so that gain_ alone sets the level.
  for (float& t : taps)
    t /= sum;
  sideband_ = fftfilt_crcf_create(taps.data(), sideband_taps_, sideband_block_);
  const double resampler_delay = msresamp_crcf_get_delay(resampler_);
  // Filter lengths at the slower rates are counted in IQ samples: with decimations 8 and 4, 799
  // sideband taps are 25 568 of them.
  warmup_samples_ =
      channel_.overlap() + static_cast<std::size_t>(std::ceil(
                               (static_cast<double>(narrow_channel_.overlap()) + sideband_taps_) *
                                   channel_.decimation() * narrow_channel_.decimation() +
                               resampler_delay * iq_rate_hz / card_rate_hz));
  reset();
}

SdrDemodulator::~SdrDemodulator() {
  nco_crcf_destroy(nco_);
  msresamp_crcf_destroy(resampler_);
  msresamp_crcf_destroy(fresh_resampler_);
  fftfilt_crcf_destroy(sideband_);
}

void SdrDemodulator::tune(double dial_offset_hz) {
  // Aims at the middle of the band: a dial 100 000 Hz up with a 48 kHz card gives 112 000. Each
  // filter returns what it could not shift, and the NCO takes the last remainder, in radians per
  // sample.
  const double wide_residual_hz = channel_.tune(dial_offset_hz + card_rate_hz_ / 4);
  const double residual_hz = narrow_channel_.tune(wide_residual_hz);
  nco_crcf_set_frequency(nco_, static_cast<float>(2.0 * std::numbers::pi * residual_hz /
                                                  narrow_channel_.output_rate_hz()));
}

void SdrDemodulator::reset() {
  channel_.reset();
  narrow_channel_.reset();
  // Only the phase goes back to zero; the frequency tune() set stays.
  nco_crcf_set_phase(nco_, 0.0f);
  msresamp_crcf_reset(resampler_);
  fftfilt_crcf_reset(sideband_);
  block_.clear();
  quarter_ = 0;
}

std::size_t SdrDemodulator::latency_samples() const {
  return static_cast<std::size_t>(sideband_block_) * channel_.decimation() *
         narrow_channel_.decimation();
}

std::uint64_t SdrDemodulator::audio_after(std::uint64_t more, bool afresh) const {
  const std::uint64_t wide = channel_.outputs_after(more, afresh);
  const std::uint64_t narrow = narrow_channel_.outputs_after(wide, afresh);
  const std::uint64_t mixed = (afresh ? 0 : block_.size()) + narrow;
  // Only whole blocks reach the resampler: with 1000 samples waiting, 100 more and a block of
  // 1024, it gets 1024 and 76 stay behind.
  const std::uint64_t filtered = mixed / sideband_block_ * sideband_block_;
  return msresamp_crcf_get_num_output(afresh ? fresh_resampler_ : resampler_,
                                      static_cast<unsigned>(filtered));
}

std::uint64_t SdrDemodulator::iq_enough_for(std::uint64_t audio) const {
  // Each stage holds back less than a block of its own; twice the lot is ample.
  const double iq = static_cast<double>(audio) * iq_rate_hz_ / card_rate_hz_;
  // Brought to IQ samples: the second filter's FFT runs on the first one's output, hence the
  // decimation factor.
  const std::uint64_t held = warmup_samples_ + latency_samples() + channel_.fft_size() +
                             narrow_channel_.fft_size() * channel_.decimation();
  return 2 * (static_cast<std::uint64_t>(std::ceil(iq)) + held);
}

std::size_t SdrDemodulator::audio_for(std::size_t iq) const {
  return static_cast<std::size_t>(static_cast<double>(iq) * card_rate_hz_ / iq_rate_hz_);
}

void SdrDemodulator::process(const std::uint8_t* in, std::size_t n, IqFormat format,
                             std::vector<float>& audio) {
  wide_.clear();
  channel_.process(in, n, format, wide_);
  if (wide_.empty()) return;
  narrow_.clear();
  // A complex<float> is two adjacent floats, real first, which on a little-endian host is just
  // cf32_le.
  narrow_channel_.process(reinterpret_cast<const std::uint8_t*>(wide_.data()), wide_.size(),
                          IqFormat::cf32_le, narrow_);
  if (narrow_.empty()) return;
  const std::size_t kept = block_.size();
  block_.resize(kept + narrow_.size());
  // Mixes only the new samples, behind those kept, so the NCO advances once per sample.
  nco_crcf_mix_block_down(nco_, narrow_.data(), block_.data() + kept,
                          static_cast<unsigned>(narrow_.size()));
  // The sideband filter runs on whole blocks, before the resampler, so that
  // what lies outside the band never reaches it.
  const std::size_t blocks = block_.size() / sideband_block_;
  filtered_.resize(blocks * sideband_block_);
  for (std::size_t b = 0; b < blocks; ++b) {
    fftfilt_crcf_execute(sideband_, block_.data() + b * sideband_block_,
                         filtered_.data() + b * sideband_block_);
  }
  // Leaves less than one block, already mixed, for the next call.
  block_.erase(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(filtered_.size()));
  if (filtered_.empty()) return;
  const double ratio = card_rate_hz_ / narrow_channel_.output_rate_hz();
  // The resampler is not told the buffer's size, so this allows twice the expected output and 16
  // more: 1024 samples at ratio 0.64 make about 655 and get room for 1327.
  resampled_.resize(static_cast<std::size_t>(std::ceil(2.0 * ratio * filtered_.size())) + 16);
  unsigned made = 0;
  msresamp_crcf_execute(resampler_, filtered_.data(), static_cast<unsigned>(filtered_.size()),
                        resampled_.data(), &made);
  const auto gain = static_cast<float>(gain_);
  for (unsigned i = 0; i < made; ++i) {
    // Up by R/4 is a multiplication by i^n; the audio is the real part.
    const IqSample& z = resampled_[i];
    float x = 0.0f;
    // quarter_ runs on between calls, since restarting it would make the phase jump. For z = a +
    // bi and n = 1, i * z = -b + ai, so the audio is -b.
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

}  // namespace velnard
