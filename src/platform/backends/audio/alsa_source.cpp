/*
 * Captures from an ALSA device and delivers unsigned 8-bit mono samples at the card's rate.
 * Opening only checks that a usable format exists; the device is set up in start(), once the rate
 * is known, and again when the rate changes. read() hands out pending_ and calls pull() when that
 * is used up, which reads frames, mixes them, resamples if needed and refills it. An error that
 * cannot be recovered sets failed_, after which the source yields nothing new.
 */
#include "platform/backends/audio/alsa_source.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velnard {

namespace {

// The formats asked for, best first.
constexpr snd_pcm_format_t kFormats[] = {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE,
                                         SND_PCM_FORMAT_S32_LE, SND_PCM_FORMAT_FLOAT_LE};
// With periods of 20 ms in a buffer of 500 ms, about 25 periods fit before an overrun. The device
// may settle on nearby values.
constexpr unsigned kPeriodUs = 20000;
constexpr unsigned kBufferUs = 500000;

// ALSA's own diagnostics would add lines to ours; the reason goes into our line.
void quiet(const char*, int, const char*, int, const char*, ...) {}

// Brings a sample to the range from -1 to 1; for U8, 0 gives -1.0 and 128 gives 0. The wider
// formats are copied out with memcpy because p is a plain byte pointer with no promise of
// alignment.
float sample_at(const std::uint8_t* p, snd_pcm_format_t format) {
  switch (format) {
    case SND_PCM_FORMAT_U8:
      return static_cast<float>(*p - 128) / 128.0f;
    case SND_PCM_FORMAT_S16_LE: {
      std::int16_t v;
      std::memcpy(&v, p, sizeof v);
      return static_cast<float>(v) / 32768.0f;
    }
    case SND_PCM_FORMAT_S32_LE: {
      std::int32_t v;
      std::memcpy(&v, p, sizeof v);
      return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    default: {
      float v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
  }
}

}  // namespace

std::unique_ptr<AlsaSource> AlsaSource::open(const std::string& device, std::string& why,
                                             Warn warn) {
  // The handler is ALSA's global one, so it silences the library for the whole process.
  snd_lib_error_set_handler(quiet);
  snd_pcm_t* pcm = nullptr;
  // Non-blocking mode makes a busy device fail at once, and lets a later read return -EAGAIN where
  // it would otherwise wait.
  int error = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (error < 0) {
    why = snd_strerror(error);
    return nullptr;
  }
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  bool usable = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
                snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
                std::any_of(std::begin(kFormats), std::end(kFormats), [&](snd_pcm_format_t f) {
                  return snd_pcm_hw_params_test_format(pcm, hw, f) == 0;
                });
  if (!usable) {
    snd_pcm_close(pcm);
    why = "it offers no interleaved U8, S16_LE, S32_LE or FLOAT_LE capture";
    return nullptr;
  }
  return std::unique_ptr<AlsaSource>(new AlsaSource(pcm, device, std::move(warn)));
}

AlsaSource::AlsaSource(snd_pcm_t* pcm, std::string device, Warn warn)
    : pcm_(pcm), device_(std::move(device)), warn_(std::move(warn)) {}

AlsaSource::~AlsaSource() {
  snd_pcm_close(pcm_);
}

// failed_ is not cleared again, so one failure ends the capture for the life of this object.
void AlsaSource::fail(const char* what, int error) {
  warn_line(warn_, "velnard: ALSA capture from " + device_ + ": " + what + ": " +
                       snd_strerror(error) + "; no more samples will come");
  failed_ = true;
}

bool AlsaSource::configure(double rate_hz) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_hw_params_any(pcm_, hw);
  snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  // The first format the device accepts wins; open() has already made sure that there is one.
  for (snd_pcm_format_t f : kFormats) {
    if (snd_pcm_hw_params_set_format(pcm_, hw, f) == 0) {
      format_ = f;
      break;
    }
  }
  channels_ = 1;
  // The "near" calls write back what the device really gives, so channels_ and device_rate_ may
  // differ from what was asked.
  snd_pcm_hw_params_set_channels_near(pcm_, hw, &channels_);
  device_rate_ = static_cast<unsigned>(std::lround(rate_hz));
  snd_pcm_hw_params_set_rate_near(pcm_, hw, &device_rate_, nullptr);
  unsigned period_us = kPeriodUs, buffer_us = kBufferUs;
  snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &buffer_us, nullptr);
  snd_pcm_hw_params_set_period_time_near(pcm_, hw, &period_us, nullptr);
  if (int error = snd_pcm_hw_params(pcm_, hw); error < 0) {
    fail("setting up the capture", error);
    return false;
  }
  snd_pcm_hw_params_get_period_size(hw, &period_, nullptr);

  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_sw_params_current(pcm_, sw);
  // A wait then wakes for a whole period, not for every few frames.
  snd_pcm_sw_params_set_avail_min(pcm_, sw, std::max<snd_pcm_uframes_t>(period_, 1));
  snd_pcm_sw_params(pcm_, sw);

  // Set only after the hardware took the setup, since start() skips configure() when this rate is
  // unchanged.
  card_rate_hz_ = rate_hz;
  if (rates_match(device_rate_, rate_hz)) {
    resampler_.reset();
  } else {
    // The ratio is output over input: 11025 Hz from a device at 48000 Hz gives about 0.23.
    resampler_ = std::make_unique<Resampler>(rate_hz / device_rate_);
  }
  return true;
}

void AlsaSource::start(double rate_hz, double) {
  if (failed_) return;
  // Stops the stream and throws away what it had buffered. This comes before configure(), as a
  // running stream cannot take new hardware parameters, and makes the prepare below necessary.
  snd_pcm_drop(pcm_);
  if (rate_hz != card_rate_hz_ && !configure(rate_hz)) return;
  // Samples left from the previous transfer must not open this one.
  pending_.clear();
  taken_ = 0;
  if (resampler_) resampler_->reset();
  if (int error = snd_pcm_prepare(pcm_); error < 0) return fail("preparing the capture", error);
  if (int error = snd_pcm_start(pcm_); error < 0) return fail("starting the capture", error);
}

void AlsaSource::stop(bool) {
  if (!failed_) snd_pcm_drop(pcm_);
}

bool AlsaSource::recover(int error) {
  if (error == -EPIPE && !overrun_reported_) {
    overrun_reported_ = true;
    warn_line(
        warn_,
        "velnard: ALSA capture from " + device_ +
            ": overrun, samples were lost (further overruns are recovered without a message)");
  }
  if (int e = snd_pcm_recover(pcm_, error, 1); e < 0) {
    fail("recovering the capture", e);
    return false;
  }
  // Recovery leaves a capture prepared but not running, hence the start. After an interrupted call
  // the stream may still be running, and starting it then gives -EBADFD, which is harmless.
  if (int e = snd_pcm_start(pcm_); e < 0 && e != -EBADFD) {
    fail("restarting the capture", e);
    return false;
  }
  return true;
}

void AlsaSource::pull(double wait_s) {
  // Rounded up, so that a wait of 0.2 ms becomes 1 ms and not a poll that returns at once.
  const int wait_ms = static_cast<int>(std::ceil(wait_s * 1000.0));
  if (failed_) {
    // The wait is still spent, so a caller that keeps asking does not spin.
    if (wait_ms > 0) poll(nullptr, 0, wait_ms);
    return;
  }
  snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
  if (avail < 0) {
    if (!recover(static_cast<int>(avail))) return;
    avail = 0;
  }
  if (avail == 0) {
    if (wait_ms == 0) return;
    const int ready = snd_pcm_wait(pcm_, wait_ms);
    if (ready < 0 && !recover(ready)) return;
    if (ready <= 0) return;
  }
  const std::size_t frame_bytes =
      static_cast<std::size_t>(snd_pcm_format_physical_width(format_) / 8) * channels_;
  // Room for four periods, and at least 1024 frames: a period of 220 gives 1024, one of 882 gives
  // 3528.
  const snd_pcm_uframes_t want = std::max<snd_pcm_uframes_t>(period_, 256) * 4;
  raw_.resize(want * frame_bytes);
  const snd_pcm_sframes_t got = snd_pcm_readi(pcm_, raw_.data(), want);
  if (got == -EAGAIN) return;
  if (got < 0) {
    recover(static_cast<int>(got));
    return;
  }
  const std::size_t sample_bytes = frame_bytes / channels_;
  mono_.resize(static_cast<std::size_t>(got));
  for (std::size_t i = 0; i < mono_.size(); ++i) {
    float sum = 0.0f;
    for (unsigned c = 0; c < channels_; ++c) {
      sum += sample_at(raw_.data() + i * frame_bytes + c * sample_bytes, format_);
    }
    // The mean, not the sum, keeps full scale on all channels within range.
    mono_[i] = sum / static_cast<float>(channels_);
  }
  const std::vector<float>* samples = &mono_;
  if (resampler_) {
    converted_.clear();
    resampler_->process(mono_.data(), mono_.size(), false, converted_);
    samples = &converted_;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken_));
  taken_ = 0;
  for (float x : *samples)
    pending_.push_back(to_unsigned8(x));
}

// Pulls at most once, so it can return fewer than n samples, or 0 when none came within the wait.
std::size_t AlsaSource::read(std::uint8_t* out, std::size_t n, double wait_s) {
  if (pending_.size() == taken_) pull(wait_s);
  n = std::min(n, pending_.size() - taken_);
  std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(taken_), n, out);
  taken_ += n;
  return n;
}

}  // namespace velnard
