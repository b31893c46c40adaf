/*
 * Formats tracks and drift-search hits as text: comma-separated rows for one table, tab-separated
 * rows under a block of "#" lines for the other. Each row function relies on the column order its
 * header function prints, so the two have to change together. Tracks reach the hit table through
 * track_hit_header and track_hit_row, which fill the same structs a drift search can fill itself.
 * No state is kept between calls: the caller writes the header first, then the rows.
 */
#include "viewer/candidate_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "exchange/messages.h"
#include "text/civil_date.h"
#include "viewer/csv_tables.h"

namespace velnard::view {

namespace {

// A value that is not finite becomes an empty field, so the drift of a track heard at one time
// leaves its column blank instead of printing "nan".
std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  // A value that rounds to nothing has no sign: -0.00000 is 0.00000.
  if (text[0] == '-' && std::strspn(text + 1, "0.") == std::strlen(text + 1)) return text + 1;
  return text;
}

// GCC 12 at -O3 warns (-Wrestrict) that a copy inside the std::string
// operations below may overlap; they copy between separate strings (GCC bug
// 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

// Blanks rather than commas keep the list inside one CSV field without quoting: {3, 7} gives "3
// 7", no numbers an empty field.
std::string numbers_text(const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers)
    text += (text.empty() ? "" : " ") + std::to_string(n);
  return text;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// 21h17m48.000s and -5d00m00.0s, as turboSETI's header writes positions.
std::string ra_text(double hours) {
  // The two added days keep the remainder positive for hours down to -48: -1 h becomes 169200 s,
  // which wraps to 82800 s, 23h.
  const double seconds = std::fmod(hours * 3600 + 86400 * 2, 86400);
  char text[32];
  // The casts cut, and the remainder goes on to the next unit: 76668 s is 21h, the 1068 s left are
  // 17m, and 48.000s remain.
  std::snprintf(text, sizeof text, "%02dh%02dm%06.3fs", static_cast<int>(seconds / 3600),
                static_cast<int>(std::fmod(seconds, 3600) / 60), std::fmod(seconds, 60));
  return text;
}

std::string dec_text(double degrees) {
  // The sign is split off first, because whole degrees of 0 could not carry it: -0.5 is written
  // -00d30m00.0s.
  const double arcsec = std::fabs(degrees) * 3600;
  char text[32];
  std::snprintf(text, sizeof text, "%s%02dd%02dm%04.1fs", degrees < 0 ? "-" : "",
                static_cast<int>(arcsec / 3600), static_cast<int>(std::fmod(arcsec, 3600) / 60),
                std::fmod(arcsec, 60));
  return text;
}

}  // namespace

// Built from the first sighting, not the peak, so a stronger detection later in the track does not
// change the name. The sighting's file number must be a valid index into file_names.
std::string track_id(const Track& track, const std::vector<std::string>& file_names) {
  return exchange::candidate_id(file_names[track.first.file], track.first.line, track.first.bin);
}

// These 25 names stand in the order in which write_candidate_row writes its fields.
void write_candidate_header(std::ostream& out) {
  out << "track,class,test,recurring,first_time,last_time,duration_s,frequency_hz,"
         "end_frequency_hz,drift_hz_per_s,drift_error_hz_per_s,predicted_hz_per_s,transit_s,"
         "detections,peak_code,snr,peak_time,ra_hours,dec_degrees,file,line,picture,reason,"
         "confirmed_by,id\n";
}

void write_candidate_row(std::ostream& out, const Track& track,
                         const std::vector<std::string>& file_names, const std::string& picture,
                         const std::string& confirmed_by) {
  // Position, file and line are those of the strongest sighting, while the id at the row's end
  // names the first, so the two can point at different records. Free text passes through
  // csv_field.
  const Sighting& peak = track.peak;
  out << track.number << ',' << class_name(track.track_class) << ',' << test_name(track.test) << ','
      << numbers_text(track.recurs_with) << ',' << iso_time(track.first.time) << ','
      << iso_time(track.last.time) << ',' << (track.last_utc_s - track.first_utc_s) << ','
      << fixed(track.start_hz, 1) << ',' << fixed(track.end_hz, 1) << ','
      << fixed(track.drift_hz_per_s, 5) << ',' << fixed(track.drift_error_hz_per_s, 5) << ','
      << fixed(track.predicted_hz_per_s, 5) << ',' << fixed(track.transit_s, 1) << ','
      << track.detections << ',' << peak.code << ',' << fixed(peak.snr, 1) << ','
      << iso_time(peak.time) << ',' << fixed(peak.ra_hours, 5) << ',' << fixed(peak.dec_degrees, 4)
      << ',' << csv_field(file_names[peak.file]) << ',' << peak.line << ',' << csv_field(picture)
      << ',' << csv_field(track.reason) << ',' << csv_field(confirmed_by) << ','
      << csv_field(track_id(track, file_names)) << '\n';
}

void write_hit_header(std::ostream& out, const HitTableHeader& header) {
  char line[512];
  out << "# -------------------------- o --------------------------\n"
         "# File ID: "
      << header.file_id
      << " \n"
         "# -------------------------- o --------------------------\n"
         "# Source:"
      << header.source << '\n';
  std::snprintf(line, sizeof line, "# MJD: %18.12f\tRA: %s\tDEC: %s\n", header.mjd,
                ra_text(header.ra_hours).c_str(), dec_text(header.dec_degrees).c_str());
  out << line;
  std::snprintf(
      line, sizeof line,
      "# DELTAT: %10.6f\tDELTAF(Hz): %10.6f\tmax_drift_rate: %10.6f\tobs_length: %10.6f\n",
      header.delta_t_s, header.delta_f_hz, header.max_drift_hz_per_s, header.obs_length_s);
  out << line;
  out << "# --------------------------\n"
         "# Top_Hit_# \tDrift_Rate \tSNR \tUncorrected_Frequency \tCorrected_Frequency \tIndex \t"
         "freq_start \tfreq_end \tSEFD \tSEFD_freq \tCoarse_Channel_Number \t"
         "Full_number_of_hits \t\n"
         "# --------------------------\n";
}

void write_hit_row(std::ostream& out, const HitRow& row) {
  char line[512];
  std::snprintf(line, sizeof line,
                "%03d\t%10.6f\t%10.6f\t%14.10f\t%14.10f\t%lld\t%14.10f\t%14.10f\t%s\t%14.6f\t"
                "%lld\t%zu\t\n",
                row.number, row.drift_hz_per_s, row.snr, row.frequency_mhz, row.frequency_mhz,
                static_cast<long long>(row.index), row.start_mhz, row.end_mhz, "0.0", 0.0,
                static_cast<long long>(row.coarse_channel), row.hits);
  out << line;
}

void write_hit_table(std::ostream& out, const HitTableHeader& header,
                     const std::vector<HitRow>& rows) {
  write_hit_header(out, header);
  for (const HitRow& row : rows)
    write_hit_row(out, row);
}

// `first` should be the earliest track, since time, place and span are counted from it. With a
// pass of 60 s and a span of 590 s, 590 / 60 + 0.25 is 10.08, so 10 + 1 spectra give an obs_length
// of 660 s.
HitTableHeader track_hit_header(const Track& first, std::int64_t last_utc_s, double pass_s,
                                double bin_hz, double max_drift_hz_per_s) {
  HitTableHeader header;
  header.file_id = "candidates";
  header.source = "VELNARD drift scan";
  header.mjd = mjd_of_utc(static_cast<double>(first.first_utc_s));
  header.ra_hours = first.first.ra_hours;
  header.dec_degrees = first.first.dec_degrees;
  header.delta_t_s = pass_s;
  header.delta_f_hz = bin_hz;
  header.max_drift_hz_per_s = max_drift_hz_per_s;
  // A channel's spectra come a pass apart: DELTAT is the pass, and obs_length, as turboSETI
  // writes it, the number of spectra from the first hit to the last times DELTAT.
  const double span_s =
      static_cast<double>(std::max<std::int64_t>(0, last_utc_s - first.first_utc_s));
  // The passes the hits span: whole passes between the first and the last, with a quarter of a
  // pass allowed for the records' whole seconds and the pass's own jitter, plus the first.
  header.obs_length_s = pass_s > 0 ? (std::floor(span_s / pass_s + 0.25) + 1) * pass_s : 0;
  return header;
}

HitRow track_hit_row(const Track& track, std::int64_t channel) {
  const double start_mhz = track.start_hz / 1e6;
  // A track's drift is positive when the frequency falls, hence the change of sign. NaN, a drift
  // that could not be fitted, becomes 0 because the column needs a number.
  const double drift = std::isfinite(track.drift_hz_per_s) ? -track.drift_hz_per_s : 0.0;
  return {track.number,       drift,   track.peak.snr,  start_mhz, track.first.bin, start_mhz,
          track.end_hz / 1e6, channel, track.detections};
}

}  // namespace velnard::view
