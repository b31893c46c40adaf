// The power log POWRDATA.TXT: one entry for every channel visit, appended.
//
//   Sat Mar 05 21:07:44 1994  19:07:24  2449417.17204   -5d  0m  0s   19h  7m 24s sky line
//   Freq: 1420000000 Offset: 128.0000   Power:     1234.56   Carrier: 512         frequency line
//   Sat Mar 05 21:07:47 1994  19:07:27  2449417.17208   -5d  0m  0s   19h  7m 27s
//   Freq: 1420001000 Offset: 127.9961   Power:      987.25                        no carrier
//
// The frequency line of a visit without a carrier has its carrier field blanked
// (files/status_lines.h). Lines end as in the record file, and a log is read the same way:
// entries come out as they are read, a damaged one is reported and skipped.
#pragma once

#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "files/status_lines.h"

namespace velnard {

inline constexpr const char* kPowerLogFile = "POWRDATA.TXT";

// The text of one entry, line ends included.
std::string format_power_entry(const char* sky_line, const char* frequency_line);

// An entry as it is read back.
struct PowerEntry {
  int line = 0;  // of its sky line, counted from 1
  std::string sky_line;
  std::string frequency_line;
  CalendarTime time;
  FrequencyFields frequency;  // of its frequency line
};

struct PowerLogContents {
  std::vector<PowerEntry> entries;
  std::vector<Problem> problems;
};

using PowerEntrySink = std::function<void(PowerEntry&&)>;

// Reads a log as a stream, one line at a time, handing on each whole entry and each problem
// as it is met.
void read_power_entries(std::istream& in, const PowerEntrySink& on_entry,
                        const ProblemSink& on_problem);
// The same for a whole text in memory.
PowerLogContents read_power_log(std::string_view text);

}  // namespace velnard
