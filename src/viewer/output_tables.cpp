/*
 * Holds the list of output tables and builds their part of the help text from it. output_tables
 * hands out the list itself, while output_tables_help goes through it twice, first for the tables
 * always written and then for those of --csv, with describe laying out each entry. A change to an
 * entry therefore shows in both.
 */
#include "viewer/output_tables.h"

#include <array>
#include <string_view>

namespace velnard::view {

namespace {

// The size is given by hand and must grow with a new entry. A newline in `holds` starts a new help
// line; the last line has none, because describe adds it.
constexpr std::array<OutputTable, 4> kTables = {{
    {Table::kDetections, "detections.csv", true,
     "time,frequency_hz,bin,power,channel_hz,offset,code,file,\n"
     "line,picture"},
    {Table::kPower, "power.csv", true, "time,frequency_hz,offset,power,carrier,file,line"},
    {Table::kCandidates, "candidates.csv", false,
     "track,class,test,recurring,first_time,last_time,duration_s,\n"
     "frequency_hz,end_frequency_hz,drift_hz_per_s,\n"
     "drift_error_hz_per_s,predicted_hz_per_s,transit_s,\n"
     "detections,peak_code,snr,peak_time,ra_hours,dec_degrees,\n"
     "file,line,picture,reason,confirmed_by,id\n"
     "frequencies of the fitted line at the first and last time;\n"
     "drift rates positive when the frequency falls (the sense of\n"
     "DOPPLER's rate), the error one standard error; recurring\n"
     "lists the tracks it recurs with; peak_code, snr, peak_time,\n"
     "ra_hours, dec_degrees, file and line are those of the\n"
     "detection with the highest SNR; picture its candidate\n"
     "picture; a field is empty where it has no value (no drift\n"
     "or error from one time, no transit for a beam at the pole);\n"
     "confirmed_by the other stations whose sky candidates\n"
     "confirm a sky candidate, as velnard-net heard them (the\n"
     "folder's network-candidates.jsonl): the same place within\n"
     "both beams, the same frequency at the Earth's centre within\n"
     "20 Hz and a bin of each, peaks within a day, from another\n"
     "site and no copy of ours; id the candidate's name, as\n"
     "velnard-net gives it: FILE:LINE:BIN of its first record"},
    {Table::kHitTable, "candidates.dat", false,
     "the same tracks as a turboSETI hit table (tab-separated,\n"
     "MHz, Drift_Rate in Hz/s positive when the frequency rises;\n"
     "DELTAT: a pass; obs_length: the passes the tracks span x it)"},
}};

// "  candidates.csv  " before a table's first line, as many blanks before the others.
constexpr std::size_t kNameColumn = 2;
constexpr std::size_t kTextColumn = 18;

// For candidates.csv the lead is 2 + 14 + 1 = 17 characters, padded to 18. A name of more than 15
// characters pushes its own first line to the right, while the lines after it still start at
// column 18.
void describe(std::string& help, const OutputTable& table) {
  std::string_view holds = table.holds;
  std::string lead = std::string(kNameColumn, ' ') + table.file + ' ';
  if (lead.size() < kTextColumn) lead.resize(kTextColumn, ' ');
  for (std::size_t end; !holds.empty(); holds.remove_prefix(end)) {
    end = holds.find('\n');
    // Each piece keeps its newline, and the last runs to the end of the text. `end` is set here
    // before the loop's step removes that many characters.
    end = end == std::string_view::npos ? holds.size() : end + 1;
    help += lead;
    help += holds.substr(0, end);
    lead.assign(kTextColumn, ' ');
  }
  help += '\n';
}

}  // namespace

// The span points into a constant that lasts for the whole run, so callers may keep it.
std::span<const OutputTable> output_tables() {
  return kTables;
}

std::string output_tables_help() {
  std::string help = "Tables (always), one row per track, in the order of their first detection:\n";
  for (const OutputTable& table : kTables) {
    if (!table.csv_only) describe(help, table);
  }
  help += "With --csv, one row per record or power-log entry:\n";
  for (const OutputTable& table : kTables) {
    if (table.csv_only) describe(help, table);
  }
  return help;
}

}  // namespace velnard::view
