#include "records/record_files.h"

namespace velnard {

void write_record(RecordFiles&, const char*, const char*, const SpectrumAccumulator&, float,
                  const CarrierMask&, ScanFlags, Console&) {}

void write_power_log(RecordFiles&, const char*, const char*, Console&) {}

void run_alarm(CommandInterpreter&) {}

}  // namespace velnard
