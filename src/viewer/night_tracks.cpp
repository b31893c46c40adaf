/*
 * Turns folders of records into classed tracks, in stages that share one NightTracks. list_nights
 * gathers the files and settings, read_nights fills the visit log and works out each station's
 * sky, and track_nights merges the record files by time into the track finder, whose ended tracks
 * go to the store. for_each_track then classes the stored tracks against the carriers of all the
 * nights. The order matters: track_nights uses the skies and visits that read_nights left, and
 * for_each_track needs the complete heard carriers and the sorted candidates. Damaged records and
 * unreadable files are noted in NightTracks, and the rest is still read.
 */
#include "viewer/night_tracks.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "files/card_rate.h"

namespace velnard::view {

namespace {

namespace fs = std::filesystem;

void report(std::ostream& err, const fs::path& file, const Problem& p) {
  err << file.string() << ':' << p.line << ": " << p.message << '\n';
}

// A folder's name as the outputs show it when there are several: its last part, numbered
// when two folders share it.
std::vector<std::string> folder_labels(const std::vector<fs::path>& folders) {
  std::vector<std::string> labels;
  std::map<std::string, int> used;
  for (const fs::path& folder : folders) {
    std::string label = fs::absolute(folder).lexically_normal().filename().string();
    // A path that ends in a slash, such as nights/mar/, has an empty last part, so the name comes
    // from its parent path, nights/mar. The root has no name either way and becomes "folder".
    if (label.empty())
      label = fs::absolute(folder).lexically_normal().parent_path().filename().string();
    if (label.empty()) label = "folder";
    // The first folder of a name keeps it bare and later ones count from 2: two folders called mar
    // give mar and mar-2.
    const int seen = used[label]++;
    labels.push_back(seen == 0 ? label : label + "-" + std::to_string(seen + 1));
  }
  return labels;
}

// The local time becomes UTC here, so that visits can be looked up by the UTC span of a track; the
// offset is kept beside it.
LoggedVisit visit_of(const CalendarTime& time, const FrequencyFields& frequency) {
  const Instant at = instant_of(time);
  return {at.utc_s, frequency.frequency_hz, frequency.power, at.utc_offset_s};
}

// A record file read as a stream, its next whole record waiting.
struct Source {
  std::size_t file = 0;
  // Held by pointer because the RecordStream reads from this very stream: its address stays the
  // same when the Source is moved into or within a vector. Declared before `records`, it is also
  // destroyed after it.
  std::unique_ptr<std::ifstream> in;
  std::unique_ptr<RecordStream> records;
  std::optional<Detection> head;
  // Meaningful only while `head` holds a record: at the end of the file advance() leaves the last
  // time here.
  std::int64_t head_utc_s = 0;

  void advance() {
    head = records->next();
    if (head) head_utc_s = instant_of(head->time).utc_s;
  }
};

}  // namespace

// Appends to `nights` folder by folder and stops at the first folder it cannot read, so after a
// false return `nights` may already hold the folders before it.
bool list_nights(const std::vector<fs::path>& folders, std::optional<std::int32_t> sample_rate,
                 const char* program, NightTracks& nights, std::ostream& err, std::string& error) {
  const std::vector<std::string> labels = folder_labels(folders);
  for (std::size_t f = 0; f < folders.size(); ++f) {
    const fs::path& folder = folders[f];
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      error = "cannot read the folder " + folder.string() + ": " +
              (ec ? ec.message() : std::string("not a folder"));
      return false;
    }
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (file_kind(name) && it->is_regular_file(ec)) names.push_back(name);
    }
    if (ec) {
      error = "cannot read the folder " + folder.string() + ": " + ec.message();
      return false;
    }
    // A directory lists its files in no set order; sorting keeps the file indexes, and all that
    // follows from them, the same from run to run.
    std::sort(names.begin(), names.end());
    NightStation station;
    station.settings = read_station_settings(folder);
    ScanConfig& config = station.settings.config;
    // A rate given by the caller replaces that of each folder, and has to pass the same range
    // check as one from the settings.
    if (sample_rate) config.sample_rate = *sample_rate;
    if (config.sample_rate < 3892 || config.sample_rate > 1000000) {
      err << program << (folder / station.settings.file).string() << ": SAMPLERATE "
          << config.sample_rate << " cannot have made records; taken as 8192\n";
      config.sample_rate = 8192;
    }
    station.card_rate_hz = card_rate_hz(config.sample_rate);
    for (const std::string& name : names) {
      InputFile file;
      file.path = (folder / name).lexically_normal();
      file.name = folders.size() > 1 ? labels[f] + "/" + name : name;
      file.kind = *file_kind(name);
      // The station is added after its files, so the present size is the index it will have.
      file.station = nights.stations.size();
      nights.file_names.push_back(file.name);
      nights.files.push_back(std::move(file));
    }
    nights.stations.push_back(std::move(station));
  }
  return true;
}

// Takes the stations in order and gives the visit log one list for each, even an empty one. If the
// log cannot keep a list, this returns with nights.error set, and track_nights then does nothing.
void read_nights(NightTracks& nights, std::ostream& err) {
  for (std::size_t i = 0; i < nights.stations.size(); ++i) {
    NightStation& station = nights.stations[i];
    std::vector<LoggedVisit> visits;
    for (InputFile& file : nights.files) {
      if (file.station != i || file.kind != FileKind::kPowerLog) continue;
      std::ifstream in(file.path, std::ios::binary);
      if (!in) {
        err << file.path.string() << ": cannot be read: " << std::strerror(errno) << '\n';
        file.readable = false;
        nights.incomplete = true;
        continue;
      }
      read_power_entries(
          in,
          [&](PowerEntry&& e) {
            visits.push_back(visit_of(e.time, e.frequency));
            if (file.whole++ == 0) file.first_utc_s = visits.back().utc_s;
          },
          [&](Problem&& p) {
            report(err, file.path, p);
            ++nights.skipped;
            nights.incomplete = true;
          });
      // Reaching the end of the file does not set badbit, so this tells a failed read from a
      // normal end. The entries read before it are kept.
      if (in.bad()) {
        err << file.path.string() << ": read error\n";
        nights.incomplete = true;
      }
    }
    // Without a power log, the records show the visits that heard a carrier; what is wrong
    // in them is told as they are read for the tracks.
    station.logged = !visits.empty();
    if (!station.logged) {
      for (const InputFile& file : nights.files) {
        if (file.station != i || file.kind != FileKind::kRecords) continue;
        std::ifstream in(file.path, std::ios::binary);
        read_records(
            in, [&](Detection&& d) { visits.push_back(visit_of(d.time, d.frequency)); },
            [](Problem&&) {});
      }
    }
    // The power log has every visit, so the shortest time between two of a channel is a
    // pass; records alone may miss passes, and a pass is not much longer than its settings'
    // share of sampling time.
    const ScanConfig& config = station.settings.config;
    double pass = pass_seconds(visits);
    // With 900 s between the nearest records of a channel and a pass of 300 s by the settings, the
    // pass is taken as 600 s. When no channel was visited twice, `pass` is 0 and stays 0.
    if (!station.logged) pass = std::min(pass, 2 * candidate_station(config, 0).pass_s);
    station.sky = candidate_station(config, pass);
    if (!nights.visits.add_station(std::move(visits), nights.error)) return;
  }
}

void track_nights(NightTracks& nights, const CandidateSettings& settings, std::ostream& err) {
  if (!nights.error.empty()) return;  // the visits could not be kept
  std::vector<CandidateStation> skies;
  for (const NightStation& s : nights.stations)
    skies.push_back(s.sky);
  const auto could_hear = [&](const Track& track) {
    std::size_t count = 0;
    const CandidateStation& sky = skies[track.first.station];
    nights.visits.for_each(
        track.first.station, track.first_utc_s, track.last_utc_s, [&](const LoggedVisit& v) {
          count += could_hear_at(track, sky, v.utc_s, static_cast<double>(v.dial_hz));
        });
    return count;
  };
  const HeardCarriers none;
  // Takes each track as the finder ends it. Whatever its class, it goes into the store and the
  // heard carriers; only one that passes this first test is also held in memory. If the store
  // fails, the track still counts as heard.
  const auto ended = [&](Track&& track) {
    if (!nights.store.put(track, nights.error)) nights.incomplete = true;
    nights.heard.add(track, settings);
    nights.last_utc_s = std::max(nights.last_utc_s, track.last_utc_s);
    // A sky candidate unless the frequency was heard elsewhere, which the whole night tells.
    classify(track, none, skies[track.peak.station], settings);
    if (track.track_class == TrackClass::kSkyCandidate) nights.candidates.push_back(track);
  };
  TrackFinder finder(skies, settings, could_hear, ended);

  std::vector<Source> sources;
  for (std::size_t f = 0; f < nights.files.size(); ++f) {
    InputFile& file = nights.files[f];
    if (file.kind != FileKind::kRecords) continue;
    Source source;
    source.file = f;
    source.in = std::make_unique<std::ifstream>(file.path, std::ios::binary);
    if (!*source.in) {
      err << file.path.string() << ": cannot be read: " << std::strerror(errno) << '\n';
      file.readable = false;
      nights.incomplete = true;
      continue;
    }
    // The handler refers to this element of nights.files, so that vector must not grow while the
    // sources are being read.
    source.records =
        std::make_unique<RecordStream>(*source.in, [&nights, &err, &file](Problem&& p) {
          report(err, file.path, p);
          ++nights.skipped;
          nights.incomplete = true;
        });
    source.advance();
    sources.push_back(std::move(source));
  }

  // The records of one second from every file, their carriers by frequency.
  std::vector<Sighting> moment;
  std::size_t record = 0;
  // Each round takes the earliest time waiting in any file and drains that second from all of
  // them. With heads at 100, 100 and 103 s, the first round reads the first two files until they
  // pass 100. The merged order is by time only as far as each file is so itself.
  for (;;) {
    std::optional<std::int64_t> now;
    for (const Source& source : sources) {
      if (source.head && (!now || source.head_utc_s < *now)) now = source.head_utc_s;
    }
    if (!now) break;
    moment.clear();
    for (Source& source : sources) {
      while (source.head && source.head_utc_s == *now) {
        InputFile& file = nights.files[source.file];
        const NightStation& station = nights.stations[file.station];
        // Refers into source.head, so it must not be used after source.advance() below; the
        // sightings copy what they need.
        const Detection& d = *source.head;
        const Instant instant = instant_of(d.time);
        const std::optional<SkyFields> sky = parse_sky_fields(d.sky_line);
        for (const CarrierPeak& peak : carrier_peaks(d)) {
          Sighting s;
          s.time = instant;
          s.dial_hz = static_cast<double>(d.frequency.frequency_hz);
          // At a card rate of 8192 Hz, bin 11 lies 10 * 8192 / 2048 = 40 Hz above the dial.
          s.frequency_hz = s.dial_hz + bin_offset_hz(peak.bin, station.card_rate_hz);
          s.bin = peak.bin;
          s.low_bin = peak.low_bin;
          s.high_bin = peak.high_bin;
          s.code = peak.code;
          s.snr = peak.snr;
          // A sky line that cannot be parsed gives a position of 0, 0; the sighting is kept.
          s.ra_hours = sky ? sky->ra_hours : 0;
          s.dec_degrees = sky ? sky->dec_degrees : 0;
          s.record = record;
          s.station = file.station;
          s.file = static_cast<std::uint32_t>(source.file);
          s.line = d.line;
          moment.push_back(s);
        }
        // Counts records, not carriers: the sightings of one record share its number, and a record
        // without carriers still uses one up.
        ++record;
        if (file.whole++ == 0) file.first_utc_s = instant.utc_s;
        source.advance();
        if (!source.head && source.in->bad()) {
          err << file.path.string() << ": read error\n";
          nights.incomplete = true;
        }
      }
    }
    // Carriers of equal frequency keep the order of their files and records, so the finder gets
    // the same sequence each time.
    std::stable_sort(moment.begin(), moment.end(), [](const Sighting& a, const Sighting& b) {
      return a.frequency_hz < b.frequency_hz;
    });
    for (const Sighting& s : moment)
      finder.add(s);
  }
  // Must come before the heard carriers and candidates are used below: tracks still open reach
  // both through `ended`.
  finder.finish();
  nights.records = record;

  // Now that the whole night is known, the candidates heard at other pointings are not.
  std::vector<Track> candidates;
  // Only tracks that passed the first test are tested again, which relies on the heard carriers
  // taking candidates away and not adding any.
  for (Track& track : nights.candidates) {
    classify(track, nights.heard, skies[track.peak.station], settings);
    if (track.track_class == TrackClass::kSkyCandidate) candidates.push_back(std::move(track));
  }
  // for_each_track finds candidates by binary search, which needs them in the order of their
  // numbers.
  std::sort(candidates.begin(), candidates.end(),
            [](const Track& a, const Track& b) { return a.number < b.number; });
  mark_recurrences(candidates, skies, settings);
  nights.candidates = std::move(candidates);
}

// Needs track_nights to have run. The classes are worked out again here, while the recurrences are
// copied from nights.candidates.
void for_each_track(NightTracks& nights, const CandidateSettings& settings,
                    const std::function<void(const Track&)>& use) {
  for (int number = 1; number <= nights.store.count(); ++number) {
    Track track = nights.store.get(number);
    // A track that does not come back under its own number is passed over, neither classed nor
    // handed on.
    if (track.number != number) continue;
    classify(track, nights.heard, nights.stations[track.peak.station].sky, settings);
    if (track.track_class == TrackClass::kSkyCandidate) {
      const auto it = std::lower_bound(nights.candidates.begin(), nights.candidates.end(), number,
                                       [](const Track& c, int n) { return c.number < n; });
      if (it != nights.candidates.end() && it->number == number)
        track.recurs_with = it->recurs_with;
    }
    // Written back before `use` is called, so that the store already has the final class by then.
    nights.store.set_class(number, track.track_class, track.test);
    use(track);
  }
}

// The messages are dropped, but the problems still count in nights.skipped and nights.incomplete.
// Tracks are appended to nights.tracks, which is not cleared first.
void find_night_tracks(NightTracks& nights, const CandidateSettings& settings) {
  std::ostringstream quiet;
  track_nights(nights, settings, quiet);
  for_each_track(nights, settings, [&](const Track& track) { nights.tracks.push_back(track); });
}

// For record files the readable flag is cleared by track_nights, so files it could not open are
// skipped only after it has run. Damaged records take no number.
void for_each_record(const std::vector<InputFile>& files,
                     const std::function<void(const InputFile&, std::size_t, Detection&&)>& use) {
  for (const InputFile& file : files) {
    if (file.kind != FileKind::kRecords || !file.readable) continue;
    std::ifstream in(file.path, std::ios::binary);
    std::size_t number = 0;
    read_records(
        in, [&](Detection&& d) { use(file, number++, std::move(d)); }, [](Problem&&) {});
  }
}

// Channel A visited at 0, 300 and 900 s gives 300, channel B at 10 and 330 s gives 320, and a
// channel visited once gives nothing. Of an even number of values the upper middle one is taken,
// here 320.
double pass_seconds(const std::vector<LoggedVisit>& visits) {
  std::map<std::int64_t, std::vector<std::int64_t>> by_channel;
  for (const LoggedVisit& v : visits)
    by_channel[v.dial_hz].push_back(v.utc_s);
  std::vector<double> shortest;
  for (auto& [channel, times] : by_channel) {
    std::sort(times.begin(), times.end());
    std::int64_t best = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
      const std::int64_t gap = times[i] - times[i - 1];
      // Two visits in the same second are no pass, so gaps of 0 are left out; that frees 0 to mean
      // that no gap was found yet.
      if (gap > 0 && (best == 0 || gap < best)) best = gap;
    }
    if (best > 0) shortest.push_back(static_cast<double>(best));
  }
  if (shortest.empty()) return 0;
  std::nth_element(shortest.begin(), shortest.begin() + shortest.size() / 2, shortest.end());
  return shortest[shortest.size() / 2];
}

}  // namespace velnard::view
