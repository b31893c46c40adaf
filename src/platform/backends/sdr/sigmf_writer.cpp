/*
 * Keeps a recording as two files that grow side by side: sample bytes gather in memory and are
 * appended to the data file in large pieces, while the JSON description is patched in place at its
 * tail. create() claims a free pair of names and writes the head. After that, begin_capture()
 * comes before the write() calls it describes, because it records the running sample count as the
 * capture's start. The first failure after creation is reported once and turns later captures,
 * writes and flushes into no-ops.
 */
#include "platform/backends/sdr/sigmf_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/backends/sdr/iq_file_reader.h"
#include "text/iso_time.h"

namespace velnard {

namespace {

constexpr int kMostNumberedNames = 9999;
// In bytes, not samples: 1048576, which a format of two bytes a sample reaches after 524288
// samples.
constexpr std::size_t kMostPending = 1 << 20;
// The description ends in exactly this text after each write, and begin_capture() steps back by
// its length, so the head and each capture must both finish with it.
constexpr const char* kClosing = "\n]}\n";

std::string numbered(const std::string& base, int n) {
  return n == 0 ? base : base + "-" + std::to_string(n);
}

// write() may take fewer bytes than asked, or be interrupted by a signal, so the loop goes on from
// where it stopped. A result of 0 counts as failure, or the loop could spin without end.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd, bytes, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

bool pwrite_all(int fd, const std::string& text, off_t at) {
  // One call, so that a crash leaves the description before or after it.
  return pwrite(fd, text.data(), text.size(), at) == static_cast<ssize_t>(text.size());
}

}  // namespace

std::unique_ptr<SigmfWriter> SigmfWriter::create(const std::string& path, IqFormat format,
                                                 double rate_hz, const std::string& hardware,
                                                 Console& console, std::string& error) {
  std::string base = path;
  // Either file's own name may be given: night.sigmf-meta and night.sigmf-data both become night.
  for (const char* ext : {".sigmf-meta", ".sigmf-data"}) {
    if (base.ends_with(ext)) base.resize(base.size() - std::strlen(ext));
  }
  std::error_code ignored;
  if (std::filesystem::is_directory(base, ignored)) {
    error = "velnard: VELNARD_SAVE_IQ=" + path + " is a folder; give a name (night)";
    return nullptr;
  }
  std::unique_ptr<SigmfWriter> writer(new SigmfWriter(base, format, console));
  std::string problem;
  // meta_fd_ stays -1 until both files of one name are created, so a writer given up before that
  // has nothing to close or remove.
  for (int n = 0; n <= kMostNumberedNames && writer->meta_fd_ < 0; ++n) {
    const std::string candidate = numbered(base, n);
    // O_EXCL makes creation itself the test for a free name, so two runs starting together cannot
    // both take it.
    const int meta =
        open((candidate + ".sigmf-meta").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (meta < 0) {
      if (errno == EEXIST) continue;
      problem = std::string("the files cannot be created: ") + std::strerror(errno);
      break;
    }
    const int data =
        open((candidate + ".sigmf-data").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (data < 0) {
      // errno is saved before close() and unlink() can change it. The description just created is
      // removed, so a name whose data file alone exists is skipped whole.
      const int why = errno;
      close(meta);
      unlink((candidate + ".sigmf-meta").c_str());
      if (why == EEXIST) continue;
      problem = std::string("the files cannot be created: ") + std::strerror(why);
      break;
    }
    writer->meta_fd_ = meta;
    writer->data_fd_ = data;
    writer->base_ = candidate;
  }
  if (writer->meta_fd_ < 0) {
    if (problem.empty())
      problem = "no new name is free: " + numbered(base, kMostNumberedNames) + ".sigmf-meta exists";
    error = "velnard: VELNARD_SAVE_IQ=" + path + ": " + problem;
    return nullptr;
  }
  nlohmann::ordered_json global = {{"core:datatype", sigmf_datatype(format)},
                                   {"core:sample_rate", rate_hz},
                                   {"core:version", "1.0.0"},
                                   {"core:num_channels", 1},
                                   {"core:recorder", "VELNARD"},
                                   {"core:hw", hardware},
                                   {"core:description",
                                    "IQ heard by VELNARD's software receiver, a capture for "
                                    "each card transfer (velnard:lead: the demodulator starts "
                                    "afresh; velnard:carry: it carries on)"}};
  const std::string head =
      "{\"global\":" + global.dump() + ",\"annotations\":[],\"captures\":[" + kClosing;
  // Returning null here destroys the writer, which has no samples and no failure noted, so its
  // destructor removes both files.
  if (!pwrite_all(writer->meta_fd_, head, 0)) {
    error = "velnard: VELNARD_SAVE_IQ=" + path +
            ": the description cannot be written: " + std::strerror(errno);
    return nullptr;
  }
  writer->meta_bytes_ = head.size();
  if (writer->base_ != base) {
    console.warn("velnard: VELNARD_SAVE_IQ: " + base +
                 ".sigmf-meta or -data exists; the IQ is "
                 "saved to " +
                 writer->base_ + ".sigmf-meta and .sigmf-data");
  }
  return writer;
}

SigmfWriter::SigmfWriter(std::string base, IqFormat format, Console& console)
    : base_(std::move(base)), format_(format), console_(console) {}

SigmfWriter::~SigmfWriter() {
  flush();
  if (meta_fd_ >= 0) close(meta_fd_);
  if (data_fd_ >= 0) close(data_fd_);
  if (meta_fd_ >= 0 && samples_ == 0 && !failed_) {
    unlink((base_ + ".sigmf-meta").c_str());
    unlink((base_ + ".sigmf-data").c_str());
  }
}

// Reads errno for the message, so nothing that could change it may run between the failed call and
// this one.
void SigmfWriter::fail(const std::string& what) {
  if (failed_) return;
  failed_ = true;
  console_.warn("velnard: VELNARD_SAVE_IQ: " + base_ + ": " + what + ": " + std::strerror(errno) +
                "; no more IQ is saved");
}

void SigmfWriter::begin_capture(double centre_hz, double calendar_s, const Begin& begin) {
  if (failed_) return;
  flush();
  nlohmann::ordered_json capture = {{"core:sample_start", samples_},
                                    {"core:frequency", centre_hz},
                                    {"core:datetime", iso_utc_nanosecond_text(calendar_s)}};
  if (begin.lead) capture["velnard:lead"] = *begin.lead;
  if (begin.carry) capture["velnard:carry"] = *begin.carry;
  const std::string text = std::string(captures_ == 0 ? "\n" : ",\n") + capture.dump() + kClosing;
  // The new text starts on the old closing's first byte and brings its own. With 600 bytes so far
  // and a closing of 4, it goes to 596; if it is 150 long, the description becomes 746. It is
  // longer than what it covers, so no truncation is needed.
  const auto at = static_cast<off_t>(meta_bytes_ - std::strlen(kClosing));
  if (!pwrite_all(meta_fd_, text, at)) return fail("the description cannot be written");
  meta_bytes_ = static_cast<std::uint64_t>(at) + text.size();
  ++captures_;
}

void SigmfWriter::write(const std::uint8_t* bytes, std::size_t samples) {
  if (failed_) return;
  pending_.insert(pending_.end(), bytes, bytes + samples * iq_sample_bytes(format_));
  // Counts samples handed over, those still in pending_ included, so the next capture's
  // core:sample_start is right before they reach the file.
  samples_ += samples;
  if (pending_.size() >= kMostPending) flush();
}

void SigmfWriter::flush() {
  if (failed_ || pending_.empty()) return;
  if (!write_all(data_fd_, pending_.data(), pending_.size())) {
    pending_.clear();
    return fail("the samples cannot be written");
  }
  pending_.clear();
}

}  // namespace velnard
