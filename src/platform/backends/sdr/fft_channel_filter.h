// The software receiver's first, wide stage: from the whole span an SDR
// delivers to a narrow channel around one frequency, at 1/D of the input rate.
//
// Fast convolution (overlap-save): each block of N input samples, the last V of
// the block before among them, is transformed; the K = N / D bins around the
// channel are weighted by a low-pass filter's response, brought to baseband and
// transformed back; the last K - V / D outputs are the new samples. The filter
// is a Kaiser-window design of length V + 1 whose stopband begins at the edge of
// the K bins, so nothing outside them reaches the output. The channel moves in
// whole bins; what is left over, under half a bin, the next stage mixes away.
//
//   input  ....[ V kept | hop = N - V new ]....
//   output             [ hop / D ]
//
// The transforms are FFTW's, planned without measuring so that every run gives
// the same bits.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/backends/sdr/iq_format.h"

namespace velnard {

class FftChannelFilter {
 public:
  // Passes |f - channel| <= passband_hz at the input rate divided by `decimation`
  // (a power of two); everything else is attenuated by attenuation_db.
  FftChannelFilter(double input_rate_hz, unsigned decimation, double passband_hz,
                   double attenuation_db);
  ~FftChannelFilter();
  FftChannelFilter(const FftChannelFilter&) = delete;
  FftChannelFilter& operator=(const FftChannelFilter&) = delete;

  // Centres the channel on the bin nearest offset_hz (from the input's centre
  // frequency); returns where the channel's wanted centre lies in the output, in Hz.
  double tune(double offset_hz);
  // Forgets the input so far (a new, unrelated stretch follows).
  void reset();
  // Takes n input samples (bytes of `format`) and appends the outputs they complete.
  void process(const std::uint8_t* in, std::size_t n, IqFormat format, std::vector<IqSample>& out);

  // Outputs that `more` further inputs would complete, from here on or from a reset.
  std::uint64_t outputs_after(std::uint64_t more, bool afresh) const {
    const std::uint64_t hop = size_ - overlap_;
    return ((afresh ? 0 : filled_ - overlap_) + more) / hop * (hop / decimation_);
  }

  double output_rate_hz() const { return input_rate_hz_ / decimation_; }
  unsigned decimation() const { return decimation_; }
  // Input samples a block keeps from the one before: what fills the filter.
  std::size_t overlap() const { return overlap_; }
  std::size_t fft_size() const { return size_; }

 private:
  void run_block(std::vector<IqSample>& out);

  double input_rate_hz_;
  unsigned decimation_;
  std::size_t size_ = 0;            // N
  std::size_t bins_ = 0;            // K
  std::size_t overlap_ = 0;         // V
  std::vector<IqSample> response_;  // the filter at bins -K/2 .. K/2 - 1, scaled by 1/N
  std::vector<IqSample> turn_;      // exp(-2 pi i k / N), k = 0 .. N - 1
  fftwf_complex* block_ = nullptr;
  fftwf_complex* spectrum_ = nullptr;
  fftwf_complex* narrow_ = nullptr;
  fftwf_complex* narrow_out_ = nullptr;
  fftwf_plan forward_ = nullptr;
  fftwf_plan backward_ = nullptr;
  std::size_t filled_ = 0;  // samples in block_
  std::size_t channel_bin_ = 0;
  std::uint64_t phase_ = 0;  // of the block's start against the channel's bin, in 1/N turns
};

}  // namespace velnard
