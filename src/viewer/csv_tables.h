// The records and the power log as CSV tables for spreadsheets and scripts.
//
//   detections.csv  time,frequency_hz,bin,power,channel_hz,offset,code,file,line,picture
//   power.csv       time,frequency_hz,offset,power,carrier,file,line
//
// One row per whole record or power-log entry, in the order the files are given and the
// entries stand in them. time is the sky line's calendar time (station local time) with its
// offset from UTC, 1994-03-05T21:07:44+01:00; frequency_hz of a detection is the channel plus
// the offset of its strongest carrier bin at the card's rate; power and offset are repeated as
// written; code is the strongest bin's spectrum code; picture is the record's picture, empty
// when none was drawn; carrier is empty when the entry had none.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "viewer/night.h"

namespace velnard::view {

// A field as it stands, quoted only when it holds a comma, a quote or a line end.
std::string csv_field(std::string_view text);

void write_detection_header(std::ostream& out);
void write_detection_row(std::ostream& out, const VisitSummary& record, std::string_view file,
                         double card_rate_hz, std::string_view picture);
void write_power_header(std::ostream& out);
void write_power_row(std::ostream& out, const VisitSummary& entry, std::string_view file);

}  // namespace velnard::view
