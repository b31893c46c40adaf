// Tracks and their classes, from sightings made by hand: what a source passing through the
// beam, steady interference and stray detections look like to the tests.
#include "viewer/candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "sky/doppler.h"

namespace velnard::view {
namespace {

constexpr double kDial = 1420000000;
constexpr std::int64_t kNight = 1798059600;  // 2026-12-23T21:00:00Z
constexpr std::int64_t kSiderealDay = 86164;

// 88 W, 40 N, the beam 45 degrees up due south, in seconds of time.
ScanConfig beam_config() {
  ScanConfig config;
  config.longitude = -21120;
  config.latitude = 9600;
  config.altitude = 10800;
  config.azimuth = 43200;
  config.channels = 2;
  config.step = 10;
  config.samples = 2048;
  config.average = 4;
  return config;
}

// The program's rate for that beam at the dial: a sky carrier falls at it.
double beam_rate() {
  return kDial * doppler_rate_factor(-21120, 9600, 10800, 43200);
}

CandidateSettings narrow_beam() {
  CandidateSettings settings;
  settings.beam_width_deg = 2;  // a transit at declination -5 takes 481 s
  return settings;
}

struct Night {
  std::vector<Sighting> sightings;
  std::vector<CandidateStation> stations;
  std::size_t records = 0;

  explicit Night(const ScanConfig& config = beam_config(), double pass_s = 2.5) {
    stations.push_back(candidate_station(config, pass_s));
  }
  double bin_hz() const { return stations[0].bin_hz; }

  // A carrier heard every `every_s` from `from_s` for `for_s`, starting at `start_hz` and
  // falling at `falls` Hz/s, rounded to the bins of the dial; the beam's right ascension
  // moves on with sidereal time.
  void carrier(std::int64_t from, double for_s, double start_hz, double falls,
               double every_s = 2.5) {
    for (double t = 0; t <= for_s; t += every_s) {
      const double hz = start_hz - falls * t;
      Sighting s;
      s.time = {from + static_cast<std::int64_t>(std::lround(t)), 0, true};
      s.bin = static_cast<std::int32_t>(std::lround((hz - kDial) / bin_hz())) + 1;
      s.low_bin = s.high_bin = s.bin;
      s.frequency_hz = kDial + (s.bin - 1) * bin_hz();
      s.dial_hz = kDial;
      s.code = 252;
      s.snr = 40;
      s.ra_hours =
          std::fmod(21.0 + static_cast<double>(s.time.utc_s - kNight) * 1.0027379 / 3600, 24);
      s.dec_degrees = -5;
      s.record = records++;
      sightings.push_back(s);
    }
  }

  // Two carriers of the same moment fewer than `bins` apart are one carrier to the detector:
  // the one made first, spanning both.
  void heard_as_one(int bins) {
    std::vector<Sighting> heard;
    for (const Sighting& s : sightings) {
      auto same = std::find_if(heard.begin(), heard.end(), [&](const Sighting& h) {
        return h.time.utc_s == s.time.utc_s && std::abs(h.bin - s.bin) < bins;
      });
      if (same == heard.end()) {
        heard.push_back(s);
        continue;
      }
      same->low_bin = std::min(same->low_bin, s.bin);
      same->high_bin = std::max(same->high_bin, s.bin);
    }
    sightings = heard;
  }

  std::vector<Track> tracks(const CandidateSettings& settings = narrow_beam()) const {
    return find_tracks(sightings, stations, settings);
  }
};

// The one track of a night made of one carrier.
Track only_track(const Night& night, const CandidateSettings& settings = narrow_beam()) {
  std::vector<Track> tracks = night.tracks(settings);
  EXPECT_EQ(tracks.size(), 1u);
  return tracks.empty() ? Track{} : tracks.front();
}

TEST(Tracks, EachCarrierOfANightIsClassedByItsTest) {
  const struct Case {
    const char* what;
    double for_s;
    double falls;  // in units of the beam's rate
    TrackClass expected;
    TrackTest test;
  } cases[] = {
      {"a source passing through the beam", 480, 1, TrackClass::kSkyCandidate, TrackTest::kTransit},
      {"a steady carrier all night", 2400, 0, TrackClass::kInterference, TrackTest::kLong},
      {"the beam's drift, but all night", 2400, 1, TrackClass::kInterference, TrackTest::kLong},
      {"a transit long, rising", 480, -1, TrackClass::kInterference, TrackTest::kDrift},
      {"a transit long, steady", 480, 0, TrackClass::kInterference, TrackTest::kDrift},
      {"a transit long, falling twice as fast", 480, 2, TrackClass::kInterference,
       TrackTest::kDrift},
      {"two detections", 2.5, 1, TrackClass::kUnclear, TrackTest::kFew},
      {"four detections in ten seconds", 7.5, 1, TrackClass::kUnclear, TrackTest::kUncertain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Night night;
    night.carrier(kNight + 900, c.for_s, 1420001500, c.falls * beam_rate());
    const Track track = only_track(night);
    EXPECT_EQ(track.track_class, c.expected) << track.reason;
    EXPECT_EQ(track.test, c.test) << track.reason;
    EXPECT_NEAR(track.predicted_hz_per_s, beam_rate(), 1e-6);
    EXPECT_LE(track.predicted_low_hz_per_s, track.predicted_hz_per_s);
    EXPECT_GE(track.predicted_high_hz_per_s, track.predicted_hz_per_s);
    EXPECT_NEAR(track.transit_s, 2 * 240 * 0.99726957 / std::cos(5.0 * std::numbers::pi / 180), 1);
  }
}

TEST(Tracks, TheFittedDriftOfASourceLiesWithinItsErrorOfTheBeamsRate) {
  Night night;
  night.carrier(kNight + 900, 480, 1420001500, beam_rate());
  const Track track = only_track(night);
  EXPECT_EQ(track.detections, 193u);
  EXPECT_EQ(track.last_utc_s - track.first_utc_s, 480);
  EXPECT_LE(std::fabs(track.drift_hz_per_s - beam_rate()), track.drift_error_hz_per_s);
  EXPECT_LT(track.drift_error_hz_per_s, 0.002);
  EXPECT_NEAR(track.start_hz, 1420001500, night.bin_hz() / 2);
  EXPECT_NEAR(track.end_hz, 1420001500 - 480 * beam_rate(), night.bin_hz() / 2);
  EXPECT_NE(track.reason.find("falls 0.1221"), std::string::npos) << track.reason;
}

TEST(Tracks, CarriersAtOnceMakeTracksOfTheirOwn) {
  // A source passing by while a steady carrier is on, and a stray detection beside them.
  Night night;
  night.carrier(kNight, 2400, 1420001300, 0);
  night.carrier(kNight + 900, 480, 1420001520, beam_rate());
  night.carrier(kNight + 1000, 0, 1420003000, 0);
  const std::vector<Track> tracks = night.tracks();
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].test, TrackTest::kLong);
  EXPECT_EQ(tracks[0].detections, 961u);
  EXPECT_EQ(tracks[1].track_class, TrackClass::kSkyCandidate) << tracks[1].reason;
  EXPECT_EQ(tracks[1].detections, 193u);
  EXPECT_EQ(tracks[2].test, TrackTest::kFew);
  EXPECT_TRUE(std::isnan(tracks[2].drift_hz_per_s));  // heard once: no drift to fit
  for (std::size_t i = 0; i < tracks.size(); ++i)
    EXPECT_EQ(tracks[i].number, static_cast<int>(i) + 1);
}

TEST(Tracks, ASourceCrossingASteadyCarrierStaysOneTrack) {
  // The source falls through the steady carrier's bins halfway through its transit; for the
  // 160 s that they lie within 5 bins the detector hears one carrier, the steady one.
  Night night;
  night.carrier(kNight, 2400, 1420001500, 0);
  night.carrier(kNight + 900, 480, 1420001500 + 240 * beam_rate(), beam_rate());
  night.heard_as_one(5);
  const std::vector<Track> tracks = night.tracks();
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].test, TrackTest::kLong);
  EXPECT_EQ(tracks[0].detections, 961u);
  EXPECT_NEAR(tracks[0].drift_hz_per_s, 0, 1e-4);
  const Track& source = tracks[1];
  EXPECT_EQ(source.track_class, TrackClass::kSkyCandidate) << source.reason;
  EXPECT_EQ(source.last_utc_s - source.first_utc_s, 480);
  EXPECT_LT(source.detections, 193u - 50);
  EXPECT_LE(std::fabs(source.drift_hz_per_s - beam_rate()), 3 * source.drift_error_hz_per_s);
}

TEST(Tracks, ACarrierHeardAtTwoPointingsOfTheNightIsInterference) {
  Night night;
  night.carrier(kNight, 300, 1420002000, 0);
  night.carrier(kNight + 3600, 300, 1420002000, 0);
  const std::vector<Track> tracks = night.tracks();
  ASSERT_EQ(tracks.size(), 2u);
  for (const Track& track : tracks) {
    EXPECT_EQ(track.track_class, TrackClass::kInterference);
    EXPECT_EQ(track.test, TrackTest::kElsewhere) << track.reason;
  }
  EXPECT_NE(tracks[0].reason.find("track 2"), std::string::npos) << tracks[0].reason;
}

TEST(Tracks, StrayDetectionsOnALineAreNotACarrier) {
  // Visits every 2.5 s that could all hear it, and a detection in one of ten.
  Night night;
  for (std::int64_t t = kNight + 900; t <= kNight + 1380; t += 2)
    night.stations[0].visits.push_back({t, kDial});
  night.carrier(kNight + 900, 480, 1420001500, beam_rate(), 25);
  const Track sparse = only_track(night);
  EXPECT_EQ(sparse.track_class, TrackClass::kUnclear);
  EXPECT_EQ(sparse.test, TrackTest::kSporadic) << sparse.reason;
  EXPECT_EQ(sparse.could_hear, 238u);  // the visits between its first and last detection

  Night heard;
  heard.stations = night.stations;
  heard.carrier(kNight + 900, 480, 1420001500, beam_rate(), 2);
  EXPECT_EQ(only_track(heard).track_class, TrackClass::kSkyCandidate);
}

TEST(Tracks, WithoutDopplerALongHeldSpectrumLeavesASteadyCarrierUnclear) {
  // One channel, STORE and no DECAY: the spectrum holds what it heard for the whole run, so
  // a sky carrier would stand still in the records as a steady one does.
  ScanConfig held = beam_config();
  held.channels = 1;
  held.flags |= scan_flags::kStore;
  Night night(held);
  EXPECT_EQ(night.stations[0].memory_s, HUGE_VAL);
  night.carrier(kNight + 900, 480, 1420001500, 0);
  const Track still = only_track(night);
  EXPECT_EQ(still.track_class, TrackClass::kUnclear);
  EXPECT_EQ(still.test, TrackTest::kStandsStill) << still.reason;

  // With DOPPLER the spectrum moves with the beam's drift and a sky carrier's records follow
  // it: a carrier that does not drift is interference again.
  held.flags |= scan_flags::kDoppler;
  Night followed(held);
  followed.carrier(kNight + 900, 480, 1420001500, 0);
  EXPECT_EQ(only_track(followed).test, TrackTest::kDrift);
}

TEST(Tracks, SkyCandidatesRecurByTheirLinesAtTheSameRightAscension) {
  // A source passes the beam from the 15th minute; another candidate on a later day must be
  // on the same line where the beam pointed at the same right ascension. A transit sweeps
  // 59 Hz here, so candidates 50 Hz apart sweep overlapping ranges.
  const struct Case {
    const char* what;
    std::int64_t after_s;  // the second's start after the first's
    double for_s;
    // The second starts on the first's line this far into it (where the beam points at the
    // right ascension it starts at), and this far off it.
    double on_line_s;
    double off_hz;
    double recur_hz;
    bool recurs;
  } cases[] = {
      {"a sidereal day later, the same line", kSiderealDay, 480, 0, 0, 0, true},
      {"a sidereal day later, 5 Hz off", kSiderealDay, 480, 0, 5, 0, true},
      {"a sidereal day later, the second half of the transit", kSiderealDay + 240, 240, 240, 0, 0,
       true},
      {"three sidereal days later", 3 * kSiderealDay, 480, 0, 0, 0, true},
      {"a solar day later: 1 degree of right ascension on", 86400, 480, 236, 0, 0, true},
      {"a sidereal day later, 50 Hz higher", kSiderealDay, 480, 0, 50, 0, false},
      {"a sidereal day later, 100 Hz lower", kSiderealDay, 480, 0, -100, 0, false},
      {"a sidereal day later, 140 Hz higher", kSiderealDay, 480, 0, 140, 0, false},
      {"15 degrees of right ascension on", kSiderealDay + 3600, 480, 3600, 0, 0, false},
      {"two thirds of a sidereal day later", kSiderealDay * 2 / 3, 480, 0, 0, 0, false},
      {"a sidereal day later, 1 kHz off", kSiderealDay, 480, 0, 1000, 0, false},
      {"the same, with --recur-hz 2500 for the Earth's orbit", kSiderealDay, 480, 0, 1000, 2500,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double rate = beam_rate();
    Night night;
    night.carrier(kNight + 900, 480, 1420001500, rate);
    night.carrier(kNight + 900 + c.after_s, c.for_s, 1420001500 - rate * c.on_line_s + c.off_hz,
                  rate);
    CandidateSettings settings = narrow_beam();
    settings.recur_hz = c.recur_hz;
    const std::vector<Track> tracks = night.tracks(settings);
    ASSERT_EQ(tracks.size(), 2u);
    for (const Track& track : tracks)
      ASSERT_EQ(track.track_class, TrackClass::kSkyCandidate) << track.reason;
    EXPECT_EQ(tracks[0].recurs_with, c.recurs ? std::vector<int>{2} : std::vector<int>{});
    EXPECT_EQ(tracks[1].recurs_with, c.recurs ? std::vector<int>{1} : std::vector<int>{});
  }
}

TEST(CandidateStation, HowLongTheSpectrumHoldsACarrier) {
  ScanConfig config = beam_config();  // 4 blocks of 2048 + 200 samples a visit
  const double visit = 4 * 2248 / (1000000.0 / 122);
  EXPECT_NEAR(candidate_station(config, 0).memory_s, visit, 1e-9);
  // Without a pass in the files: the channels' visits and their frequency commands.
  EXPECT_NEAR(candidate_station(config, 0).pass_s, 2 * (visit + 0.15), 1e-9);
  EXPECT_EQ(candidate_station(config, 7).pass_s, 7);
  config.flags |= scan_flags::kStore;
  config.decay = 0.95f;
  // DECAY weighs it once a chunk: 1 / -ln 0.95 chunks, one chunk a block here.
  EXPECT_NEAR(candidate_station(config, 0).memory_s, 19.5 * 2248 / (1000000.0 / 122), 0.05);
  config.decay = 1;
  // The step of 1 kHz moves it 250 bins a channel: gone from the band after 5 channels.
  EXPECT_NEAR(candidate_station(config, 0).memory_s, 5 * visit, 1e-9);
  config.channels = 1;
  EXPECT_EQ(candidate_station(config, 0).memory_s, HUGE_VAL);

  config.bandwidth = 101;
  EXPECT_EQ(candidate_station(config, 0).first_bin, 52);
  EXPECT_EQ(candidate_station(config, 0).last_bin, 974);
  EXPECT_NEAR(candidate_station(config, 0).bin_hz, 1000000.0 / 122 / 2048, 1e-12);
}

// A record of noise codes around 10 with carriers where `carriers` says.
Detection noisy_record(const std::vector<std::pair<int, int>>& carriers, bool with_map) {
  Detection d;
  std::mt19937 noise(7);
  std::normal_distribution<double> code(10, 2);
  for (int bin = 1; bin <= kSpectrumBins; ++bin)
    d.codes[bin - 1] = static_cast<std::uint8_t>(std::clamp(std::lround(code(noise)), 0L, 40L));
  d.has_map = with_map;
  for (const auto& [bin, level] : carriers) {
    d.codes[bin - 1] = static_cast<std::uint8_t>(level);
    if (with_map) d.map[bin >> 3] |= static_cast<std::uint8_t>(1 << (bin & 7));
  }
  d.frequency.carrier = carriers.front().first;
  return d;
}

TEST(CarrierPeaks, EveryGroupOfTheCarrierMapIsACarrierAtItsHighestCode) {
  // Bins 100..102 are one carrier, at 101; 200 and 203 lie three bins apart: two.
  const Detection d = noisy_record({{101, 252}, {100, 120}, {102, 90}, {200, 60}, {203, 61}}, true);
  const std::vector<CarrierPeak> peaks = carrier_peaks(d);
  ASSERT_EQ(peaks.size(), 3u);
  EXPECT_EQ(peaks[0].bin, 101);
  EXPECT_EQ(peaks[0].code, 252);
  EXPECT_EQ(peaks[1].bin, 200);
  EXPECT_EQ(peaks[2].bin, 203);
  // What each spans: where two carriers lie closer than that, they are one.
  EXPECT_EQ(std::pair(peaks[0].low_bin, peaks[0].high_bin), std::pair(100, 102));
  EXPECT_EQ(std::pair(peaks[1].low_bin, peaks[1].high_bin), std::pair(200, 200));
  // Far above the noise floor of 10, the weak ones 50 codes above it, in its spread of 2 to 3.
  EXPECT_GT(peaks[0].snr, 70);
  EXPECT_GT(peaks[1].snr, 15);
  EXPECT_LT(peaks[1].snr, 26);

  // Without a map, the frequency line's strongest carrier alone.
  const std::vector<CarrierPeak> strongest = carrier_peaks(noisy_record({{300, 200}}, false));
  ASSERT_EQ(strongest.size(), 1u);
  EXPECT_EQ(strongest[0].bin, 300);
  EXPECT_EQ(std::pair(strongest[0].low_bin, strongest[0].high_bin), std::pair(300, 300));
}

}  // namespace
}  // namespace velnard::view
