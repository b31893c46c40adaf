/*
 * Decodes a recording with libsndfile and hands it out as unsigned 8-bit mono at or near the
 * card's rate. open() also settles whether the recording is read in time. start() then picks the
 * conversion and works out how many samples a pause has made late; holds() and read() pass those
 * over before they fill pending_, whose used front taken_ marks. stop() notes when the transfer
 * ended, and the next start() measures its pause from there. Apart from this, two free functions
 * date a recording's first sample.
 */
#include "platform/backends/audio/wav_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/backends/audio/wav_recorder.h"
#include "text/iso_time.h"

namespace velnard {

namespace {

constexpr sf_count_t kChunkFrames = 4096;
constexpr sf_count_t kRawChunkBytes = 65536;

// Digits of text[from, from + n) as a number, or -1.
int digits(const char* text, std::size_t from, std::size_t n) {
  int value = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "2001-09-09T01:46:49.000512345Z" after "first sample " in VELNARD's description.
std::optional<double> described_instant(const SF_BROADCAST_INFO& bext) {
  // A description that fills its whole field has no terminating zero, so the length is bounded by
  // the field.
  const std::string description(bext.description,
                                strnlen(bext.description, sizeof bext.description));
  const std::string::size_type at = description.find("first sample ");
  if (at == std::string::npos) return std::nullopt;
  std::size_t used = 0;
  const std::optional<IsoTime> time =
      parse_iso_time(std::string_view(description).substr(at + 13), IsoForm::kUtcFraction, &used);
  if (!time) return std::nullopt;
  return static_cast<double>(seconds_from_civil(time->civil)) + time->fraction_s;
}

}  // namespace

std::optional<double> broadcast_origination(const SF_BROADCAST_INFO& bext, int rate_hz) {
  if (auto instant = described_instant(bext)) return instant;
  // "yyyy-mm-dd" and "hh:mm:ss", whatever the separators, in local time.
  const char* date = bext.origination_date;
  const char* time = bext.origination_time;
  // The offsets stay inside the chunk's fixed fields of 10 and 8 characters, which need no
  // terminating zero. A part that is not all digits comes back as -1 and fails the range test
  // below.
  const int year = digits(date, 0, 4), month = digits(date, 5, 2), day = digits(date, 8, 2);
  const int hour = digits(time, 0, 2), minute = digits(time, 3, 2), second = digits(time, 6, 2);
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  // Negative leaves it to mktime to find whether summer time was in force on that date.
  local.tm_isdst = -1;
  double fraction = 0.0;
  long long since_midnight = hour * 3600 + minute * 60 + second;
  // The time reference counts samples since midnight: it gives the second's
  // fraction when it agrees with the origination time.
  const std::uint64_t reference =
      bext.time_reference_low | static_cast<std::uint64_t>(bext.time_reference_high) << 32;
  if (reference > 0 && rate_hz > 0) {
    const double reference_s = static_cast<double>(reference) / rate_hz;
    const double whole = std::floor(reference_s);
    // At 8000 Hz a reference of 51276000 is 6409.5 s; with an origination time of 01:46:49, which
    // is 6409 s, the result is that second plus 0.5. A reference one second off still counts as
    // agreeing, and its second is then the one used.
    if (std::fabs(whole - static_cast<double>(since_midnight)) <= 1.0) {
      since_midnight = static_cast<long long>(whole);
      fraction = reference_s - whole;
    }
  }
  // A time of 23:59:60 gives 86400 s and so hour 24, which mktime carries into the next day.
  local.tm_hour = static_cast<int>(since_midnight / 3600);
  local.tm_min = static_cast<int>(since_midnight / 60 % 60);
  local.tm_sec = static_cast<int>(since_midnight % 60);
  const std::time_t t = mktime(&local);
  if (t == -1) return std::nullopt;
  return static_cast<double>(t) + fraction;
}

std::optional<double> recording_origination(const std::string& path) {
  struct stat named {};
  if (path == "-" || stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
    return std::nullopt;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::nullopt;
  SF_BROADCAST_INFO bext{};
  std::optional<double> origination;
  if (sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE) {
    origination = broadcast_origination(bext, info.samplerate);
  }
  sf_close(file);
  if (origination) return origination;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || info.samplerate < 1) return std::nullopt;
  // The last write is taken as the end of the recording: 80000 frames at 8000 Hz put the first
  // sample 10 s before it.
  const double modified_s =
      static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec * 1e-9;
  return modified_s - static_cast<double>(info.frames) / info.samplerate;
}

std::unique_ptr<WavSource> WavSource::open(const std::string& path, std::string& why) {
  SF_INFO info{};
  // SF_FALSE keeps sf_close from closing standard input's descriptor.
  SNDFILE* file = path == "-" ? sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE)
                              : sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    // libsndfile's texts read "System error : No such file or directory." and the like.
    why = sf_strerror(nullptr);
    if (why.starts_with("System error : ")) why.erase(0, 15);
    if (why.ends_with('.')) why.pop_back();
    return nullptr;
  }
  // Both numbers are divisors later on, in the mix to mono and in the rate and duration sums.
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(file);
    why = "the file holds no audio channels";
    return nullptr;
  }
  SF_BROADCAST_INFO bext{};
  const bool gapless = sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE &&
                       broadcast_gapless(bext);
  return std::unique_ptr<WavSource>(new WavSource(file, info, gapless));
}

WavSource::WavSource(SNDFILE* file, const SF_INFO& info, bool gapless)
    : file_(file),
      info_(info),
      raw_bytes_(info.channels == 1 && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8),
      gapless_(gapless) {}

WavSource::~WavSource() {
  sf_close(file_);
}

// samples_read_ and the samples in pending_ are counted at this rate, so turning them into seconds
// must use it and not the file's own rate.
double WavSource::waiting_rate_hz() const {
  return resampler_ ? card_rate_hz_ : info_.samplerate;
}

void WavSource::start(double rate_hz, double t_s) {
  // An unchanged rate keeps the converter from one transfer to the next, so the audio runs on
  // through it. Its ratio is output over input: a 48000 Hz file for a card at 8000 Hz gives 1/6.
  if (rate_hz != card_rate_hz_) {
    card_rate_hz_ = rate_hz;
    if (rates_match(info_.samplerate, rate_hz)) {
      resampler_.reset();
    } else {
      resampler_ = std::make_unique<Resampler>(rate_hz / info_.samplerate);
    }
  }
  if (!gapless_) {
    // The sample due now, reckoned from the first transfer.
    if (!epoch_s_) epoch_s_ = t_s;
    if (t_s - last_end_s_ > kPassOverPause_s) {
      // Counting from the first transfer, not from the last pause, lets no rounding or short pause
      // get lost. At 8000 Hz, a transfer 3 s after the first is due sample 24000; with 16000 read
      // so far, 8000 are passed over. The first transfer is due sample 0 and passes over nothing.
      const double due = std::floor((t_s - *epoch_s_) * waiting_rate_hz() + 0.5);
      // A clock set back can make the due sample negative, which must not reach the unsigned
      // conversion.
      const auto due_samples = static_cast<std::uint64_t>(std::max(0.0, due));
      to_pass_over_ = due_samples > samples_read_ ? due_samples - samples_read_ : 0;
    }
  }
  transfer_start_s_ = t_s;
  transfer_given_ = 0;
}

void WavSource::stop(bool) {
  // The end is reckoned from the samples given, so a transfer cut short ends where its last sample
  // fell. start() must have run before, as it sets the rate divided by here.
  last_end_s_ = transfer_start_s_ + static_cast<double>(transfer_given_) / card_rate_hz_;
}

void WavSource::refill(std::size_t wanted) {
  // A stream is read no further than asked: more may not have been written yet.
  const auto limit = [&](sf_count_t chunk) {
    return info_.seekable ? chunk : std::min<sf_count_t>(chunk, static_cast<sf_count_t>(wanted));
  };
  if (raw_bytes_ && !resampler_) {
    // Unsigned 8-bit mono at the card's rate is the card's own form: its bytes
    // are taken as they stand.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken_));
    taken_ = 0;
    const std::size_t kept = pending_.size();
    const sf_count_t chunk = limit(kRawChunkBytes);
    pending_.resize(kept + static_cast<std::size_t>(chunk));
    const sf_count_t got = sf_read_raw(file_, pending_.data() + kept, chunk);
    // A read error counts as the end of the file, here and in the decoded path below.
    if (got <= 0) file_done_ = true;
    pending_.resize(kept + static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
    return;
  }
  const sf_count_t chunk = limit(kChunkFrames);
  frames_.resize(static_cast<std::size_t>(chunk * info_.channels));
  const sf_count_t got = sf_readf_float(file_, frames_.data(), chunk);
  if (got <= 0) file_done_ = true;
  mono_.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
  // The channels are averaged, not just added, so the mix stays within the range of its inputs:
  // 0.5 and 0.1 give 0.3.
  for (std::size_t i = 0; i < mono_.size(); ++i) {
    float sum = 0.0f;
    for (int c = 0; c < info_.channels; ++c)
      sum += frames_[i * info_.channels + c];
    mono_[i] = sum / static_cast<float>(info_.channels);
  }
  const std::vector<float>* samples = &mono_;
  if (resampler_) {
    converted_.clear();
    // The read that finds the end brings no frames, but the converter is still called, with
    // file_done_ telling it that the input is over.
    resampler_->process(mono_.data(), mono_.size(), file_done_, converted_);
    samples = &converted_;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken_));
  taken_ = 0;
  const std::size_t kept = pending_.size();
  pending_.resize(kept + samples->size());
  std::transform(samples->begin(), samples->end(), pending_.begin() + kept, to_unsigned8);
}

void WavSource::fill_to(std::size_t n) {
  // One refill can bring fewer samples than asked for, after a short read or a conversion to a
  // lower rate. If fewer than n wait after the loop, the file is done.
  while (pending_.size() - taken_ < n && !file_done_)
    refill(n - (pending_.size() - taken_));
}

void WavSource::pass_over(std::size_t keep) {
  // A chunk at a time, so that a long wait is passed over without holding all of it.
  while (to_pass_over_ > 0) {
    fill_to(static_cast<std::size_t>(
        std::min<std::uint64_t>(to_pass_over_ + keep, keep + kRawChunkBytes)));
    const std::size_t waiting = pending_.size() - taken_;
    // With 5000 due, 200 to keep and 1000 left in the file, 800 are dropped; the next round can
    // drop none, which ends the loop with the 200 still waiting.
    const auto drop = static_cast<std::size_t>(
        std::min<std::uint64_t>(to_pass_over_, waiting > keep ? waiting - keep : 0));
    taken_ += drop;
    // Samples passed over count as read, or the next long pause would find them due again.
    samples_read_ += drop;
    to_pass_over_ -= drop;
    if (drop == 0) to_pass_over_ = 0;  // the end is near: the transfer keeps what is left
  }
}

// Passing over with n kept back settles the whole debt, so a read() of n that follows finds all n
// still there.
bool WavSource::holds(std::size_t n) {
  pass_over(n);
  fill_to(n);
  return pending_.size() - taken_ >= n;
}

// Counts just what is already in pending_; the file may hold more until file_done_ is set.
double WavSource::seconds_left() const {
  return static_cast<double>(pending_.size() - taken_) / waiting_rate_hz();
}

std::size_t WavSource::read(std::uint8_t* out, std::size_t n, double) {
  // This has work to do only when holds() has not been called since start() found samples due, and
  // it then keeps none back.
  pass_over(0);
  fill_to(n);
  // Near the end the caller gets fewer than it asked for, and 0 once nothing is left.
  n = std::min(n, pending_.size() - taken_);
  std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(taken_), n, out);
  taken_ += n;
  samples_read_ += n;
  transfer_given_ += n;
  return n;
}

double WavSource::seconds_read() const {
  const double read_s = static_cast<double>(samples_read_) / waiting_rate_hz();
  // The count of converted samples need not match the file's length exactly, so the result is
  // capped at the duration.
  return duration_s() ? std::min(*duration_s(), read_s) : read_s;
}

std::optional<double> WavSource::duration_s() const {
  // A stream's header cannot give its length (sox writes the largest it can).
  if (!info_.seekable) return std::nullopt;
  return static_cast<double>(info_.frames) / info_.samplerate;
}

}  // namespace velnard
