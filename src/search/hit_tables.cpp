#include "search/hit_tables.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "search/filterbank.h"
#include "viewer/candidate_tables.h"
#include "viewer/csv_tables.h"
#include "viewer/night.h"

namespace velnard::search {

namespace {

std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string fixed(const std::optional<double>& value, int decimals) {
  return value ? fixed(*value, decimals) : "";
}

std::string utc_text(double utc_s) {
  view::Instant instant;
  instant.utc_s = static_cast<std::int64_t>(std::floor(utc_s));
  instant.utc_offset_s = 0;
  return view::iso_time(instant);
}

}  // namespace

void write_hits_dat(std::ostream& out, const InputHits& input) {
  const Spectra& s = input.spectra;
  view::HitTableHeader header;
  header.file_id = std::filesystem::path(input.input).filename().string();
  header.source = s.source.empty() ? "VELNARD" : s.source;
  header.mjd = mjd_of_utc(s.start_utc_s);
  header.ra_hours = s.ra_hours.value_or(0.0);
  header.dec_degrees = s.dec_degrees.value_or(0.0);
  // As turboSETI's: the observation is the padded steps.
  header.delta_t_s = s.tsamp_s;
  header.delta_f_hz = s.foff_hz;
  header.max_drift_hz_per_s = input.settings.max_drift_hz_per_s;
  header.obs_length_s = static_cast<double>(input.result.padded_steps) * s.tsamp_s;
  std::vector<view::HitRow> rows;
  const double last_s = static_cast<double>(s.steps - 1) * s.tsamp_s;
  for (const ClassedHit& h : input.hits) {
    const double f0 = hit_frequency_hz(s, h.hit, 0);
    rows.push_back({h.number, h.hit.drift_hz_per_s, h.hit.snr, f0 / 1e6,
                    hit_channel_at(h.hit, input.result.padded_steps, 0), f0 / 1e6,
                    (f0 + h.hit.drift_hz_per_s * last_s) / 1e6, 0,
                    h.hit.last_step - h.hit.first_step + 1});
  }
  view::write_hit_table(out, header, rows);
}

void write_hits_csv_header(std::ostream& out) {
  out << "hit,input,class,test,snr,frequency_hz,drift_hz_per_s,drift_error_hz_per_s,start_time,"
         "end_time,duration_s,start_frequency_hz,end_frequency_hz,channel,drift_index,span_snr,"
         "ra_hours,dec_degrees,predicted_hz_per_s,transit_s,picture,reason\n";
}

void write_hits_csv(std::ostream& out, const InputHits& input) {
  const Spectra& s = input.spectra;
  for (const ClassedHit& h : input.hits) {
    const bool classed = h.verdict.has_value();
    out << h.number << ',' << view::csv_field(input.input) << ','
        << (classed ? view::class_name(h.verdict->track_class) : "") << ','
        << (classed ? view::test_name(h.verdict->test) : "") << ',' << fixed(h.hit.snr, 1) << ','
        << fixed(hit_frequency_hz(s, h.hit, 0), 3) << ','
        << fixed(h.hit.drift_hz_per_s, 6) << ',' << fixed(h.hit.drift_error_hz_per_s, 6) << ','
        << utc_text(h.start_utc_s) << ',' << utc_text(h.end_utc_s) << ','
        << fixed(h.end_utc_s - h.start_utc_s, 1) << ',' << fixed(h.start_hz, 3) << ','
        << fixed(h.end_hz, 3) << ','
        << hit_channel_at(h.hit, input.result.padded_steps, 0) << ',' << h.hit.drift_index << ','
        << fixed(h.hit.span_snr, 1) << ',' << fixed(h.ra_hours, 5) << ','
        << fixed(h.dec_degrees, 4) << ','
        // In the sense the rest of the table uses: positive when the frequency rises.
        << (classed ? fixed(-h.beam.predicted_hz_per_s, 6) : "") << ','
        << (classed ? fixed(h.beam.transit_s, 1) : "") << ',' << view::csv_field(h.picture) << ','
        << view::csv_field(classed ? h.verdict->reason
                                   : "no VELNARD.CFG: the site and beam are unknown")
        << '\n';
  }
}

}  // namespace velnard::search
