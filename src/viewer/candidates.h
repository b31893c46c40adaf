// Candidates: the carriers of one or more nights grouped into tracks, and each track tested
// against the sky.
//
// A carrier from a source passing through the fixed beam drifts at the Earth-rotation rate
// the program predicts for the beam (its drift_rate) and is heard for about one transit of the
// beam; local interference is heard for hours, at the same frequency at other pointings, and
// rarely with that drift. Everything here takes values and returns values: the viewer writes
// tables and pictures of the result, and another program can call it the same way.
//
//   records --carrier_peaks--> sightings --find_tracks--> tracks, each with its class
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/power_log.h"
#include "files/record_file.h"
#include "files/settings_file.h"
#include "viewer/night.h"

namespace velnard::view {

// One carrier of a record's spectrum.
struct CarrierPeak {
  std::int32_t bin = 0;
  std::int32_t code = 0;  // its spectrum code, 0..252
  double snr = 0;         // above the codes around it, in their robust standard deviations
  // The marked bins it spans: two carriers closer than kCarrierRunGap bins are heard as one.
  std::int32_t low_bin = 0;
  std::int32_t high_bin = 0;
};

// Marked bins closer than this belong to one carrier.
inline constexpr int kCarrierRunGap = 3;
// The SNR compares a carrier with the codes this many bins either side of it.
inline constexpr int kNoiseHalfWindow = 50;

// Every carrier of a record: each group of carrier-map bins (bins fewer than kCarrierRunGap
// apart), at its highest code; without a map, the strongest carrier of the frequency line.
std::vector<CarrierPeak> carrier_peaks(const Detection& detection);

// A carrier of one record, where and when it was heard.
struct Sighting {
  Instant time;
  double frequency_hz = 0;  // dial + (bin - 1) x card rate / 2048
  double dial_hz = 0;       // the frequency line's, with OFFSET
  std::int32_t bin = 0;
  std::int32_t low_bin = 0;  // the carrier's marked bins, bin itself when they are not known
  std::int32_t high_bin = 0;
  std::int32_t code = 0;
  double snr = 0;
  double ra_hours = 0;  // the beam, from the sky line
  double dec_degrees = 0;
  std::size_t record = 0;   // the caller's number of the record (one record, one number)
  std::size_t station = 0;  // which of the stations heard it
};

// A visit of the scan to a channel, as the power log (or a record) shows it.
struct ChannelVisit {
  std::int64_t utc_s = 0;
  double dial_hz = 0;
};

// What the tests need of a station: its VELNARD.CFG, as candidate_station derives it, and the
// channel visits its files show.
struct CandidateStation {
  std::int32_t longitude = 0;  // seconds of time, as in ScanConfig
  std::int32_t latitude = 0;
  std::int32_t altitude = 0;
  std::int32_t azimuth = 0;
  double bin_hz = 8196.72 / 2048;  // the card's rate / 2048
  bool doppler = false;
  // How long the accumulated spectrum holds what it heard: one channel visit without STORE,
  // longer with STORE (DECAY and the channel steps decide); infinite when nothing fades.
  double memory_s = 0;
  double pass_s = 0;  // one pass over the channels
  // The bins the detector can mark, from BANDWIDTH.
  std::int32_t first_bin = 52;
  std::int32_t last_bin = 974;
  // Every channel visit known, in time order: all of them with LOG POWER, else those that
  // made a record. Empty when none are known.
  std::vector<ChannelVisit> visits;
};

// `pass_s`, when known from the files (0 when not), is how long a pass took; otherwise it is
// estimated from the settings.
CandidateStation candidate_station(const ScanConfig& config, double pass_s);

struct CandidateSettings {
  double beam_width_deg = 5.0;      // of the antenna, for the transit time
  double tolerance_bins = 2.0;      // how far a carrier may stray from its track's line
  double max_drift_hz_per_s = 0.5;  // the fastest drift a track is followed at before it has a fit
  double recur_hz = 0.0;            // how far a recurring candidate's frequency may move, beyond
                                    // the tolerance
  std::size_t min_detections = 3;   // to measure a drift
  // A carrier is heard in most of the channel visits that could hear it; a track heard in
  // fewer is a chance alignment of stray detections.
  double least_presence = 1.0 / 3;
};

enum class TrackClass { kSkyCandidate, kInterference, kUnclear };

// The test that gave a track its class.
enum class TrackTest {
  kTransit,      // sky candidate: the beam's drift, and no longer than a transit
  kSporadic,     // unclear: heard in few of the channel visits that could have heard it
  kLong,         // interference: heard far longer than a transit
  kElsewhere,    // interference: heard at the same frequency at another pointing of the night
  kDrift,        // interference: not the beam's drift
  kFew,          // unclear: too few detections to measure a drift
  kUncertain,    // unclear: the drift is measured too loosely to tell the beam's from none
  kStandsStill,  // unclear: without DOPPLER a long-held spectrum holds a sky carrier still too
};

const char* class_name(TrackClass track_class);  // "sky candidate", "interference", "unclear"
const char* test_name(TrackTest test);           // "transit", "long", "elsewhere", ...

struct Track {
  int number = 0;                    // 1 for the earliest
  std::vector<std::size_t> members;  // its sightings, in time order
  std::size_t peak = 0;              // the sighting with the highest SNR
  std::int64_t first_utc_s = 0;
  std::int64_t last_utc_s = 0;
  double start_hz = 0;  // of the fitted line, at the first and last time
  double end_hz = 0;
  // Drift rates in hertz per second; positive when the frequency falls, the sense of the
  // program's drift_rate (by which DOPPLER shifts the spectrum).
  double drift_hz_per_s = 0;          // fitted
  double drift_error_hz_per_s = 0;    // its standard error; NaN with fewer than 2 times
  double predicted_hz_per_s = 0;      // the beam's, at the peak's dial
  double predicted_low_hz_per_s = 0;  // the least and most over the beam's width
  double predicted_high_hz_per_s = 0;
  double transit_s = 0;  // one transit of the beam at its declination
  // Channel visits during the track that could have heard it (its line inside the bins the
  // detector can mark); 0 when the visits are not known.
  std::size_t could_hear = 0;
  TrackClass track_class = TrackClass::kUnclear;
  TrackTest test = TrackTest::kFew;
  std::string reason;            // the test in words
  std::vector<int> recurs_with;  // sky candidates at the same RA and frequency on other days
};

// Groups the sightings into tracks and classes them. A sighting continues the track whose
// line (its fit, or while it has fewer than three detections its last frequency with any
// drift up to max_drift) it lies nearest to, within tolerance_bins plus the line's own
// uncertainty; a track ends when it has not been heard for three passes. Where two carriers
// cross, the detector hears one: a fitted track whose line runs through the bins of another
// track's carrier is not ended by that gap while its line is still predicted within the
// tolerance, and goes on where the carriers part. Tracks come out in
// the order of their first detection, numbered from 1.
std::vector<Track> find_tracks(const std::vector<Sighting>& sightings,
                               const std::vector<CandidateStation>& stations,
                               const CandidateSettings& settings);

}  // namespace velnard::view
