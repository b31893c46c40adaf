// Records: the daily record file, the power log and the alarm command.
#pragma once

#include <array>
#include <cstdint>

#include "control/settings.h"
#include "platform/command.h"
#include "platform/console.h"
#include "spectrum/spectrum_types.h"

namespace velnard {

inline constexpr const char* kPowerLogFile = "POWRDATA.TXT";

// The run's record files: today's record name and which files are failing, so
// that a file that cannot be written is reported once until it works again.
struct RecordFiles {
  std::array<char, 13> record_name{'S', 'D', '-', 'J', 'a', 'n', '0', '1', '.', 'T', 'X', 'T', 0};
  bool record_failing = false;
  bool power_log_failing = false;
};

void write_record(RecordFiles& files, const char* sky_line, const char* frequency_line,
                  const SpectrumAccumulator& spectrum, float plot_scale, const CarrierMask& mask,
                  ScanFlags flags, Console& console);
void write_power_log(RecordFiles& files, const char* sky_line, const char* frequency_line,
                     Console& console);
void run_alarm(CommandInterpreter& command);

}  // namespace velnard
