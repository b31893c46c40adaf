/*
 * Links carriers heard at different times into tracks along straight lines of frequency against
 * time, then judges whether each track behaves like a source fixed on the sky passing through the
 * beam. Sightings go in time order into TrackFinder::add, which extends or opens a track; a track
 * left silent too long, or still open at finish(), is completed by end() and handed to the sink.
 * Classification waits for all tracks, because one may be refuted by another heard at a different
 * time. find_tracks runs the whole chain: sort, build, classify, then mark recurrences among the
 * remaining candidates.
 */
#include "viewer/candidates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <numeric>
#include <optional>

#include "exchange/recurrence.h"
#include "files/card_rate.h"
#include "sky/beam.h"
#include "sky/doppler.h"
#include "sky/math_policy.h"

namespace velnard::view {

namespace {

// Stands for a drift or error that cannot be measured; sky_verdict tests for it with isfinite
// before comparing anything.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSiderealPerSolar = 0.99726957;  // a sidereal second in solar seconds
constexpr double kCiVSeconds = 0.15;              // a frequency command and its answer, about
constexpr double kHalfDay = 43200;

// --- carriers of a record ---

double median(std::vector<double>& values) {
  // Reorders the caller's values, which must not be empty. For an even count nth_element finds the
  // upper middle, and the largest value before it is the lower one: {4, 1, 3, 2} gives (3 + 2) / 2
  // = 2.5.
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
    // The peak's two neighbours on each side are skipped even when unmarked, so the carrier's own
    // skirts do not raise the floor.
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
  // Median and absolute deviations resist a few strong bins that were not marked. median()
  // reorders the codes, which does no harm now that the mean is taken and order no longer matters.
  const double level = median(floor);
  for (double& v : floor)
    v = std::fabs(v - level);
  // The median absolute deviation, unless the codes are so coarse that it is 0.
  double spread = 1.4826 * median(floor);
  if (spread == 0) spread = deviation;
  // Rounding to whole steps alone spreads values by 1 / sqrt(12), about 0.289. The limit also
  // prevents a division by zero: over a flat floor of 3, a peak of 9 has an SNR of 6 / 0.289,
  // about 20.8.
  spread = std::max(spread, 1 / std::sqrt(12.0));
  return (d.code(peak) - level) / spread;
}

// --- the settings ---

double visit_seconds(const ScanConfig& config, double card_rate) {
  // Time spent on one channel: each averaged block costs its samples and 200 more at the card's
  // rate. An average below 1 counts as one block.
  const double block_s = (static_cast<double>(config.samples) + 200) / card_rate;
  return std::max(1, config.average) * block_s;
}

// How long a carrier that has gone can still show in the spectrum: the shorter of its fading by
// DECAY and its shifting out of the band. Without STORE that is a single visit. The result is
// infinite if neither limit applies.
double memory_seconds(const ScanConfig& config, double card_rate) {
  const double visit_s = visit_seconds(config, card_rate);
  if (!(config.flags & scan_flags::kStore)) return visit_s;
  const double block_s = (static_cast<double>(config.samples) + 200) / card_rate;
  const double chunks = std::max(1.0, std::ceil(config.samples / 2048.0));
  double fading = HUGE_VAL;  // DECAY weighs the spectrum once per chunk
  if (config.decay <= 0) {
    fading = block_s / chunks;
  } else if (config.decay < 1) {
    // The time to fade to 1/e: a decay of 0.9 takes -1 / ln 0.9, about 9.5 chunks. From 1 upwards
    // nothing fades and the limit stays infinite.
    fading = -1 / std::log(static_cast<double>(config.decay)) / chunks * block_s;
  }
  // STORE moves the spectrum by the channel step: what was heard leaves the 1024 bins after
  // 1024 / shift channels.
  double in_band = HUGE_VAL;
  const std::int32_t bin_width = config.sample_rate / 2048;
  if (config.channels > 1 && bin_width > 0) {
    // The division is in whole numbers: at a sample rate of 48000 the bin width is 23, so a step
    // of 20 shifts by 2000 / 23 = 86 bins, and a carrier is out after ceil(1024 / 86) = 12 visits.
    // A shift of 0 leaves it in place.
    const std::int64_t shift = std::llabs(static_cast<std::int64_t>(config.step) * 100 / bin_width);
    if (shift > 0) in_band = std::ceil(1024.0 / static_cast<double>(shift)) * visit_s;
  }
  return std::min(fading, in_band);
}

// --- fitting a line to a track ---

// Sums for a least-squares line f = a + b t, t and f taken from the track's first sighting.
struct LineFit {
  // The origin of the sums. Squares of UTC seconds or of radio frequencies in Hz would use up a
  // double's digits and leave little for the small differences the slope depends on.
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
  // The squared spread of the times about their mean. It is 0 when all sightings share one second,
  // and has_slope() then keeps it from being a divisor.
  double sxx() const { return n > 0 ? stt - st * st / n : 0; }
  bool has_slope() const { return n >= 2 && sxx() > 1e-9; }
  double slope() const { return has_slope() ? (stf - st * sf / n) / sxx() : 0; }
  double intercept() const { return n > 0 ? (sf - slope() * st) / n : 0; }
  // Without a slope this is the mean frequency, since slope() is then 0.
  double at(double t) const { return f0 + intercept() + slope() * (t - t0); }
  // The spread of one frequency about the line; never below what rounding to a bin gives.
  double point_sigma(double bin_hz) const {
    const double rounding = bin_hz / std::sqrt(12.0);
    // Two points lie exactly on their line, so their residuals say nothing about the spread.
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
    // Needs has_slope(), as it divides by sxx(). The error grows away from the middle of the
    // track: for sightings at 0, 60 and 120 s, sxx is 7200, and at 180 s the root of 1 + 1/3 +
    // 120² / 7200 is 1.83, giving 0.53 of a bin.
    const double mean_t = st / n;
    const double u = t - t0 - mean_t;
    return bin_hz / std::sqrt(12.0) * std::sqrt(1 + 1 / n + u * u / sxx());
  }
};

// Student's t for a two-sided 99.7 % interval (three standard deviations of a normal law),
// for `dof` degrees of freedom: a drift from few detections has a loose interval.
double t_997(double dof) {
  static constexpr double kTable[] = {235.8, 19.21, 9.22, 6.62, 5.51, 4.90, 4.53, 4.28, 4.09, 3.96};
  // With no degree of freedom left the interval is unbounded, so sky_verdict cannot tell such a
  // drift from none.
  if (dof < 1) return HUGE_VAL;
  if (dof <= 10) return kTable[static_cast<int>(dof) - 1];
  return 3.0 + 8.5 / dof;
}

// --- what a track is ---

std::string fixed(double value, int decimals) {
  // Prints non-finite values as the C library spells them, so callers test for them first, as
  // duration_text does.
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Changes unit at two minutes and two hours: 90 gives "90 s", 600 gives "10.0 min", 7200 gives
// "2.0 h".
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

// A could_hear of 0 means the visits were not counted, and the test is then skipped. With a
// least_presence of 0.25 and 20 visits, 4 detections are sporadic and 5 are not.
bool sporadic(const Track& track, const CandidateSettings& settings) {
  return track.could_hear > 0 &&
         static_cast<double>(track.detections) <
             settings.least_presence * static_cast<double>(track.could_hear);
}

// True if a source on the sky would drift by more than the tolerance while the spectrum still
// holds its earlier positions: 0.12 Hz/s over 300 s is 36 Hz, more than 1.5 bins of 23.4 Hz. Such
// a carrier can look as if it stood still.
bool smears_a_sky_carrier(const BeamDrift& beam, const CandidateStation& station,
                          const CandidateSettings& settings) {
  return std::fabs(beam.predicted_hz_per_s) * station.memory_s >
         settings.tolerance_bins * station.bin_hz;
}

double middle_hz(const Track& track) {
  return (track.start_hz + track.end_hz) / 2;
}

// The track's fitted line, and where the beam pointed in its middle by the records' sky lines.
exchange::CandidateLine candidate_line(const Track& track, const CandidateSettings& settings) {
  exchange::CandidateLine line;
  line.first_utc_s = track.first_utc_s;
  line.last_utc_s = track.last_utc_s;
  line.middle_hz = middle_hz(track);
  line.drift_hz_per_s = track.drift_hz_per_s;
  // Halfway along the shorter arc, across 0 h if need be: from 23.8 h to 0.2 h the difference
  // becomes +0.4, and half of it leads to 0 h, not to 12 h.
  line.ra_hours =
      std::fmod(track.first.ra_hours +
                    std::remainder(track.last.ra_hours - track.first.ra_hours, 24.0) / 2 + 24,
                24);
  line.dec_degrees = (track.first.dec_degrees + track.last.dec_degrees) / 2;
  line.beam_width_deg = settings.beam_width_deg;
  return line;
}

// --- building the tracks ---

double max_gap_s(const CandidateStation& station) {
  // The silence after which a track is closed; it may miss a few passes without being split in
  // two.
  return 3 * station.pass_s + 60;
}

// Keeps every `stride`-th of what comes, and when that is more than kMostTrackPoints, every
// other of those: an even share of a track however long it is.
template <typename T>
void keep_share(std::vector<T>& kept, std::size_t index, std::size_t& stride, const T& value) {
  // The caller counts every value it offers, kept or not, in `index`. What is kept are the
  // multiples of `stride`, so dropping every other one and doubling the stride leaves an even
  // series, and the first value stays.
  if (index % stride != 0) return;
  kept.push_back(value);
  if (kept.size() <= kMostTrackPoints) return;
  std::size_t to = 0;
  for (std::size_t from = 0; from < kept.size(); from += 2)
    kept[to++] = kept[from];
  kept.resize(to);
  stride *= 2;
}

}  // namespace

// A track being built. What each sighting is tested against is kept together, small, so that
// the open tracks of a noisy night are gone through quickly; the rest waits behind a pointer.
struct TrackFinder::Building {
  struct Kept {
    Track track;
    std::size_t stride = 1;  // of the points kept
    // The detections of the highest SNR (an even share of them): the codes are coarse, and of
    // equal ones the peak is the one nearest the middle, where a source passing through the
    // beam is at its centre.
    std::vector<Sighting> peaks;
    // Counts the sightings that share the peak's SNR, including those keep_share left out.
    std::size_t peak_count = 0;
    std::size_t peak_stride = 1;
  };
  LineFit fit;
  std::size_t station = 0;
  // The record that last extended the track, so that a second carrier of the same record cannot
  // join it.
  std::size_t last_record = 0;
  std::size_t detections = 0;
  std::int64_t first_utc_s = 0;
  std::int64_t last_utc_s = 0;
  // The last time its line ran through the carrier of another track: heard, but as one.
  std::int64_t covered_utc_s = 0;
  double last_hz = 0;
  std::unique_ptr<Kept> kept = std::make_unique<Kept>();
};

// A carrier, not stray detections that line up: heard a few times, at least once a pass.
bool TrackFinder::heard_steadily(const Building& building, const CandidateStation& station) const {
  // The mean interval must not exceed a pass: with a pass of 60 s, 4 detections may span up to 180
  // s.
  return building.detections >= settings_.min_detections &&
         static_cast<double>(building.last_utc_s - building.first_utc_s) <=
             static_cast<double>(building.detections - 1) * station.pass_s;
}

// `could_hear` may be empty, which leaves could_hear at 0 and turns the sporadic test off. `ended`
// is called without a check, so it has to be callable.
TrackFinder::TrackFinder(const std::vector<CandidateStation>& stations,
                         const CandidateSettings& settings, CountVisits could_hear, TrackSink ended)
    : stations_(stations),
      settings_(settings),
      could_hear_(std::move(could_hear)),
      ended_(std::move(ended)) {}

// Defaulted here because destroying the open tracks needs the complete type Building. Tracks still
// open are not delivered; that takes finish().
TrackFinder::~TrackFinder() = default;

// Closes the tracks silent for too long, picks the one that fits the sighting best, notes tracks
// crossing it, then extends the pick or a fresh track. Sightings must come in order of time, or a
// track could be closed before a sighting that belongs to it.
void TrackFinder::add(const Sighting& s) {
  const double t = static_cast<double>(s.time.utc_s);
  const CandidateStation& home = stations_[s.station];
  const double bin_hz = home.bin_hz;
  const double tolerance = settings_.tolerance_bins * bin_hz;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t best = kNone;
  double best_score = 1.0;
  for (std::size_t k = 0; k < open_.size();) {
    Building& track = open_[k];
    const CandidateStation& station = stations_[track.station];
    // A track hidden behind a stronger carrier stays open too, though it gains no detections
    // meanwhile.
    if (t - static_cast<double>(std::max(track.last_utc_s, track.covered_utc_s)) >
        max_gap_s(station)) {
      end(track);
      // The last track takes the freed slot and k stays where it is, so the moved track is
      // examined next. The order of open_ therefore means nothing.
      open_[k] = std::move(open_.back());
      open_.pop_back();
      continue;
    }
    ++k;
    // One carrier of a record per track; a station's tracks its own.
    if (track.last_record == s.record || track.station != s.station) continue;
    const double dt = std::max(0.0, t - static_cast<double>(track.last_utc_s));
    double centre = track.last_hz;
    // Before a line is known the window is centred on the last frequency and widens with the
    // silence: a tolerance of 30 Hz and a limit of 0.5 Hz/s allow 60 Hz after 60 s.
    double half = tolerance + settings_.max_drift_hz_per_s * dt;
    if (track.fit.n >= 3 && track.fit.has_slope()) {
      const double fitted = tolerance + 3 * track.fit.prediction_sigma(t, bin_hz);
      // The fitted line takes over where it narrows the window; a young fit, still uncertain,
      // would reach further than the drift limit permits.
      if (fitted < half) {
        centre = track.fit.at(t);
        half = fitted;
      }
    }
    // The distance as a share of the window: 0 at its centre, 1 at its edge. best_score starts at
    // 1, so the edge still counts, and of equal scores the track later in open_ wins.
    const double score = std::fabs(s.frequency_hz - centre) / half;
    if (score <= best_score) {
      best_score = score;
      best = k - 1;
    }
  }
  // The other carriers whose lines run through the bins of this one, a carrier too: crossing
  // it. Stray detections that happen to line up are neither.
  const double low_hz = s.frequency_hz + (s.low_bin - s.bin) * bin_hz - tolerance;
  const double high_hz = s.frequency_hz + (s.high_bin - s.bin) * bin_hz + tolerance;
  // Judged before this sighting is added, so it has to have been a steady carrier already.
  const bool a_carrier = best != kNone && heard_steadily(open_[best], home);
  for (std::size_t k = 0; a_carrier && k < open_.size(); ++k) {
    Building& other = open_[k];
    if (k == best || other.station != s.station || !heard_steadily(other, home) ||
        !other.fit.has_slope()) {
      continue;
    }
    if (3 * other.fit.prediction_sigma(t, bin_hz) > tolerance) continue;  // lost its line
    const double predicted = other.fit.at(t);
    // Only the closing time is put off. The fit, the detections and last_utc_s stay as they are,
    // so the track is not credited with something it was not heard doing.
    if (predicted >= low_hz && predicted <= high_hz) other.covered_utc_s = s.time.utc_s;
  }
  if (best == kNone) {
    best = open_.size();
    // emplace_back may move the whole vector, which is why the track is looked up again by index
    // below.
    Building& fresh = open_.emplace_back();
    fresh.station = s.station;
    fresh.first_utc_s = s.time.utc_s;
    Track& track = fresh.kept->track;
    // Numbers follow the order in which tracks begin, although they are handed out in the order
    // they end.
    track.number = next_number_++;
    track.first = track.peak = s;
    track.first_utc_s = s.time.utc_s;
  }
  Building& building = open_[best];
  Building::Kept& kept = *building.kept;
  Track& track = kept.track;
  // A higher SNR makes the collected peaks worthless, and their thinning starts anew.
  if (s.snr > track.peak.snr) {
    track.peak = s;
    kept.peaks.clear();
    kept.peak_count = 0;
    kept.peak_stride = 1;
  }
  // The exact comparison is meant: a sighting that has just become the peak equals itself and so
  // enters the list, as does the first of a track.
  if (s.snr == track.peak.snr) keep_share(kept.peaks, kept.peak_count++, kept.peak_stride, s);
  // Uses the count before it is raised, so the first sighting has index 0 and is kept.
  keep_share(track.points, building.detections, kept.stride,
             {s.time.utc_s, s.frequency_hz, {s.file, s.line}});
  track.last = s;
  ++building.detections;
  building.fit.add(t, s.frequency_hz);
  building.last_utc_s = s.time.utc_s;
  building.last_hz = s.frequency_hz;
  building.last_record = s.record;
}

// Completes the track from its fit and moves it to the sink. The Building is spent afterwards, and
// the caller has to remove it from open_.
void TrackFinder::end(Building& building) {
  Track& track = building.kept->track;
  const LineFit& fit = building.fit;
  track.detections = building.detections;
  track.last_utc_s = building.last_utc_s;
  const double middle = (static_cast<double>(track.first_utc_s) + track.last_utc_s) / 2;
  const auto from_middle = [&](const Sighting& p) {
    return std::fabs(static_cast<double>(p.time.utc_s) - middle);
  };
  // The middle is known only now that the track has ended, which is why equal peaks were
  // collected. On a tie in distance the one chosen earlier stays.
  for (const Sighting& p : building.kept->peaks) {
    if (from_middle(p) < from_middle(track.peak)) track.peak = p;
  }
  const CandidateStation& station = stations_[track.peak.station];
  // The ends are taken from the line, not from the first and last sightings, so their rounding to
  // bins is averaged out.
  track.start_hz = fit.at(static_cast<double>(track.first_utc_s));
  track.end_hz = fit.at(static_cast<double>(track.last_utc_s));
  // Heard at one time only, a track has no drift to fit.
  track.drift_hz_per_s = fit.has_slope() ? -fit.slope() : kNaN;
  track.drift_error_hz_per_s = fit.slope_error(station.bin_hz);
  const BeamDrift beam = beam_drift(station, track.peak.dial_hz, settings_);
  track.predicted_hz_per_s = beam.predicted_hz_per_s;
  track.predicted_low_hz_per_s = beam.low_hz_per_s;
  track.predicted_high_hz_per_s = beam.high_hz_per_s;
  track.transit_s = beam.transit_s;
  // Comes after the times and end frequencies are set, since the visits are counted along that
  // line.
  track.could_hear = could_hear_ ? could_hear_(track) : 0;
  ended_(std::move(track));
}

// Has to follow the last add(), or the tracks still open are lost. They leave in the order of
// open_, not by number.
void TrackFinder::finish() {
  for (Building& building : open_)
    end(building);
  open_.clear();
}

// Gives one peak for each run of marked bins; marks closer than kCarrierRunGap belong to the same
// carrier. Without a map, the frequency line's carrier is the single peak, one bin wide.
std::vector<CarrierPeak> carrier_peaks(const Detection& d) {
  const auto alone = [&](int bin) {
    return std::vector<CarrierPeak>{{bin, d.code(bin), snr_of(d, bin), bin, bin}};
  };
  if (!d.has_map) return alone(d.frequency.carrier);
  std::vector<CarrierPeak> peaks;
  int run_peak = 0;
  int run_start = 0;
  // Far enough below bin 1 that the first mark found opens a run.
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
    // The highest code wins. Among equal codes the lowest bin stays, unless one of them is the
    // carrier the frequency line names.
    if (run_peak == 0 || d.code(bin) > d.code(run_peak) ||
        (d.code(bin) == d.code(run_peak) && bin == d.frequency.carrier)) {
      run_peak = bin;
    }
    run_end = bin;
  }
  // The loop closes a run when the next one opens, so the last is still pending here.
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
  // Bin width and times follow the rate card_rate_hz gives for the setting, not the setting
  // itself.
  const double card_rate = card_rate_hz(config.sample_rate);
  station.bin_hz = card_rate / 2048;
  station.doppler = (config.flags & scan_flags::kDoppler) != 0;
  station.memory_s = memory_seconds(config, card_rate);
  // The detector's candidate bins: 1 + (B + 1) / 2 up to 1024 - B + (B + 1) / 2.
  const std::int32_t b = std::clamp(config.bandwidth, 2, 1023);
  // A bandwidth of 10 gives bins 6 to 1019, so a carrier nearer the edge is not counted as missed.
  station.first_bin = 1 + (b + 1) / 2;
  station.last_bin = 1024 - b + (b + 1) / 2;
  // A measured pass is preferred. Otherwise it is estimated from the settings: 10 channels of 1 s
  // each, with 0.15 s for tuning, take 11.5 s.
  station.pass_s =
      pass_s > 0 ? pass_s
                 : std::max(1, config.channels) * (visit_seconds(config, card_rate) + kCiVSeconds);
  return station;
}

// The text goes into the class column of candidates.csv, so rewording it changes what readers of
// that table see.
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

BeamDrift beam_drift(const CandidateStation& station, double observed_hz,
                     const CandidateSettings& settings) {
  // The beam's rate with the program's own code, as the scan computes drift_rate for a
  // channel; and over the beam's width, from its edges.
  const auto rate = [&](std::int32_t altitude, std::int32_t azimuth) {
    // The detour through float gives the value the precision of the scan's own rate.
    return static_cast<double>(static_cast<float>(
        observed_hz * doppler_rate_factor(station.longitude, station.latitude, altitude, azimuth)));
  };
  // Angles are in seconds of time, 240 to a degree, so half the width is 120 per degree: 180 for a
  // beam of 1.5 degrees.
  const auto half_beam = static_cast<std::int32_t>(std::lround(settings.beam_width_deg * 120));
  const double altitude_radians = time_seconds_to_radians(station.altitude);
  // Steps in azimuth shrink on the sky with the cosine of the altitude: at 60 degrees 180 becomes
  // 360. The lower limit of 0.01 keeps the division finite near the zenith.
  const auto half_beam_azimuth = static_cast<std::int32_t>(
      std::lround(half_beam / std::max(0.01, std::cos(altitude_radians))));
  BeamDrift beam;
  beam.predicted_hz_per_s = rate(station.altitude, station.azimuth);
  beam.low_hz_per_s = beam.predicted_hz_per_s;
  beam.high_hz_per_s = beam.predicted_hz_per_s;
  // The range starts at the centre's rate and is widened by the four edges, so it contains the
  // prediction.
  for (const auto& [altitude, azimuth] :
       {std::pair{station.altitude - half_beam, station.azimuth},
        std::pair{station.altitude + half_beam, station.azimuth},
        std::pair{station.altitude, station.azimuth - half_beam_azimuth},
        std::pair{station.altitude, station.azimuth + half_beam_azimuth}}) {
    const double r = rate(altitude, azimuth);
    beam.low_hz_per_s = std::min(beam.low_hz_per_s, r);
    beam.high_hz_per_s = std::max(beam.high_hz_per_s, r);
  }

  // A point of the sky crosses a beam of width w degrees in w / 15 sidereal hours / cos(dec).
  const BeamAngles angles = beam_angles(station.latitude, station.altitude, station.azimuth);
  const double cos_dec = std::cos(checked_asin(beam_sine_declination(angles)));
  // A beam of 1 degree takes about 239 s at the equator and twice that at declination 60. Close to
  // the pole the transit counts as endless, and no track is too long for it.
  beam.transit_s =
      cos_dec > 1e-3 ? settings.beam_width_deg * 240 * kSiderealPerSolar / cos_dec : HUGE_VAL;
  return beam;
}

SkyVerdict sky_verdict(const DriftLine& line, const BeamDrift& beam,
                       const CandidateStation& station, const CandidateSettings& settings,
                       const std::optional<SkyVerdict>& heard_elsewhere) {
  // An endless memory counts as none here; added as it is, it would switch off the test for
  // length.
  const double held = std::isfinite(station.memory_s) ? station.memory_s : 0;
  // Leaves room for a source seen out to twice the beam's width: a transit of 240 s, a pass of 60
  // s and 10 s of memory allow 550 s.
  const double longest = 2 * beam.transit_s + station.pass_s + held;
  const std::string beam_text = fixed(settings.beam_width_deg, 1) + "-degree beam";
  if (line.duration_s > longest) {
    return {TrackClass::kInterference, TrackTest::kLong,
            "heard for " + duration_text(line.duration_s) + "; one transit of the " + beam_text +
                " takes " + duration_text(beam.transit_s)};
  }
  // Comes before the count of detections and the drift, so a carrier heard at another pointing is
  // interference even if its drift fits.
  if (heard_elsewhere) return *heard_elsewhere;
  if (line.detections < settings.min_detections || !std::isfinite(line.drift_error_hz_per_s)) {
    return {TrackClass::kUnclear, TrackTest::kFew,
            std::to_string(line.detections) + " detection" + (line.detections == 1 ? "" : "s") +
                "; " + std::to_string(settings.min_detections) +
                " at different times are needed to measure a drift"};
  }
  const double half = t_997(static_cast<double>(line.detections) - 2) * line.drift_error_hz_per_s;
  const double low = line.drift_hz_per_s - half;
  const double high = line.drift_hz_per_s + half;
  // The two ranges need only overlap: a drift between 0.10 and 0.14 agrees with a beam range of
  // 0.13 to 0.15.
  const bool consistent = high >= beam.low_hz_per_s && low <= beam.high_hz_per_s;
  const std::string measured =
      drift_text(line.drift_hz_per_s) + " +- " + fixed(line.drift_error_hz_per_s, 4) + " Hz/s";
  const std::string predicted = drift_text(beam.predicted_hz_per_s) + " Hz/s";
  if (!consistent) {
    // A carrier smeared by the spectrum's memory cannot be refuted by its missing drift, so the
    // verdict is unclear rather than interference.
    if (!station.doppler && smears_a_sky_carrier(beam, station, settings)) {
      return {TrackClass::kUnclear, TrackTest::kStandsStill,
              measured + "; without DOPPLER the spectrum holds a carrier for " +
                  duration_text(station.memory_s) + ", so a sky carrier would not drift either"};
    }
    return {TrackClass::kInterference, TrackTest::kDrift,
            measured + "; the beam's drift " + predicted};
  }
  // The drift agrees with the beam's, but an interval that includes 0 fits a fixed transmitter on
  // the ground as well.
  if (low <= 0 && high >= 0) {
    return {TrackClass::kUnclear, TrackTest::kUncertain,
            measured + ": too loose to tell the beam's drift (" + predicted + ") from none"};
  }
  return {TrackClass::kSkyCandidate, TrackTest::kTransit,
          measured + ", as the beam's drift " + predicted + "; heard for " +
              duration_text(line.duration_s) + ", one transit takes " +
              duration_text(beam.transit_s)};
}

void HeardCarriers::add(const Track& track, const CandidateSettings& settings) {
  // A carrier heard a few times, not stray detections.
  if (track.detections < settings.min_detections || sporadic(track, settings)) return;
  carriers_.push_back({track.number, middle_hz(track), track.first_utc_s, track.last_utc_s});
  // elsewhere() sorts again before its next search.
  sorted_ = false;
}

// Sorts by frequency on the first search after an add(), writing through const, so even const
// calls must not run at the same time. The pointer returned refers to carriers_ and may be invalid
// after the next add().
const HeardCarrier* HeardCarriers::elsewhere(const Track& track, double tolerance_hz) const {
  if (!sorted_) {
    auto& carriers = const_cast<std::vector<HeardCarrier>&>(carriers_);
    std::sort(carriers.begin(), carriers.end(), [](const HeardCarrier& a, const HeardCarrier& b) {
      return a.middle_hz < b.middle_hz || (a.middle_hz == b.middle_hz && a.number < b.number);
    });
    sorted_ = true;
  }
  const double hz = middle_hz(track);
  auto it = std::lower_bound(carriers_.begin(), carriers_.end(), hz - tolerance_hz,
                             [](const HeardCarrier& c, double f) { return c.middle_hz < f; });
  const HeardCarrier* found = nullptr;
  for (; it != carriers_.end() && it->middle_hz <= hz + tolerance_hz; ++it) {
    if (it->number == track.number) continue;
    // Negative when the two overlap in time, and then below any transit time.
    const double gap = static_cast<double>(
        std::max(it->first_utc_s - track.last_utc_s, track.first_utc_s - it->last_utc_s));
    const double middle_apart = std::fabs(static_cast<double>(track.first_utc_s + track.last_utc_s -
                                                              it->first_utc_s - it->last_utc_s)) /
                                2;
    // More than a transit apart, a source on the sky would have left the beam, while a transmitter
    // stays. Under half a day between the middles excludes the source's own return a sidereal day
    // later. The lowest number wins, so the reason does not depend on the order of frequencies.
    if (gap > track.transit_s && middle_apart < kHalfDay &&
        (!found || it->number < found->number)) {
      found = &*it;
    }
  }
  return found;
}

// Needs `heard` to hold all tracks of the search, later ones included. Sporadic tracks are settled
// first, as a line through stray detections has no meaning.
void classify(Track& track, const HeardCarriers& heard, const CandidateStation& station,
              const CandidateSettings& settings) {
  const auto set = [&](SkyVerdict verdict) {
    track.track_class = verdict.track_class;
    track.test = verdict.test;
    track.reason = std::move(verdict.reason);
  };
  if (sporadic(track, settings)) {
    return set({TrackClass::kUnclear, TrackTest::kSporadic,
                "heard in " + std::to_string(track.detections) + " of the " +
                    std::to_string(track.could_hear) +
                    " channel visits that could hear it: stray detections, not a carrier"});
  }
  std::optional<SkyVerdict> heard_elsewhere;
  const HeardCarrier* other = track.detections >= settings.min_detections
                                  ? heard.elsewhere(track, settings.tolerance_bins * station.bin_hz)
                                  : nullptr;
  if (other) {
    const double gap = static_cast<double>(
        std::max(other->first_utc_s - track.last_utc_s, track.first_utc_s - other->last_utc_s));
    heard_elsewhere =
        SkyVerdict{TrackClass::kInterference, TrackTest::kElsewhere,
                   "heard at the same frequency at another pointing: track " +
                       std::to_string(other->number) + ", " + duration_text(gap) + " away"};
  }
  const DriftLine line{static_cast<double>(track.last_utc_s - track.first_utc_s),
                       track.drift_hz_per_s, track.drift_error_hz_per_s, track.detections};
  const BeamDrift beam{track.predicted_hz_per_s, track.predicted_low_hz_per_s,
                       track.predicted_high_hz_per_s, track.transit_s};
  set(sky_verdict(line, beam, station, settings, heard_elsewhere));
}

// Compares each pair once and enters it in both tracks. Classes do not change here, so a
// recurrence adds evidence and refutes nothing.
void mark_recurrences(std::vector<Track>& candidates, const std::vector<CandidateStation>& stations,
                      const CandidateSettings& settings) {
  for (std::size_t x = 0; x < candidates.size(); ++x) {
    for (std::size_t y = x + 1; y < candidates.size(); ++y) {
      Track& a = candidates[x];
      Track& b = candidates[y];
      if (a.track_class != TrackClass::kSkyCandidate ||
          b.track_class != TrackClass::kSkyCandidate) {
        continue;
      }
      // The tolerance in bins uses the width of the first track's station; recur_hz is added on
      // top of it.
      const double allowed =
          settings.tolerance_bins * stations[a.peak.station].bin_hz + settings.recur_hz;
      if (exchange::recurrence_mismatch(candidate_line(a, settings), candidate_line(b, settings),
                                        allowed)) {
        continue;
      }
      a.recurs_with.push_back(b.number);
      b.recurs_with.push_back(a.number);
    }
  }
  for (Track& track : candidates)
    std::sort(track.recurs_with.begin(), track.recurs_with.end());
}

bool could_hear_at(const Track& track, const CandidateStation& station, std::int64_t utc_s,
                   double dial_hz) {
  const double duration = static_cast<double>(track.last_utc_s - track.first_utc_s);
  // A track heard at a single time has no length to divide by, and its start frequency is used.
  const double share = duration > 0 ? static_cast<double>(utc_s - track.first_utc_s) / duration : 0;
  const double hz = track.start_hz + (track.end_hz - track.start_hz) * share;
  // Bins count from 1, the dial frequency itself: with bins of 20 Hz, 1000 Hz above the dial is
  // bin 51. The half bin allowed at each end covers frequencies that round to the outermost bins.
  const double bin = (hz - dial_hz) / station.bin_hz + 1;
  return bin >= station.first_bin - 0.5 && bin <= station.last_bin + 0.5;
}

// The visits must be sorted by time for the binary search. Both ends of the track count, so the
// visits of its first and last detection are included.
std::size_t visits_that_could_hear(const Track& track, const CandidateStation& station) {
  const auto first =
      std::lower_bound(station.visits.begin(), station.visits.end(), track.first_utc_s,
                       [](const ChannelVisit& v, std::int64_t t) { return v.utc_s < t; });
  std::size_t count = 0;
  for (auto v = first; v != station.visits.end() && v->utc_s <= track.last_utc_s; ++v)
    count += could_hear_at(track, station, v->utc_s, v->dial_hz);
  return count;
}

std::vector<Track> find_tracks(const std::vector<Sighting>& sightings,
                               const std::vector<CandidateStation>& stations,
                               const CandidateSettings& settings) {
  // Indices are sorted instead of the sightings, which stay untouched. Equal times are ordered by
  // frequency and then by input order, so track numbers are the same on each run.
  std::vector<std::size_t> order(sightings.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const Sighting& x = sightings[a];
    const Sighting& y = sightings[b];
    if (x.time.utc_s != y.time.utc_s) return x.time.utc_s < y.time.utc_s;
    return x.frequency_hz < y.frequency_hz;
  });
  std::vector<Track> tracks;
  HeardCarriers heard;
  {
    TrackFinder finder(
        stations, settings,
        [&](const Track& track) {
          return visits_that_could_hear(track, stations[track.first.station]);
        },
        [&](Track&& track) {
          // Has to come before the move, which leaves the track without its contents.
          heard.add(track, settings);
          tracks.push_back(std::move(track));
        });
    for (std::size_t i : order)
      finder.add(sightings[i]);
    finder.finish();
  }
  std::sort(tracks.begin(), tracks.end(),
            [](const Track& a, const Track& b) { return a.number < b.number; });
  // Starts after finish(), when each track can be compared with those that came later. Recurrences
  // follow last, because they look at the classes set here.
  for (Track& track : tracks)
    classify(track, heard, stations[track.peak.station], settings);
  mark_recurrences(tracks, stations, settings);
  return tracks;
}

}  // namespace velnard::view
