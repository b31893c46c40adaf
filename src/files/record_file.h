// The record file (SD-Mar05.TXT): one record for each channel with a detection, appended.
//
//   Sat Mar 05 21:07:44 1994  19:07:24  2449417.17204   -5d  0m  0s   19h  7m 24s sky line
//   Freq: 1420000000 Offset: 128.0000   Power:     1234.56   Carrier: 512         frequency line
//   00000102030405...FC..                 32 lines of 64 hex digits: the codes of bins 1..1024,
//   ...                                   two upper-case digits each, 32 bins a line
//   00000000000000000000000000000080...   with LOG CARRIERS, 4 lines of 64 hex digits: the
//   ...                                   carrier map bytes 0..127, 32 bytes a line
//
// A bin's code is 4 x plot_scale x its value in single precision, the fraction dropped, its
// low 8 bits: the largest bin, scaled to 63, is FC. Bit b of map byte j marks bin 8 j + b,
// so a byte's first digit covers bins 8 j + 7 .. 8 j + 4; bin 1024 has no bit. The status
// lines are drawn in files/status_lines.h.
//
// Lines end in LF as the scan writes them; a file copied from DOS has CR LF, read alike. A
// file is read as a stream, one line at a time: records come out as they are read, with the
// problems met (line number and what is wrong); a damaged record is skipped and reading goes
// on at the next sky line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/status_lines.h"
#include "spectrum/spectrum_types.h"

namespace velnard {

inline constexpr int kHexLineLength = 64;  // digits: 32 codes or map bytes
inline constexpr int kSpectrumLines = 32;
inline constexpr int kMapLines = 4;
static_assert(kSpectrumLines * kHexLineLength == 2 * kSpectrumBins);
static_assert(kMapLines * kHexLineLength == 2 * std::tuple_size_v<CarrierMask>);

// The lines of one record.
constexpr int record_line_count(bool with_map) {
  return 2 + kSpectrumLines + (with_map ? kMapLines : 0);
}

// The text of one record, line ends included.
std::string format_record(const char* sky_line, const char* frequency_line,
                          const SpectrumAccumulator& spectrum, float plot_scale,
                          const CarrierMask& mask, bool log_carriers);

// A record as it is read back.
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

struct RecordFileContents {
  std::vector<Detection> detections;
  std::vector<Problem> problems;
};

using DetectionSink = std::function<void(Detection&&)>;

// A file's records one at a time, as the caller asks for them: several files read side by side
// in the order of their records. The problems met on the way go to the sink.
class RecordStream {
 public:
  RecordStream(std::istream& in, ProblemSink on_problem);
  ~RecordStream();
  RecordStream(RecordStream&&) noexcept;

  // The next whole record; nothing at the end of the file.
  std::optional<Detection> next();

 private:
  class Reader;
  std::unique_ptr<Reader> reader_;
};

// Reads a file as a stream, one line at a time, handing on each whole record and each problem
// as it is met: memory does not grow with the file.
void read_records(std::istream& in, const DetectionSink& on_detection,
                  const ProblemSink& on_problem);
// The same for a whole text in memory.
RecordFileContents read_record_file(std::string_view text);

}  // namespace velnard
