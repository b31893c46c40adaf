// Writes record files and power-log entries line for line as the scanner does, so that the
// viewer's tests can build whole, damaged and cut files by hand.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace velnard::view::testing {

struct SkyTime {
  int year = 1994;
  int month = 3;
  int day = 5;
  int hour = 21;
  int minute = 7;
  int second = 44;
};

inline const char* weekday_of(const SkyTime& t) {
  static const char* const kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  const int y = t.year - (t.month < 3);
  return kNames[(y + y / 4 - y / 100 + y / 400 + kOffsets[t.month - 1] + t.day) % 7];
}

// The sky line, composed by the same formatted writes as the scanner's: calendar text, the
// Julian-date template, the sidereal digits over its blanks, then the sky position fields.
inline std::string sky_line(const SkyTime& t, int dec_degrees = -5, int ra_hours = 19) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char line[100];
  std::snprintf(line, sizeof line, "%s %s %02d %02d:%02d:%02d %04d", weekday_of(t),
                kMonths[t.month - 1], t.day, t.hour, t.minute, t.second, t.year);
  std::snprintf(line + 24, sizeof line - 24, "    :  :   %14.5lf      ",
                2449416.5 + t.day + (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0);
  const char lst[] = "190724";
  const int columns[] = {26, 27, 29, 30, 32, 33};
  for (int i = 0; i < 6; ++i)
    line[columns[i]] = lst[i];
  std::snprintf(line + 51, sizeof line - 51, "%3id   ", dec_degrees);
  std::snprintf(line + 55, sizeof line - 55, "%3im   ", 0);
  std::snprintf(line + 59, sizeof line - 59, "%3is   ", 0);
  std::snprintf(line + 65, sizeof line - 65, "%3ih   ", ra_hours);
  std::snprintf(line + 69, sizeof line - 69, "%3im   ", 7);
  std::snprintf(line + 73, sizeof line - 73, "%3is", 24);
  return line;
}

// The frequency line with its carrier field blanked from index 55 when there is no carrier.
inline std::string frequency_line(double frequency_100hz, float mean, float power,
                                  std::int32_t carrier) {
  char line[128];
  std::snprintf(line, sizeof line, "Freq:%9.0lf00 Offset:%9.4f   Power:%12.2f   Carrier:%4li",
                frequency_100hz, static_cast<double>(mean), static_cast<double>(power),
                static_cast<long>(carrier));
  std::string text = line;
  if (carrier == 0) {
    for (std::size_t i = 55; i < text.size(); ++i)
      text[i] = ' ';
  }
  return text;
}

// Two upper-case hex digits per byte, 32 bytes to a line.
inline std::vector<std::string> hex_lines(const std::uint8_t* bytes, int count) {
  std::vector<std::string> lines;
  std::string line;
  for (int i = 0; i < count; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%c%c", "0123456789ABCDEF"[bytes[i] >> 4],
                  "0123456789ABCDEF"[bytes[i] & 15]);
    line += digits;
    if ((i + 1) % 32 == 0) {
      lines.push_back(line);
      line.clear();
    }
  }
  return lines;
}

struct TestRecord {
  SkyTime time;
  double frequency_100hz = 14200000;
  float mean = 128.0f;
  float power = 1234.56f;
  std::int32_t carrier = 512;
  std::array<std::uint8_t, 1024> codes{};  // bin k at index k - 1
  std::optional<std::array<std::uint8_t, 128>> map;
};

// Bit b of map byte j marks bin 8 j + b.
inline void mark(TestRecord& record, int bin) {
  if (!record.map) record.map.emplace();
  (*record.map)[bin >> 3] |= static_cast<std::uint8_t>(1 << (bin & 7));
}

inline std::vector<std::string> record_lines(const TestRecord& r) {
  std::vector<std::string> lines = {sky_line(r.time),
                                    frequency_line(r.frequency_100hz, r.mean, r.power, r.carrier)};
  for (const std::string& line : hex_lines(r.codes.data(), 1024))
    lines.push_back(line);
  if (r.map) {
    for (const std::string& line : hex_lines(r.map->data(), 128))
      lines.push_back(line);
  }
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

}  // namespace velnard::view::testing
