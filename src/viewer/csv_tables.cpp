#include "viewer/csv_tables.h"

#include <string>
#include <string_view>

namespace velnard::view {

namespace {

// A field is quoted only when it holds a comma, a quote or a line end.
std::string field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace

void write_detection_table(std::ostream& out, const std::vector<RecordFile>& files,
                           double rate_hz) {
  out << "time,frequency_hz,bin,power,channel_hz,offset,code,file,line,picture\n";
  for (const RecordFile& file : files) {
    const std::vector<Detection>& detections = file.contents.detections;
    for (std::size_t i = 0; i < detections.size(); ++i) {
      const Detection& d = detections[i];
      out << iso_time_with_offset(d.time) << ','
          << number_text(carrier_frequency_hz(d.frequency, rate_hz)) << ',' << d.frequency.carrier
          << ',' << d.frequency.power_text << ',' << d.frequency.frequency_hz << ','
          << d.frequency.offset_text << ',' << d.code(d.frequency.carrier) << ','
          << field(file.name) << ',' << d.line << ','
          << field(detection_picture_name(file.name, i + 1, detections.size())) << '\n';
    }
  }
}

void write_power_table(std::ostream& out, const std::vector<PowerLog>& logs) {
  out << "time,frequency_hz,offset,power,carrier,file,line\n";
  for (const PowerLog& log : logs) {
    for (const PowerEntry& e : log.contents.entries) {
      out << iso_time_with_offset(e.time) << ',' << e.frequency.frequency_hz << ','
          << e.frequency.offset_text << ',' << e.frequency.power_text << ',';
      if (e.frequency.carrier != 0) out << e.frequency.carrier;
      out << ',' << field(log.name) << ',' << e.line << '\n';
    }
  }
}

}  // namespace velnard::view
