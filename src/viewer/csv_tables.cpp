/*
 * Formats visit summaries as CSV lines on the caller's stream. The header writers and row writers
 * share a fixed column order and nothing checks it, so a column added, moved or dropped must
 * change in both. The file and picture names pass through csv_field on their way out.
 */
#include "viewer/csv_tables.h"

#include <string>
#include <string_view>

namespace velnard::view {

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside a quoted field is written twice: a,"b" comes out as "a,""b""".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

void write_detection_header(std::ostream& out) {
  out << "time,frequency_hz,bin,power,channel_hz,offset,code,file,line,picture\n";
}

void write_detection_row(std::ostream& out, const VisitSummary& d, std::string_view file,
                         double card_rate_hz, std::string_view picture) {
  out << iso_time_with_offset(d.time) << ','
      << number_text(carrier_frequency_hz(d.frequency, card_rate_hz)) << ',' << d.frequency.carrier
      << ',' << d.frequency.power_text << ',' << d.frequency.frequency_hz << ','
      << d.frequency.offset_text << ',' << d.code << ',' << csv_field(file) << ',' << d.line << ','
      << csv_field(picture) << '\n';
}

void write_power_header(std::ostream& out) {
  out << "time,frequency_hz,offset,power,carrier,file,line\n";
}

void write_power_row(std::ostream& out, const VisitSummary& e, std::string_view file) {
  out << iso_time_with_offset(e.time) << ',' << e.frequency.frequency_hz << ','
      << e.frequency.offset_text << ',' << e.frequency.power_text << ',';
  // A carrier of 0 means none. The comma that follows is written regardless, so file and line keep
  // their columns.
  if (e.frequency.carrier != 0) out << e.frequency.carrier;
  out << ',' << csv_field(file) << ',' << e.line << '\n';
}

}  // namespace velnard::view
