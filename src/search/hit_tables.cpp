/*
 * Turns the classed hits of one input into rows and leaves the text layout to the viewer's table
 * writers. write_hits_dat writes a complete table with its header, while write_hits_csv adds rows
 * alone, so the caller writes write_hits_csv_header once, first, and several inputs can then share
 * one stream. Both follow a hit's line back to the first spectrum for its frequency and channel,
 * even when it is heard only later.
 */
#include "search/hit_tables.h"

#include <cmath>
#include <filesystem>

#include "text/civil_date.h"
#include "viewer/candidate_tables.h"
#include "viewer/search_hits.h"

namespace velnard::search {

void write_hits_dat(std::ostream& out, const InputHits& input) {
  const Spectra& s = input.spectra;
  view::HitTableHeader header;
  header.file_id = std::filesystem::path(input.input).filename().string();
  header.source = s.source.empty() ? "VELNARD" : s.source;
  header.mjd = mjd_of_utc(s.start_utc_s);
  header.ra_hours = s.ra_hours.value_or(0.0);
  header.dec_degrees = s.dec_degrees.value_or(0.0);
  // As turboSETI's writer gives them: the observation is the input's spectra, padded to a power
  // of two, also when it was searched in windows (the rows' lines run through all of it).
  header.delta_t_s = s.tsamp_s;
  header.delta_f_hz = s.foff_hz;
  header.max_drift_hz_per_s = input.settings.max_drift_hz_per_s;
  header.obs_length_s = static_cast<double>(padded_steps_of(s.steps)) * s.tsamp_s;
  std::vector<view::HitRow> rows;
  // From the first spectrum to the last there is one step fewer than there are spectra: 76 of 4 s
  // give 300 s, so a drift of 0.1 Hz/s ends 30 Hz above f0.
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
  view::write_search_hits_header(out);
}

void write_hits_csv(std::ostream& out, const InputHits& input) {
  const Spectra& s = input.spectra;
  for (const ClassedHit& h : input.hits) {
    view::SearchHitRow r;
    r.hit = h.number;
    r.input = input.input;
    // The beam's figures are copied only along with a verdict; without one the reason column says
    // why there is no class.
    if (h.verdict) {
      r.hit_class = view::class_name(h.verdict->track_class);
      r.test = view::test_name(h.verdict->test);
      r.reason = h.verdict->reason;
      // In the sense the rest of the table uses: positive when the frequency rises.
      r.predicted_hz_per_s = -h.beam.predicted_hz_per_s;
      r.transit_s = h.beam.transit_s;
    } else {
      r.reason = input.unclassed;
    }
    r.snr = h.hit.snr;
    r.frequency_hz = hit_frequency_hz(s, h.hit, 0);
    r.drift_hz_per_s = h.hit.drift_hz_per_s;
    r.drift_error_hz_per_s = h.hit.drift_error_hz_per_s;
    // floor goes down for times before 1970 too, where a plain cast would go up towards 0.
    r.start_utc_s = static_cast<std::int64_t>(std::floor(h.start_utc_s));
    r.end_utc_s = static_cast<std::int64_t>(std::floor(h.end_utc_s));
    r.start_frequency_hz = h.start_hz;
    r.end_frequency_hz = h.end_hz;
    r.channel = hit_channel_at(h.hit, input.result.padded_steps, 0);
    r.drift_index = h.hit.drift_index;
    r.span_snr = h.hit.span_snr;
    r.ra_hours = h.ra_hours;
    r.dec_degrees = h.dec_degrees;
    r.picture = h.picture;
    view::write_search_hit(out, r);
  }
}

}  // namespace velnard::search
