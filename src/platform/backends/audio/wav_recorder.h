// Saves what the card samples, transfer after transfer, as a broadcast wave:
// unsigned 8-bit mono at the card's rate (rounded to whole hertz), written with
// libsndfile, with a bext chunk that dates the first sample.
//
// bext chunk:
//   originator            "VELNARD"
//   origination date/time the first sample's, local time ("2001-09-09", "01:46:49")
//   time_reference        the first sample's sample count since local midnight
//   description           "... first sample 2001-09-09T01:46:49.000512345Z", the
//                         exact instant in UTC, so a replay needs no time zone
//
// Every byte the DSP hands to the DMA controller in a whole transfer is saved,
// the 200 bytes that lead each block included, so a replay fills the same DMA
// windows. A transfer is written, and the header made right, when it ends; one
// cut short (a reset, or still under way when the run ends on Escape) is not
// saved, so every file holds whole blocks only. The coding history marks the
// file as such, transfers back to back (kGaplessMark): a replay reads it sample
// for sample, not in time.
//
// The file on disk is a whole WAV at every moment: it appears only with its
// first block, written under no name and then linked in, and a block that
// cannot be written whole (a full disk) is taken back. Saving then goes on,
// once blocks can be written again, in the next numbered file, dated by its own
// first block.
//
// Beside each file, PATH.blocks lists its transfers (blocks), one a line, each written once
// the block is in the file, so it is whole whenever the file is (saved_block_list.h): when
// each was taken and on which dial, for velnard-search; a replay needs only the mark.
//
// A file is never replaced: when PATH exists the recording goes to PATH-1.wav,
// PATH-2.wav, ... (the first free name). A WAV cannot hold 4 GiB, so a recording
// that fills one goes on in the next free name, and so does one whose card rate
// changes. A run that saves no sample leaves no file.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/console.h"
#include "platform/tapped_source.h"

namespace velnard {

// The most audio bytes one file takes before the recording goes on in the next:
// the RIFF sizes are 32 bits (at 8197 Hz, about 5.6 days).
inline constexpr std::uint64_t kMaxWavDataBytes = 4000000000;

// The coding history's text (T=) of a file that holds whole transfers back to back.
inline constexpr const char* kGaplessMark = "VELNARD transfers back to back";

class WavRecorder : public TransferTap {
 public:
  // The recording asked for as `path` (VELNARD_SAVE_AUDIO). Null, with the
  // one-line message in `error`, when no file can be made there or the path is
  // something other than a regular file. Warnings during the run (a numbered
  // name, a write error) go to `console`.
  static std::unique_ptr<WavRecorder> create(const std::string& path, Console& console,
                                             std::string& error,
                                             std::uint64_t max_data_bytes = kMaxWavDataBytes);
  ~WavRecorder() override;
  WavRecorder(const WavRecorder&) = delete;
  WavRecorder& operator=(const WavRecorder&) = delete;

  // The file the samples go to now, or the one the next block will start.
  const std::string& file_path() const { return file_path_; }
  // Where each block's dial is read when it starts; without it the lists say "-".
  void follow_dial(std::function<std::optional<double>()> dial) { dial_ = std::move(dial); }

  void transfer_started(double rate_hz, double calendar_s) override;
  void samples_taken(const std::uint8_t* samples, std::size_t n) override;
  void transfer_stopped(bool whole) override;

 private:
  WavRecorder(std::string asked_path, Console& console, std::uint64_t max_data_bytes);
  void write_pending();
  // Starts a file with the pending block: written in full, then given the
  // first free numbered name from next_number_ on. What went wrong, if anything.
  std::string start_file();
  void finish_file();
  void lose_pending(const std::string& what);
  // The pending block's line in the list, once its samples are in the file from `first` on.
  void list_pending(std::uint64_t first);

  std::string asked_path_;
  Console& console_;
  std::uint64_t max_data_bytes_;
  std::string file_path_;
  int next_number_ = 0;  // where the search for the next free name begins
  int fd_ = -1;
  SNDFILE* file_ = nullptr;
  int file_rate_hz_ = 0;
  std::uint64_t data_bytes_ = 0;       // written to the current file
  std::vector<std::uint8_t> pending_;  // the running transfer's samples
  int pending_rate_hz_ = 0;
  double pending_calendar_s_ = 0.0;  // when its first sample was taken
  std::string why_new_file_;         // a full file or a new rate closed the last one
  std::uint64_t lost_blocks_ = 0;    // since a block could not be written
  bool failing_ = false;
  std::function<std::optional<double>()> dial_;
  std::optional<double> pending_dial_hz_;
  std::FILE* list_ = nullptr;  // PATH.blocks of the current file
  bool list_failed_ = false;   // said once
};

// The bext fields of a recording whose first sample was taken at calendar_s, its
// coding history marked with kGaplessMark.
SF_BROADCAST_INFO broadcast_info_for(double calendar_s, int rate_hz);

// Whether a bext chunk is the scan's own, its transfers back to back: marked so,
// or written before the mark by VELNARD (its originator and description).
bool broadcast_gapless(const SF_BROADCAST_INFO& bext);

}  // namespace velnard
