/*
 * Feeds a mono stream through libsamplerate's sinc converter at one fixed ratio, keeping the
 * converter's state between calls so that consecutive pieces join without a seam.
 */
#include "platform/backends/audio/resampler.h"

namespace velnard {

Resampler::Resampler(double ratio) : ratio_(ratio) {
  int error = 0;
  state_ = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);  // null only when out of memory
}

Resampler::~Resampler() {
  if (state_) src_delete(state_);
}

void Resampler::reset() {
  if (state_) src_reset(state_);
}

void Resampler::process(const float* in, std::size_t n, bool last, std::vector<float>& out) {
  if (!state_) return;
  SRC_DATA data{};
  data.src_ratio = ratio_;
  data.end_of_input = last ? 1 : 0;
  // Room for one pass: 1000 samples at ratio 0.5 give 756. When more comes out than fits, the loop
  // goes round again.
  const auto room = static_cast<std::size_t>(static_cast<double>(n) * ratio_) + 256;
  for (;;) {
    const std::size_t at = out.size();
    out.resize(at + room);
    data.data_in = in;
    data.input_frames = static_cast<long>(n);
    data.data_out = out.data() + at;
    data.output_frames = static_cast<long>(room);
    if (src_process(state_, &data) != 0) {
      // An error drops this pass's room but keeps what earlier passes appended.
      out.resize(at);
      return;
    }
    out.resize(at + static_cast<std::size_t>(data.output_frames_gen));
    in += data.input_frames_used;
    n -= static_cast<std::size_t>(data.input_frames_used);
    // Done when the input is used up and, at the end, nothing more comes out.
    if (n == 0 && (!last || data.output_frames_gen == 0)) return;
    // A pass that neither took nor gave a sample would repeat forever.
    if (data.input_frames_used == 0 && data.output_frames_gen == 0) return;
  }
}

}  // namespace velnard
