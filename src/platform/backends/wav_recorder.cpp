/*
 * Buffers a transfer's samples in memory and writes them to a WAV file when the transfer ends, or
 * sooner in pieces of at least 64 KiB. create() claims the file name at once, but the WAV itself
 * begins with the first transfer, which brings the sample rate and start time. A failure closes
 * the file and sets failed_ for good; from then on samples are dropped and no further file is
 * begun.
 */
#include "platform/backends/wav_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace velnard {

namespace {

constexpr int kMostNumberedNames = 9999;
// A transfer's bytes are written at its end, or sooner once this many are held.
constexpr std::size_t kMostPending = 1 << 16;

// GCC 12 at -O3 warns (-Wrestrict) that a copy inside the std::string
// concatenation below may overlap; it copies between separate strings (GCC
// bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

// PATH with -n before its extension: night.wav, night-1.wav, night-2.wav ...
std::string numbered(const std::string& path, int n) {
  if (n == 0) return path;
  const std::filesystem::path p(path);
  std::filesystem::path name = p.stem();
  name += "-" + std::to_string(n);
  name += p.extension();
  return (p.parent_path() / name).string();
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// A bext field has a fixed width and needs no terminator: the ten characters of a date fill theirs
// exactly. Shorter text relies on the zeroed struct for its padding, and longer text is cut.
void put(char* field, std::size_t size, const std::string& text) {
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

}  // namespace

SF_BROADCAST_INFO broadcast_info_for(double calendar_s, int rate_hz) {
  SF_BROADCAST_INFO info{};
  const double whole = std::floor(calendar_s);
  const auto seconds = static_cast<std::time_t>(whole);
  // Nanoseconds, carried into the seconds when they round up to a whole one.
  auto nanoseconds = static_cast<long long>(std::llround((calendar_s - whole) * 1e9));
  std::time_t utc_seconds = seconds;
  // A fraction of 0.9999999996 rounds to 1000000000 ns, which would print as ten digits; it
  // becomes 0 ns of the next second.
  if (nanoseconds >= 1000000000) {
    nanoseconds -= 1000000000;
    ++utc_seconds;
  }
  std::tm utc{}, local{};
  gmtime_r(&utc_seconds, &utc);
  // The local fields take the second before any carry, because the fraction is added to them
  // separately for the sample count.
  localtime_r(&seconds, &local);
  char text[128];
  std::snprintf(
      text, sizeof text,
      "Sound Blaster capture by VELNARD, first sample %04d-%02d-%02dT%02d:%02d:%02d.%09lldZ",
      utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
      nanoseconds);
  put(info.description, sizeof info.description, text);
  put(info.originator, sizeof info.originator, "VELNARD");
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  put(info.origination_date, sizeof info.origination_date, text);
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  put(info.origination_time, sizeof info.origination_time, text);
  const double since_midnight_s =
      local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + (calendar_s - whole);
  // At 01:46:49.5 and 8000 Hz this is 6409.5 s, or 51276000 samples, stored as two 32-bit halves.
  const auto samples = static_cast<std::uint64_t>(std::llround(since_midnight_s * rate_hz));
  info.time_reference_low = static_cast<std::uint32_t>(samples);
  info.time_reference_high = static_cast<std::uint32_t>(samples >> 32);
  info.version = 1;
  return info;
}

std::unique_ptr<WavRecorder> WavRecorder::create(const std::string& path, Console& console,
                                                 std::string& error, std::uint64_t max_data_bytes) {
  std::error_code ignored;
  // To create_file() an existing folder would look like a taken name, and the recording would land
  // beside it under a number. A path that does not exist yet gives false here, not an exception.
  if (std::filesystem::is_directory(path, ignored)) {
    error = "velnard: VELNARD_SAVE_AUDIO=" + path + " is a folder; give a file name (night.wav)";
    return nullptr;
  }
  std::unique_ptr<WavRecorder> recorder(new WavRecorder(path, console, max_data_bytes));
  const std::string problem = recorder->create_file(0);
  if (!problem.empty()) {
    error = "velnard: VELNARD_SAVE_AUDIO=" + path + ": " + problem;
    return nullptr;
  }
  if (recorder->file_path_ != path) {
    console.warn("velnard: VELNARD_SAVE_AUDIO: " + path + " exists; the audio is saved to " +
                 recorder->file_path_);
  }
  return recorder;
}

WavRecorder::WavRecorder(std::string asked_path, Console& console, std::uint64_t max_data_bytes)
    : asked_path_(std::move(asked_path)), console_(console), max_data_bytes_(max_data_bytes) {}

WavRecorder::~WavRecorder() {
  write_pending();
  finish_file();
}

std::string WavRecorder::create_file(int from) {
  for (int n = from; n <= kMostNumberedNames; ++n) {
    const std::string candidate = numbered(asked_path_, n);
    // O_EXCL makes the test for a free name and the creation one step, so a file that appears
    // meanwhile is not overwritten. EEXIST moves on to the next number; another error ends the
    // search.
    fd_ = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      file_path_ = candidate;
      file_number_ = n;
      data_bytes_ = 0;
      return {};
    }
    if (errno != EEXIST) {
      return (n == 0 ? std::string("the file cannot be created")
                     : candidate + " cannot be created") +
             ": " + std::strerror(errno);
    }
  }
  return "no new file can be created: " + numbered(asked_path_, kMostNumberedNames) + " exists";
}

void WavRecorder::begin_file(int rate_hz, double calendar_s) {
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
  // SF_FALSE leaves the descriptor to finish_file(), which closes it after sf_close().
  file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
  if (file_ == nullptr) {
    fail(sf_strerror(nullptr));
    return;
  }
  // Before the first sample: libsndfile places the chunk ahead of the data.
  SF_BROADCAST_INFO bext = broadcast_info_for(calendar_s, rate_hz);
  sf_command(file_, SFC_SET_BROADCAST_INFO, &bext, sizeof bext);
  file_rate_hz_ = rate_hz;
}

void WavRecorder::transfer_started(double rate_hz, double calendar_s) {
  // What a cut-short transfer left is written first, while the open file and its rate are still
  // the ones it was sampled for.
  write_pending();
  if (failed_) return;
  const int rate = static_cast<int>(std::lround(rate_hz));
  // Rates are compared as rounded, so 8197.2 and 8197.4 Hz share a file. Files change here,
  // between transfers, so one transfer is not split over two.
  if (file_ != nullptr && (rate != file_rate_hz_ || data_bytes_ + kMostPending > max_data_bytes_)) {
    // A WAV has one rate and at most 4 GiB: the recording goes on in a new file.
    const std::string why =
        rate != file_rate_hz_ ? "the card's rate changed" : file_path_ + " is full";
    // The old file is closed first, because create_file() overwrites fd_, file_path_ and
    // data_bytes_.
    finish_file();
    if (const std::string problem = create_file(file_number_ + 1); !problem.empty()) {
      fail(problem);
      return;
    }
    console_.warn("velnard: VELNARD_SAVE_AUDIO: " + why + "; the audio is saved on in " +
                  file_path_);
  }
  if (file_ == nullptr) begin_file(rate, calendar_s);
}

void WavRecorder::samples_taken(const std::uint8_t* samples, std::size_t n) {
  if (file_ == nullptr) return;
  pending_.insert(pending_.end(), samples, samples + n);
  if (pending_.size() >= kMostPending) write_pending();
}

void WavRecorder::transfer_stopped() {
  write_pending();
}

void WavRecorder::write_pending() {
  if (pending_.empty() || file_ == nullptr) {
    pending_.clear();
    return;
  }
  const sf_count_t n = static_cast<sf_count_t>(pending_.size());
  const sf_count_t written = sf_write_raw(file_, pending_.data(), n);
  // Cleared before the result is checked, so a failed batch is not written a second time.
  pending_.clear();
  if (written > 0) data_bytes_ += static_cast<std::uint64_t>(written);
  if (written != n) {
    fail(std::string("writing failed: ") + sf_strerror(file_));
    // fail() has closed file_, so the header update below must be skipped.
    return;
  }
  sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
}

void WavRecorder::finish_file() {
  // sf_close() may still write through the descriptor, so it comes before close().
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
    if (data_bytes_ == 0) unlink(file_path_.c_str());
  }
}

void WavRecorder::fail(const std::string& what) {
  console_.warn("velnard: VELNARD_SAVE_AUDIO: " + file_path_ + ": " + what +
                "; the audio is no longer saved");
  failed_ = true;
  finish_file();
}

}  // namespace velnard
