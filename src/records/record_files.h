// Records: the scan's writing of the daily record file and the power log (their formats are
// files/record_file.h and files/power_log.h), and the alarm command.
//
// A record goes to the file of the sky line's day, SD-MmmDD.TXT (month and day of the sky
// line); a power-log entry to POWRDATA.TXT. Each is appended in one write; a file that cannot
// be written is named once on stderr and its writes are skipped until it can be again.
//
// The ALARM command finds the detection in its environment (and nowhere else):
//
//   VELNARD_FREQUENCY_HZ    the strongest carrier: dial + (bin - 1) x card rate / 2048
//   VELNARD_DIAL_HZ         the frequency of the frequency line
//   VELNARD_CARRIER_BIN     the strongest carrier's bin
//   VELNARD_TIME, VELNARD_LST, VELNARD_JD, VELNARD_DEC, VELNARD_RA
//                           the fields of the sky line, as it shows them
//   VELNARD_SKY_LINE, VELNARD_FREQUENCY_LINE
//                           the sky line and the frequency line
//   VELNARD_RECORD_FILE, VELNARD_RECORD_LINE
//                           the record written for it and the line it starts at (counted
//                           from 1); empty when no record was written
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "files/power_log.h"
#include "files/record_file.h"
#include "platform/services/command.h"
#include "platform/services/console.h"
#include "spectrum/spectrum_types.h"

namespace velnard {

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
  // Line ends in the record file `counted_file`, counted once when the run first writes to it.
  std::string counted_file;
  std::uint64_t line_ends = 0;
  std::uint64_t last_record_line = 0;  // where the latest record begins; 0 when it was lost
};

// What the alarm command is told about a detection.
struct AlarmDetails {
  const char* sky_line;
  const char* frequency_line;
  double dial_hz;
  std::int32_t carrier_bin;
  double carrier_hz;
  const char* record_file;    // null when no record was written
  std::uint64_t record_line;  // 0 when no record was written
};

// Appends one record to the file of the sky line's day (record_name is updated).
void write_record(RecordFiles& files, const char* sky_line, const char* frequency_line,
                  const SpectrumAccumulator& spectrum, float plot_scale, const CarrierMask& mask,
                  bool log_carriers, Console& console);
// Appends the sky line and the frequency line to POWRDATA.TXT.
void write_power_log(RecordFiles& files, const char* sky_line, const char* frequency_line,
                     Console& console);
// Runs the user's ALARM command with the detection in its environment and waits for it; its
// result does not matter.
void run_alarm(CommandInterpreter& command, const AlarmDetails& details);
// The variables run_alarm gives the command.
std::vector<CommandVariable> alarm_environment(const AlarmDetails& details);

}  // namespace velnard
