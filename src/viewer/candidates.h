// Candidates: the carriers of one or more nights grouped into tracks, and each track tested
// against the sky.
//
// A carrier from a source passing through the fixed beam drifts at the Earth-rotation rate
// the program predicts for the beam (its drift_rate) and is heard for about one transit of the
// beam; local interference is heard for hours, at the same frequency at other pointings, and
// rarely with that drift. Everything here takes values and returns values: the viewer writes
// tables and pictures of the result, and another program can call it the same way.
//
//   records --carrier_peaks--> sightings --TrackFinder--> tracks --classify--> their classes
//
// Sightings go through TrackFinder in time order and a track comes out once it has ended, with
// what its fit and tables need, not every detection: a year of nights takes the memory of the
// carriers heard at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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
  std::uint32_t file = 0;   // where its record is: the caller's number of the file
  std::int32_t line = 0;    // and the record's first line
};

// A record of a track: where it is.
struct RecordPlace {
  std::uint32_t file = 0;
  std::int32_t line = 0;
  friend bool operator==(const RecordPlace&, const RecordPlace&) = default;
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

// A detection of a track, as its pictures show it, and its record.
struct TrackPoint {
  std::int64_t utc_s = 0;
  double frequency_hz = 0;
  RecordPlace record;
};

// A track holds what its fit, its tables and its pictures need: its first, last and strongest
// detection, and of the others an even share of at most kMostTrackPoints.
inline constexpr std::size_t kMostTrackPoints = 600;

struct Track {
  int number = 0;  // 1 for the earliest
  std::size_t detections = 0;
  Sighting first;
  Sighting last;
  Sighting peak;  // the highest SNR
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
  std::vector<int> recurs_with;  // sky candidates on the same line at the same RA on other days
  // Its detections, every one of a short track and an even share of a long one, in time order.
  std::vector<TrackPoint> points;
};

// The beam's drift for a carrier heard at `observed_hz` (in drift_rate's sense: positive when
// the frequency falls), the least and most over the beam's width, and one transit of the beam
// at its declination.
struct BeamDrift {
  double predicted_hz_per_s = 0;
  double low_hz_per_s = 0;
  double high_hz_per_s = 0;
  double transit_s = 0;
};

BeamDrift beam_drift(const CandidateStation& station, double observed_hz,
                     const CandidateSettings& settings);

// What the sky tests look at of a carrier followed in time: a track of the records, or a
// carrier that a drift search integrated along its line.
struct DriftLine {
  double duration_s = 0;
  double drift_hz_per_s = 0;        // fitted, positive when the frequency falls
  double drift_error_hz_per_s = 0;  // its standard error; NaN when not measured
  std::size_t detections = 0;       // the times it was measured at
};

struct SkyVerdict {
  TrackClass track_class = TrackClass::kUnclear;
  TrackTest test = TrackTest::kFew;
  std::string reason;
};

// The tests of a carrier's length and drift against the beam, in their order: long, then
// `heard_elsewhere` when the caller found the frequency at another pointing, few, drift (or
// stands still), uncertain, and else transit: a sky candidate.
SkyVerdict sky_verdict(const DriftLine& line, const BeamDrift& beam,
                       const CandidateStation& station, const CandidateSettings& settings,
                       const std::optional<SkyVerdict>& heard_elsewhere = std::nullopt);

// A track of three detections or more that is a carrier, not stray detections: what tells
// another track of the night at its frequency that it was heard at another pointing.
struct HeardCarrier {
  int number = 0;
  double middle_hz = 0;  // its line halfway
  std::int64_t first_utc_s = 0;
  std::int64_t last_utc_s = 0;
};

// The carriers of a night by frequency, to find a track's frequency heard at other pointings.
class HeardCarriers {
 public:
  // For each track that ended, in any order; it keeps those of three detections or more that
  // are not sporadic.
  void add(const Track& track, const CandidateSettings& settings);
  // The earliest other carrier within the tolerance of `track`'s frequency, heard more than a
  // transit apart but within half a day; nothing when there is none.
  const HeardCarrier* elsewhere(const Track& track, double tolerance_hz) const;
  std::size_t size() const { return carriers_.size(); }

 private:
  std::vector<HeardCarrier> carriers_;
  mutable bool sorted_ = true;
};

// Its class by the tests above (sporadic first, then sky_verdict), with `heard` telling
// where else its frequency was heard; recurrence is not its own but marked between tracks.
void classify(Track& track, const HeardCarriers& heard, const CandidateStation& station,
              const CandidateSettings& settings);

// Marks the sky candidates among `candidates` that recur with each other, in recurs_with.
void mark_recurrences(std::vector<Track>& candidates, const std::vector<CandidateStation>& stations,
                      const CandidateSettings& settings);

// Groups sightings into tracks as they come, in time order (by time, then frequency). A
// sighting continues the track whose line (its fit, or while it has fewer than three
// detections its last frequency with any drift up to max_drift) it lies nearest to, within
// tolerance_bins plus the line's own uncertainty; a track ends when it has not been heard for
// three passes. Where two carriers cross, the detector hears one: a carrier's track (heard at
// least once a pass) whose line runs through the bins of another carrier's is not ended by
// that gap while its line is still predicted within the tolerance, and goes on where the
// carriers part.
//
// Each track is numbered when it begins, so in the order of its first detection from 1, and
// handed on when it has ended, fitted and with its visits counted but not classed.
class TrackFinder {
 public:
  using CountVisits = std::function<std::size_t(const Track&)>;
  using TrackSink = std::function<void(Track&&)>;
  // `could_hear` counts the visits that could have heard a track (Track::could_hear).
  TrackFinder(const std::vector<CandidateStation>& stations, const CandidateSettings& settings,
              CountVisits could_hear, TrackSink ended);
  ~TrackFinder();
  TrackFinder(const TrackFinder&) = delete;
  TrackFinder& operator=(const TrackFinder&) = delete;

  void add(const Sighting& sighting);
  // Ends the tracks still open.
  void finish();

 private:
  struct Building;
  bool heard_steadily(const Building& building, const CandidateStation& station) const;
  void end(Building& track);

  const std::vector<CandidateStation>& stations_;
  CandidateSettings settings_;
  CountVisits could_hear_;
  TrackSink ended_;
  std::vector<Building> open_;
  int next_number_ = 1;
};

// Whether a channel visit at `utc_s` on the dial `dial_hz`, during the track, could have heard
// it: its line then inside the bins the detector can mark.
bool could_hear_at(const Track& track, const CandidateStation& station, std::int64_t utc_s,
                   double dial_hz);
// The channel visits of `station.visits` during the track that could have heard it.
std::size_t visits_that_could_hear(const Track& track, const CandidateStation& station);

// All of it on sightings held in memory: the tracks in order, classed, recurrences marked.
std::vector<Track> find_tracks(const std::vector<Sighting>& sightings,
                               const std::vector<CandidateStation>& stations,
                               const CandidateSettings& settings);

}  // namespace velnard::view
