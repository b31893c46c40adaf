// Record files and power-log entries made by the program's own writers (the sky
// line, the frequency line and the record text), so that the viewer's tests can
// build whole, damaged and cut files from what the scanner really writes.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "display/plots.h"
#include "records/record_files.h"
#include "sky/sky_line.h"
#include "support/fakes.h"

namespace velnard::testing {

// The station's wall-clock time, and its zone's offset from UTC.
struct SkyTime {
  int year = 1994;
  int month = 3;
  int day = 5;
  int hour = 21;
  int minute = 7;
  int second = 44;
  int utc_offset_minutes = 0;  // of the station's zone
};

// The beam of the sky lines unless a test points it elsewhere: the station of the
// demo (88 W, 40 N) looking due south at 45 degrees, declination -5 degrees; at
// 2001-09-09 01:46:40 UTC its right ascension is 19h 7m 24s. Angles in seconds of time.
struct Pointing {
  std::int32_t longitude = -21120;
  std::int32_t latitude = 9600;
  std::int32_t altitude = 10800;
  std::int32_t azimuth = 43200;
};

// The sky line the scanner composes at the station's wall-clock time t: the
// calendar text as the wall clock reads, the rest for the same instant in UTC.
inline std::string sky_line(const SkyTime& t, const Pointing& beam = {}) {
  std::tm wall{};
  wall.tm_year = t.year - 1900;
  wall.tm_mon = t.month - 1;
  wall.tm_mday = t.day;
  wall.tm_hour = t.hour;
  wall.tm_min = t.minute;
  wall.tm_sec = t.second;
  const std::int64_t wall_s = timegm(&wall);
  const std::int64_t utc_s = wall_s - 60 * static_cast<std::int64_t>(t.utc_offset_minutes);
  char line[kSkyLineLength + 1];
  compose_sky_line(line, utc_s, velnard::testing::utc_calendar_text(wall_s), beam.longitude,
                   beam.latitude, beam.altitude, beam.azimuth);
  return line;
}

// The frequency line the scanner formats (OFFSET 0).
inline std::string frequency_line(double frequency_100hz, float mean, float power,
                                  std::int32_t carrier) {
  char line[80];
  format_frequency_line(line, frequency_100hz, 0, mean, power, carrier);
  return line;
}

struct TestRecord {
  SkyTime time;
  double frequency_100hz = 14200000;
  float mean = 128.0f;
  float power = 1234.56f;
  std::int32_t carrier = 512;
  std::array<std::uint8_t, kSpectrumBins> codes{};  // bin k at index k - 1
  std::optional<CarrierMask> map;
};

// Bit b of map byte j marks bin 8 j + b.
inline void mark(TestRecord& record, int bin) {
  if (!record.map) record.map.emplace();
  (*record.map)[bin >> 3] |= static_cast<std::uint8_t>(1 << (bin & 7));
}

// The record as the scanner writes it: with plot_scale 1/4 each bin's code is the
// bin's own value.
inline std::vector<std::string> record_lines(const TestRecord& r) {
  SpectrumAccumulator spectrum{};
  for (int bin = 1; bin <= kSpectrumBins; ++bin)
    spectrum[bin] = r.codes[bin - 1];
  const std::string text =
      format_record(sky_line(r.time).c_str(),
                    frequency_line(r.frequency_100hz, r.mean, r.power, r.carrier).c_str(), spectrum,
                    0.25f, r.map.value_or(CarrierMask{}), r.map.has_value());
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

inline std::vector<std::string> power_entry_lines(const SkyTime& time, double frequency_100hz,
                                                  float mean, float power, std::int32_t carrier) {
  return {sky_line(time), frequency_line(frequency_100hz, mean, power, carrier)};
}

// Every line followed by `eol`, as the scanner writes them.
inline std::string join(const std::vector<std::string>& lines, const char* eol = "\n") {
  std::string text;
  for (const std::string& line : lines)
    text += line + eol;
  return text;
}

inline void append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

}  // namespace velnard::testing
