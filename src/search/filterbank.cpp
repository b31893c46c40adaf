/*
 * Reads a filterbank file into a Spectra and writes one back out. Reading walks the header as
 * length-prefixed names each followed by a value, checks what the data's shape depends on, works
 * out the number of spectra from the file's size, then maps the powers in place or, failing that,
 * reads them through the same stream, and last scans them for values that are not finite. Writing
 * builds the whole header in memory and hands it and the powers to replace_file. Numbers go in and
 * out as raw bytes in the machine's own order, so both directions assume the file shares it.
 */
#include "search/filterbank.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>

#include "files/replaced_file.h"
#include "text/civil_date.h"

namespace velnard::search {

namespace {

// Decides how many bytes follow a keyword: 4 for kInt, 8 for kDouble and kAngle, a length and that
// many characters for kText. kAngle is read just as kDouble is; read_filterbank unpacks it
// afterwards, by name.
enum class Kind { kInt, kDouble, kText, kAngle };

struct Keyword {
  std::string_view name;
  Kind kind;
};

// Every keyword blimpy knows, with the size of its value.
constexpr Keyword kKeywords[] = {
    {"telescope_id", Kind::kInt}, {"machine_id", Kind::kInt},    {"data_type", Kind::kInt},
    {"barycentric", Kind::kInt},  {"pulsarcentric", Kind::kInt}, {"nbits", Kind::kInt},
    {"nsamples", Kind::kInt},     {"nchans", Kind::kInt},        {"nifs", Kind::kInt},
    {"nbeams", Kind::kInt},       {"ibeam", Kind::kInt},         {"rawdatafile", Kind::kText},
    {"source_name", Kind::kText}, {"az_start", Kind::kDouble},   {"za_start", Kind::kDouble},
    {"tstart", Kind::kDouble},    {"tsamp", Kind::kDouble},      {"fch1", Kind::kDouble},
    {"foff", Kind::kDouble},      {"refdm", Kind::kDouble},      {"period", Kind::kDouble},
    {"src_raj", Kind::kAngle},    {"src_dej", Kind::kAngle},
};

// The pointer is into the constant table, so it stays valid; nullptr means the name is not in it.
const Keyword* keyword_named(std::string_view name) {
  for (const Keyword& k : kKeywords) {
    if (k.name == name) return &k;
  }
  return nullptr;
}

// hhmmss.s (or ddmmss.s) to hours (or degrees).
double sigproc_angle_value(double packed) {
  // Split by magnitude, since floor would round a negative value away from zero. -123045.5 gives
  // 12, 30 and 45.5, so 12 + 0.5 + 0.01264, and the sign put back makes -12.51264.
  const double magnitude = std::fabs(packed);
  const double whole = std::floor(magnitude / 10000);
  const double minutes = std::floor((magnitude - whole * 10000) / 100);
  const double seconds = magnitude - whole * 10000 - minutes * 100;
  const double value = whole + minutes / 60 + seconds / 3600;
  // The sign comes from the packed number, not from the whole part, which may be zero: -3000 is
  // -0.5.
  return packed < 0 ? -value : value;
}

// The inverse of sigproc_angle_value: 12.5 becomes 123000. Rounding may leave 29 minutes and
// 59.99... seconds in place of 30 and 0, which unpacks to nearly the same value.
double sigproc_angle(double value) {
  const double magnitude = std::fabs(value);
  double whole = std::floor(magnitude);
  double minutes = std::floor((magnitude - whole) * 60);
  double seconds = ((magnitude - whole) * 60 - minutes) * 60;
  const double packed = whole * 10000 + minutes * 100 + seconds;
  return value < 0 ? -packed : packed;
}

// Takes fields one after another and leaves the stream just past the last one, which is how
// read_filterbank finds where the data starts. It holds a reference, so the stream must outlive
// it.
class HeaderReader {
 public:
  explicit HeaderReader(std::ifstream& in) : in_(in) {}
  bool int32(std::int32_t& value) { return raw(&value, 4); }
  bool float64(double& value) { return raw(&value, 8); }
  bool text(std::string& value) {
    std::int32_t length = 0;
    // The length is checked before anything is allocated: in a file of another kind these four
    // bytes can be any number. Zero is allowed and gives an empty text.
    if (!int32(length) || length < 0 || length > 4096) return false;
    value.assign(static_cast<std::size_t>(length), '\0');
    return raw(value.data(), value.size());
  }

 private:
  bool raw(void* out, std::size_t n) {
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    // A short read counts as failure, though some bytes of the value may already be overwritten.
    return static_cast<std::size_t>(in_.gcount()) == n;
  }
  std::ifstream& in_;
};

// The layout HeaderReader::text reads back: a 4-byte length, then the characters with no
// terminating zero.
void put_text(std::string& out, std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  out.append(reinterpret_cast<const char*>(&length), 4);
  out.append(text);
}
void put_int(std::string& out, std::string_view name, std::int32_t value) {
  put_text(out, name);
  out.append(reinterpret_cast<const char*>(&value), 4);
}
void put_double(std::string& out, std::string_view name, double value) {
  put_text(out, name);
  out.append(reinterpret_cast<const char*>(&value), 8);
}

// The data's pages mapped in place, read-only, when the values lie on their own alignment (a header
// of whole 4-byte words); false where they cannot be, and they are read instead.
bool map_powers(const std::string& path, std::uint64_t offset, std::size_t count, Powers& out) {
  // The mapping starts on a page boundary, so the offset alone decides whether the floats are
  // aligned: 340 will do, 341 will not.
  if (offset % alignof(float) != 0 || count == 0) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Mapped from the start of the file, header included, because mmap takes only offsets that are
  // whole pages. The file must really hold this many bytes, as touching a page beyond its end
  // raises SIGBUS; the caller derives count from the file's size.
  const std::size_t length = static_cast<std::size_t>(offset) + count * sizeof(float);
  // Read-only: the pages of the file's cache mapped as they are (a writable private mapping
  // costs several times as long to set up).
  void* map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  // A mapping outlives its descriptor, so this is closed whether or not mmap succeeded.
  close(fd);
  if (map == MAP_FAILED) return false;
  std::shared_ptr<void> keep(map, [length](void* p) { munmap(p, length); });
  // The pointer is not const but the pages are read-only: a write through it faults. The last copy
  // of `keep` to go unmaps them.
  out.adopt(reinterpret_cast<float*>(static_cast<char*>(map) + offset), count, std::move(keep));
  return true;
}

// The first value that is a NaN or an infinity (all exponent bits set), or `count`.
std::size_t first_not_finite(const float* values, std::size_t count) {
  // Each stretch is tested without an early exit, which leaves the inner loop simple enough to
  // vectorise; only a stretch with a hit is gone through again for the exact index.
  constexpr std::size_t kStretch = 4096;
  for (std::size_t from = 0; from < count; from += kStretch) {
    const std::size_t to = std::min(count, from + kStretch);
    std::uint32_t any = 0;
    for (std::size_t i = from; i < to; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, values + i, sizeof bits);
      // 1.0 is 0x3f800000 and passes; infinity, 0x7f800000, and every NaN have all the masked bits
      // set, whatever their sign.
      any |= static_cast<std::uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
    }
    if (!any) continue;
    for (std::size_t i = from; i < to; ++i) {
      if (!std::isfinite(values[i])) return i;
    }
  }
  return count;
}

}  // namespace

// On failure `why` is a phrase meant to follow the file's name, such as "holds no whole spectrum".
std::optional<Spectra> read_filterbank(const std::string& path, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot be opened: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  HeaderReader header(in);
  std::string name;
  if (!header.text(name) || name != "HEADER_START") {
    why = "is not a filterbank file (no HEADER_START)";
    return std::nullopt;
  }
  Spectra s;
  // These defaults stand for keywords left out: nifs may be missing, nbits and nchans may not, and
  // nsamples below 1 means the file's size decides.
  std::int32_t nbits = 0, nifs = 1, nchans = 0, nsamples = -1;
  double tstart_mjd = 0, fch1_mhz = 0, foff_mhz = 0;
  bool have_fch1 = false, have_foff = false, have_tsamp = false;
  for (;;) {
    if (!header.text(name)) {
      why = "has a filterbank header cut short";
      return std::nullopt;
    }
    if (name == "HEADER_END") break;
    const Keyword* keyword = keyword_named(name);
    // Without its kind the length of the value is unknown, so the reader could not step over it to
    // the next name.
    if (!keyword) {
      why = "has an unknown filterbank header keyword \"" + name + "\"";
      return std::nullopt;
    }
    std::int32_t i = 0;
    double d = 0;
    std::string t;
    const bool ok = keyword->kind == Kind::kInt    ? header.int32(i)
                    : keyword->kind == Kind::kText ? header.text(t)
                                                   : header.float64(d);
    if (!ok) {
      why = "has a filterbank header cut short";
      return std::nullopt;
    }
    // Keywords not picked out here were read only to get past their values. One given twice keeps
    // its last value.
    if (name == "nbits") nbits = i;
    if (name == "nifs") nifs = i;
    if (name == "nchans") nchans = i;
    if (name == "nsamples") nsamples = i;
    if (name == "source_name") s.source = t;
    if (name == "tstart") tstart_mjd = d;
    if (name == "tsamp") {
      s.tsamp_s = d;
      have_tsamp = true;
    }
    if (name == "fch1") {
      fch1_mhz = d;
      have_fch1 = true;
    }
    if (name == "foff") {
      foff_mhz = d;
      have_foff = true;
    }
    if (name == "src_raj") s.ra_hours = sigproc_angle_value(d);
    if (name == "src_dej") s.dec_degrees = sigproc_angle_value(d);
  }
  if (nbits != 32) {
    why = "has " + std::to_string(nbits) + "-bit samples; only 32-bit float filterbanks are read";
    return std::nullopt;
  }
  if (nifs != 1) {
    why = "has " + std::to_string(nifs) + " IFs; only one is read";
    return std::nullopt;
  }
  // Written as !(tsamp > 0) so that a NaN is refused too. A negative foff is accepted: the
  // channels then run downward in frequency. A positive nchans also keeps the division by
  // spectrum_bytes below from being by zero.
  if (nchans <= 0 || !have_fch1 || !have_foff || foff_mhz == 0 || !std::isfinite(foff_mhz) ||
      !std::isfinite(fch1_mhz) || !have_tsamp || !(s.tsamp_s > 0) || !std::isfinite(s.tsamp_s)) {
    why = "lacks nchans, fch1, foff or tsamp in its filterbank header, or one is not a number";
    return std::nullopt;
  }
  s.channels = static_cast<std::size_t>(nchans);
  s.fch1_hz = fch1_mhz * 1e6;
  s.foff_hz = foff_mhz * 1e6;
  // An MJD in a double holds the instant to a few microseconds.
  s.start_utc_s = std::round(utc_of_mjd(tstart_mjd) * 1e6) / 1e6;
  const std::streamoff data_start = in.tellg();
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) {
    why = "cannot be measured: " + ec.message();
    return std::nullopt;
  }
  const std::uint64_t spectrum_bytes = s.channels * 4;
  // A last spectrum cut short is dropped: with 1024 channels, 10000 bytes of data make 2 spectra
  // and 1808 bytes are left out.
  std::uint64_t steps = (size - static_cast<std::uint64_t>(data_start)) / spectrum_bytes;
  // The header's count can only shorten the data, never claim more than the file holds.
  if (nsamples > 0 && static_cast<std::uint64_t>(nsamples) < steps) {
    steps = static_cast<std::uint64_t>(nsamples);
  }
  if (steps == 0) {
    why = "holds no whole spectrum";
    return std::nullopt;
  }
  s.steps = static_cast<std::size_t>(steps);
  const std::size_t count = s.steps * s.channels;
  if (!map_powers(path, static_cast<std::uint64_t>(data_start), count, s.power)) {
    s.power.resize(count);
    // Mapping used a descriptor of its own, so the stream still stands at the first value.
    in.read(reinterpret_cast<char*>(s.power.data()), static_cast<std::streamsize>(count * 4));
    if (static_cast<std::size_t>(in.gcount()) != count * 4) {
      why = "could not be read to its end";
      return std::nullopt;
    }
  }
  // A sum with a NaN or an infinity in it says nothing of its line.
  if (const std::size_t i = first_not_finite(s.power.data(), count); i < count) {
    // Powers lie spectrum after spectrum: with 1024 channels, index 2050 is spectrum 2, channel 2.
    why = "holds a value that is not a number (spectrum " + std::to_string(i / s.channels) +
          ", channel " + std::to_string(i % s.channels) + ")";
    return std::nullopt;
  }
  return s;
}

// No nsamples is written; a reader takes the number of spectra from the file's size. The powers
// must hold steps x channels values.
bool write_filterbank(const std::string& path, const Spectra& s, std::string& why) {
  std::string header;
  put_text(header, "HEADER_START");
  put_int(header, "telescope_id", 0);
  put_int(header, "machine_id", 0);
  put_int(header, "data_type", 1);
  put_text(header, "rawdatafile");
  put_text(header, std::filesystem::path(path).filename().string());
  put_text(header, "source_name");
  put_text(header, s.source.empty() ? "VELNARD" : s.source);
  put_double(header, "az_start", 0.0);
  put_double(header, "za_start", 0.0);
  // An unknown position is written as 0, so it reads back as a position of 0 and no longer as
  // absent.
  put_double(header, "src_raj", sigproc_angle(s.ra_hours.value_or(0.0)));
  put_double(header, "src_dej", sigproc_angle(s.dec_degrees.value_or(0.0)));
  put_double(header, "tstart", mjd_of_utc(s.start_utc_s));
  put_double(header, "tsamp", s.tsamp_s);
  put_int(header, "nbits", 32);
  put_double(header, "fch1", s.fch1_hz / 1e6);
  put_double(header, "foff", s.foff_hz / 1e6);
  put_int(header, "nchans", static_cast<std::int32_t>(s.channels));
  put_int(header, "nifs", 1);
  put_int(header, "ibeam", 1);
  put_int(header, "nbeams", 1);
  put_text(header, "HEADER_END");

  // The lambda borrows the header and the spectra by reference, so it must be run before this call
  // returns.
  return replace_file(path, why, [&](std::ostream& out) {
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(s.power.data()),
              static_cast<std::streamsize>(s.steps * s.channels * 4));
  });
}

}  // namespace velnard::search
