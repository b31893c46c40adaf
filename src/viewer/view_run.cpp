#include "viewer/view_run.h"

#include <algorithm>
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
      dials.insert(v->frequency.frequency_hz);
    double width = band;
    for (auto it = dials.begin(), next = std::next(it); next != dials.end(); it = next++) {
      width = std::min(width, static_cast<double>(*next - *it));
    }
    double pass = pass_seconds(visits);
    if (pass <= 0) pass = stations.front().sky.pass_s;
    std::map<std::int64_t, std::vector<const VisitSummary*>> by_channel;
    for (const VisitSummary* v : visits)
      by_channel[v->frequency.frequency_hz].push_back(v);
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
                               static_cast<double>(dial) + width, channel[i]->frequency.power});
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

// One run: the folders read, the tracks found, the tables and pictures written.
class ViewRun {
 public:
  ViewRun(const ViewOptions& options, std::ostream& out, std::ostream& err)
      : options_(options), out_(out), err_(err), out_dir_(output_folder(options)) {}

  int run() {
    if (!list_folders()) return 1;
    if (files_.empty()) {
      err_ << kProgram << "no record files (SD-*.TXT) and no power log (POWRDATA.TXT) in "
           << input_folders(options_).front().string()
           << (input_folders(options_).size() > 1 ? " and the other folders" : "") << '\n';
      return 0;
    }
    read_files();
    find();
    std::error_code ec;
    fs::create_directories(out_dir_, ec);
    if (ec) return fail("cannot make the folder " + out_dir_.string() + ": " + ec.message());
    std::string error;
    if (!pictures_available(error)) return fail(error);
    gather_candidates();
    if (!write_tables(error) || !draw_pictures(error)) return fail(error);
    summary();
    return status_;
  }

 private:
  int fail(const std::string& why) {
    err_ << kProgram << why << '\n';
    return 1;
  }

  // The files of every folder, and each folder's settings.
  bool list_folders() {
    const std::vector<fs::path> folders = input_folders(options_);
    const std::vector<std::string> labels = folder_labels(folders);
    for (std::size_t f = 0; f < folders.size(); ++f) {
      const fs::path& folder = folders[f];
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) {
        fail("cannot read the folder " + folder.string() + ": " +
             (ec ? ec.message() : std::string("not a folder")));
        return false;
      }
      std::vector<std::string> names;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (file_kind(name) && it->is_regular_file(ec)) names.push_back(name);
      }
      if (ec) {
        fail("cannot read the folder " + folder.string() + ": " + ec.message());
        return false;
      }
      std::sort(names.begin(), names.end());
      Station station;
      station.settings = read_station_settings(folder);
      ScanConfig& config = station.settings.config;
      if (options_.sample_rate) config.sample_rate = *options_.sample_rate;
      if (config.sample_rate < 3892 || config.sample_rate > 1000000) {
        err_ << kProgram << (folder / station.settings.file).string() << ": SAMPLERATE "
             << config.sample_rate << " cannot have made records; taken as 8192\n";
        config.sample_rate = 8192;
      }
      station.card_rate_hz = card_rate_hz(config.sample_rate);
      for (const std::string& name : names) {
        InputFile file;
        file.path = (folder / name).lexically_normal();
        file.name = folders.size() > 1 ? labels[f] + "/" + name : name;
        file.kind = *file_kind(name);
        file.station = stations_.size();
        files_.push_back(std::move(file));
      }
      stations_.push_back(std::move(station));
    }
    return true;
  }

  // Every file once, as a stream: what the tables and pictures need of each record and
  // entry, and each carrier of a record as a sighting.
  void read_files() {
    for (std::size_t f = 0; f < files_.size(); ++f) {
      InputFile& file = files_[f];
      file_names_.push_back(file.name);
      std::ifstream in(file.path, std::ios::binary);
      if (!in) {
        err_ << file.path.string() << ": cannot be read: " << std::strerror(errno) << '\n';
        file.readable = false;
        status_ = 2;
        continue;
      }
      file.first_record = places_.size();
      const auto problem = [&](Problem&& p) {
        report(err_, file.path, p);
        ++skipped_;
        status_ = 2;
      };
      if (file.kind == FileKind::kRecords) {
        read_records(
            in, [&](Detection&& d) { keep_record(file, f, std::move(d)); }, problem);
      } else {
        read_power_entries(
            in,
            [&](PowerEntry&& e) {
              file.visits.push_back(
                  {e.time, instant_of(e.time), std::move(e.frequency), 0, e.line});
            },
            problem);
      }
      if (in.bad()) {
        err_ << file.path.string() << ": read error\n";
        status_ = 2;
      }
    }
  }

  void keep_record(InputFile& file, std::size_t f, Detection&& d) {
    const Station& station = stations_[file.station];
    const Instant instant = instant_of(d.time);
    const std::optional<SkyFields> sky = parse_sky_fields(d.sky_line);
    for (const CarrierPeak& peak : carrier_peaks(d)) {
      Sighting s;
      s.time = instant;
      s.dial_hz = static_cast<double>(d.frequency.frequency_hz);
      s.frequency_hz = s.dial_hz + bin_offset_hz(peak.bin, station.card_rate_hz);
      s.bin = peak.bin;
      s.code = peak.code;
      s.snr = peak.snr;
      s.ra_hours = sky ? sky->ra_hours : 0;
      s.dec_degrees = sky ? sky->dec_degrees : 0;
      s.record = places_.size();
      s.station = file.station;
      sightings_.push_back(s);
    }
    places_.push_back({static_cast<std::uint32_t>(f), d.line});
    const std::int32_t code = d.code(d.frequency.carrier);
    file.visits.push_back({d.time, instant, std::move(d.frequency), code, d.line});
  }

  // What the tests need of each station, then the tracks.
  void find() {
    for (std::size_t i = 0; i < stations_.size(); ++i) {
      std::vector<const VisitSummary*> visits;
      bool logged = false;
      for (const InputFile& file : files_) {
        if (file.station != i) continue;
        logged = logged || (file.kind == FileKind::kPowerLog && !file.visits.empty());
        for (const VisitSummary& v : file.visits)
          visits.push_back(&v);
      }
      // The power log has every visit, so the shortest time between two of a channel is a
      // pass; records alone may miss passes, and a pass is not much longer than its
      // settings' share of sampling time.
      const ScanConfig& config = stations_[i].settings.config;
      double pass = pass_seconds(visits);
      if (!logged) pass = std::min(pass, 2 * candidate_station(config, 0).pass_s);
      CandidateStation& sky = stations_[i].sky;
      sky = candidate_station(config, pass);
      // Without a power log, the records show the visits that heard a carrier.
      for (const InputFile& file : files_) {
        if (file.station != i || (file.kind == FileKind::kPowerLog) != logged) continue;
        for (const VisitSummary& v : file.visits)
          sky.visits.push_back({v.instant.utc_s, static_cast<double>(v.frequency.frequency_hz)});
      }
      std::sort(sky.visits.begin(), sky.visits.end(),
                [](const ChannelVisit& a, const ChannelVisit& b) { return a.utc_s < b.utc_s; });
    }
    std::vector<CandidateStation> stations;
    for (const Station& s : stations_)
      stations.push_back(s.sky);
    tracks_ = find_tracks(sightings_, stations, options_.candidates);
    largest_track_ = tracks_.empty() ? 0 : tracks_.back().number;

    for (const InputFile& file : files_) {
      if (file.kind == FileKind::kRecords && !file.visits.empty()) record_files_.push_back(&file);
    }
    // In the order of their first records: SD-Apr01 after SD-Mar31, SD-Jan01 of the next
    // year after SD-Dec31.
    std::stable_sort(record_files_.begin(), record_files_.end(),
                     [](const InputFile* a, const InputFile* b) {
                       return a->visits.front().instant.utc_s < b->visits.front().instant.utc_s;
                     });
  }

  // The sky candidates' pictures need their records' spectra: a second pass over the
  // files keeps only those.
  void gather_candidates() {
    track_pictures_.assign(tracks_.size(), "");
    std::map<std::size_t, std::vector<std::pair<std::size_t, std::size_t>>> wanted;
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
      const Track& track = tracks_[i];
      if (track.track_class != TrackClass::kSkyCandidate) continue;
      track_pictures_[i] = number_name("candidate", track.number, largest_track_);
      CandidatePicture picture;
      picture.track = track;
      const Sighting& peak = sightings_[track.peak];
      picture.first_time = iso_time(sightings_[track.members.front()].time);
      picture.ra_hours = peak.ra_hours;
      picture.dec_degrees = peak.dec_degrees;
      picture.snr = peak.snr;
      picture.bin_hz = stations_[peak.station].sky.bin_hz;
      const std::size_t step = (track.members.size() + kMostCandidateRows - 1) / kMostCandidateRows;
      for (std::size_t m = 0; m < track.members.size(); m += step) {
        const Sighting& s = sightings_[track.members[m]];
        CandidateRow row;
        row.after_s = static_cast<double>(s.time.utc_s - track.first_utc_s);
        row.dial_hz = s.dial_hz;
        wanted[s.record].emplace_back(candidates_.size(), picture.rows.size());
        picture.rows.push_back(row);
      }
      candidates_.push_back(std::move(picture));
    }
    if (wanted.empty()) return;
    for_each_record(files_, [&](const InputFile&, std::size_t number, Detection&& d) {
      const auto it = wanted.find(number);
      if (it == wanted.end()) return;
      for (const auto& [candidate, row] : it->second)
        candidates_[candidate].rows[row].codes = d.codes;
    });
  }

  // A record's picture, in a subfolder of its folder's name when there are several folders.
  std::string record_picture(const InputFile& file, std::size_t index) const {
    return detection_picture_name(file.name, index + 1, file.visits.size());
  }

  bool write_tables(std::string& error) {
    std::vector<std::int64_t> peak_channels;
    for (const Track& track : tracks_) {
      const Sighting& peak = sightings_[track.peak];
      const ScanConfig& config = stations_[peak.station].settings.config;
      const double frequency = peak.dial_hz / 100 - config.offset;  // 100 Hz units
      peak_channels.push_back(
          config.step != 0 ? std::llround((frequency - config.start) / config.step) : 0);
    }
    const TrackTables tables{tracks_,
                             sightings_,
                             places_,
                             file_names_,
                             track_pictures_,
                             peak_channels,
                             stations_.front().sky.pass_s,
                             stations_.front().sky.bin_hz,
                             options_.candidates.max_drift_hz_per_s};
    tables_ = 2;
    if (!write_table(out_dir_ / "candidates.csv", error,
                     [&](std::ostream& table) { write_candidate_table(table, tables); }) ||
        !write_table(out_dir_ / "candidates.dat", error,
                     [&](std::ostream& table) { write_hit_table(table, tables); })) {
      return false;
    }
    if (!options_.csv) return true;
    tables_ += 2;
    return write_table(out_dir_ / "detections.csv", error,
                       [&](std::ostream& table) {
                         write_detection_header(table);
                         for (const InputFile* file : record_files_) {
                           const double rate = stations_[file->station].card_rate_hz;
                           for (std::size_t i = 0; i < file->visits.size(); ++i) {
                             write_detection_row(table, file->visits[i], file->name, rate,
                                                 options_.records ? record_picture(*file, i) : "");
                           }
                         }
                       }) &&
           write_table(out_dir_ / "power.csv", error, [&](std::ostream& table) {
             write_power_header(table);
             for (const InputFile& file : files_) {
               if (file.kind != FileKind::kPowerLog) continue;
               for (const VisitSummary& entry : file.visits)
                 write_power_row(table, entry, file.name);
             }
           });
  }

  // The pictures, shared out over processes: every n-th of the nights, candidates and
  // record files; with --records each process reads the record files itself and draws
  // every n-th record, so that no process holds more than one record at a time.
  bool draw_pictures(std::string& error) {
    const std::map<Date, NightPicture> nights =
        night_pictures(files_, stations_, tracks_, sightings_);
    std::map<std::pair<int, int>, int> years_of_day;
    for (const auto& [date, night] : nights)
      ++years_of_day[{std::get<1>(date), std::get<2>(date)}];
    std::vector<std::function<bool(std::string&)>> jobs;
    for (const auto& [date, night_of_date] : nights) {
      const bool years = years_of_day[{std::get<1>(date), std::get<2>(date)}] > 1;
      const fs::path path = out_dir_ / night_picture_name(date, years);
      // A named reference: Debian's Clang 14 cannot capture a structured binding.
      const NightPicture& night = night_of_date;
      jobs.push_back([&night, path](std::string& why) { return draw_night(path, night, why); });
    }
    for (const CandidatePicture& candidate : candidates_) {
      const fs::path path =
          out_dir_ / number_name("candidate", candidate.track.number, largest_track_);
      jobs.push_back(
          [&candidate, path](std::string& why) { return draw_candidate(path, candidate, why); });
    }
    if (options_.records) {
      for (const InputFile* file : record_files_) {
        const fs::path path = out_dir_ / overview_picture_name(file->name);
        const double rate = stations_[file->station].card_rate_hz;
        jobs.push_back([file, path, rate](std::string& why) {
          return draw_overview(path, file->path.filename().string(), file->visits, rate, why);
        });
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
      }
    }
    pictures_ = jobs.size();
    for (const InputFile* file : record_files_)
      pictures_ += options_.records ? file->visits.size() : 0;
    const unsigned workers = static_cast<unsigned>(
        std::clamp<std::size_t>(options_.jobs > 0 ? options_.jobs : available_cores(), 1,
                                std::max<std::size_t>(pictures_, 1)));
    error = run_in_workers(workers, [&](unsigned k, unsigned n) -> std::string {
      std::string why;
      for (std::size_t j = k; j < jobs.size(); j += n) {
        if (!jobs[j](why)) return why;
      }
      if (!options_.records) return why;
      for_each_record(files_, [&](const InputFile& file, std::size_t number, Detection&& d) {
        if (!why.empty() || (number + jobs.size()) % n != k) return;
        const fs::path path = out_dir_ / record_picture(file, number - file.first_record);
        draw_detection(path, d, stations_[file.station].card_rate_hz, why);
      });
      return why;
    });
    return error.empty();
  }

  void summary() {
    std::size_t records = 0, entries = 0;
    for (const InputFile& file : files_)
      (file.kind == FileKind::kRecords ? records : entries) += file.visits.size();
    std::size_t counts[3] = {0, 0, 0};
    for (const Track& track : tracks_)
      ++counts[static_cast<int>(track.track_class)];
    out_ << kProgram << tracks_.size() << (tracks_.size() == 1 ? " track (" : " tracks (")
         << counts[0] << (counts[0] == 1 ? " sky candidate, " : " sky candidates, ") << counts[1]
         << " interference, " << counts[2] << " unclear), " << pictures_
         << (pictures_ == 1 ? " picture" : " pictures") << " and " << tables_ << " tables in "
         << out_dir_.string() << " (" << records << (records == 1 ? " record, " : " records, ")
         << entries << (entries == 1 ? " power-log entry" : " power-log entries");
    if (skipped_ > 0) {
      out_ << "; " << skipped_ << (skipped_ == 1 ? " damaged part" : " damaged parts")
           << " skipped";
    }
    out_ << ")\n";
  }

  const ViewOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  const fs::path out_dir_;
  std::vector<Station> stations_;
  std::vector<InputFile> files_;
  std::vector<std::string> file_names_;
  std::vector<Sighting> sightings_;
  std::vector<RecordPlace> places_;  // by the run's number of each record
  std::vector<Track> tracks_;
  int largest_track_ = 0;
  std::vector<const InputFile*> record_files_;  // in the order of their first records
  std::vector<std::string> track_pictures_;     // per track; empty for none
  std::vector<CandidatePicture> candidates_;
  std::size_t pictures_ = 0;
  std::size_t tables_ = 0;
  std::size_t skipped_ = 0;
  int status_ = 0;
};

}  // namespace

int run_view(const ViewOptions& options, std::ostream& out, std::ostream& err) {
  return ViewRun(options, out, err).run();
}

}  // namespace velnard::view
