// Reading a WAV file back with libsndfile, and a local time zone for a test.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace velnard::testing {

struct WavContents {
  SF_INFO info{};
  std::optional<SF_BROADCAST_INFO> bext;
  std::vector<std::uint8_t> bytes;  // unsigned 8-bit data as it stands
};

inline std::optional<WavContents> read_wav(const std::string& path) {
  WavContents wav;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wav.info);
  if (file == nullptr) return std::nullopt;
  SF_BROADCAST_INFO bext{};
  if (sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE) wav.bext = bext;
  if ((wav.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8) {
    wav.bytes.resize(static_cast<std::size_t>(wav.info.frames * wav.info.channels));
    const sf_count_t got = sf_read_raw(file, wav.bytes.data(), wav.bytes.size());
    wav.bytes.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
  }
  sf_close(file);
  return wav;
}

inline std::string field(const char* text, std::size_t size) {
  std::string s(text, size);
  return s.substr(0, s.find('\0'));
}

// TZ set for the life of the object (local time in bext chunks and calendar texts).
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace velnard::testing
