/*
 * Turns a classified track into the message other stations compare with their own, and picks out
 * the stations whose messages agree with it. The message takes its site and beam from the station
 * that heard the track's peak, and its frequency and sky position from the track's middle.
 * Agreement is decided by the exchange functions; the code here only filters and gathers names.
 */
#include "viewer/network_candidates.h"

#include <algorithm>
#include <cmath>

#include "viewer/candidate_tables.h"

namespace velnard::view {

namespace {

// A full turn is 86400 seconds of time, so one degree is 240 of them: 3600 gives 15 degrees.
double degrees(std::int32_t seconds_of_time) {
  return seconds_of_time / 240.0;
}

}  // namespace

exchange::CandidateMessage candidate_message(const NightTracks& nights, const Track& track,
                                             const std::string& station, double beam_width_deg) {
  const Sighting& peak = track.peak;
  // The peak's station number indexes the stations unchecked, so the track must come from these
  // same nights.
  const NightStation& home = nights.stations[peak.station];
  const ScanConfig& config = home.settings.config;
  exchange::CandidateMessage m;
  m.station = station;
  m.id = track_id(track, nights.file_names);
  m.track_class = class_name(track.track_class);
  m.test = test_name(track.test);
  m.first_utc_s = track.first_utc_s;
  m.last_utc_s = track.last_utc_s;
  // A source crossing the fixed beam is in its middle halfway through the track; the
  // strongest detection is a noisier guess of that moment.
  m.transit_utc_s = track.first_utc_s + (track.last_utc_s - track.first_utc_s) / 2;
  // The fitted line's mean is its value halfway, the same moment as the transit time above.
  m.frequency_hz = (track.start_hz + track.end_hz) / 2;
  m.site = {degrees(config.longitude), degrees(config.latitude)};
  m.beam = {degrees(config.altitude), degrees(config.azimuth)};
  // Where the beam pointed then, by the scan's own sky line.
  const exchange::SkyPoint at = exchange::beam_position(m.site, m.beam, m.transit_utc_s);
  m.sky_frequency_hz = exchange::sky_frequency_hz(m.frequency_hz, m.site, m.beam);
  // An unmeasured drift goes out as 0, and an unmeasured error leaves the message's field at its
  // default, so neither carries a NaN.
  m.drift_hz_per_s = std::isfinite(track.drift_hz_per_s) ? track.drift_hz_per_s : 0;
  if (std::isfinite(track.drift_error_hz_per_s))
    m.drift_error_hz_per_s = track.drift_error_hz_per_s;
  m.predicted_hz_per_s = track.predicted_hz_per_s;
  m.bin_hz = home.sky.bin_hz;
  m.detections = static_cast<std::int64_t>(track.detections);
  m.snr = peak.snr;
  m.ra_hours = at.ra_hours;
  m.dec_degrees = at.dec_degrees;
  m.beam_width_deg = beam_width_deg;
  m.recurring = !track.recurs_with.empty();
  return m;
}

std::vector<std::string> confirming_stations(
    const exchange::CandidateMessage& local,
    const std::vector<const exchange::HeardCandidate*>& heard,
    const exchange::MatchTolerances& tolerances) {
  std::vector<std::string> stations;
  for (const exchange::HeardCandidate* other : heard) {
    if (exchange::witness_fault(local, other->message)) continue;
    if (exchange::mismatch(local, other->message, tolerances)) continue;
    // A station may have several matching candidates but is named once.
    if (std::find(stations.begin(), stations.end(), other->message.station) == stations.end()) {
      stations.push_back(other->message.station);
    }
  }
  std::sort(stations.begin(), stations.end());
  return stations;
}

}  // namespace velnard::view
