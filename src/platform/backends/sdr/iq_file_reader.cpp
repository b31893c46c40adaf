#include "platform/backends/sdr/iq_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "text/iso_time.h"

namespace velnard {

namespace {

using nlohmann::json;

// Read from the data file at a time, well ahead of the few thousand samples the
// replay takes at once: the system calls stay few.
constexpr std::size_t kReadAheadBytes = 1 << 18;

// "base" from base.sigmf-meta, base.sigmf-data or base.
std::string sigmf_base(const std::string& path) {
  for (const char* ext : {".sigmf-meta", ".sigmf-data"}) {
    if (path.ends_with(ext)) return path.substr(0, path.size() - std::strlen(ext));
  }
  return path;
}

// nlohmann's texts begin "[json.exception.parse_error.101] parse error at ...".
std::string json_reason(const json::exception& e) {
  std::string text = e.what();
  if (text.starts_with('[')) {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

std::string samples_text(std::uint64_t n) {
  return std::to_string(n) + (n == 1 ? " sample" : " samples");
}

// Opened without waiting (a FIFO with no writer would hold the open for ever) and
// kept only when it is a regular file: a recording has a length and can be read
// again. -1, with the reason in `why`, when not.
int open_regular_file(const std::string& path, std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = path + " cannot be read: " + std::strerror(errno);
    return -1;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    why = path + " is not a regular file";
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The whole of a file opened by open_regular_file, which it closes.
bool read_all(int fd, std::string& text) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(fd);
      return n == 0;
    }
  }
}

// A count of samples: a whole number from 0, as SigMF's unsigned fields are.
std::optional<std::uint64_t> count_field(const json& object, const char* name) {
  const json& value = object.at(name);
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

// A value of the kind the field takes, or a refusal that names the field.
struct FieldKind : std::runtime_error {
  using std::runtime_error::runtime_error;
};

double number_at(const json& object, const char* name, const char* what) {
  const json& value = object.at(name);
  if (!value.is_number()) throw FieldKind(std::string(name) + " must be " + what);
  return value.get<double>();
}

std::string text_at(const json& object, const char* name) {
  const json& value = object.at(name);
  if (!value.is_string()) throw FieldKind(std::string(name) + " must be a string");
  return value.get<std::string>();
}

// A signed whole number of samples.
std::optional<std::int64_t> offset_field(const json& object, const char* name) {
  const json& value = object.at(name);
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (!value.is_number_integer()) return std::nullopt;
  return value.get<std::int64_t>();
}

std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::optional<UtcInstant> parse_sigmf_datetime(const std::string& text) {
  const std::optional<IsoTime> time = parse_iso_time(text, IsoForm::kUtcFraction);
  if (!time) return std::nullopt;
  return UtcInstant{seconds_from_civil(time->civil), time->nanoseconds};
}

IqFileReader::~IqFileReader() {
  if (fd_ >= 0) close(fd_);
}

bool IqFileReader::open_data(std::string& why) {
  fd_ = open_regular_file(data_path_, why);
  if (fd_ < 0) return false;
  struct stat status {};
  fstat(fd_, &status);
  data_bytes_ = static_cast<std::uint64_t>(status.st_size);
  samples_ = data_bytes_ / iq_sample_bytes(format_);
  // Read, not mapped: a mapped page the file no longer holds (another program
  // cutting it while it is replayed) would kill the process with SIGBUS.
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

const std::uint8_t* IqFileReader::samples_at(std::uint64_t position, std::size_t& count,
                                             std::string& why) {
  const std::size_t bytes = iq_sample_bytes(format_);
  count = static_cast<std::size_t>(
      std::min<std::uint64_t>(count, samples_ > position ? samples_ - position : 0));
  if (count == 0) return buffer_.data();
  if (position >= buffer_from_ && position + count <= buffer_from_ + buffer_.size() / bytes) {
    return buffer_.data() + (position - buffer_from_) * bytes;
  }
  const auto ahead = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::max(count, kReadAheadBytes / bytes), samples_ - position));
  buffer_.resize(ahead * bytes);
  buffer_from_ = position;
  std::size_t got = 0;
  int error = 0;
  while (got < buffer_.size()) {
    const ssize_t n = pread(fd_, buffer_.data() + got, buffer_.size() - got,
                            static_cast<off_t>(position * bytes + got));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      error = n < 0 ? errno : 0;
      break;
    }
  }
  if (got < buffer_.size()) {
    buffer_.resize(got / bytes * bytes);
    count = std::min<std::size_t>(count, got / bytes);
    end_at(position + got / bytes, error, why);
  }
  return buffer_.data();
}

void IqFileReader::look_for_cut(std::string& why) {
  struct stat status {};
  if (fstat(fd_, &status) != 0) return;
  const auto now = static_cast<std::uint64_t>(status.st_size) / iq_sample_bytes(format_);
  if (now >= samples_) return;
  // What was read before the cut is no longer the recording's either.
  const std::uint64_t held = buffer_.size() / iq_sample_bytes(format_);
  if (buffer_from_ + held > now) {
    buffer_.resize(static_cast<std::size_t>(now > buffer_from_ ? now - buffer_from_ : 0) *
                   iq_sample_bytes(format_));
  }
  end_at(now, 0, why);
}

void IqFileReader::end_at(std::uint64_t samples, int error, std::string& why) {
  samples_ = samples;
  end_captures();
  if (cut_while_read_) return;
  cut_while_read_ = true;
  why = data_path_ +
        (error ? std::string(" cannot be read any more: ") + std::strerror(error)
               : std::string(" was cut short while it was replayed")) +
        "; the replay ends after " + samples_text(samples_);
}

// Each capture ends where the next begins or the data does; those past it are gone.
void IqFileReader::end_captures() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < captures_.size(); ++i) {
    IqCapture& c = captures_[i];
    const std::uint64_t next = i + 1 < captures_.size() ? captures_[i + 1].start : samples_;
    c.end = std::min(next, samples_);
    if (c.start < samples_) ++kept;
  }
  captures_.resize(kept);
}

// Where VELNARD's captures say a transfer began must lie in the data described:
// a lead within its own capture, a carry no further back than the capture
// before began and no further on than its own ends.
std::optional<std::string> IqFileReader::offsets_problem() const {
  for (std::size_t i = 0; i < captures_.size(); ++i) {
    const IqCapture& c = captures_[i];
    const std::uint64_t end =
        i + 1 < captures_.size() ? captures_[i + 1].start : std::max(samples_, c.start);
    const std::uint64_t length = end - c.start;
    const std::string which = "capture " + std::to_string(i + 1);
    if (c.lead && *c.lead > length) {
      return which + ": velnard:lead " + std::to_string(*c.lead) + " lies beyond the capture's " +
             samples_text(length);
    }
    if (c.carry) {
      const std::uint64_t back = i > 0 ? c.start - captures_[i - 1].start : 0;
      const bool behind = *c.carry < 0 && static_cast<std::uint64_t>(-(*c.carry + 1)) + 1 > back;
      const bool beyond = *c.carry > 0 && static_cast<std::uint64_t>(*c.carry) > length;
      if (behind || beyond) {
        return which + ": velnard:carry " + std::to_string(*c.carry) +
               " lies outside the samples before and in the capture";
      }
    }
  }
  return std::nullopt;
}

// Ends the captures at the data, finds the damage and the origination.
void IqFileReader::finish(std::string& why) {
  std::string cut;
  if (data_bytes_ % iq_sample_bytes(format_) != 0) {
    cut = "its last sample is incomplete";
  }
  for (std::size_t i = 0; i < captures_.size() && cut.empty(); ++i) {
    const std::uint64_t next = i + 1 < captures_.size() ? captures_[i + 1].start : samples_;
    if (next > samples_) {
      cut = "it ends after " + samples_text(samples_) + ", inside capture " +
            std::to_string(i + 1) + " of " + std::to_string(captures_.size());
    }
  }
  end_captures();
  if (captures_.empty() || samples_ == 0) {
    why = data_path_ + " holds no samples";
    return;
  }
  if (!cut.empty()) damage_ = "the data file is cut short (" + cut + "); it replays to its end";
  const IqCapture& first = captures_.front();
  if (first.datetime) {
    origination_ =
        first.datetime->as_seconds() + static_cast<double>(first.lead.value_or(0)) / rate_hz_;
  } else {
    struct stat status {};
    fstat(fd_, &status);
    origination_ =
        static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec * 1e-9 - duration_s();
  }
}

std::unique_ptr<IqFileReader> IqFileReader::open_sigmf(const std::string& path, std::string& why) {
  if (path.ends_with(".sigmf")) {
    why = "a SigMF archive is a tar file: unpack it (tar xf) and give its .sigmf-meta";
    return nullptr;
  }
  const std::string base = sigmf_base(path);
  const std::string meta_path = base + ".sigmf-meta";
  std::string text;
  const int meta_fd = open_regular_file(meta_path, why);
  if (meta_fd < 0) {
    why += " (a raw capture is given as cu8:CENTRE_HZ:RATE_HZ:PATH)";
    return nullptr;
  }
  if (!read_all(meta_fd, text)) {
    why = meta_path + " cannot be read: " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<IqFileReader> reader(new IqFileReader);
  reader->meta_path_ = meta_path;
  json meta;
  try {
    meta = json::parse(text);
  } catch (const json::exception& e) {
    why = meta_path + " is not JSON: " + json_reason(e);
    return nullptr;
  }
  auto problem = [&](const std::string& what) {
    why = meta_path + ": " + what;
    return nullptr;
  };
  try {
    const json& global = meta.at("global");
    const std::string datatype = text_at(global, "core:datatype");
    const auto format = iq_format_from_sigmf(datatype);
    if (!format) {
      return problem("core:datatype " + datatype +
                     " cannot be replayed; cu8, ci8, ci16_le and cf32_le can");
    }
    reader->format_ = *format;
    reader->rate_hz_ =
        number_at(global, "core:sample_rate", "a positive number of samples per second");
    if (!(reader->rate_hz_ > 0) || !std::isfinite(reader->rate_hz_)) {
      return problem("core:sample_rate must be a positive number of samples per second");
    }
    if (global.contains("core:num_channels") &&
        number_at(global, "core:num_channels", "a whole number") != 1) {
      return problem("the recording interleaves several channels; only one can be replayed");
    }
    const std::filesystem::path folder = std::filesystem::path(meta_path).parent_path();
    reader->data_path_ = global.contains("core:dataset")
                             ? (folder / text_at(global, "core:dataset")).string()
                             : base + ".sigmf-data";
    const json& captures = meta.at("captures");
    if (!captures.is_array() || captures.empty()) return problem("it lists no captures");
    std::optional<double> centre;
    for (const json& c : captures) {
      const std::string which = "capture " + std::to_string(reader->captures_.size() + 1);
      IqCapture capture;
      const auto start = count_field(c, "core:sample_start");
      if (!start) return problem(which + ": core:sample_start must be a whole number from 0");
      capture.start = *start;
      if (c.contains("core:frequency")) {
        centre = number_at(c, "core:frequency", "a number of hertz");
        if (!std::isfinite(*centre) || std::fabs(*centre) > kHighestFrequencyHz) {
          return problem(which + ": core:frequency " + number_text(*centre) +
                         " is no radio frequency (at most " + number_text(kHighestFrequencyHz) +
                         " Hz)");
        }
      }
      if (!centre) return problem("the first capture gives no core:frequency (the centre)");
      capture.centre_hz = *centre;
      if (c.contains("core:datetime")) {
        capture.datetime = parse_sigmf_datetime(text_at(c, "core:datetime"));
        if (!capture.datetime) {
          return problem("core:datetime " + text_at(c, "core:datetime") +
                         " is not an ISO 8601 UTC time like 2001-09-09T01:46:40.5Z");
        }
      }
      if (c.contains("velnard:lead")) {
        capture.lead = count_field(c, "velnard:lead");
        if (!capture.lead) return problem(which + ": velnard:lead must be a whole number from 0");
      }
      if (c.contains("velnard:carry")) {
        capture.carry = offset_field(c, "velnard:carry");
        if (!capture.carry) return problem(which + ": velnard:carry must be a whole number");
      }
      if (c.contains("core:header_bytes") &&
          number_at(c, "core:header_bytes", "a whole number") != 0) {
        return problem("captures with core:header_bytes cannot be replayed");
      }
      if (!reader->captures_.empty() && capture.start <= reader->captures_.back().start) {
        return problem("the captures are not in the order of their core:sample_start");
      }
      reader->captures_.push_back(capture);
    }
  } catch (const json::exception& e) {
    return problem(json_reason(e));
  } catch (const FieldKind& e) {
    return problem(e.what());
  }
  if (!reader->open_data(why)) return nullptr;
  if (auto wrong = reader->offsets_problem()) return problem(*wrong);
  reader->finish(why);
  if (!why.empty()) return nullptr;
  return reader;
}

std::unique_ptr<IqFileReader> IqFileReader::open_raw(const std::string& path, IqFormat format,
                                                     double centre_hz, double rate_hz,
                                                     std::string& why) {
  std::unique_ptr<IqFileReader> reader(new IqFileReader);
  reader->data_path_ = path;
  reader->format_ = format;
  reader->rate_hz_ = rate_hz;
  IqCapture capture;
  capture.centre_hz = centre_hz;
  reader->captures_.push_back(capture);
  if (!reader->open_data(why)) return nullptr;
  reader->finish(why);
  if (!why.empty()) return nullptr;
  return reader;
}

std::size_t IqFileReader::capture_at(std::uint64_t position) const {
  auto after = std::upper_bound(captures_.begin(), captures_.end(), position,
                                [](std::uint64_t p, const IqCapture& c) { return p < c.start; });
  if (after == captures_.begin()) return 0;
  const auto index = static_cast<std::size_t>(after - captures_.begin()) - 1;
  return position < captures_[index].end ? index : index + 1;
}

}  // namespace velnard
