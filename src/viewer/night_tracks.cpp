#include "viewer/night_tracks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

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
    if (label.empty())
      label = fs::absolute(folder).lexically_normal().parent_path().filename().string();
    if (label.empty()) label = "folder";
    const int seen = used[label]++;
    labels.push_back(seen == 0 ? label : label + "-" + std::to_string(seen + 1));
  }
  return labels;
}

void keep_record(NightTracks& nights, InputFile& file, std::size_t f, Detection&& d) {
  const NightStation& station = nights.stations[file.station];
  const Instant instant = instant_of(d.time);
  const std::optional<SkyFields> sky = parse_sky_fields(d.sky_line);
  for (const CarrierPeak& peak : carrier_peaks(d)) {
    Sighting s;
    s.time = instant;
    s.dial_hz = static_cast<double>(d.frequency.frequency_hz);
    s.frequency_hz = s.dial_hz + bin_offset_hz(peak.bin, station.card_rate_hz);
    s.bin = peak.bin;
    s.low_bin = peak.low_bin;
    s.high_bin = peak.high_bin;
    s.code = peak.code;
    s.snr = peak.snr;
    s.ra_hours = sky ? sky->ra_hours : 0;
    s.dec_degrees = sky ? sky->dec_degrees : 0;
    s.record = nights.places.size();
    s.station = file.station;
    nights.sightings.push_back(s);
  }
  nights.places.push_back({static_cast<std::uint32_t>(f), d.line});
  const std::int32_t code = d.code(d.frequency.carrier);
  file.visits.push_back({d.time, instant, std::move(d.frequency), code, d.line});
}

}  // namespace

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
    std::sort(names.begin(), names.end());
    NightStation station;
    station.settings = read_station_settings(folder);
    ScanConfig& config = station.settings.config;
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
      file.station = nights.stations.size();
      nights.files.push_back(std::move(file));
    }
    nights.stations.push_back(std::move(station));
  }
  return true;
}

void read_nights(NightTracks& nights, std::ostream& err) {
  for (std::size_t f = 0; f < nights.files.size(); ++f) {
    InputFile& file = nights.files[f];
    nights.file_names.push_back(file.name);
    std::ifstream in(file.path, std::ios::binary);
    if (!in) {
      err << file.path.string() << ": cannot be read: " << std::strerror(errno) << '\n';
      file.readable = false;
      nights.incomplete = true;
      continue;
    }
    file.first_record = nights.places.size();
    const auto problem = [&](Problem&& p) {
      report(err, file.path, p);
      ++nights.skipped;
      nights.incomplete = true;
    };
    if (file.kind == FileKind::kRecords) {
      read_records(
          in, [&](Detection&& d) { keep_record(nights, file, f, std::move(d)); }, problem);
    } else {
      read_power_entries(
          in,
          [&](PowerEntry&& e) {
            file.visits.push_back({e.time, instant_of(e.time), std::move(e.frequency), 0, e.line});
          },
          problem);
    }
    if (in.bad()) {
      err << file.path.string() << ": read error\n";
      nights.incomplete = true;
    }
  }
}

void find_night_tracks(NightTracks& nights, const CandidateSettings& settings) {
  for (std::size_t i = 0; i < nights.stations.size(); ++i) {
    std::vector<const VisitSummary*> visits;
    bool logged = false;
    for (const InputFile& file : nights.files) {
      if (file.station != i) continue;
      logged = logged || (file.kind == FileKind::kPowerLog && !file.visits.empty());
      for (const VisitSummary& v : file.visits)
        visits.push_back(&v);
    }
    // The power log has every visit, so the shortest time between two of a channel is a
    // pass; records alone may miss passes, and a pass is not much longer than its
    // settings' share of sampling time.
    const ScanConfig& config = nights.stations[i].settings.config;
    double pass = pass_seconds(visits);
    if (!logged) pass = std::min(pass, 2 * candidate_station(config, 0).pass_s);
    CandidateStation& sky = nights.stations[i].sky;
    sky = candidate_station(config, pass);
    // Without a power log, the records show the visits that heard a carrier.
    for (const InputFile& file : nights.files) {
      if (file.station != i || (file.kind == FileKind::kPowerLog) != logged) continue;
      for (const VisitSummary& v : file.visits)
        sky.visits.push_back({v.instant.utc_s, static_cast<double>(v.frequency.frequency_hz)});
    }
    std::sort(sky.visits.begin(), sky.visits.end(),
              [](const ChannelVisit& a, const ChannelVisit& b) { return a.utc_s < b.utc_s; });
  }
  std::vector<CandidateStation> stations;
  for (const NightStation& s : nights.stations)
    stations.push_back(s.sky);
  nights.tracks = find_tracks(nights.sightings, stations, settings);
}

void for_each_record(const std::vector<InputFile>& files,
                     const std::function<void(const InputFile&, std::size_t, Detection&&)>& use) {
  for (const InputFile& file : files) {
    if (file.kind != FileKind::kRecords || !file.readable) continue;
    std::ifstream in(file.path, std::ios::binary);
    std::size_t number = file.first_record;
    read_records(
        in, [&](Detection&& d) { use(file, number++, std::move(d)); }, [](Problem&&) {});
  }
}

double pass_seconds(const std::vector<const VisitSummary*>& visits) {
  std::map<std::int64_t, std::vector<std::int64_t>> by_channel;
  for (const VisitSummary* v : visits)
    by_channel[v->frequency.frequency_hz].push_back(v->instant.utc_s);
  std::vector<double> shortest;
  for (auto& [channel, times] : by_channel) {
    std::sort(times.begin(), times.end());
    std::int64_t best = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
      const std::int64_t gap = times[i] - times[i - 1];
      if (gap > 0 && (best == 0 || gap < best)) best = gap;
    }
    if (best > 0) shortest.push_back(static_cast<double>(best));
  }
  if (shortest.empty()) return 0;
  std::nth_element(shortest.begin(), shortest.begin() + shortest.size() / 2, shortest.end());
  return shortest[shortest.size() / 2];
}

}  // namespace velnard::view
