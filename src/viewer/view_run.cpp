#include "viewer/view_run.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "capture/sound_blaster.h"
#include "viewer/candidate_tables.h"
#include "viewer/candidates.h"
#include "viewer/csv_tables.h"
#include "viewer/night.h"
#include "viewer/pictures.h"
#include "viewer/station.h"
#include "viewer/worker_pool.h"

namespace velnard::view {

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "velnard-view: ";
constexpr std::size_t kMostCandidateRows = 600;

enum class FileKind { kRecords, kPowerLog };

// SD-*.TXT and POWRDATA.TXT in any case: files copied from a DOS disk may be all upper or all
// lower case.
std::optional<FileKind> kind_of(const std::string& name) {
  std::string lower = name;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "powrdata.txt") return FileKind::kPowerLog;
  if (lower.size() > 7 && lower.starts_with("sd-") && lower.ends_with(".txt")) {
    return FileKind::kRecords;
  }
  return std::nullopt;
}

// A file of one of the folders, and what was kept of it.
struct InputFile {
  fs::path path;
  std::string name;  // as tables show it: the file name, with its folder when there are several
  FileKind kind;
  std::size_t station;
  std::vector<VisitSummary> visits;  // its whole records or entries, in file order
  std::size_t first_record = 0;      // the run's number of its first record
  bool readable = true;
};

// A station: a folder's settings, and what the candidate tests take from them.
struct Station {
  StationSettings settings;
  double card_rate_hz = 0;
  CandidateStation sky;
};

void report(std::ostream& err, const fs::path& file, const Problem& p) {
  err << file.string() << ':' << p.line << ": " << p.message << '\n';
}

// Tables are written like pictures: to a hidden file first, then put in place.
template <typename Write>
bool write_table(const fs::path& path, std::string& error, Write write) {
  const fs::path part = path.parent_path() / ("." + path.filename().string() + ".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (out) write(out);
    out.close();
    if (!out) {
      error = "cannot write " + part.string() + ": " + std::strerror(errno);
      std::error_code ec;
      fs::remove(part, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(part, path, ec);
  if (!ec) return true;
  error = "cannot replace " + path.string() + ": " + ec.message();
  fs::remove(part, ec);
  return false;
}

// Streams the record files in the run's order, giving each whole record its run number.
// Problems are not reported again.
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

// How long a pass over the channels took: of each channel the shortest time between two
// visits, and of those the middle one. 0 when no channel was visited twice.
double pass_seconds(const std::vector<const VisitSummary*>& visits) {
  std::map<std::int64_t, std::vector<std::int64_t>> by_channel;
  for (const VisitSummary* v : visits)
    by_channel[v->status.frequency_hz].push_back(v->instant.utc_s);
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

std::string number_name(const char* stem, int number, int largest) {
  int width = 3;
  for (int limit = 1000; limit <= largest; limit *= 10)
    ++width;
  char text[64];
  std::snprintf(text, sizeof text, "%s-%0*d.png", stem, width, number);
  return text;
}

using Date = std::tuple<int, int, int>;

Date date_of(const CalendarTime& t) {
  return {t.year, t.month, t.day};
}

std::string night_picture_name(const Date& date, bool with_year) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto [year, month, day] = date;
  char text[48];
  if (with_year) {
    std::snprintf(text, sizeof text, "night-%s%02d-%04d.png", kMonths[month - 1], day, year);
  } else {
    std::snprintf(text, sizeof text, "night-%s%02d.png", kMonths[month - 1], day);
  }
  return text;
}

// Seconds of an instant after the local midnight that begins `date`.
double seconds_into(const Date& date, const Instant& instant) {
  const auto [year, month, day] = date;
  return static_cast<double>(instant.utc_s + instant.utc_offset_s -
                             wall_seconds({year, month, day, 0, 0, 0}));
}

// The night pictures: a cell per channel visit of each local day (from the power log, or
// from the records when the day has no power-log entries) and the tracks heard that day.
std::map<Date, NightPicture> night_pictures(const std::vector<InputFile>& files,
                                            const std::vector<Station>& stations,
                                            const std::vector<Track>& tracks,
                                            const std::vector<Sighting>& sightings) {
  std::map<Date, std::vector<const VisitSummary*>> logged, recorded;
  std::map<Date, double> band_hz;
  for (const InputFile& file : files) {
    for (const VisitSummary& v : file.visits) {
      (file.kind == FileKind::kPowerLog ? logged : recorded)[date_of(v.time)].push_back(&v);
      band_hz[date_of(v.time)] = stations[file.station].card_rate_hz / 2;
    }
  }
  std::map<Date, NightPicture> nights;
  for (const auto& [date, band] : band_hz) {
    NightPicture& night = nights[date];
    const auto [year, month, day] = date;
    night.date = {year, month, day, 0, 0, 0};
    const bool from_log = logged.count(date) > 0;
    const std::vector<const VisitSummary*>& visits = from_log ? logged[date] : recorded[date];
    night.power_source = from_log ? "POWRDATA.TXT" : "the records: no power log for this day";
    night.utc_offset_s = visits.front()->instant.utc_offset_s;
    // A channel is a column as wide as the spacing of the channels.
    std::set<std::int64_t> dials;
    for (const VisitSummary* v : visits)
      dials.insert(v->status.frequency_hz);
    double width = band;
    for (auto it = dials.begin(), next = std::next(it); next != dials.end(); it = next++) {
      width = std::min(width, static_cast<double>(*next - *it));
    }
    double pass = pass_seconds(visits);
    if (pass <= 0) pass = stations.front().sky.pass_s;
    std::map<std::int64_t, std::vector<const VisitSummary*>> by_channel;
    for (const VisitSummary* v : visits)
      by_channel[v->status.frequency_hz].push_back(v);
    for (auto& [dial, channel] : by_channel) {
      std::sort(channel.begin(), channel.end(), [](const VisitSummary* a, const VisitSummary* b) {
        return a->instant.utc_s < b->instant.utc_s;
      });
      for (std::size_t i = 0; i < channel.size(); ++i) {
        const double from = seconds_into(date, channel[i]->instant);
        double to = from + pass;
        if (i + 1 < channel.size()) {
          const double next = seconds_into(date, channel[i + 1]->instant);
          if (next - from <= 1.5 * pass) to = next;
        }
        night.cells.push_back({from, to, static_cast<double>(dial),
                               static_cast<double>(dial) + width, channel[i]->status.power});
      }
    }
  }
  for (const Track& track : tracks) {
    std::map<Date, NightTrack> parts;
    for (std::size_t i : track.members) {
      const Sighting& s = sightings[i];
      const Date date = date_of(local_time(s.time));
      if (!nights.count(date)) continue;
      NightTrack& part = parts[date];
      part.points.emplace_back(s.frequency_hz, seconds_into(date, s.time));
    }
    for (auto& [date, part] : parts) {
      part.number = track.number;
      part.track_class = track.track_class;
      const Instant first{track.first_utc_s, sightings[track.members.front()].time.utc_offset_s};
      const Instant last{track.last_utc_s, sightings[track.members.back()].time.utc_offset_s};
      part.first_s = seconds_into(date, first);
      part.last_s = seconds_into(date, last);
      part.start_hz = track.start_hz;
      part.end_hz = track.end_hz;
      nights[date].tracks.push_back(std::move(part));
    }
  }
  return nights;
}

}  // namespace

int run_view(const ViewOptions& options, std::ostream& out, std::ostream& err) {
  const std::vector<fs::path> folders = input_folders(options);
  std::vector<Station> stations;
  std::vector<InputFile> files;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      err << kProgram << "cannot read the folder " << folder.string() << ": "
          << (ec ? ec.message() : std::string("not a folder")) << '\n';
      return 1;
    }
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (kind_of(name) && it->is_regular_file(ec)) names.push_back(name);
    }
    if (ec) {
      err << kProgram << "cannot read the folder " << folder.string() << ": " << ec.message()
          << '\n';
      return 1;
    }
    std::sort(names.begin(), names.end());
    Station station;
    station.settings = read_station_settings(folder);
    ScanConfig& config = station.settings.config;
    if (options.sample_rate) config.sample_rate = *options.sample_rate;
    if (config.sample_rate < 3892 || config.sample_rate > 1000000) {
      err << kProgram << (folder / station.settings.file).string() << ": SAMPLERATE "
          << config.sample_rate << " cannot have made records; taken as 8192\n";
      config.sample_rate = 8192;
    }
    station.card_rate_hz = card_rate_hz(config.sample_rate);
    for (const std::string& name : names) {
      const std::string shown = folders.size() > 1 ? (folder / name).string() : name;
      files.push_back({(folder / name).lexically_normal(),
                       shown,
                       *kind_of(name),
                       stations.size(),
                       {},
                       0,
                       true});
    }
    stations.push_back(std::move(station));
  }
  if (files.empty()) {
    err << kProgram << "no record files (SD-*.TXT) and no power log (POWRDATA.TXT) in "
        << folders.front().string() << (folders.size() > 1 ? " and the other folders" : "") << '\n';
    return 0;
  }

  // Every file once, as a stream: what the tables and pictures need of each record, and
  // each carrier as a sighting.
  int status = 0;
  std::size_t skipped = 0;
  std::vector<Sighting> sightings;
  std::vector<RecordPlace> places;
  std::vector<std::string> file_names;
  for (std::size_t f = 0; f < files.size(); ++f) {
    InputFile& file = files[f];
    file_names.push_back(file.name);
    std::ifstream in(file.path, std::ios::binary);
    if (!in) {
      err << file.path.string() << ": cannot be read: " << std::strerror(errno) << '\n';
      file.readable = false;
      status = 2;
      continue;
    }
    file.first_record = places.size();
    const auto problem = [&](Problem&& p) {
      report(err, file.path, p);
      ++skipped;
      status = 2;
    };
    const Station& station = stations[file.station];
    if (file.kind == FileKind::kRecords) {
      read_records(
          in,
          [&](Detection&& d) {
            const Instant instant = instant_of(d.time);
            const std::optional<SkyFields> sky = parse_sky_fields(d.sky_line);
            for (const CarrierPeak& peak : carrier_peaks(d)) {
              Sighting s;
              s.time = instant;
              s.dial_hz = static_cast<double>(d.status.frequency_hz);
              s.frequency_hz = s.dial_hz + bin_offset_hz(peak.bin, station.card_rate_hz);
              s.bin = peak.bin;
              s.code = peak.code;
              s.snr = peak.snr;
              s.ra_hours = sky ? sky->ra_hours : 0;
              s.dec_degrees = sky ? sky->dec_degrees : 0;
              s.record = places.size();
              s.station = file.station;
              sightings.push_back(s);
            }
            places.push_back({static_cast<std::uint32_t>(f), d.line});
            file.visits.push_back({d.time, instant, std::move(d.status), 0, d.line});
            file.visits.back().code = d.code(file.visits.back().status.carrier);
          },
          problem);
    } else {
      read_power_entries(
          in,
          [&](PowerEntry&& e) {
            const Instant instant = instant_of(e.time);
            file.visits.push_back({e.time, instant, std::move(e.status), 0, e.line});
          },
          problem);
    }
    if (in.bad()) {
      err << file.path.string() << ": read error\n";
      status = 2;
    }
  }

  for (std::size_t i = 0; i < stations.size(); ++i) {
    std::vector<const VisitSummary*> visits;
    for (const InputFile& file : files) {
      if (file.station != i) continue;
      for (const VisitSummary& v : file.visits)
        visits.push_back(&v);
    }
    stations[i].sky = candidate_station(stations[i].settings.config, pass_seconds(visits));
    // The power log has every visit; without one, the records show those with a carrier.
    bool logged = false;
    for (const InputFile& file : files)
      logged =
          logged || (file.station == i && file.kind == FileKind::kPowerLog && !file.visits.empty());
    for (const InputFile& file : files) {
      if (file.station != i || (file.kind == FileKind::kPowerLog) != logged) continue;
      for (const VisitSummary& v : file.visits)
        stations[i].sky.visits.push_back(
            {v.instant.utc_s, static_cast<double>(v.status.frequency_hz)});
    }
    std::sort(stations[i].sky.visits.begin(), stations[i].sky.visits.end(),
              [](const ChannelVisit& a, const ChannelVisit& b) { return a.utc_s < b.utc_s; });
  }
  std::vector<CandidateStation> candidate_stations;
  for (const Station& s : stations)
    candidate_stations.push_back(s.sky);
  const std::vector<Track> tracks = find_tracks(sightings, candidate_stations, options.candidates);

  const fs::path out_dir = output_folder(options);
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  if (ec) {
    err << kProgram << "cannot make the folder " << out_dir.string() << ": " << ec.message()
        << '\n';
    return 1;
  }
  std::string error;
  if (!pictures_available(error)) {
    err << kProgram << error << '\n';
    return 1;
  }
  const auto failed = [&] {
    err << kProgram << error << '\n';
    return 1;
  };

  // The candidates' pictures need their records' spectra: a second pass over the files
  // keeps only those.
  const int largest = tracks.empty() ? 0 : tracks.back().number;
  std::vector<std::string> track_pictures(tracks.size());
  std::vector<CandidatePicture> candidates;
  std::map<std::size_t, std::vector<std::pair<std::size_t, std::size_t>>> wanted;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const Track& track = tracks[i];
    if (track.track_class != TrackClass::kSkyCandidate) continue;
    track_pictures[i] = number_name("candidate", track.number, largest);
    CandidatePicture picture;
    picture.track = track;
    const Sighting& peak = sightings[track.peak];
    picture.first_time = iso_time(sightings[track.members.front()].time);
    picture.ra_hours = peak.ra_hours;
    picture.dec_degrees = peak.dec_degrees;
    picture.snr = peak.snr;
    picture.bin_hz = stations[peak.station].sky.bin_hz;
    const std::size_t step = (track.members.size() + kMostCandidateRows - 1) / kMostCandidateRows;
    for (std::size_t m = 0; m < track.members.size(); m += step) {
      const Sighting& s = sightings[track.members[m]];
      CandidateRow row;
      row.after_s = static_cast<double>(s.time.utc_s - track.first_utc_s);
      row.dial_hz = s.dial_hz;
      wanted[s.record].emplace_back(candidates.size(), picture.rows.size());
      picture.rows.push_back(row);
    }
    candidates.push_back(std::move(picture));
  }
  if (!wanted.empty()) {
    for_each_record(files, [&](const InputFile&, std::size_t number, Detection&& d) {
      const auto it = wanted.find(number);
      if (it == wanted.end()) return;
      for (const auto& [candidate, row] : it->second)
        candidates[candidate].rows[row].codes = d.codes;
    });
  }

  // Record files in the order of their first records: SD-Apr01 after SD-Mar31, SD-Jan01 of
  // the next year after SD-Dec31.
  std::vector<const InputFile*> record_files;
  for (const InputFile& file : files) {
    if (file.kind == FileKind::kRecords && !file.visits.empty()) record_files.push_back(&file);
  }
  std::stable_sort(record_files.begin(), record_files.end(),
                   [](const InputFile* a, const InputFile* b) {
                     return a->visits.front().instant.utc_s < b->visits.front().instant.utc_s;
                   });
  std::size_t records = 0, entries = 0;
  for (const InputFile& file : files)
    (file.kind == FileKind::kRecords ? records : entries) += file.visits.size();

  std::vector<std::int64_t> peak_channels;
  for (const Track& track : tracks) {
    const Sighting& peak = sightings[track.peak];
    const ScanConfig& config = stations[peak.station].settings.config;
    const double frequency = peak.dial_hz / 100 - config.offset;  // 100 Hz units
    peak_channels.push_back(
        config.step != 0 ? std::llround((frequency - config.start) / config.step) : 0);
  }
  const TrackTables tables{tracks,
                           sightings,
                           places,
                           file_names,
                           track_pictures,
                           peak_channels,
                           stations.front().sky.pass_s,
                           stations.front().sky.bin_hz,
                           options.candidates.max_drift_hz_per_s};
  std::size_t table_count = 2;
  if (!write_table(out_dir / "candidates.csv", error,
                   [&](std::ostream& table) { write_candidate_table(table, tables); }) ||
      !write_table(out_dir / "candidates.dat", error,
                   [&](std::ostream& table) { write_hit_table(table, tables); })) {
    return failed();
  }
  if (options.csv) {
    table_count += 2;
    const bool written =
        write_table(out_dir / "detections.csv", error,
                    [&](std::ostream& table) {
                      write_detection_header(table);
                      for (const InputFile* file : record_files) {
                        const double rate = stations[file->station].card_rate_hz;
                        for (std::size_t i = 0; i < file->visits.size(); ++i) {
                          const std::string picture =
                              options.records
                                  ? detection_picture_name(file->name, i + 1, file->visits.size())
                                  : "";
                          write_detection_row(table, file->visits[i], file->name, rate, picture);
                        }
                      }
                    }) &&
        write_table(out_dir / "power.csv", error, [&](std::ostream& table) {
          write_power_header(table);
          for (const InputFile& file : files) {
            if (file.kind != FileKind::kPowerLog) continue;
            for (const VisitSummary& entry : file.visits)
              write_power_row(table, entry, file.name);
          }
        });
    if (!written) return failed();
  }

  // The pictures, shared out over processes.
  const std::map<Date, NightPicture> nights = night_pictures(files, stations, tracks, sightings);
  std::map<std::pair<int, int>, int> years_of_day;
  for (const auto& [date, night] : nights)
    ++years_of_day[{std::get<1>(date), std::get<2>(date)}];
  std::vector<std::function<std::string()>> jobs;
  for (const auto& [date, night] : nights) {
    const fs::path path =
        out_dir /
        night_picture_name(date, years_of_day[{std::get<1>(date), std::get<2>(date)}] > 1);
    jobs.push_back([&night, path] {
      std::string why;
      return draw_night(path, night, why) ? std::string() : why;
    });
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const fs::path path = out_dir / number_name("candidate", candidates[i].track.number, largest);
    jobs.push_back([&candidates, i, path] {
      std::string why;
      return draw_candidate(path, candidates[i], why) ? std::string() : why;
    });
  }
  if (options.records) {
    for (const InputFile* file : record_files) {
      const fs::path path = out_dir / overview_picture_name(file->name);
      jobs.push_back([file, path, &stations] {
        std::string why;
        return draw_overview(path, file->name, file->visits, stations[file->station].card_rate_hz,
                             why)
                   ? std::string()
                   : why;
      });
    }
  }
  const std::size_t pictures = jobs.size() + (options.records ? records : 0);
  const unsigned workers = static_cast<unsigned>(std::clamp<std::size_t>(
      options.jobs > 0 ? options.jobs : available_cores(), 1, std::max<std::size_t>(pictures, 1)));
  error = run_in_workers(workers, [&](unsigned k, unsigned n) -> std::string {
    for (std::size_t j = k; j < jobs.size(); j += n) {
      std::string why = jobs[j]();
      if (!why.empty()) return why;
    }
    if (!options.records) return {};
    // Each worker reads the record files itself and draws every n-th record.
    std::string why;
    for_each_record(files, [&](const InputFile& file, std::size_t number, Detection&& d) {
      if (!why.empty() || (number + jobs.size()) % n != k) return;
      const std::size_t index = number - file.first_record;
      const fs::path path =
          out_dir / detection_picture_name(file.name, index + 1, file.visits.size());
      if (!draw_detection(path, d, stations[file.station].card_rate_hz, why) && why.empty()) {
        why = "cannot draw " + path.string();
      }
    });
    return why;
  });
  if (!error.empty()) return failed();

  std::size_t counts[3] = {0, 0, 0};
  for (const Track& track : tracks)
    ++counts[static_cast<int>(track.track_class)];
  out << kProgram << tracks.size() << (tracks.size() == 1 ? " track (" : " tracks (") << counts[0]
      << (counts[0] == 1 ? " sky candidate, " : " sky candidates, ") << counts[1]
      << " interference, " << counts[2] << " unclear), " << pictures
      << (pictures == 1 ? " picture" : " pictures") << " and " << table_count << " tables in "
      << out_dir.string() << " (" << records << (records == 1 ? " record, " : " records, ")
      << entries << (entries == 1 ? " power-log entry" : " power-log entries");
  if (skipped > 0) {
    out << "; " << skipped << (skipped == 1 ? " damaged part" : " damaged parts") << " skipped";
  }
  out << ")\n";
  return status;
}

}  // namespace velnard::view
