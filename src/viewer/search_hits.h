// velnard-search's hits.csv, written by velnard-search and read back by velnard-view to show
// the search's hits beside the records' tracks:
//
//   hit,input,class,test,snr,frequency_hz,drift_hz_per_s,drift_error_hz_per_s,start_time,
//   end_time,duration_s,start_frequency_hz,end_frequency_hz,channel,drift_index,span_snr,
//   ra_hours,dec_degrees,predicted_hz_per_s,transit_s,picture,reason
//
// Times in UTC (2001-09-09T02:06:44+00:00), drift rates positive when the frequency rises, a
// field without a value empty.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velnard::view {

// Where velnard-search writes it by default, beside the records it searched:
// FOLDER/search/hits.csv.
inline constexpr const char* kSearchFolder = "search";
inline constexpr const char* kSearchHitsFile = "hits.csv";

struct SearchHitRow {
  int hit = 0;
  std::string input;
  std::string hit_class;  // "sky candidate", "interference", "unclear"; empty without settings
  std::string test;
  double snr = 0;
  double frequency_hz = 0;  // at the input's first spectrum
  double drift_hz_per_s = 0;
  double drift_error_hz_per_s = 0;
  std::int64_t start_utc_s = 0;  // where it is heard
  std::int64_t end_utc_s = 0;
  double start_frequency_hz = 0;
  double end_frequency_hz = 0;
  std::int64_t channel = 0;
  std::int64_t drift_index = 0;
  double span_snr = 0;
  std::optional<double> ra_hours, dec_degrees;
  std::optional<double> predicted_hz_per_s, transit_s;
  std::string picture;
  std::string reason;
};

void write_search_hits_header(std::ostream& out);
void write_search_hit(std::ostream& out, const SearchHitRow& row);

// The rows of a hits.csv; nothing, with the line that is wrong in `error`, when it is not one.
std::optional<std::vector<SearchHitRow>> read_search_hits(std::istream& in, std::string& error);

}  // namespace velnard::view
