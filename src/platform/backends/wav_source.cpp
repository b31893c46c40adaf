/*
 * Turns a sound file into the unsigned 8-bit mono samples of a card at a given rate. read() calls
 * refill() until enough bytes are pending or the file has ended; refill() reads a chunk, averages
 * its channels, resamples it if start() set up a resampler, and converts it to bytes. start()
 * belongs before the first read(), since it chooses whether to resample.
 */
#include "platform/backends/wav_source.h"

#include <algorithm>

namespace velnard {

namespace {

constexpr sf_count_t kChunkFrames = 4096;

}  // namespace

std::unique_ptr<WavSource> WavSource::open(const std::string& path, std::string& why) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    // libsndfile's texts read "System error : No such file or directory." and the like.
    why = sf_strerror(nullptr);
    // Cuts the 15 characters of the prefix; without the full stop too, "No such file or directory"
    // is left.
    if (why.starts_with("System error : ")) why.erase(0, 15);
    if (why.ends_with('.')) why.pop_back();
    return nullptr;
  }
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(file);
    why = "the file holds no audio channels";
    return nullptr;
  }
  return std::unique_ptr<WavSource>(new WavSource(file, info));
}

WavSource::WavSource(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {}

WavSource::~WavSource() {
  sf_close(file_);
}

void WavSource::start(double rate_hz, double) {
  // An unchanged rate keeps the present resampler, so it carries on from one transfer to the next.
  if (rate_hz == card_rate_hz_) return;
  card_rate_hz_ = rate_hz;
  if (rates_match(info_.samplerate, rate_hz)) {
    resampler_.reset();
  } else {
    resampler_ = std::make_unique<Resampler>(rate_hz / info_.samplerate);
  }
}

void WavSource::refill() {
  frames_.resize(static_cast<std::size_t>(kChunkFrames * info_.channels));
  const sf_count_t got = sf_readf_float(file_, frames_.data(), kChunkFrames);
  if (got <= 0) file_done_ = true;
  mono_.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
  for (std::size_t i = 0; i < mono_.size(); ++i) {
    float sum = 0.0f;
    for (int c = 0; c < info_.channels; ++c)
      sum += frames_[i * info_.channels + c];
    mono_[i] = sum / static_cast<float>(info_.channels);
  }
  const std::vector<float>* samples = &mono_;
  if (resampler_) {
    converted_.clear();
    // The call that finds the end of the file passes no new samples, just file_done_ as true.
    resampler_->process(mono_.data(), mono_.size(), file_done_, converted_);
    samples = &converted_;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken_));
  taken_ = 0;
  for (float x : *samples)
    pending_.push_back(to_unsigned8(x));
}

std::size_t WavSource::read(std::uint8_t* out, std::size_t n, double) {
  while (pending_.size() - taken_ < n && !file_done_)
    refill();
  // Near the end of the file fewer bytes than asked for may be left; the count returned is then
  // short, and 0 once all are taken.
  n = std::min(n, pending_.size() - taken_);
  std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(taken_), n, out);
  taken_ += n;
  return n;
}

}  // namespace velnard
