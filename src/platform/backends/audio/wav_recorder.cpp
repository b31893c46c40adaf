/*
 * Saves finished transfers to WAV files, each block whole or not at all. A transfer's samples
 * gather in memory from transfer_started() through samples_taken(), and transfer_stopped() writes
 * or drops them. The first block of a file goes through start_file(), which names the file only
 * once the block is in it; later blocks are appended to the open file. A change of rate, a full
 * file or a failed write closes the current file, and the next whole block starts another.
 * Failures are warned about and counted, and the recorder tries again with the next block.
 */
#include "platform/backends/audio/wav_recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "platform/backends/audio/saved_block_list.h"
#include "platform/output_file.h"
#include "text/iso_time.h"

namespace velnard {

namespace {

// Bounds the search for a free name both in create() and in start_file().
constexpr int kMostNumberedNames = 9999;
// broadcast_gapless() looks for this text and the next one, so changing either stops it from
// knowing files by them.
constexpr const char* kOriginator = "VELNARD";
constexpr const char* kDescriptionHead = "Sound Blaster capture by VELNARD, first sample ";
// The longest transfer the DSP makes: a file takes a transfer while this much fits.
constexpr std::size_t kLongestTransfer = 1 << 16;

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
  // Only the last extension is split off: night.one.wav becomes night.one-1.wav.
  std::filesystem::path name = p.stem();
  name += "-" + std::to_string(n);
  name += p.extension();
  return (p.parent_path() / name).string();
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void put(char* field, std::size_t size, const std::string& text) {
  // Cuts a text that is too long and adds no terminator, so a field may be filled to its last
  // byte; readers have to bound their length, as broadcast_gapless() does with strnlen.
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

bool name_taken(const std::string& path) {
  struct stat status {};
  // lstat sees a dangling link as a taken name. An error other than ENOENT also counts as taken,
  // since the name is then not known to be free.
  return lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

}  // namespace

SF_BROADCAST_INFO broadcast_info_for(double calendar_s, int rate_hz) {
  SF_BROADCAST_INFO info{};
  const double whole = std::floor(calendar_s);
  const auto seconds = static_cast<std::time_t>(whole);
  std::tm local{};
  // The origination date and time are local, while the description carries the same instant in
  // UTC.
  localtime_r(&seconds, &local);
  put(info.description, sizeof info.description,
      kDescriptionHead + iso_utc_nanosecond_text(calendar_s));
  put(info.originator, sizeof info.originator, kOriginator);
  put(info.origination_date, sizeof info.origination_date,
      iso_date_text({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}));
  char text[128];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  put(info.origination_time, sizeof info.origination_time, text);
  // Counted from the local clock's reading, fraction included: 01:00:00.5 is 3600.5 s, which at
  // 8000 Hz makes a time reference of 28804000 samples.
  const double since_midnight_s =
      local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + (calendar_s - whole);
  const auto samples = static_cast<std::uint64_t>(std::llround(since_midnight_s * rate_hz));
  info.time_reference_low = static_cast<std::uint32_t>(samples);
  info.time_reference_high = static_cast<std::uint32_t>(samples >> 32);
  info.version = 1;
  // EBU R 98's form: the coding and what was done to the audio.
  const int n = std::snprintf(info.coding_history, sizeof info.coding_history,
                              "A=PCM,F=%d,W=8,M=mono,T=%s\r\n", rate_hz, kGaplessMark);
  info.coding_history_size = static_cast<std::uint32_t>(n);
  return info;
}

// Two signs are accepted: the mark in the coding history, or the recorder's own originator
// together with the head of its description.
bool broadcast_gapless(const SF_BROADCAST_INFO& bext) {
  const std::string_view history(bext.coding_history,
                                 strnlen(bext.coding_history, sizeof bext.coding_history));
  if (history.find(std::string("T=") + kGaplessMark) != std::string_view::npos) return true;
  const std::string_view originator(bext.originator,
                                    strnlen(bext.originator, sizeof bext.originator));
  const std::string_view description(bext.description,
                                     strnlen(bext.description, sizeof bext.description));
  return originator == kOriginator && description.starts_with(kDescriptionHead);
}

// Checks the path and picks the first free name, but creates no recording yet. On failure it
// returns null with the message in error.
std::unique_ptr<WavRecorder> WavRecorder::create(const std::string& path, Console& console,
                                                 std::string& error, std::uint64_t max_data_bytes) {
  if (auto kind = non_regular_file_kind(path)) {
    error =
        "velnard: VELNARD_SAVE_AUDIO=" + path + " is " + *kind + "; give a file name (night.wav)";
    return nullptr;
  }
  // The file appears with its first block; whether one can be made is known now.
  if (const int why = creation_error(path)) {
    error = "velnard: VELNARD_SAVE_AUDIO=" + path +
            ": the file cannot be created: " + std::strerror(why);
    return nullptr;
  }
  std::unique_ptr<WavRecorder> recorder(new WavRecorder(path, console, max_data_bytes));
  int n = 0;
  while (n <= kMostNumberedNames && name_taken(numbered(path, n)))
    ++n;
  if (n > kMostNumberedNames) {
    error = "velnard: VELNARD_SAVE_AUDIO=" + path +
            ": no new file can be created: " + numbered(path, kMostNumberedNames) + " exists";
    return nullptr;
  }
  // Only a starting point: the name can be taken before the first block arrives, and start_file()
  // then searches on from this number.
  recorder->next_number_ = n;
  recorder->file_path_ = numbered(path, n);
  if (n != 0) {
    console.warn("velnard: VELNARD_SAVE_AUDIO: " + path + " exists; the audio is saved to " +
                 recorder->file_path_);
  }
  return recorder;
}

WavRecorder::WavRecorder(std::string asked_path, Console& console, std::uint64_t max_data_bytes)
    : asked_path_(std::move(asked_path)), console_(console), max_data_bytes_(max_data_bytes) {}

WavRecorder::~WavRecorder() {
  finish_file();
}

void WavRecorder::transfer_started(double rate_hz, double calendar_s) {
  // Samples of a transfer that was never stopped must not run into this one.
  pending_.clear();
  const int rate = static_cast<int>(std::lround(rate_hz));
  // The room is checked before the transfer's length is known, so the longest is assumed: with a
  // limit of 100000 bytes, a file holding 40000 is closed, since 40000 + 65536 is over. A block is
  // thus never split between files.
  if (file_ != nullptr &&
      (rate != file_rate_hz_ || data_bytes_ + kLongestTransfer > max_data_bytes_)) {
    // A WAV has one rate and at most 4 GiB: the recording goes on in a new file.
    why_new_file_ = rate != file_rate_hz_ ? "the card's rate changed" : file_path_ + " is full";
    finish_file();
  }
  pending_rate_hz_ = rate;
  pending_calendar_s_ = calendar_s;
  // Time and dial are taken at the start, so a retune during the transfer does not change what is
  // listed for this block.
  pending_dial_hz_ = dial_ ? dial_() : std::nullopt;
}

void WavRecorder::samples_taken(const std::uint8_t* samples, std::size_t n) {
  pending_.insert(pending_.end(), samples, samples + n);
}

void WavRecorder::transfer_stopped(bool whole) {
  // A transfer that was cut short is dropped without a warning and is not counted as lost.
  if (whole) write_pending();
  pending_.clear();
}

void WavRecorder::write_pending() {
  if (pending_.empty()) return;
  if (file_ == nullptr) {
    // start_file() may settle on another name, so the expected one is kept for comparison.
    const std::string announced = file_path_;
    if (const std::string problem = start_file(); !problem.empty()) {
      lose_pending(problem);
      return;
    }
    // One message at most for a new file: recovery from a failure goes before the reason for the
    // change, and that before a name that was taken.
    if (failing_) {
      console_.warn("velnard: VELNARD_SAVE_AUDIO: the audio is saved again, in " + file_path_ +
                    "; " + std::to_string(lost_blocks_) +
                    (lost_blocks_ == 1 ? " block was lost" : " blocks were lost"));
    } else if (!why_new_file_.empty()) {
      console_.warn("velnard: VELNARD_SAVE_AUDIO: " + why_new_file_ +
                    "; the audio is saved on in " + file_path_);
    } else if (file_path_ != announced) {
      console_.warn("velnard: VELNARD_SAVE_AUDIO: " + announced +
                    " exists; the audio is saved to " + file_path_);
    }
    failing_ = false;
    why_new_file_.clear();
  } else {
    // A block is in the file whole or not at all: what a full disk cut is taken back.
    const auto n = static_cast<sf_count_t>(pending_.size());
    // Cleared so that an old errno is not reported; if it is still 0 after a failure, libsndfile's
    // own text is used.
    errno = 0;
    if (sf_write_raw(file_, pending_.data(), n) != n) {
      const std::string why = errno ? std::strerror(errno) : sf_strerror(file_);
      // With one channel of 8 bits a frame is a byte, so the byte count serves as the frame count
      // for truncation. After two blocks of 8392, a failed third cuts the file back to 16784.
      auto whole = static_cast<sf_count_t>(data_bytes_);
      sf_command(file_, SFC_FILE_TRUNCATE, &whole, sizeof whole);
      finish_file();
      lose_pending("writing failed (" + why + ")");
      return;
    }
    // Keeps the header's lengths in step with the data after each block, so the file can be read
    // even if the program ends abruptly.
    sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    // Has to come before the addition: data_bytes_ is still the index of this block's first
    // sample.
    list_pending(data_bytes_);
    data_bytes_ += pending_.size();
  }
  pending_.clear();
}

void WavRecorder::list_pending(std::uint64_t first) {
  if (list_ == nullptr) return;
  const std::string line =
      saved_block_line({first, pending_.size(), pending_calendar_s_, pending_dial_hz_});
  if (std::fputs(line.c_str(), list_) < 0 || std::fflush(list_) != 0) {
    console_.warn("velnard: VELNARD_SAVE_AUDIO: " + file_path_ +
                  ".blocks cannot be written; the audio is still saved");
    // Ends the list for this file only; start_file() tries a new list with the next one.
    std::fclose(list_);
    list_ = nullptr;
  }
}

std::string WavRecorder::start_file() {
  std::string temporary;
  // The file is built without its final name, so that a failure on the way leaves nothing under
  // that name.
  const int fd = create_unnamed(asked_path_, temporary);
  if (fd < 0) return std::string("cannot be created (") + std::strerror(errno) + ")";
  SF_INFO info{};
  info.samplerate = pending_rate_hz_;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
  // SF_FALSE leaves the descriptor with the recorder: sf_close() does not close it, and each path
  // that ends the file has to do so itself.
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  std::string problem;
  if (file == nullptr) {
    problem = sf_strerror(nullptr);
  } else {
    // Before the first sample: libsndfile places the chunk ahead of the data.
    SF_BROADCAST_INFO bext = broadcast_info_for(pending_calendar_s_, pending_rate_hz_);
    sf_command(file, SFC_SET_BROADCAST_INFO, &bext, sizeof bext);
    const auto n = static_cast<sf_count_t>(pending_.size());
    errno = 0;
    if (sf_write_raw(file, pending_.data(), n) != n ||
        sf_command(file, SFC_UPDATE_HEADER_NOW, nullptr, 0) != 0 || sf_error(file) != 0) {
      problem = std::string("writing failed (") +
                (errno ? std::strerror(errno) : sf_strerror(file)) + ")";
    }
  }
  // Skipped when writing already failed; control then falls through to the cleanup below.
  for (int n = next_number_; problem.empty(); ++n) {
    if (n > kMostNumberedNames) {
      problem =
          "no new file can be created: " + numbered(asked_path_, kMostNumberedNames) + " exists";
      break;
    }
    const std::string candidate = numbered(asked_path_, n);
    const int error = give_name(fd, temporary, candidate);
    // Someone took the name since it was last looked for, so the next number is tried.
    if (error == EEXIST) continue;
    if (error != 0) {
      problem = candidate + " cannot be created (" + std::strerror(error) + ")";
      break;
    }
    file_ = file;
    fd_ = fd;
    file_path_ = candidate;
    // The next file starts its search behind this one instead of trying the used numbers again.
    next_number_ = n + 1;
    file_rate_hz_ = pending_rate_hz_;
    data_bytes_ = pending_.size();
    // The list of its blocks beside it; a list left by a file of that name that is gone
    // belongs to nothing and is replaced.
    list_ = std::fopen((candidate + ".blocks").c_str(), "w");
    if (list_ == nullptr || std::fputs(kSavedBlockListHead, list_) < 0) {
      // A list that cannot be started is reported once in the recorder's life, not for each new
      // file.
      if (!list_failed_) {
        console_.warn("velnard: VELNARD_SAVE_AUDIO: " + candidate +
                      ".blocks cannot be written; the audio is still saved");
      }
      list_failed_ = true;
      if (list_ != nullptr) std::fclose(list_);
      list_ = nullptr;
    }
    list_pending(0);
    return {};
  }
  // Reached only on failure. The members are untouched, so file_ stays null and the next whole
  // block tries again from the same number.
  if (file != nullptr) sf_close(file);
  close(fd);
  if (!temporary.empty()) unlink(temporary.c_str());
  return problem;
}

// Closes what is open and may be called with nothing open. sf_close() goes before close() because
// it may still write through the descriptor. Pending samples are left alone, and file_path_ stays
// for later messages.
void WavRecorder::finish_file() {
  if (list_ != nullptr) std::fclose(list_);
  list_ = nullptr;
  if (file_ != nullptr) sf_close(file_);
  file_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  data_bytes_ = 0;
}

// Drops the pending block and opens a stretch of failures if none is running. Three failed blocks
// in a row give one warning here and "3 blocks were lost" once a file can be written again.
void WavRecorder::lose_pending(const std::string& what) {
  if (!failing_) {
    console_.warn("velnard: VELNARD_SAVE_AUDIO: " + file_path_ + ": " + what +
                  "; the audio is saved again in a new file once it can be written");
    failing_ = true;
    lost_blocks_ = 0;
  }
  ++lost_blocks_;
  pending_.clear();
}

}  // namespace velnard
