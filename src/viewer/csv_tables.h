// The records and the power log as CSV tables for spreadsheets and scripts.
//
//   detections.csv  time,frequency_hz,bin,power,channel_hz,offset,code,file,line,picture
//   power.csv       time,frequency_hz,offset,power,carrier,file,line
//
// One row per whole record or power-log entry, in the order the files are given and the
// entries stand in them. time is the sky line's calendar time (station local time) with its
// offset from UTC, 1994-03-05T21:07:44+01:00;
// frequency_hz of a detection is the channel plus the offset of its strongest carrier bin;
// power and offset are repeated as written; code is the strongest bin's spectrum code;
// carrier is empty when the entry had none.
#pragma once

#include <ostream>
#include <vector>

#include "viewer/night.h"

namespace velnard::view {

void write_detection_table(std::ostream& out, const std::vector<RecordFile>& files, double rate_hz);
void write_power_table(std::ostream& out, const std::vector<PowerLog>& logs);

}  // namespace velnard::view
