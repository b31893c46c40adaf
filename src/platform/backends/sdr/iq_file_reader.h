// A wideband IQ recording read as the software receiver's input: SigMF (a
// .sigmf-meta JSON description beside its .sigmf-data samples), or a raw
// capture such as rtl_sdr writes (unsigned 8-bit I/Q pairs, no description).
//
// SigMF fields used:
//   global    core:datatype (cu8, ci8, ci16_le, cf32_le), core:sample_rate,
//             core:num_channels (1), core:dataset (another data file name)
//   captures  core:sample_start, core:frequency (the centre; later captures
//             without one keep the one before), core:datetime (ISO 8601, UTC),
//             velnard:lead, velnard:carry (see below)
// Annotations and every other field are left alone.
//
// A capture VELNARD itself saved begins one card transfer. With velnard:lead N
// the receiver's filters start afresh at its first sample and the transfer's
// audio begins N samples in; with velnard:carry D they carry on from the
// capture before, and the audio begins D samples from its first (D < 0: before
// it, in samples already taken).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backends/sdr/iq_format.h"

namespace velnard {

// An instant to the nanosecond, as a SigMF datetime gives it.
struct UtcInstant {
  std::int64_t seconds = 0;  // since 1970-01-01 00:00 UTC
  std::int64_t nanoseconds = 0;
  double as_seconds() const { return static_cast<double>(seconds) + nanoseconds * 1e-9; }
  // Seconds from `earlier` to this instant, exactly to the nanosecond.
  double since(const UtcInstant& earlier) const {
    return static_cast<double>(seconds - earlier.seconds) +
           static_cast<double>(nanoseconds - earlier.nanoseconds) * 1e-9;
  }
};

// "2001-09-09T01:46:40Z", with up to nine digits of fraction.
std::optional<UtcInstant> parse_sigmf_datetime(const std::string& text);

struct IqCapture {
  std::uint64_t start = 0;  // first sample
  std::uint64_t end = 0;    // one past the last, as far as the data goes
  double centre_hz = 0.0;
  std::optional<UtcInstant> datetime;  // of the first sample
  std::optional<std::uint64_t> lead;   // VELNARD's: a fresh start, and where the transfer began
  std::optional<std::int64_t> carry;   // VELNARD's: carried on, and where the transfer began
};

class IqFileReader {
 public:
  // The highest centre frequency a description may give: 1 THz, beyond any receiver.
  static constexpr double kHighestFrequencyHz = 1e12;

  // `path` is the .sigmf-meta, the .sigmf-data, or the name both share. Null, with
  // the reason in `why`, when it cannot be replayed: either is not a regular file
  // (a FIFO, a device: a recording has a length), or a field is of the wrong kind
  // or outside the data it describes.
  static std::unique_ptr<IqFileReader> open_sigmf(const std::string& path, std::string& why);
  // A raw capture without a description.
  static std::unique_ptr<IqFileReader> open_raw(const std::string& path, IqFormat format,
                                                double centre_hz, double rate_hz, std::string& why);
  ~IqFileReader();
  IqFileReader(const IqFileReader&) = delete;
  IqFileReader& operator=(const IqFileReader&) = delete;

  IqFormat format() const { return format_; }
  double rate_hz() const { return rate_hz_; }
  const std::string& data_path() const { return data_path_; }
  // The description's path; empty for a raw capture.
  const std::string& meta_path() const { return meta_path_; }
  // Whole samples in the data file (fewer once it is found cut short while read).
  std::uint64_t samples() const { return samples_; }
  // In order; each ends where the next begins, the last at the end of the data.
  const std::vector<IqCapture>& captures() const { return captures_; }
  // What is wrong with a recording that can still be replayed up to its end (the
  // data file cut short), else empty.
  const std::string& damage() const { return damage_; }
  double duration_s() const { return static_cast<double>(samples_) / rate_hz_; }

  // When the first transfer's sample was taken, seconds since 1970: from the first
  // capture's datetime (after its lead), else the data file's modification time
  // less the recording's duration.
  double origination() const { return origination_; }

  // Up to `count` samples from `position` on, as bytes of format(), read from the
  // data file into a buffer that holds them until the next call; `count` becomes
  // the number read. Fewer come only at the end of the data, or where the file has
  // shrunk (or failed) since it was opened, another program cutting it: the
  // recording then ends where its data now does, as if it had been opened so, and
  // `why` says so the first time (else it is left alone).
  const std::uint8_t* samples_at(std::uint64_t position, std::size_t& count, std::string& why);
  // Looks whether the data file has shrunk since it was read last, and if so ends
  // the recording there as samples_at() does (with `why` the first time).
  void look_for_cut(std::string& why);
  // The capture that holds `position`, or the number of captures past the end.
  std::size_t capture_at(std::uint64_t position) const;

 private:
  IqFileReader() = default;
  bool open_data(std::string& why);
  std::optional<std::string> offsets_problem() const;
  void finish(std::string& why);
  void end_captures();
  // The recording ends after `samples`, cut short (by `error`, if not 0).
  void end_at(std::uint64_t samples, int error, std::string& why);

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;  // samples from buffer_from_ on
  std::uint64_t buffer_from_ = 0;
  bool cut_while_read_ = false;
  std::string data_path_;
  std::string meta_path_;
  IqFormat format_ = IqFormat::cu8;
  double rate_hz_ = 0.0;
  std::uint64_t samples_ = 0;
  std::uint64_t data_bytes_ = 0;
  std::vector<IqCapture> captures_;
  std::string damage_;
  double origination_ = 0.0;
};

}  // namespace velnard
