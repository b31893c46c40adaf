#include "platform/backends/sdr/fft_channel_filter.h"

// liquid-dsp's complex type is std::complex when <complex> comes first.
#include <complex>

#include <liquid/liquid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace velnard {

namespace {

constexpr std::size_t kSmallestFft = 256;
constexpr std::size_t kLargestFft = 1 << 20;

IqSample& at(fftwf_complex* array, std::size_t i) {
  return reinterpret_cast<IqSample*>(array)[i];
}

}  // namespace

FftChannelFilter::FftChannelFilter(double input_rate_hz, unsigned decimation, double passband_hz,
                                   double attenuation_db)
    : input_rate_hz_(input_rate_hz), decimation_(std::max(1u, decimation)) {
  // The smallest transform whose blocks keep at most half for the overlap: larger
  // ones fall out of the caches, and cost more per sample than the overlap saves.
  const double stopband_hz = output_rate_hz() / 2;
  unsigned length = 0;
  for (size_ = std::max<std::size_t>(kSmallestFft, 4 * decimation_); size_ < kLargestFft;
       size_ *= 2) {
    const double edge_hz = passband_hz + input_rate_hz_ / static_cast<double>(size_) / 2;
    if (edge_hz >= stopband_hz) continue;
    length = estimate_req_filter_len(static_cast<float>((stopband_hz - edge_hz) / input_rate_hz_),
                                     static_cast<float>(attenuation_db));
    overlap_ = (length + decimation_ - 2) / decimation_ * decimation_;
    if (2 * overlap_ <= size_) break;
  }
  bins_ = size_ / decimation_;
  length = static_cast<unsigned>(overlap_ + 1);
  const double edge_hz = passband_hz + input_rate_hz_ / static_cast<double>(size_) / 2;
  std::vector<float> taps(length);
  liquid_firdes_kaiser(length, static_cast<float>((edge_hz + stopband_hz) / 2 / input_rate_hz_),
                       static_cast<float>(attenuation_db), 0.0f, taps.data());
  double sum = 0.0;
  for (float t : taps)
    sum += t;
  // The response at the kept bins, with the transforms' scale and unity gain at 0 Hz.
  response_.resize(bins_);
  for (std::size_t j = 0; j < bins_; ++j) {
    const auto k = static_cast<double>(static_cast<std::ptrdiff_t>(j) -
                                       static_cast<std::ptrdiff_t>(bins_ / 2));
    std::complex<double> h = 0.0;
    for (unsigned l = 0; l < length; ++l)
      h += static_cast<double>(taps[l]) *
           std::polar(1.0, -2.0 * std::numbers::pi * k * l / static_cast<double>(size_));
    response_[j] = IqSample(h / (sum * static_cast<double>(size_)));
  }
  turn_.resize(size_);
  for (std::size_t k = 0; k < size_; ++k)
    turn_[k] = IqSample(std::polar(
        1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size_)));

  block_ = fftwf_alloc_complex(size_);
  spectrum_ = fftwf_alloc_complex(size_);
  narrow_ = fftwf_alloc_complex(bins_);
  narrow_out_ = fftwf_alloc_complex(bins_);
  forward_ =
      fftwf_plan_dft_1d(static_cast<int>(size_), block_, spectrum_, FFTW_FORWARD, FFTW_ESTIMATE);
  backward_ = fftwf_plan_dft_1d(static_cast<int>(bins_), narrow_, narrow_out_, FFTW_BACKWARD,
                                FFTW_ESTIMATE);
  reset();
}

FftChannelFilter::~FftChannelFilter() {
  fftwf_destroy_plan(forward_);
  fftwf_destroy_plan(backward_);
  fftwf_free(block_);
  fftwf_free(spectrum_);
  fftwf_free(narrow_);
  fftwf_free(narrow_out_);
}

double FftChannelFilter::tune(double offset_hz) {
  const double bin_hz = input_rate_hz_ / static_cast<double>(size_);
  const auto bin = static_cast<long long>(std::llround(offset_hz / bin_hz));
  const auto n = static_cast<long long>(size_);
  channel_bin_ = static_cast<std::size_t>(((bin % n) + n) % n);
  return offset_hz - static_cast<double>(bin) * bin_hz;
}

void FftChannelFilter::reset() {
  std::memset(block_, 0, sizeof(fftwf_complex) * size_);
  filled_ = overlap_;
  phase_ = 0;
}

void FftChannelFilter::process(const std::uint8_t* in, std::size_t n, IqFormat format,
                               std::vector<IqSample>& out) {
  // Converted straight into the block: one pass over the samples.
  const std::size_t bytes = iq_sample_bytes(format);
  while (n > 0) {
    const std::size_t take = std::min(n, size_ - filled_);
    convert_iq(format, in, take, &at(block_, filled_));
    filled_ += take;
    in += take * bytes;
    n -= take;
    if (filled_ == size_) run_block(out);
  }
}

void FftChannelFilter::run_block(std::vector<IqSample>& out) {
  fftwf_execute(forward_);
  // Bins channel - K/2 .. channel + K/2 - 1 go to K/2 .. K - 1, 0 .. K/2 - 1.
  const std::size_t half = bins_ / 2;
  for (std::size_t j = 0; j < bins_; ++j) {
    const std::size_t from = (channel_bin_ + size_ - half + j) % size_;
    at(narrow_, (j + half) % bins_) = at(spectrum_, from) * response_[j];
  }
  fftwf_execute(backward_);
  // The block began `phase_` turns of the channel's bin after the first one did.
  const IqSample rotation = turn_[phase_];
  for (std::size_t m = overlap_ / decimation_; m < bins_; ++m)
    out.push_back(at(narrow_out_, m) * rotation);
  const std::size_t hop = size_ - overlap_;
  phase_ = (phase_ + channel_bin_ * hop) % size_;
  std::memmove(block_, block_ + hop, overlap_ * sizeof(fftwf_complex));
  filled_ = overlap_;
}

}  // namespace velnard
