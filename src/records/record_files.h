// Records: the daily record file, the power log and the alarm command.
//
// A record, appended to SD-MmmDD.TXT (month and day of the sky line):
//
//   sky line
//   frequency line
//   32 lines of 64 hex digits: bins 1..1024, two digits each (4 x plot_scale x bin)
//   4 lines of 64 hex digits: the carrier mask bytes 0..127 (only with LOG CARRIERS)
//
// A power-log entry, appended to POWRDATA.TXT: the sky line and the frequency line.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/services/command.h"
#include "platform/services/console.h"
#include "spectrum/spectrum_types.h"

namespace velnard {

inline constexpr const char* kPowerLogFile = "POWRDATA.TXT";
inline constexpr const char* kAlarmCommand = "ALARM";

// A file that could not be written: named once on stderr, then quiet until a
// write to it succeeds again.
struct FileTrouble {
  std::string failing_file;   // empty while writes succeed
  std::uint32_t skipped = 0;  // writes lost since the warning
};

// The run's record files: today's record name and the trouble of each file.
struct RecordFiles {
  std::array<char, 13> record_name{'S', 'D', '-', 'J', 'a', 'n', '0', '1', '.', 'T', 'X', 'T', 0};
  FileTrouble record;
  FileTrouble power_log;
};

// The text of one record, line ends included.
std::string format_record(const char* sky_line, const char* frequency_line,
                          const SpectrumAccumulator& spectrum, float plot_scale,
                          const CarrierMask& mask, bool log_carriers);
// Appends one record to the file of the sky line's day (record_name is updated).
void write_record(RecordFiles& files, const char* sky_line, const char* frequency_line,
                  const SpectrumAccumulator& spectrum, float plot_scale, const CarrierMask& mask,
                  bool log_carriers, Console& console);
// Appends the sky line and the frequency line to POWRDATA.TXT.
void write_power_log(RecordFiles& files, const char* sky_line, const char* frequency_line,
                     Console& console);
// Runs the user's ALARM command and waits for it; its result does not matter.
void run_alarm(CommandInterpreter& command);

}  // namespace velnard
