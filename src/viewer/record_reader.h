// Reading the scanner's record files (SD-*.TXT) and power log (POWRDATA.TXT).
//
// A record, as the scanner appends it after a detection:
//
//   Sat Mar 05 21:07:44 1994  19:07:24  2449417.17204   -5d  0m  0s   19h  7m 24s   sky line, 77
//   Freq: 1420000000 Offset: 128.0000   Power:      1234.56   Carrier: 512           frequency line
//   0000010203...                    32 lines of 64 hex digits: the codes of bins 1..1024
//   0000000080...                    optional 4 lines of 64 hex digits: the carrier map
//
// A power-log entry is a sky line and a frequency line; its carrier field is blank when the
// channel had no carrier. Lines end in LF or CR LF. A file is read as a stream, one line at a
// time: records and entries come out as they are read, with the problems met (line number
// and what is wrong); a damaged record is skipped and reading goes on at the next sky line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sky/sky_line.h"
#include "spectrum/spectrum_types.h"

namespace velnard::view {

inline constexpr int kSpectrumLines = 32;
inline constexpr int kMapLines = 4;
inline constexpr int kHexLineLength = 64;

// The calendar time at the head of a sky line: the station's local time, as written.
struct CalendarTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  // The line's Julian date, written for the same instant in UTC; none when it does not read.
  std::optional<double> julian_date{};
};

// The fields of a frequency line. The number texts are kept as written, so that tables
// repeat them exactly.
struct FrequencyFields {
  std::int64_t frequency_hz = 0;
  double offset = 0;
  std::string offset_text;
  // NaN, with an empty text, when the blanking of an empty carrier field cut into an
  // over-wide power field.
  double power = 0;
  std::string power_text;
  std::int32_t carrier = 0;  // strongest carrier bin, 0 when the field is blank
};

struct Detection {
  int line = 0;  // of its sky line, counted from 1
  std::string sky_line;
  std::string frequency_line;
  CalendarTime time;
  FrequencyFields frequency;                        // of its frequency line
  std::array<std::uint8_t, kSpectrumBins> codes{};  // codes[k - 1] is the code of bin k
  bool has_map = false;
  CarrierMask map{};

  int code(int bin) const { return codes[bin - 1]; }
  // Bins 1..1023 can be marked; the map has no bit for bin 1024.
  bool marked(int bin) const { return has_map && bin < kSpectrumBins && carrier_marked(map, bin); }
};

struct PowerEntry {
  int line = 0;
  std::string sky_line;
  std::string frequency_line;
  CalendarTime time;
  FrequencyFields frequency;  // of its frequency line
};

struct Problem {
  int line = 0;
  std::string message;
};

struct RecordFileContents {
  std::vector<Detection> detections;
  std::vector<Problem> problems;
};

struct PowerLogContents {
  std::vector<PowerEntry> entries;
  std::vector<Problem> problems;
};

using DetectionSink = std::function<void(Detection&&)>;
using PowerEntrySink = std::function<void(PowerEntry&&)>;
using ProblemSink = std::function<void(Problem&&)>;

// Reads a file as a stream, one line at a time, handing on each whole record or entry and
// each problem as it is met: memory does not grow with the file.
void read_records(std::istream& in, const DetectionSink& on_detection,
                  const ProblemSink& on_problem);
void read_power_entries(std::istream& in, const PowerEntrySink& on_entry,
                        const ProblemSink& on_problem);

// The same for a whole text in memory.
RecordFileContents read_record_file(std::string_view text);
PowerLogContents read_power_log(std::string_view text);

// The beam's position as a sky line shows it (truncated to whole seconds, as written).
struct SkyFields {
  double dec_degrees = 0;
  double ra_hours = 0;
};

// The fields of a sky line that parse_sky_line accepts; nothing when a number is unreadable.
std::optional<SkyFields> parse_sky_fields(std::string_view line);

// The calendar time of a whole sky line; otherwise nothing, and `fault` says why.
std::optional<CalendarTime> parse_sky_line(std::string_view line, std::string* fault = nullptr);

// The fields of a frequency line (trailing blanks allowed); otherwise nothing, and `fault`
// says why.
std::optional<FrequencyFields> parse_frequency_line(std::string_view line,
                                                    std::string* fault = nullptr);

}  // namespace velnard::view
