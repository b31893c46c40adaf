#include "viewer/candidate_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "exchange/messages.h"
#include "viewer/csv_tables.h"

namespace velnard::view {

namespace {

std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// GCC 12 at -O3 warns (-Wrestrict) that a copy inside the std::string
// operations below may overlap; they copy between separate strings (GCC bug
// 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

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
  const double seconds = std::fmod(hours * 3600 + 86400 * 2, 86400);
  char text[32];
  std::snprintf(text, sizeof text, "%02dh%02dm%06.3fs", static_cast<int>(seconds / 3600),
                static_cast<int>(std::fmod(seconds, 3600) / 60), std::fmod(seconds, 60));
  return text;
}

std::string dec_text(double degrees) {
  const double arcsec = std::fabs(degrees) * 3600;
  char text[32];
  std::snprintf(text, sizeof text, "%s%02dd%02dm%04.1fs", degrees < 0 ? "-" : "",
                static_cast<int>(arcsec / 3600), static_cast<int>(std::fmod(arcsec, 3600) / 60),
                std::fmod(arcsec, 60));
  return text;
}

double mjd_of(std::int64_t utc_s) {
  return 40587.0 + static_cast<double>(utc_s) / 86400.0;
}

}  // namespace

std::string track_id(const Track& track, const std::vector<Sighting>& sightings,
                     const std::vector<RecordPlace>& records,
                     const std::vector<std::string>& file_names) {
  const Sighting& first = sightings[track.members.front()];
  const RecordPlace& place = records[first.record];
  return exchange::candidate_id(file_names[place.file], place.line, first.bin);
}

void write_candidate_table(std::ostream& out, const TrackTables& t) {
  out << "track,class,test,recurring,first_time,last_time,duration_s,frequency_hz,"
         "end_frequency_hz,drift_hz_per_s,drift_error_hz_per_s,predicted_hz_per_s,transit_s,"
         "detections,peak_code,snr,peak_time,ra_hours,dec_degrees,file,line,picture,reason,"
         "confirmed_by,id\n";
  for (std::size_t i = 0; i < t.tracks.size(); ++i) {
    const Track& track = t.tracks[i];
    const Sighting& first = t.sightings[track.members.front()];
    const Sighting& last = t.sightings[track.members.back()];
    const Sighting& peak = t.sightings[track.peak];
    const RecordPlace& place = t.records[peak.record];
    out << track.number << ',' << class_name(track.track_class) << ',' << test_name(track.test)
        << ',' << numbers_text(track.recurs_with) << ',' << iso_time(first.time) << ','
        << iso_time(last.time) << ',' << (track.last_utc_s - track.first_utc_s) << ','
        << fixed(track.start_hz, 1) << ',' << fixed(track.end_hz, 1) << ','
        << fixed(track.drift_hz_per_s, 5) << ',' << fixed(track.drift_error_hz_per_s, 5) << ','
        << fixed(track.predicted_hz_per_s, 5) << ',' << fixed(track.transit_s, 1) << ','
        << track.members.size() << ',' << peak.code << ',' << fixed(peak.snr, 1) << ','
        << iso_time(peak.time) << ',' << fixed(peak.ra_hours, 5) << ','
        << fixed(peak.dec_degrees, 4) << ',' << csv_field(t.file_names[place.file]) << ','
        << place.line << ',' << csv_field(t.pictures[i]) << ',' << csv_field(track.reason) << ','
        << csv_field(t.confirmed_by[i]) << ','
        << csv_field(track_id(track, t.sightings, t.records, t.file_names)) << '\n';
  }
}

void write_hit_table(std::ostream& out, const HitTableHeader& header,
                     const std::vector<HitRow>& rows) {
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
  for (const HitRow& row : rows) {
    std::snprintf(line, sizeof line,
                  "%03d\t%10.6f\t%10.6f\t%14.10f\t%14.10f\t%lld\t%14.10f\t%14.10f\t%s\t%14.6f\t"
                  "%lld\t%zu\t\n",
                  row.number, row.drift_hz_per_s, row.snr, row.frequency_mhz, row.frequency_mhz,
                  static_cast<long long>(row.index), row.start_mhz, row.end_mhz, "0.0", 0.0,
                  static_cast<long long>(row.coarse_channel), row.hits);
    out << line;
  }
}

void write_hit_table(std::ostream& out, const TrackTables& t) {
  std::int64_t first_utc = 0, last_utc = 0;
  const Sighting* earliest = nullptr;
  for (const Track& track : t.tracks) {
    const Sighting& s = t.sightings[track.members.front()];
    if (!earliest || s.time.utc_s < earliest->time.utc_s) earliest = &s;
    last_utc = std::max(last_utc, track.last_utc_s);
  }
  if (earliest) first_utc = earliest->time.utc_s;
  HitTableHeader header;
  header.file_id = "candidates";
  header.source = "VELNARD drift scan";
  header.mjd = mjd_of(first_utc);
  header.ra_hours = earliest ? earliest->ra_hours : 0;
  header.dec_degrees = earliest ? earliest->dec_degrees : 0;
  header.delta_t_s = t.pass_s;
  header.delta_f_hz = t.bin_hz;
  header.max_drift_hz_per_s = t.max_drift_hz_per_s;
  header.obs_length_s = static_cast<double>(last_utc - first_utc);
  std::vector<HitRow> rows;
  for (std::size_t i = 0; i < t.tracks.size(); ++i) {
    const Track& track = t.tracks[i];
    const Sighting& peak = t.sightings[track.peak];
    const double start_mhz = track.start_hz / 1e6;
    const double drift = std::isfinite(track.drift_hz_per_s) ? -track.drift_hz_per_s : 0.0;
    rows.push_back({track.number, drift, peak.snr, start_mhz,
                    t.sightings[track.members.front()].bin, start_mhz, track.end_hz / 1e6,
                    t.peak_channels[i], track.members.size()});
  }
  write_hit_table(out, header, rows);
}

}  // namespace velnard::view
