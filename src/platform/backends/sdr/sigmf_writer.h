// Saves the software receiver's IQ as a SigMF recording: PATH.sigmf-data with
// the samples as the SDR or the replayed file delivered them, and
// PATH.sigmf-meta describing them.
//
// Each card transfer begins a capture: its core:sample_start, core:frequency
// (the SDR's centre), core:datetime (UTC, to the nanosecond), and how the
// receiver's demodulator began it (velnard:lead or velnard:carry, see
// iq_file_reader.h), so a replay hears exactly what the run heard. The description keeps its
// captures last, one a line, and a new one is written over the closing brackets with one write, so
// the file is whole JSON after every transfer, even after a crash:
//
//   {"global":{...},"annotations":[],"captures":[
//   {"core:sample_start":0,...},
//   {"core:sample_start":8601600,...}
//   ]}
//
// A file is never replaced: when PATH.sigmf-meta or PATH.sigmf-data exists, the
// recording goes to PATH-1, PATH-2, ... (the first free name). A run that saves
// no sample leaves no files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backends/sdr/iq_format.h"
#include "platform/services/console.h"

namespace velnard {

class SigmfWriter {
 public:
  // Creates the two files for the recording asked for as `path` (VELNARD_SAVE_IQ);
  // `hardware` describes the source (core:hw). Null, with the one-line message in
  // `error`, when they cannot be created.
  static std::unique_ptr<SigmfWriter> create(const std::string& path, IqFormat format,
                                             double rate_hz, const std::string& hardware,
                                             Console& console, std::string& error);
  ~SigmfWriter();
  SigmfWriter(const SigmfWriter&) = delete;
  SigmfWriter& operator=(const SigmfWriter&) = delete;

  // The name both files share now (without .sigmf-meta / .sigmf-data).
  const std::string& base_path() const { return base_; }
  std::uint64_t samples_written() const { return samples_; }

  // How a transfer began: afresh, its audio `lead` samples into the capture; or
  // carrying on, its audio `carry` samples from the capture's first.
  struct Begin {
    std::optional<std::uint64_t> lead;
    std::optional<std::int64_t> carry;
  };
  // A transfer's samples follow, the first taken at calendar_s at centre_hz.
  void begin_capture(double centre_hz, double calendar_s, const Begin& begin);
  // The next samples, as bytes of the format given at creation.
  void write(const std::uint8_t* bytes, std::size_t samples);
  // Hands what is held to the system (the end of a transfer).
  void flush();

 private:
  SigmfWriter(std::string base, IqFormat format, Console& console);
  void fail(const std::string& what);

  std::string base_;
  IqFormat format_;
  Console& console_;
  int meta_fd_ = -1;
  int data_fd_ = -1;
  std::uint64_t meta_bytes_ = 0;  // the description's length, closing brackets included
  std::uint64_t captures_ = 0;
  std::uint64_t samples_ = 0;
  std::vector<std::uint8_t> pending_;
  bool failed_ = false;
};

}  // namespace velnard
