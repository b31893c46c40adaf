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

#include "viewer/candidate_tables.h"
#include "viewer/candidates.h"
#include "viewer/csv_tables.h"
#include "viewer/network_candidates.h"
#include "viewer/night.h"
#include "viewer/night_tracks.h"
#include "viewer/output_tables.h"
#include "viewer/pictures.h"
#include "viewer/search_hits.h"
#include "viewer/worker_pool.h"

namespace velnard::view {

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "velnard-view: ";
constexpr std::size_t kMostCandidateRows = 600;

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
                                            const std::vector<NightStation>& stations,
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

// velnard-search's hits on the nights they were heard: each on the local day its start falls
// in, by that day's offset from UTC.
void add_search_hits(std::map<Date, NightPicture>& nights, const std::vector<SearchHitRow>& hits) {
  for (const SearchHitRow& h : hits) {
    for (auto& [date, night] : nights) {
      const Instant start{h.start_utc_s, night.utc_offset_s};
      if (date_of(local_time(start)) != date) continue;
      NightTrack line;
      line.number = h.hit;
      line.track_class =
          h.hit_class == class_name(TrackClass::kSkyCandidate)   ? TrackClass::kSkyCandidate
          : h.hit_class == class_name(TrackClass::kInterference) ? TrackClass::kInterference
                                                                 : TrackClass::kUnclear;
      line.first_s = seconds_into(date, start);
      line.last_s = seconds_into(date, {h.end_utc_s, night.utc_offset_s});
      line.start_hz = h.start_frequency_hz;
      line.end_hz = h.end_frequency_hz;
      night.hits.push_back(line);
    }
  }
}

// One run: the folders read, the tracks found, the tables and pictures written.
class ViewRun {
 public:
  ViewRun(const ViewOptions& options, std::ostream& out, std::ostream& err)
      : options_(options), out_(out), err_(err), out_dir_(output_folder(options)) {}

  int run() {
    std::string error;
    if (!list_nights(input_folders(options_), options_.sample_rate, kProgram, nights_, err_,
                     error)) {
      return fail(error);
    }
    if (nights_.files.empty()) {
      err_ << kProgram << "no record files (SD-*.TXT) and no power log (POWRDATA.TXT) in "
           << input_folders(options_).front().string()
           << (input_folders(options_).size() > 1 ? " and the other folders" : "") << '\n';
      return 0;
    }
    read_nights(nights_, err_);
    read_search_hits_of_folders();
    find_night_tracks(nights_, options_.candidates);
    find();
    confirm();
    std::error_code ec;
    fs::create_directories(out_dir_, ec);
    if (ec) return fail("cannot make the folder " + out_dir_.string() + ": " + ec.message());
    if (!pictures_available(error)) return fail(error);
    gather_candidates();
    if (!write_tables(error) || !draw_pictures(error)) return fail(error);
    summary();
    return nights_.incomplete ? 2 : 0;
  }

 private:
  int fail(const std::string& why) {
    err_ << kProgram << why << '\n';
    return 1;
  }

  // The drift search's hits (velnard-search's default output, FOLDER/search/hits.csv),
  // shown beside the tracks; a table that cannot be read is one line, and left out.
  void read_search_hits_of_folders() {
    for (const fs::path& folder : input_folders(options_)) {
      const fs::path file = folder / "search" / "hits.csv";
      std::ifstream in(file, std::ios::binary);
      if (!in) continue;
      std::string why;
      if (auto rows = read_search_hits(in, why)) {
        search_hits_.insert(search_hits_.end(), rows->begin(), rows->end());
      } else {
        err_ << file.string() << ": " << why << '\n';
      }
    }
  }

  // The tracks' numbers, and the record files in the order of their first records: SD-Apr01
  // after SD-Mar31, SD-Jan01 of the next year after SD-Dec31.
  void find() {
    largest_track_ = tracks_.empty() ? 0 : tracks_.back().number;
    for (const InputFile& file : files_) {
      if (file.kind == FileKind::kRecords && !file.visits.empty()) record_files_.push_back(&file);
    }
    std::stable_sort(record_files_.begin(), record_files_.end(),
                     [](const InputFile* a, const InputFile* b) {
                       return a->visits.front().instant.utc_s < b->visits.front().instant.utc_s;
                     });
  }

  // Which other stations confirmed each sky candidate: their candidates, as velnard-net heard
  // them, in the folders' network-candidates.jsonl.
  void confirm() {
    confirmed_by_.assign(tracks_.size(), "");
    exchange::HeardCandidates heard;
    for (const fs::path& folder : input_folders(options_)) {
      const fs::path file = folder / exchange::kHeardFile;
      std::ifstream in(file, std::ios::binary);
      if (!in) continue;
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      for (const exchange::HeardCandidates::Problem& p : heard.read(text)) {
        err_ << file.string() << ':' << p.line << ": " << p.message << '\n';
        ++nights_.skipped;
        nights_.incomplete = true;
      }
    }
    if (heard.size() == 0) return;
    const std::vector<const exchange::HeardCandidate*> all = heard.all();
    for (std::size_t i = 0; i < tracks_.size(); ++i) {
      if (tracks_[i].track_class != TrackClass::kSkyCandidate) continue;
      const exchange::CandidateMessage local =
          candidate_message(nights_, tracks_[i], "", options_.candidates.beam_width_deg);
      for (const std::string& station : confirming_stations(local, all, {}))
        confirmed_by_[i] += (confirmed_by_[i].empty() ? "" : " ") + station;
    }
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
                             nights_.places,
                             nights_.file_names,
                             track_pictures_,
                             peak_channels,
                             confirmed_by_,
                             stations_.front().sky.pass_s,
                             stations_.front().sky.bin_hz,
                             options_.candidates.max_drift_hz_per_s};
    const auto write = [&](Table name, std::ostream& out) {
      switch (name) {
        case Table::kCandidates:
          write_candidate_table(out, tables);
          break;
        case Table::kHitTable:
          write_hit_table(out, tables);
          break;
        case Table::kDetections:
          write_detection_header(out);
          for (const InputFile* file : record_files_) {
            const double rate = stations_[file->station].card_rate_hz;
            for (std::size_t i = 0; i < file->visits.size(); ++i) {
              write_detection_row(out, file->visits[i], file->name, rate,
                                  options_.records ? record_picture(*file, i) : "");
            }
          }
          break;
        case Table::kPower:
          write_power_header(out);
          for (const InputFile& file : files_) {
            if (file.kind != FileKind::kPowerLog) continue;
            for (const VisitSummary& entry : file.visits)
              write_power_row(out, entry, file.name);
          }
          break;
      }
    };
    // Those always written first, then those of --csv.
    for (const bool csv_only : {false, true}) {
      if (csv_only && !options_.csv) break;
      for (const OutputTable& table : output_tables()) {
        if (table.csv_only != csv_only) continue;
        if (!write_table(out_dir_ / table.file, error,
                         [&](std::ostream& out) { write(table.name, out); })) {
          return false;
        }
        ++tables_;
      }
    }
    return true;
  }

  // The pictures, shared out over processes: every n-th of the nights, candidates and
  // record files; with --records each process reads the record files itself and draws
  // every n-th record, so that no process holds more than one record at a time.
  bool draw_pictures(std::string& error) {
    std::map<Date, NightPicture> nights = night_pictures(files_, stations_, tracks_, sightings_);
    add_search_hits(nights, search_hits_);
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
    if (nights_.skipped > 0) {
      out_ << "; " << nights_.skipped << (nights_.skipped == 1 ? " damaged part" : " damaged parts")
           << " skipped";
    }
    out_ << ")\n";
  }

  const ViewOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  const fs::path out_dir_;
  NightTracks nights_;
  std::vector<NightStation>& stations_ = nights_.stations;
  std::vector<InputFile>& files_ = nights_.files;
  std::vector<Sighting>& sightings_ = nights_.sightings;
  std::vector<Track>& tracks_ = nights_.tracks;
  int largest_track_ = 0;
  std::vector<const InputFile*> record_files_;  // in the order of their first records
  std::vector<std::string> track_pictures_;     // per track; empty for none
  std::vector<std::string> confirmed_by_;       // per track
  std::vector<CandidatePicture> candidates_;
  std::vector<SearchHitRow> search_hits_;  // velnard-search's, from the folders
  std::size_t pictures_ = 0;
  std::size_t tables_ = 0;
};

}  // namespace

int run_view(const ViewOptions& options, std::ostream& out, std::ostream& err) {
  return ViewRun(options, out, err).run();
}

}  // namespace velnard::view
