// The tracks as tables: candidates.csv, and candidates.dat in the column layout of
// turboSETI's hit tables, so that the tools of the professional drift searches read them.
//
//   candidates.csv  track,class,test,recurring,first_time,last_time,duration_s,frequency_hz,
//                   end_frequency_hz,drift_hz_per_s,drift_error_hz_per_s,predicted_hz_per_s,
//                   transit_s,detections,peak_code,snr,peak_time,ra_hours,dec_degrees,file,
//                   line,picture,reason,confirmed_by,id
//
//   candidates.dat  # -------------------------- o --------------------------
//   (fields         # File ID: candidates
//   separated by    # -------------------------- o --------------------------
//   tabs)           # Source:VELNARD drift scan
//                   # MJD: <first detection>  RA: 21h17m48.000s  DEC: -5d00m00.0s
//                   # DELTAT: <a pass>  DELTAF(Hz): <a bin>  max_drift_rate: ..  obs_length: ..
//                   # --------------------------
//                   # Top_Hit_#  Drift_Rate  SNR  Uncorrected_Frequency  ...
//                   # --------------------------
//                   001  -0.122100  45.200000  1420.0015000000  ...
//
// In the hit table a track is a hit: Top_Hit_# its number, Drift_Rate in Hz/s positive when
// the frequency rises (that layout's sense), frequencies in MHz (uncorrected and corrected
// alike: no barycentric correction), Index its first bin, freq_start and freq_end its line at
// the first and last time, SEFD 0, Coarse_Channel_Number the scan channel of its peak,
// Full_number_of_hits its detections. DELTAT is a pass (a channel's spectra come a pass
// apart) and obs_length, as turboSETI writes it, the spectra from the first detection to the
// last times DELTAT.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "viewer/candidates.h"

namespace velnard::view {

// candidates.csv: its header, then a row per track in the order of their numbers.
// `file_names` names the files by the numbers the sightings give them, `picture` is the
// candidate picture (empty for none), `confirmed_by` the other stations whose candidates
// confirm it, separated by blanks.
void write_candidate_header(std::ostream& out);
void write_candidate_row(std::ostream& out, const Track& track,
                         const std::vector<std::string>& file_names, const std::string& picture,
                         const std::string& confirmed_by);

// The track's name, the same in velnard-net's lines and messages: exchange::candidate_id() of
// its first record and bin.
std::string track_id(const Track& track, const std::vector<std::string>& file_names);

// The hit table, for the tracks above and for the hits of a drift search: its header lines,
// then one row per hit.
struct HitTableHeader {
  std::string file_id;
  std::string source;
  double mjd = 0;  // of the first spectrum
  double ra_hours = 0;
  double dec_degrees = 0;
  double delta_t_s = 0;   // DELTAT: the time between spectra
  double delta_f_hz = 0;  // DELTAF(Hz): a channel
  double max_drift_hz_per_s = 0;
  double obs_length_s = 0;
};

struct HitRow {
  int number = 0;
  double drift_hz_per_s = 0;  // positive when the frequency rises
  double snr = 0;
  double frequency_mhz = 0;  // at the first spectrum
  std::int64_t index = 0;    // its channel there
  double start_mhz = 0;
  double end_mhz = 0;
  std::int64_t coarse_channel = 0;
  std::size_t hits = 0;
};

void write_hit_header(std::ostream& out, const HitTableHeader& header);
void write_hit_row(std::ostream& out, const HitRow& row);
void write_hit_table(std::ostream& out, const HitTableHeader& header,
                     const std::vector<HitRow>& rows);

// The header of the tracks' hit table: the first detection's time and place, a pass between a
// channel's spectra and the spectra from the first detection to the last `last_utc_s`.
HitTableHeader track_hit_header(const Track& first, std::int64_t last_utc_s, double pass_s,
                                double bin_hz, double max_drift_hz_per_s);
// A track as a hit; `channel` is the scan channel of its peak.
HitRow track_hit_row(const Track& track, std::int64_t channel);

}  // namespace velnard::view
