#include "viewer/candidate_tables.h"

#include <cmath>
#include <cstdio>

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

void write_candidate_table(std::ostream& out, const TrackTables& t) {
  out << "track,class,test,recurring,first_time,last_time,duration_s,frequency_hz,"
         "end_frequency_hz,drift_hz_per_s,drift_error_hz_per_s,predicted_hz_per_s,transit_s,"
         "detections,peak_code,snr,peak_time,ra_hours,dec_degrees,file,line,picture,reason,"
         "confirmed_by\n";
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
        << csv_field(t.confirmed_by[i]) << '\n';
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
  char line[512];
  out << "# -------------------------- o --------------------------\n"
         "# File ID: candidates \n"
         "# -------------------------- o --------------------------\n"
         "# Source:VELNARD drift scan\n";
  std::snprintf(line, sizeof line, "# MJD: %18.12f\tRA: %s\tDEC: %s\n", mjd_of(first_utc),
                ra_text(earliest ? earliest->ra_hours : 0).c_str(),
                dec_text(earliest ? earliest->dec_degrees : 0).c_str());
  out << line;
  // A channel's spectra come a pass apart: DELTAT is the pass, and obs_length, as turboSETI
  // writes it, the number of spectra from the first hit to the last times DELTAT.
  const double steps =
      t.pass_s > 0 ? std::round(static_cast<double>(last_utc - first_utc) / t.pass_s) + 1 : 1;
  std::snprintf(
      line, sizeof line,
      "# DELTAT: %10.6f\tDELTAF(Hz): %10.6f\tmax_drift_rate: %10.6f\tobs_length: %10.6f\n",
      t.pass_s, t.bin_hz, t.max_drift_hz_per_s, steps * t.pass_s);
  out << line;
  out << "# --------------------------\n"
         "# Top_Hit_# \tDrift_Rate \tSNR \tUncorrected_Frequency \tCorrected_Frequency \tIndex \t"
         "freq_start \tfreq_end \tSEFD \tSEFD_freq \tCoarse_Channel_Number \t"
         "Full_number_of_hits \t\n"
         "# --------------------------\n";
  for (std::size_t i = 0; i < t.tracks.size(); ++i) {
    const Track& track = t.tracks[i];
    const Sighting& peak = t.sightings[track.peak];
    const double start_mhz = track.start_hz / 1e6;
    const double drift = std::isfinite(track.drift_hz_per_s) ? -track.drift_hz_per_s : 0.0;
    std::snprintf(line, sizeof line,
                  "%03d\t%10.6f\t%10.6f\t%14.10f\t%14.10f\t%d\t%14.10f\t%14.10f\t%s\t%14.6f\t%lld\t"
                  "%zu\t\n",
                  track.number, drift, peak.snr, start_mhz, start_mhz,
                  t.sightings[track.members.front()].bin, start_mhz, track.end_hz / 1e6, "0.0", 0.0,
                  static_cast<long long>(t.peak_channels[i]), track.members.size());
    out << line;
  }
}

}  // namespace velnard::view
