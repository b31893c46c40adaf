// Reads a hit table in turboSETI's .dat layout the way that program's own reader does: the
// file id on line 2, the source on line 4, MJD, RA and DEC tab-separated on line 5, DELTAT,
// DELTAF, max_drift_rate and obs_length on line 6, and from line 10 on one hit per line, its
// fields split at tabs.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace velnard::testing {

struct Hit {
  int top_hit = 0;
  double drift_rate = 0;  // Hz/s, positive when the frequency rises
  double snr = 0;
  double uncorrected_mhz = 0;
  double corrected_mhz = 0;
  long index = 0;
  double start_mhz = 0;
  double end_mhz = 0;
  long coarse_channel = 0;
  long hits = 0;
};

struct HitTable {
  bool ok = false;
  std::string file_id, source, mjd, ra, dec, delta_t, delta_f, max_drift_rate, obs_length;
  std::vector<Hit> hits;
};

// What follows the last ':' of a header field, without blanks at its ends.
inline std::string header_value(const std::string& field) {
  std::string value = field.substr(field.rfind(':') + 1);
  const auto first = value.find_first_not_of(" \t");
  const auto last = value.find_last_not_of(" \t\r");
  return first == std::string::npos ? "" : value.substr(first, last - first + 1);
}

inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t'))
    fields.push_back(field);
  return fields;
}

inline HitTable read_hit_table(const std::string& text) {
  HitTable table;
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  if (lines.size() < 9) return table;
  table.file_id = header_value(lines[1]);
  table.source = header_value(lines[3]);
  const std::vector<std::string> position = split_tabs(lines[4]);
  const std::vector<std::string> steps = split_tabs(lines[5]);
  if (position.size() < 3 || steps.size() < 2) return table;
  table.mjd = header_value(position[0]);
  table.ra = header_value(position[1]);
  table.dec = header_value(position[2]);
  table.delta_t = header_value(steps[0]);
  table.delta_f = header_value(steps[1]);
  if (steps.size() >= 4) {
    table.max_drift_rate = header_value(steps[2]);
    table.obs_length = header_value(steps[3]);
  }
  for (std::size_t i = 9; i < lines.size(); ++i) {
    const std::vector<std::string> f = split_tabs(lines[i]);
    if (f.size() < 12) return table;
    Hit hit;
    hit.top_hit = std::stoi(f[0]);
    hit.drift_rate = std::stod(f[1]);
    hit.snr = std::stod(f[2]);
    hit.uncorrected_mhz = std::stod(f[3]);
    hit.corrected_mhz = std::stod(f[4]);
    hit.index = std::stol(f[5]);
    hit.start_mhz = std::stod(f[6]);
    hit.end_mhz = std::stod(f[7]);
    hit.coarse_channel = std::stol(f[10]);
    hit.hits = std::stol(f[11]);
    table.hits.push_back(hit);
  }
  table.ok = true;
  return table;
}

}  // namespace velnard::testing
