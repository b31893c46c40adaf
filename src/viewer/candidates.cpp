#include "viewer/candidates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <numeric>

#include "exchange/recurrence.h"
#include "files/card_rate.h"
#include "sky/beam.h"
#include "sky/doppler.h"
#include "sky/math_policy.h"

namespace velnard::view {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSiderealPerSolar = 0.99726957;  // a sidereal second in solar seconds
constexpr double kCiVSeconds = 0.15;              // a frequency command and its answer, about
constexpr double kHalfDay = 43200;

// --- carriers of a record ---

double median(std::vector<double>& values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) return *middle;
  return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

// The codes around a carrier, its own bins and other carriers left out, give the noise floor
// and its spread; a spread below the codes' whole steps counts as their rounding.
double snr_of(const Detection& d, int peak) {
  std::vector<double> floor;
  for (int bin = std::max(1, peak - kNoiseHalfWindow);
       bin <= std::min(kSpectrumBins, peak + kNoiseHalfWindow); ++bin) {
    if (std::abs(bin - peak) > 2 && !d.marked(bin)) floor.push_back(d.code(bin));
  }
  if (floor.empty()) return 0;
  double mean = 0, square = 0;
  for (double v : floor) {
    mean += v;
    square += v * v;
  }
  mean /= static_cast<double>(floor.size());
  const double deviation =
      std::sqrt(std::max(0.0, square / static_cast<double>(floor.size()) - mean * mean));
  const double level = median(floor);
  for (double& v : floor)
    v = std::fabs(v - level);
  // The median absolute deviation, unless the codes are so coarse that it is 0.
  double spread = 1.4826 * median(floor);
  if (spread == 0) spread = deviation;
  spread = std::max(spread, 1 / std::sqrt(12.0));
  return (d.code(peak) - level) / spread;
}

// --- the settings ---

double visit_seconds(const ScanConfig& config, double card_rate) {
  const double block_s = (static_cast<double>(config.samples) + 200) / card_rate;
  return std::max(1, config.average) * block_s;
}

double memory_seconds(const ScanConfig& config, double card_rate) {
  const double visit_s = visit_seconds(config, card_rate);
  if (!(config.flags & scan_flags::kStore)) return visit_s;
  const double block_s = (static_cast<double>(config.samples) + 200) / card_rate;
  const double chunks = std::max(1.0, std::ceil(config.samples / 2048.0));
  double fading = HUGE_VAL;  // DECAY weighs the spectrum once per chunk
  if (config.decay <= 0) {
    fading = block_s / chunks;
  } else if (config.decay < 1) {
    fading = -1 / std::log(static_cast<double>(config.decay)) / chunks * block_s;
  }
  // STORE moves the spectrum by the channel step: what was heard leaves the 1024 bins after
  // 1024 / shift channels.
  double in_band = HUGE_VAL;
  const std::int32_t bin_width = config.sample_rate / 2048;
  if (config.channels > 1 && bin_width > 0) {
    const std::int64_t shift = std::llabs(static_cast<std::int64_t>(config.step) * 100 / bin_width);
    if (shift > 0) in_band = std::ceil(1024.0 / static_cast<double>(shift)) * visit_s;
  }
  return std::min(fading, in_band);
}

// --- fitting a line to a track ---

// Sums for a least-squares line f = a + b t, t and f taken from the track's first sighting.
struct LineFit {
  double t0 = 0, f0 = 0;
  double n = 0, st = 0, sf = 0, stt = 0, stf = 0, sff = 0;

  void add(double t, double f) {
    if (n == 0) {
      t0 = t;
      f0 = f;
    }
    t -= t0;
    f -= f0;
    n += 1;
    st += t;
    sf += f;
    stt += t * t;
    stf += t * f;
    sff += f * f;
  }
  double sxx() const { return n > 0 ? stt - st * st / n : 0; }
  bool has_slope() const { return n >= 2 && sxx() > 1e-9; }
  double slope() const { return has_slope() ? (stf - st * sf / n) / sxx() : 0; }
  double intercept() const { return n > 0 ? (sf - slope() * st) / n : 0; }
  double at(double t) const { return f0 + intercept() + slope() * (t - t0); }
  // The spread of one frequency about the line; never below what rounding to a bin gives.
  double point_sigma(double bin_hz) const {
    const double rounding = bin_hz / std::sqrt(12.0);
    if (n <= 2) return rounding;
    const double sse = sff - intercept() * sf - slope() * stf;
    return std::max(rounding, std::sqrt(std::max(0.0, sse) / (n - 2)));
  }
  double slope_error(double bin_hz) const {
    return has_slope() ? point_sigma(bin_hz) / std::sqrt(sxx()) : kNaN;
  }
  // How far a new frequency at t may lie from the line if the track's frequencies are
  // rounded to bins and otherwise on it: one standard error. A carrier stays on its line;
  // chance detections that do not are not taken in to widen it.
  double prediction_sigma(double t, double bin_hz) const {
    const double mean_t = st / n;
    const double u = t - t0 - mean_t;
    return bin_hz / std::sqrt(12.0) * std::sqrt(1 + 1 / n + u * u / sxx());
  }
};

// Student's t for a two-sided 99.7 % interval (three standard deviations of a normal law),
// for `dof` degrees of freedom: a drift from few detections has a loose interval.
double t_997(double dof) {
  static constexpr double kTable[] = {235.8, 19.21, 9.22, 6.62, 5.51, 4.90, 4.53, 4.28, 4.09, 3.96};
  if (dof < 1) return HUGE_VAL;
  if (dof <= 10) return kTable[static_cast<int>(dof) - 1];
  return 3.0 + 8.5 / dof;
}

// --- building the tracks ---

struct Building {
  std::vector<std::size_t> members;
  LineFit fit;
  std::int64_t last_utc_s = 0;
  // The last time its line ran through the carrier of another track: heard, but as one.
  std::int64_t covered_utc_s = 0;
  double last_hz = 0;
  std::size_t last_record = 0;
  std::size_t station = 0;
};

double max_gap_s(const CandidateStation& station) {
  return 3 * station.pass_s + 60;
}

std::vector<std::vector<std::size_t>> group(const std::vector<Sighting>& sightings,
                                            const std::vector<CandidateStation>& stations,
                                            const CandidateSettings& settings) {
  std::vector<std::size_t> order(sightings.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Sighting& x = sightings[a];
    const Sighting& y = sightings[b];
    if (x.time.utc_s != y.time.utc_s) return x.time.utc_s < y.time.utc_s;
    return x.frequency_hz < y.frequency_hz;
  });

  std::vector<std::vector<std::size_t>> done;
  std::vector<Building> open;
  for (std::size_t index : order) {
    const Sighting& s = sightings[index];
    const double t = static_cast<double>(s.time.utc_s);
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t best = kNone;
    double best_score = 1.0;
    for (std::size_t k = 0; k < open.size();) {
      Building& track = open[k];
      const CandidateStation& station = stations[track.station];
      const double dt = t - static_cast<double>(track.last_utc_s);
      if (t - static_cast<double>(std::max(track.last_utc_s, track.covered_utc_s)) >
          max_gap_s(station)) {
        done.push_back(std::move(track.members));
        open[k] = std::move(open.back());
        open.pop_back();
        continue;
      }
      ++k;
      if (track.last_record == s.record) continue;  // one carrier of a record per track
      const double tolerance = settings.tolerance_bins * station.bin_hz;
      double centre = track.last_hz;
      double half = tolerance + settings.max_drift_hz_per_s * dt;
      if (track.fit.n >= 3 && track.fit.has_slope()) {
        const double fitted = tolerance + 3 * track.fit.prediction_sigma(t, station.bin_hz);
        if (fitted < half) {
          centre = track.fit.at(t);
          half = fitted;
        }
      }
      const double score = std::fabs(s.frequency_hz - centre) / half;
      if (score <= best_score) {
        best_score = score;
        best = k - 1;
      }
    }
    if (best == kNone) {
      best = open.size();
      open.emplace_back();
      open.back().station = s.station;
    }
    // The other fitted tracks whose lines run through this carrier's bins: crossing it.
    const double tolerance = settings.tolerance_bins * stations[s.station].bin_hz;
    const double bin_hz = stations[s.station].bin_hz;
    const double low_hz = s.frequency_hz + (s.low_bin - s.bin) * bin_hz - tolerance;
    const double high_hz = s.frequency_hz + (s.high_bin - s.bin) * bin_hz + tolerance;
    for (std::size_t k = 0; k < open.size(); ++k) {
      Building& other = open[k];
      if (k == best || other.station != s.station || other.fit.n < 3 || !other.fit.has_slope()) {
        continue;
      }
      if (3 * other.fit.prediction_sigma(t, bin_hz) > tolerance) continue;  // lost its line
      const double predicted = other.fit.at(t);
      if (predicted >= low_hz && predicted <= high_hz) other.covered_utc_s = s.time.utc_s;
    }
    Building& track = open[best];
    track.members.push_back(index);
    track.fit.add(t, s.frequency_hz);
    track.last_utc_s = s.time.utc_s;
    track.last_hz = s.frequency_hz;
    track.last_record = s.record;
  }
  for (Building& track : open)
    done.push_back(std::move(track.members));
  return done;
}

// --- what a track is ---

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string duration_text(double seconds) {
  if (!std::isfinite(seconds)) return "for ever";
  if (seconds < 120) return fixed(seconds, 0) + " s";
  if (seconds < 7200) return fixed(seconds / 60, 1) + " min";
  return fixed(seconds / 3600, 1) + " h";
}

// "falls 0.1221 Hz/s", "rises 0.1221 Hz/s", for a rate in drift_rate's sense.
std::string drift_text(double falling_hz_per_s) {
  return std::string(falling_hz_per_s < 0 ? "rises " : "falls ") +
         fixed(std::fabs(falling_hz_per_s), 4);
}

// Channel visits during the track whose band held the track's line.
std::size_t visits_that_could_hear(const Track& track, const CandidateStation& station) {
  const auto first =
      std::lower_bound(station.visits.begin(), station.visits.end(), track.first_utc_s,
                       [](const ChannelVisit& v, std::int64_t t) { return v.utc_s < t; });
  const double duration = static_cast<double>(track.last_utc_s - track.first_utc_s);
  std::size_t count = 0;
  for (auto v = first; v != station.visits.end() && v->utc_s <= track.last_utc_s; ++v) {
    const double share =
        duration > 0 ? static_cast<double>(v->utc_s - track.first_utc_s) / duration : 0;
    const double hz = track.start_hz + (track.end_hz - track.start_hz) * share;
    const double bin = (hz - v->dial_hz) / station.bin_hz + 1;
    count += bin >= station.first_bin - 0.5 && bin <= station.last_bin + 0.5;
  }
  return count;
}

bool sporadic(const Track& track, const CandidateSettings& settings) {
  return track.could_hear > 0 &&
         static_cast<double>(track.members.size()) <
             settings.least_presence * static_cast<double>(track.could_hear);
}

void describe(Track& track, const std::vector<Sighting>& sightings,
              const std::vector<CandidateStation>& stations, const CandidateSettings& settings) {
  LineFit fit;
  for (std::size_t i : track.members)
    fit.add(static_cast<double>(sightings[i].time.utc_s), sightings[i].frequency_hz);
  const Sighting& first = sightings[track.members.front()];
  const Sighting& last = sightings[track.members.back()];
  track.first_utc_s = first.time.utc_s;
  track.last_utc_s = last.time.utc_s;
  // The highest SNR; of equal ones (the codes are coarse) the one nearest the middle, where
  // a source passing through the beam is at its centre.
  const double middle = (static_cast<double>(first.time.utc_s) + last.time.utc_s) / 2;
  const auto from_middle = [&](std::size_t i) {
    return std::fabs(static_cast<double>(sightings[i].time.utc_s) - middle);
  };
  track.peak = track.members.front();
  for (std::size_t i : track.members) {
    const double snr = sightings[i].snr, best = sightings[track.peak].snr;
    if (snr > best || (snr == best && from_middle(i) < from_middle(track.peak))) track.peak = i;
  }
  const Sighting& peak = sightings[track.peak];
  const CandidateStation& station = stations[peak.station];
  track.start_hz = fit.at(static_cast<double>(track.first_utc_s));
  track.end_hz = fit.at(static_cast<double>(track.last_utc_s));
  track.drift_hz_per_s = -fit.slope();
  track.drift_error_hz_per_s = fit.slope_error(station.bin_hz);

  // The beam's rate with the program's own code, as the scan computes drift_rate for a
  // channel; and over the beam's width, from its edges.
  const auto rate = [&](std::int32_t altitude, std::int32_t azimuth) {
    return static_cast<double>(
        static_cast<float>(peak.dial_hz * doppler_rate_factor(station.longitude, station.latitude,
                                                              altitude, azimuth)));
  };
  const auto half_beam = static_cast<std::int32_t>(std::lround(settings.beam_width_deg * 120));
  const double altitude_radians = time_seconds_to_radians(station.altitude);
  const auto half_beam_azimuth = static_cast<std::int32_t>(
      std::lround(half_beam / std::max(0.01, std::cos(altitude_radians))));
  track.predicted_hz_per_s = rate(station.altitude, station.azimuth);
  track.predicted_low_hz_per_s = track.predicted_hz_per_s;
  track.predicted_high_hz_per_s = track.predicted_hz_per_s;
  for (const auto& [altitude, azimuth] :
       {std::pair{station.altitude - half_beam, station.azimuth},
        std::pair{station.altitude + half_beam, station.azimuth},
        std::pair{station.altitude, station.azimuth - half_beam_azimuth},
        std::pair{station.altitude, station.azimuth + half_beam_azimuth}}) {
    const double r = rate(altitude, azimuth);
    track.predicted_low_hz_per_s = std::min(track.predicted_low_hz_per_s, r);
    track.predicted_high_hz_per_s = std::max(track.predicted_high_hz_per_s, r);
  }

  // A point of the sky crosses a beam of width w degrees in w / 15 sidereal hours / cos(dec).
  const BeamAngles beam = beam_angles(station.latitude, station.altitude, station.azimuth);
  const double cos_dec = std::cos(checked_asin(beam_sine_declination(beam)));
  track.transit_s =
      cos_dec > 1e-3 ? settings.beam_width_deg * 240 * kSiderealPerSolar / cos_dec : HUGE_VAL;
  track.could_hear = visits_that_could_hear(track, stations[first.station]);
}

bool smears_a_sky_carrier(const Track& track, const CandidateStation& station,
                          const CandidateSettings& settings) {
  return std::fabs(track.predicted_hz_per_s) * station.memory_s >
         settings.tolerance_bins * station.bin_hz;
}

void classify(Track& track, const std::vector<Track>& tracks,
              const std::vector<const Track*>& elsewhere, const std::vector<Sighting>& sightings,
              const std::vector<CandidateStation>& stations, const CandidateSettings& settings) {
  const CandidateStation& station = stations[sightings[track.peak].station];
  const double duration = static_cast<double>(track.last_utc_s - track.first_utc_s);
  const double held = std::isfinite(station.memory_s) ? station.memory_s : 0;
  const double longest = 2 * track.transit_s + station.pass_s + held;
  const std::string beam = fixed(settings.beam_width_deg, 1) + "-degree beam";
  const auto set = [&](TrackClass c, TrackTest test, std::string reason) {
    track.track_class = c;
    track.test = test;
    track.reason = std::move(reason);
  };
  if (sporadic(track, settings)) {
    return set(TrackClass::kUnclear, TrackTest::kSporadic,
               "heard in " + std::to_string(track.members.size()) + " of the " +
                   std::to_string(track.could_hear) +
                   " channel visits that could hear it: stray detections, not a carrier");
  }
  if (duration > longest) {
    return set(TrackClass::kInterference, TrackTest::kLong,
               "heard for " + duration_text(duration) + "; one transit of the " + beam + " takes " +
                   duration_text(track.transit_s));
  }
  const Track* other = elsewhere[static_cast<std::size_t>(&track - tracks.data())];
  if (other && track.members.size() >= settings.min_detections) {
    const double gap = static_cast<double>(
        std::max(other->first_utc_s - track.last_utc_s, track.first_utc_s - other->last_utc_s));
    return set(TrackClass::kInterference, TrackTest::kElsewhere,
               "heard at the same frequency at another pointing: track " +
                   std::to_string(other->number) + ", " + duration_text(gap) + " away");
  }
  if (track.members.size() < settings.min_detections ||
      !std::isfinite(track.drift_error_hz_per_s)) {
    return set(TrackClass::kUnclear, TrackTest::kFew,
               std::to_string(track.members.size()) + " detection" +
                   (track.members.size() == 1 ? "" : "s") + "; " +
                   std::to_string(settings.min_detections) +
                   " at different times are needed to measure a drift");
  }
  const double half =
      t_997(static_cast<double>(track.members.size()) - 2) * track.drift_error_hz_per_s;
  const double low = track.drift_hz_per_s - half;
  const double high = track.drift_hz_per_s + half;
  const bool consistent =
      high >= track.predicted_low_hz_per_s && low <= track.predicted_high_hz_per_s;
  const std::string measured =
      drift_text(track.drift_hz_per_s) + " +- " + fixed(track.drift_error_hz_per_s, 4) + " Hz/s";
  const std::string predicted = drift_text(track.predicted_hz_per_s) + " Hz/s";
  if (!consistent) {
    if (!station.doppler && smears_a_sky_carrier(track, station, settings)) {
      return set(TrackClass::kUnclear, TrackTest::kStandsStill,
                 measured + "; without DOPPLER the spectrum holds a carrier for " +
                     duration_text(station.memory_s) + ", so a sky carrier would not drift either");
    }
    return set(TrackClass::kInterference, TrackTest::kDrift,
               measured + "; the beam's drift " + predicted);
  }
  if (low <= 0 && high >= 0) {
    return set(TrackClass::kUnclear, TrackTest::kUncertain,
               measured + ": too loose to tell the beam's drift (" + predicted + ") from none");
  }
  set(TrackClass::kSkyCandidate, TrackTest::kTransit,
      measured + ", as the beam's drift " + predicted + "; heard for " + duration_text(duration) +
          ", one transit takes " + duration_text(track.transit_s));
}

// Whether two tracks of the same night were heard at different pointings, and at the same
// frequency in the middle of each.
std::vector<const Track*> heard_elsewhere(const std::vector<Track>& tracks,
                                          const std::vector<Sighting>& sightings,
                                          const std::vector<CandidateStation>& stations,
                                          const CandidateSettings& settings) {
  const auto middle_hz = [](const Track& t) { return (t.start_hz + t.end_hz) / 2; };
  std::vector<std::size_t> by_frequency(tracks.size());
  std::iota(by_frequency.begin(), by_frequency.end(), 0);
  std::sort(by_frequency.begin(), by_frequency.end(), [&](std::size_t a, std::size_t b) {
    return middle_hz(tracks[a]) < middle_hz(tracks[b]);
  });
  std::vector<const Track*> found(tracks.size(), nullptr);
  for (std::size_t i = 0; i < by_frequency.size(); ++i) {
    const Track& a = tracks[by_frequency[i]];
    const double tolerance = settings.tolerance_bins * stations[sightings[a.peak].station].bin_hz;
    const auto check = [&](std::size_t j) {
      const Track& b = tracks[by_frequency[j]];
      if (std::fabs(middle_hz(a) - middle_hz(b)) > tolerance) return false;
      // A carrier heard a few times, not stray detections.
      if (b.members.size() < settings.min_detections || sporadic(b, settings)) return true;
      const double gap =
          static_cast<double>(std::max(b.first_utc_s - a.last_utc_s, a.first_utc_s - b.last_utc_s));
      const double middle_apart = std::fabs(static_cast<double>(a.first_utc_s + a.last_utc_s -
                                                                b.first_utc_s - b.last_utc_s)) /
                                  2;
      if (gap > a.transit_s && middle_apart < kHalfDay &&
          (!found[by_frequency[i]] || b.number < found[by_frequency[i]]->number)) {
        found[by_frequency[i]] = &b;
      }
      return true;
    };
    for (std::size_t j = i + 1; j < by_frequency.size() && check(j); ++j) {
    }
    for (std::size_t j = i; j-- > 0 && check(j);) {
    }
  }
  return found;
}

// The track's fitted line, and where the beam pointed in its middle by the records' sky lines.
exchange::CandidateLine candidate_line(const Track& track, const std::vector<Sighting>& sightings,
                                       const CandidateSettings& settings) {
  const Sighting& first = sightings[track.members.front()];
  const Sighting& last = sightings[track.members.back()];
  exchange::CandidateLine line;
  line.first_utc_s = track.first_utc_s;
  line.last_utc_s = track.last_utc_s;
  line.middle_hz = (track.start_hz + track.end_hz) / 2;
  line.drift_hz_per_s = track.drift_hz_per_s;
  line.ra_hours =
      std::fmod(first.ra_hours + std::remainder(last.ra_hours - first.ra_hours, 24.0) / 2 + 24, 24);
  line.dec_degrees = (first.dec_degrees + last.dec_degrees) / 2;
  line.beam_width_deg = settings.beam_width_deg;
  return line;
}

void mark_recurrences(std::vector<Track>& tracks, const std::vector<Sighting>& sightings,
                      const std::vector<CandidateStation>& stations,
                      const CandidateSettings& settings) {
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i].track_class == TrackClass::kSkyCandidate) candidates.push_back(i);
  }
  for (std::size_t x = 0; x < candidates.size(); ++x) {
    for (std::size_t y = x + 1; y < candidates.size(); ++y) {
      Track& a = tracks[candidates[x]];
      Track& b = tracks[candidates[y]];
      const double allowed =
          settings.tolerance_bins * stations[sightings[a.peak].station].bin_hz + settings.recur_hz;
      if (exchange::recurrence_mismatch(candidate_line(a, sightings, settings),
                                        candidate_line(b, sightings, settings), allowed)) {
        continue;
      }
      a.recurs_with.push_back(b.number);
      b.recurs_with.push_back(a.number);
    }
  }
}

}  // namespace

std::vector<CarrierPeak> carrier_peaks(const Detection& d) {
  const auto alone = [&](int bin) {
    return std::vector<CarrierPeak>{{bin, d.code(bin), snr_of(d, bin), bin, bin}};
  };
  if (!d.has_map) return alone(d.frequency.carrier);
  std::vector<CarrierPeak> peaks;
  int run_peak = 0;
  int run_start = 0;
  int run_end = -kCarrierRunGap;
  const auto close_run = [&] {
    if (run_peak != 0) {
      peaks.push_back({run_peak, d.code(run_peak), snr_of(d, run_peak), run_start, run_end});
    }
    run_peak = 0;
  };
  for (int bin = 1; bin < kSpectrumBins; ++bin) {
    if (!d.marked(bin)) continue;
    if (bin - run_end >= kCarrierRunGap) {
      close_run();
      run_start = bin;
    }
    if (run_peak == 0 || d.code(bin) > d.code(run_peak) ||
        (d.code(bin) == d.code(run_peak) && bin == d.frequency.carrier)) {
      run_peak = bin;
    }
    run_end = bin;
  }
  close_run();
  // A map without marks still has the frequency line's carrier.
  return peaks.empty() ? alone(d.frequency.carrier) : peaks;
}

CandidateStation candidate_station(const ScanConfig& config, double pass_s) {
  CandidateStation station;
  station.longitude = config.longitude;
  station.latitude = config.latitude;
  station.altitude = config.altitude;
  station.azimuth = config.azimuth;
  const double card_rate = card_rate_hz(config.sample_rate);
  station.bin_hz = card_rate / 2048;
  station.doppler = (config.flags & scan_flags::kDoppler) != 0;
  station.memory_s = memory_seconds(config, card_rate);
  // The detector's candidate bins: 1 + (B + 1) / 2 up to 1024 - B + (B + 1) / 2.
  const std::int32_t b = std::clamp(config.bandwidth, 2, 1023);
  station.first_bin = 1 + (b + 1) / 2;
  station.last_bin = 1024 - b + (b + 1) / 2;
  station.pass_s =
      pass_s > 0 ? pass_s
                 : std::max(1, config.channels) * (visit_seconds(config, card_rate) + kCiVSeconds);
  return station;
}

const char* class_name(TrackClass track_class) {
  switch (track_class) {
    case TrackClass::kSkyCandidate:
      return "sky candidate";
    case TrackClass::kInterference:
      return "interference";
    case TrackClass::kUnclear:
      return "unclear";
  }
  return "";
}

const char* test_name(TrackTest test) {
  switch (test) {
    case TrackTest::kTransit:
      return "transit";
    case TrackTest::kSporadic:
      return "sporadic";
    case TrackTest::kLong:
      return "long";
    case TrackTest::kElsewhere:
      return "elsewhere";
    case TrackTest::kDrift:
      return "drift";
    case TrackTest::kFew:
      return "few";
    case TrackTest::kUncertain:
      return "uncertain";
    case TrackTest::kStandsStill:
      return "stands still";
  }
  return "";
}

std::vector<Track> find_tracks(const std::vector<Sighting>& sightings,
                               const std::vector<CandidateStation>& stations,
                               const CandidateSettings& settings) {
  std::vector<Track> tracks;
  for (std::vector<std::size_t>& members : group(sightings, stations, settings)) {
    Track track;
    track.members = std::move(members);
    describe(track, sightings, stations, settings);
    tracks.push_back(std::move(track));
  }
  std::sort(tracks.begin(), tracks.end(), [](const Track& a, const Track& b) {
    if (a.first_utc_s != b.first_utc_s) return a.first_utc_s < b.first_utc_s;
    return a.start_hz < b.start_hz;
  });
  for (std::size_t i = 0; i < tracks.size(); ++i)
    tracks[i].number = static_cast<int>(i) + 1;
  const std::vector<const Track*> elsewhere =
      heard_elsewhere(tracks, sightings, stations, settings);
  for (Track& track : tracks)
    classify(track, tracks, elsewhere, sightings, stations, settings);
  mark_recurrences(tracks, sightings, stations, settings);
  return tracks;
}

}  // namespace velnard::view
