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
// Every byte the DSP hands to the DMA controller is saved, the 200 bytes that
// lead each block included, so a replay fills the same DMA windows. A transfer
// is written, and the header made right, when it ends: a crash leaves a readable
// file with every whole block so far. A transfer cut short (Escape) is written
// when the recorder is closed.
//
// A file is never replaced: when PATH exists the recording goes to PATH-1.wav,
// PATH-2.wav, ... (the first free name). A WAV cannot hold 4 GiB, so a recording
// that fills one goes on in the next free name, and so does one whose card rate
// changes. A run that saves no sample leaves no file.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/services/console.h"
#include "platform/tapped_source.h"

namespace velnard {

// The most audio bytes one file takes before the recording goes on in the next:
// the RIFF sizes are 32 bits (at 8197 Hz, about 5.6 days).
inline constexpr std::uint64_t kMaxWavDataBytes = 4000000000;

class WavRecorder : public TransferTap {
 public:
  // Creates the file for the recording asked for as `path` (VELNARD_SAVE_AUDIO).
  // Null, with the one-line message in `error`, when it cannot be created.
  // Warnings during the run (a numbered name, a write error) go to `console`.
  static std::unique_ptr<WavRecorder> create(const std::string& path, Console& console,
                                             std::string& error,
                                             std::uint64_t max_data_bytes = kMaxWavDataBytes);
  ~WavRecorder() override;
  WavRecorder(const WavRecorder&) = delete;
  WavRecorder& operator=(const WavRecorder&) = delete;

  // The file the samples go to now.
  const std::string& file_path() const { return file_path_; }

  void transfer_started(double rate_hz, double calendar_s) override;
  void samples_taken(const std::uint8_t* samples, std::size_t n) override;
  void transfer_stopped() override;

 private:
  WavRecorder(std::string asked_path, Console& console, std::uint64_t max_data_bytes);
  // Creates the first free of asked_path, -1.wav, -2.wav, ... from number `from`
  // on; what went wrong, if anything.
  std::string create_file(int from);
  void begin_file(int rate_hz, double calendar_s);
  void write_pending();
  void finish_file();
  void fail(const std::string& what);

  std::string asked_path_;
  Console& console_;
  std::uint64_t max_data_bytes_;
  std::string file_path_;
  int file_number_ = 0;
  int fd_ = -1;
  SNDFILE* file_ = nullptr;
  int file_rate_hz_ = 0;
  std::uint64_t data_bytes_ = 0;       // written to the current file
  std::vector<std::uint8_t> pending_;  // the running transfer's samples
  bool failed_ = false;
};

// The bext fields of a recording whose first sample was taken at calendar_s.
SF_BROADCAST_INFO broadcast_info_for(double calendar_s, int rate_hz);

}  // namespace velnard
