#include "platform/backends/sdr/iq_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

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

}  // namespace

std::optional<UtcInstant> parse_sigmf_datetime(const std::string& text) {
  const std::optional<IsoTime> time = parse_iso_time(text, IsoForm::kUtcFraction);
  if (!time) return std::nullopt;
  return UtcInstant{seconds_from_civil(time->civil), time->nanoseconds};
}

std::string sigmf_datetime_text(double calendar_s) {
  auto seconds = static_cast<std::int64_t>(std::floor(calendar_s));
  auto nanoseconds =
      static_cast<std::int64_t>(std::llround((calendar_s - static_cast<double>(seconds)) * 1e9));
  if (nanoseconds >= 1000000000) {
    nanoseconds -= 1000000000;
    ++seconds;
  }
  return iso_utc_text(seconds, nanoseconds);
}

IqFileReader::~IqFileReader() {
  if (fd_ >= 0) close(fd_);
}

bool IqFileReader::open_data(std::string& why) {
  fd_ = open(data_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    why = data_path_ + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    why = data_path_ + " is not a file of samples";
    return false;
  }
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
    samples_ = position + got / bytes;
    count = std::min<std::size_t>(count, got / bytes);
    end_captures();
    if (!cut_while_read_) {
      cut_while_read_ = true;
      why = data_path_ +
            (error ? std::string(" cannot be read any more: ") + std::strerror(error)
                   : std::string(" was cut short while it was replayed")) +
            "; the replay ends after " + samples_text(samples_);
    }
  }
  return buffer_.data();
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
  std::ifstream meta_file(meta_path);
  if (!meta_file) {
    why = meta_path + " cannot be read: " + std::strerror(errno) +
          " (a raw capture is given as cu8:CENTRE_HZ:RATE_HZ:PATH)";
    return nullptr;
  }
  std::unique_ptr<IqFileReader> reader(new IqFileReader);
  json meta;
  try {
    meta = json::parse(meta_file);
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
    const std::string datatype = global.at("core:datatype").get<std::string>();
    const auto format = iq_format_from_sigmf(datatype);
    if (!format) {
      return problem("core:datatype " + datatype +
                     " cannot be replayed; cu8, ci8, ci16_le and cf32_le can");
    }
    reader->format_ = *format;
    reader->rate_hz_ = global.at("core:sample_rate").get<double>();
    if (!(reader->rate_hz_ > 0) || !std::isfinite(reader->rate_hz_)) {
      return problem("core:sample_rate must be a positive number of samples per second");
    }
    if (global.value("core:num_channels", 1) != 1) {
      return problem("the recording interleaves several channels; only one can be replayed");
    }
    const std::filesystem::path folder = std::filesystem::path(meta_path).parent_path();
    reader->data_path_ = global.contains("core:dataset")
                             ? (folder / global.at("core:dataset").get<std::string>()).string()
                             : base + ".sigmf-data";
    const json& captures = meta.at("captures");
    if (!captures.is_array() || captures.empty()) return problem("it lists no captures");
    std::optional<double> centre;
    for (const json& c : captures) {
      IqCapture capture;
      capture.start = c.at("core:sample_start").get<std::uint64_t>();
      if (c.contains("core:frequency")) centre = c.at("core:frequency").get<double>();
      if (!centre) return problem("the first capture gives no core:frequency (the centre)");
      capture.centre_hz = *centre;
      if (c.contains("core:datetime")) {
        capture.datetime = parse_sigmf_datetime(c.at("core:datetime").get<std::string>());
        if (!capture.datetime) {
          return problem("core:datetime " + c.at("core:datetime").get<std::string>() +
                         " is not an ISO 8601 UTC time like 2001-09-09T01:46:40.5Z");
        }
      }
      if (c.contains("velnard:lead")) capture.lead = c.at("velnard:lead").get<std::uint64_t>();
      if (c.contains("velnard:carry")) capture.carry = c.at("velnard:carry").get<std::int64_t>();
      if (c.value("core:header_bytes", 0) != 0) {
        return problem("captures with core:header_bytes cannot be replayed");
      }
      if (!reader->captures_.empty() && capture.start <= reader->captures_.back().start) {
        return problem("the captures are not in the order of their core:sample_start");
      }
      reader->captures_.push_back(capture);
    }
  } catch (const json::exception& e) {
    return problem(json_reason(e));
  }
  if (!reader->open_data(why)) return nullptr;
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
