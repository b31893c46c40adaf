/*
 * Carries out one run of velnard-view, from the input folders to the exit status. run() reads the
 * nights, has them joined into tracks, adds the search's hits and other stations' confirmations,
 * then writes tables and pictures. Most state lies in nights_, which stations_ and files_ refer
 * into. The order matters: plan_nights makes the plans from the visits, writing the candidates'
 * table adds tracks and class counts, and draw_pictures and summary use both. Worker processes
 * draw the pictures and read records, visits and tracks again rather than hold them all.
 */
#include "viewer/view_run.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "files/replaced_file.h"
#include "text/civil_date.h"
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

std::string number_name(const char* stem, int number, int largest) {
  // At least three digits, and more when the largest number needs them, so that names sort in
  // number order: track 7 of 12345 passes the limits 1000 and 10000 and becomes
  // candidate-00007.png.
  int width = 3;
  for (int limit = 1000; limit <= largest; limit *= 10)
    ++width;
  char text[64];
  std::snprintf(text, sizeof text, "%s-%0*d.png", stem, width, number);
  return text;
}

using Date = std::tuple<int, int, int>;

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

// An observing night runs from noon to noon in the station's local time, as velnard-web counts
// it, and is named by its evening.
Date evening_of(std::int64_t utc_s, std::int64_t utc_offset_s) {
  // Taking off 43200 s, twelve hours, moves noon to midnight, so the calendar date is the
  // evening's: 02:00 on 6 March becomes 14:00 on 5 March, and 12:00 on 6 March becomes 00:00 on
  // the 6th.
  const CivilTime t = civil_time(utc_s + utc_offset_s - 43200);
  return {static_cast<int>(t.year), t.month, t.day};
}

// Seconds of an instant after the local midnight that begins the evening `date`.
double seconds_into(const Date& date, std::int64_t utc_s, std::int64_t utc_offset_s) {
  const auto [year, month, day] = date;
  // Counts on past midnight: 22:00 on the evening is 79200, and 02:00 the next morning is 93600
  // rather than 7200, so a night is one unbroken stretch from 43200 to 129600.
  return static_cast<double>(utc_s + utc_offset_s - days_from_civil(year, month, day) * 86400);
}

// What a night picture needs to know before it is drawn; its cells and tracks are read again
// from the visit log and the track store as it is drawn.
struct NightPlan {
  Date date;
  std::int64_t utc_offset_s = 0;
  // Stays true as long as the stations with visits in this night all have a power log; one without
  // turns it false for the night.
  bool from_log = true;
  // The ranges start as opposite infinities, so the first min and max take whatever value comes. A
  // night without visits, or without tracks, keeps them, and night_picture joins the two pairs.
  double first_s = HUGE_VAL, last_s = -HUGE_VAL;  // of its visits
  double track_first_s = HUGE_VAL, track_last_s = -HUGE_VAL;
  double low_hz = HUGE_VAL, high_hz = -HUGE_VAL;
  std::int64_t first_utc_s = 0, last_utc_s = 0;  // of its visits
  std::set<std::int64_t> dials;
  double band_hz = 0;
  // Indexed by the value of TrackClass, like counts_: sky candidates, interference, unclear.
  std::size_t counts[3] = {0, 0, 0};
  // 0 means that the night has no track, since track numbers begin at 1.
  int first_track = 0, last_track = 0;  // the numbers of its tracks
};

// A search hit's class, by its name.
TrackClass hit_class(const std::string& name) {
  // An empty or unknown name counts as unclear, so a hit is drawn even when the search gave it no
  // class.
  return name == class_name(TrackClass::kSkyCandidate)   ? TrackClass::kSkyCandidate
         : name == class_name(TrackClass::kInterference) ? TrackClass::kInterference
                                                         : TrackClass::kUnclear;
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
    if (files_.empty()) {
      err_ << kProgram << "no record files (SD-*.TXT) and no power log (POWRDATA.TXT) in "
           << input_folders(options_).front().string()
           << (input_folders(options_).size() > 1 ? " and the other folders" : "") << '\n';
      // Having nothing to read is reported but is not a failure, and no output folder is made for
      // it.
      return 0;
    }
    read_nights(nights_, err_);
    if (!nights_.error.empty()) return fail(nights_.error);
    read_search_hits_of_folders();
    // The tracks are built from the visits that read_nights has gathered. find and confirm come
    // after it, since they need the finished store and the list of candidates.
    track_nights(nights_, options_.candidates, err_);
    if (!nights_.error.empty()) return fail(nights_.error);
    find();
    confirm();
    std::error_code ec;
    // Done once the input has been read and tracked, so a run that fails earlier leaves no empty
    // folder behind. A folder that already exists is no error.
    fs::create_directories(out_dir_, ec);
    if (ec) return fail("cannot make the folder " + out_dir_.string() + ": " + ec.message());
    // Asked before the first table is written, so a run that cannot draw does not replace the
    // tables of an earlier one.
    if (!pictures_available(error)) return fail(error);
    // Has to come before write_tables: it sets the frequency range of a plan outright, and
    // plan_track then widens that range for the tracks.
    plan_nights();
    if (!write_tables(error) || !draw_pictures(error)) return fail(error);
    summary();
    // Everything that could be read has been written by now; 2 tells the caller that damaged parts
    // were left out.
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
      const fs::path file = folder / kSearchFolder / kSearchHitsFile;
      std::ifstream in(file, std::ios::binary);
      // Most folders need not have been searched, so a missing table is passed over without a
      // word.
      if (!in) continue;
      std::string why;
      if (auto rows = read_search_hits(in, why)) {
        search_hits_.insert(search_hits_.end(), rows->begin(), rows->end());
      } else {
        // Does not touch nights_.incomplete, so a bad table of hits leaves the exit status as it
        // is.
        err_ << file.string() << ": " << why << '\n';
      }
    }
  }

  // The tracks' numbers, and the record files in the order of their first records: SD-Apr01
  // after SD-Mar31, SD-Jan01 of the next year after SD-Dec31.
  void find() {
    largest_track_ = nights_.store.count();
    for (const InputFile& file : files_) {
      // A file without a whole record has no first time to sort by and no picture to draw. The
      // pointers lead into files_, which must not grow or shrink from here on.
      if (file.kind == FileKind::kRecords && file.whole > 0) record_files_.push_back(&file);
    }
    // Stable, so files that begin at the same second stay in the order in which they were listed.
    std::stable_sort(
        record_files_.begin(), record_files_.end(),
        [](const InputFile* a, const InputFile* b) { return a->first_utc_s < b->first_utc_s; });
  }

  // Which other stations confirmed each sky candidate: their candidates, as velnard-net heard
  // them, in the folders' network-candidates.jsonl.
  void confirm() {
    exchange::HeardCandidates heard;
    for (const fs::path& folder : input_folders(options_)) {
      const fs::path file = folder / exchange::kHeardFile;
      std::ifstream in(file, std::ios::binary);
      if (!in) continue;
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      // Messages from all the folders gather in the one object, so a candidate can be confirmed by
      // a station heard in another folder. Unlike a bad table of hits, a bad entry here counts as
      // skipped and leads to exit status 2.
      for (const exchange::HeardCandidates::Problem& p : heard.read(text)) {
        err_ << file.string() << ':' << p.line << ": " << p.message << '\n';
        ++nights_.skipped;
        nights_.incomplete = true;
      }
    }
    if (heard.size() == 0) return;
    const std::vector<const exchange::HeardCandidate*> all = heard.all();
    for (const Track& track : nights_.candidates) {
      const exchange::CandidateMessage local =
          candidate_message(nights_, track, "", options_.candidates.beam_width_deg);
      // Makes the entry even when no station confirms the candidate; the table then gets the same
      // empty text as for a track without an entry.
      std::string& by = confirmed_by_[track.number];
      // The stations are joined with single spaces, with none before the first.
      for (const std::string& station : confirming_stations(local, all, {}))
        by += (by.empty() ? "" : " ") + station;
    }
  }

  std::string candidate_picture(int number) const {
    return number_name("candidate", number, largest_track_);
  }

  // A record's picture, in a subfolder of its folder's name when there are several folders.
  std::string record_picture(const InputFile& file, std::size_t index) const {
    return detection_picture_name(file.name, index + 1, file.whole);
  }

  // The nights of the visits, with their channels and times; the tracks add theirs as the
  // candidates' table is written.
  void plan_nights() {
    for (std::size_t i = 0; i < stations_.size(); ++i) {
      const NightStation& station = stations_[i];
      nights_.visits.for_each(i, INT64_MIN, INT64_MAX, [&](const LoggedVisit& v) {
        NightPlan& night = night_of(v.utc_s, v.utc_offset_s);
        const double at = seconds_into(night.date, v.utc_s, night.utc_offset_s);
        // No dial yet means that this is the first visit counted for the night.
        if (night.dials.empty()) night.first_utc_s = v.utc_s;
        night.first_s = std::min(night.first_s, at);
        night.last_s = std::max(night.last_s, at);
        night.last_utc_s = std::max(night.last_utc_s, v.utc_s);
        night.dials.insert(v.dial_hz);
        // Half the sample rate is the widest band a spectrum can cover, 4098.4 Hz at 8196.7 Hz.
        // With several stations the widest of them counts.
        night.band_hz = std::max(night.band_hz, station.card_rate_hz / 2);
        night.from_log = night.from_log && station.logged;
      });
    }
    // The plans made so far all come from visits and so have a dial. Nights that plan_track adds
    // later may have none, and channel_width allows for that.
    for (auto& [date, night] : plans_) {
      night.low_hz = static_cast<double>(*night.dials.begin());
      // The top dial is the lower edge of its column, so a column's width is added to keep that
      // column inside the picture.
      night.high_hz = static_cast<double>(*night.dials.rbegin()) + channel_width(night);
    }
  }

  // A channel is a column as wide as the spacing of the channels.
  static double channel_width(const NightPlan& night) {
    // Starts from the band, which is the answer for a single dial, and shrinks to the closest pair
    // of dials: with spacings of 2000 and 3000 Hz in a band of 4098 Hz the width is 2000 Hz.
    double width = night.band_hz;
    if (night.dials.empty()) return width;
    // The set is sorted, so neighbours are the closest pairs and their differences are above zero.
    // The empty set had to return before this, as std::next may not step past the end.
    for (auto it = night.dials.begin(), next = std::next(it); next != night.dials.end();
         it = next++) {
      width = std::min(width, static_cast<double>(*next - *it));
    }
    return width;
  }

  NightPlan& night_of(std::int64_t utc_s, std::int64_t utc_offset_s) {
    const Date date = evening_of(utc_s, utc_offset_s);
    const auto [it, made] = plans_.try_emplace(date);
    // The first instant seen fixes the offset for the whole night. When the clocks change during
    // it, later times are still measured on the same axis. The reference returned stays valid as
    // the map grows.
    if (made) {
      it->second.date = date;
      it->second.utc_offset_s = utc_offset_s;
    }
    return it->second;
  }

  // Where a track shows in the night pictures.
  void plan_track(const Track& track) {
    std::set<Date> seen;
    // Goes by the kept points, so a track that runs over several nights adds to the plan of each
    // night in which it has a point.
    for (const TrackPoint& p : track.points) {
      const Date date = evening_of(p.utc_s, track.first.time.utc_offset_s);
      NightPlan& night = night_of(p.utc_s, track.first.time.utc_offset_s);
      const double at = seconds_into(date, p.utc_s, night.utc_offset_s);
      night.track_first_s = std::min(night.track_first_s, at);
      night.track_last_s = std::max(night.track_last_s, at);
      night.low_hz = std::min(night.low_hz, p.frequency_hz);
      night.high_hz = std::max(night.high_hz, p.frequency_hz);
      // The ranges above take in all the points, but a track counts once a night, however many
      // points it has there.
      if (!seen.insert(date).second) continue;
      ++night.counts[static_cast<int>(track.track_class)];
      // Needs the tracks in rising order of their numbers, so that these two enclose the night's
      // tracks. Tracks of other nights may lie between them; the drawing skips those.
      if (night.first_track == 0) night.first_track = track.number;
      night.last_track = track.number;
    }
  }

  std::int64_t peak_channel(const Track& track) const {
    const ScanConfig& config = stations_[track.peak.station].settings.config;
    const double frequency = track.peak.dial_hz / 100 - config.offset;  // 100 Hz units
    // Rounds to the nearest step from the start: with offset 0, start 1000 and step 20, a dial of
    // 104000 Hz is 1040, and (1040 - 1000) / 20 gives channel 2. A step of 0 would divide by zero,
    // so it gives channel 0.
    return config.step != 0 ? std::llround((frequency - config.start) / config.step) : 0;
  }

  bool write_tables(std::string& error) {
    const CandidateSettings& settings = options_.candidates;
    const auto write = [&](Table name, std::ostream& out) {
      switch (name) {
        case Table::kCandidates:
          write_candidate_header(out);
          std::fill(std::begin(counts_), std::end(counts_), 0);
          // This pass does more than write rows: it counts the classes for summary and completes
          // the night plans, so the pictures depend on this table having been written first.
          for_each_track(nights_, settings, [&](const Track& track) {
            ++counts_[static_cast<int>(track.track_class)];
            plan_track(track);
            const bool sky = track.track_class == TrackClass::kSkyCandidate;
            const auto by = confirmed_by_.find(track.number);
            write_candidate_row(out, track, nights_.file_names,
                                sky ? candidate_picture(track.number) : "",
                                by == confirmed_by_.end() ? "" : by->second);
          });
          break;
        case Table::kHitTable: {
          const NightStation& first = stations_.front();
          // The header is made from track 1, or from an empty Track when the run found none, so
          // the table has its header either way.
          write_hit_header(
              out, track_hit_header(nights_.store.count() > 0 ? nights_.store.get(1) : Track{},
                                    nights_.last_utc_s, first.sky.pass_s, first.sky.bin_hz,
                                    settings.max_drift_hz_per_s));
          // Rising numbers suit the store's cache, which loads a run of tracks forward from the
          // one asked for.
          for (int n = 1; n <= nights_.store.count(); ++n) {
            const Track track = nights_.store.get(n);
            write_hit_row(out, track_hit_row(track, peak_channel(track)));
          }
          break;
        }
        case Table::kDetections:
          write_detection_header(out);
          for (const InputFile* file : record_files_) {
            const double rate = stations_[file->station].card_rate_hz;
            std::ifstream in(file->path, std::ios::binary);
            // Counts the records from 0 as they are read. It has to agree with the index that
            // for_each_record gives in draw_pictures, or the row would name another record's
            // picture.
            std::size_t i = 0;
            read_records(
                in,
                [&](Detection&& d) {
                  // Taken before d.frequency is moved from in the next statement.
                  const std::int32_t code = d.code(d.frequency.carrier);
                  const VisitSummary row{d.time, instant_of(d.time), std::move(d.frequency), code,
                                         d.line};
                  write_detection_row(out, row, file->name, rate,
                                      options_.records ? record_picture(*file, i) : "");
                  ++i;
                },
                [](Problem&&) {});
          }
          break;
        case Table::kPower:
          write_power_header(out);
          for (const InputFile& file : files_) {
            // The power logs are read a second time for their rows, so the entries need not be
            // held from the first reading.
            if (file.kind != FileKind::kPowerLog || !file.readable) continue;
            std::ifstream in(file.path, std::ios::binary);
            read_power_entries(
                in,
                [&](PowerEntry&& e) {
                  const VisitSummary row{e.time, instant_of(e.time), std::move(e.frequency), 0,
                                         e.line};
                  write_power_row(out, row, file.name);
                },
                [](Problem&&) {});
          }
          break;
      }
    };
    // Those always written first, then those of --csv.
    for (const bool csv_only : {false, true}) {
      if (csv_only && !options_.csv) break;
      for (const OutputTable& table : output_tables()) {
        if (table.csv_only != csv_only) continue;
        if (!replace_file(out_dir_ / table.file, error,
                          [&](std::ostream& out) { write(table.name, out); })) {
          return false;
        }
        ++tables_;
      }
    }
    return true;
  }

  // A night's picture: its visits' cells, each held until its channel's next visit (or a pass,
  // at most until the night's last visit), and its tracks, read as it is drawn.
  NightPicture night_picture(const NightPlan& plan) const {
    NightPicture night;
    const auto [year, month, day] = plan.date;
    night.date = {year, month, day, 0, 0, 0};
    night.utc_offset_s = static_cast<std::int32_t>(plan.utc_offset_s);
    // One station without a power log is enough to name the records as the source, as from_log is
    // then false.
    night.power_source =
        plan.from_log ? "POWRDATA.TXT" : "the records: no power log for this night";
    // Covers visits and tracks alike; whichever of the two is missing still holds its infinity and
    // drops out.
    night.first_s = std::min(plan.first_s, plan.track_first_s);
    night.last_s = std::max(plan.last_s, plan.track_last_s);
    night.low_hz = plan.low_hz;
    night.high_hz = plan.high_hz;
    std::copy(std::begin(plan.counts), std::end(plan.counts), night.counts);
    // velnard-search's hits that began in the night, by its offset from UTC.
    for (const SearchHitRow& h : search_hits_) {
      // A hit carries no offset of its own, so the night's is used. The hit belongs to the night
      // in which it began, even when it ends in the next.
      if (evening_of(h.start_utc_s, plan.utc_offset_s) != plan.date) continue;
      NightTrack line;
      line.number = h.hit;
      line.track_class = hit_class(h.hit_class);
      line.first_s = seconds_into(plan.date, h.start_utc_s, plan.utc_offset_s);
      line.last_s = seconds_into(plan.date, h.end_utc_s, plan.utc_offset_s);
      line.start_hz = h.start_frequency_hz;
      line.end_hz = h.end_frequency_hz;
      night.hits.push_back(line);
    }
    const double width = channel_width(plan);
    // Both functions below keep this pointer and run later, in a worker, so the plan must stay
    // where it is until the pictures are drawn; plans_ is not changed after the tables.
    const NightPlan* p = &plan;
    night.cells = [this, p, width](const std::function<void(const NightCell&)>& use) {
      for (std::size_t i = 0; i < stations_.size(); ++i) {
        const double pass = stations_[i].sky.pass_s;
        // Made anew for each station, so that a visit by one station does not end the cell of
        // another on the same dial.
        std::map<std::int64_t, LoggedVisit> waiting;  // by dial: its visit, until the next
        const auto hold = [&](const LoggedVisit& v, const LoggedVisit* next) {
          const double from = seconds_into(p->date, v.utc_s, p->utc_offset_s);
          // Without a next visit the cell lasts one pass, cut off at the night's last visit.
          double to = std::min(from + pass, p->last_s);
          if (next) {
            const double then = seconds_into(p->date, next->utc_s, p->utc_offset_s);
            // A visit somewhat late still closes the gap, but a long pause is not painted over:
            // with a pass of 600 s, a next visit after 700 s ends the cell there, and one after
            // 1000 s is beyond the 900 s allowed, so the cell ends at 600 s.
            if (then - from <= 1.5 * pass) to = std::min(then, p->last_s);
          }
          const double dial = static_cast<double>(v.dial_hz);
          // The max keeps a cell from ending before it begins.
          use({from, std::max(to, from), dial, dial + width, v.power});
        };
        // The day on either side is just a wide margin for the reading; evening_of, with the
        // visit's own offset, decides which visits belong to the night.
        nights_.visits.for_each(i, p->first_utc_s - 86400, p->last_utc_s + 86400,
                                [&](const LoggedVisit& v) {
                                  if (evening_of(v.utc_s, v.utc_offset_s) != p->date) return;
                                  // A dial's first visit waits. A later one closes the cell of the
                                  // visit before it and waits in its place, so no more than one
                                  // visit per dial is held.
                                  const auto [it, fresh] = waiting.try_emplace(v.dial_hz, v);
                                  if (fresh) return;
                                  hold(it->second, &v);
                                  it->second = v;
                                });
        // What is left are the last visits of their dials in this night, which have no next one.
        for (const auto& [dial, v] : waiting)
          hold(v, nullptr);
      }
    };
    night.tracks = [this, p](const std::function<void(const NightTrack&)>& use) {
      if (p->first_track == 0) return;
      for (int n = p->first_track; n <= p->last_track; ++n) {
        const Track track = nights_.store.get(n);
        NightTrack part;
        part.number = track.number;
        part.track_class = track.track_class;
        for (const TrackPoint& point : track.points) {
          if (evening_of(point.utc_s, track.first.time.utc_offset_s) != p->date) continue;
          part.points.emplace_back(point.frequency_hz, seconds_into(p->date, point.utc_s,
                                                                    track.first.time.utc_offset_s));
        }
        // The range of numbers can hold tracks that were not heard in this night.
        if (part.points.empty()) continue;
        // These are the ends of the whole track, as are the frequencies below, so the line keeps
        // its slope even when it begins or ends in another night; the points are this night's
        // alone.
        part.first_s = seconds_into(p->date, track.first_utc_s, track.first.time.utc_offset_s);
        part.last_s = seconds_into(p->date, track.last_utc_s, track.last.time.utc_offset_s);
        part.start_hz = track.start_hz;
        part.end_hz = track.end_hz;
        use(part);
      }
    };
    return night;
  }

  // A sky candidate's picture: the records of its kept detections read again, their spectra.
  bool draw_candidate_of(const fs::path& path, const Track& track, std::string& why) const {
    CandidatePicture picture;
    picture.track = track;
    picture.first_time = iso_time(track.first.time);
    picture.ra_hours = track.peak.ra_hours;
    picture.dec_degrees = track.peak.dec_degrees;
    picture.snr = track.peak.snr;
    picture.bin_hz = stations_[track.peak.station].sky.bin_hz;
    // By file, then by the record's line, the rows that want it. A file is thus read once, however
    // many points it holds, and two points of one record both get its spectrum.
    std::map<std::uint32_t, std::map<std::int32_t, std::vector<std::size_t>>> wanted;
    for (const TrackPoint& point : track.points) {
      // The row's index is noted before the row is added, so it is the place the row is about to
      // take.
      wanted[point.record.file][point.record.line].push_back(picture.rows.size());
      CandidateRow row;
      row.after_s = static_cast<double>(point.utc_s - track.first_utc_s);
      picture.rows.push_back(row);
    }
    for (const auto& [f, lines_of_file] : wanted) {
      // A named reference: Debian's Clang 14 cannot capture a structured binding.
      const auto& lines = lines_of_file;
      std::ifstream in(files_[f].path, std::ios::binary);
      read_records(
          in,
          [&](Detection&& d) {
            const auto it = lines.find(d.line);
            if (it == lines.end()) return;
            for (std::size_t row : it->second) {
              picture.rows[row].dial_hz = static_cast<double>(d.frequency.frequency_hz);
              // Copied rather than moved, since another row may want the same record.
              picture.rows[row].codes = d.codes;
            }
          },
          [](Problem&&) {});
    }
    return draw_candidate(path, picture, why);
  }

  // The pictures, shared out over processes: every n-th of the nights, candidates and
  // record files; with --records each process reads the record files itself and draws
  // every n-th record, so that no process holds more than one record at a time.
  bool draw_pictures(std::string& error) {
    std::vector<NightPicture> nights;
    std::vector<fs::path> night_paths;
    std::map<std::pair<int, int>, int> years_of_day;
    // Counts the years in which a day of the year occurs: with Mar05 in both 1994 and 1995 the two
    // names get their year, while a day found in one year goes without.
    for (const auto& [date, plan] : plans_)
      ++years_of_day[{std::get<1>(date), std::get<2>(date)}];
    for (const auto& [date, plan] : plans_) {
      const bool years = years_of_day[{std::get<1>(date), std::get<2>(date)}] > 1;
      night_paths.push_back(out_dir_ / night_picture_name(date, years));
      nights.push_back(night_picture(plan));
    }
    std::vector<std::function<bool(std::string&)>> jobs;
    // The jobs refer to nights and night_paths, so both are complete before this and stay alive
    // until the workers are done.
    for (std::size_t i = 0; i < nights.size(); ++i) {
      jobs.push_back([&nights, &night_paths, i](std::string& why) {
        return draw_night(night_paths[i], nights[i], why);
      });
    }
    for (const Track& candidate : nights_.candidates) {
      const fs::path path = out_dir_ / candidate_picture(candidate.number);
      jobs.push_back([this, &candidate, path](std::string& why) {
        return draw_candidate_of(path, candidate, why);
      });
    }
    if (options_.records) {
      for (const InputFile* file : record_files_) {
        const fs::path path = out_dir_ / overview_picture_name(file->name);
        const double rate = stations_[file->station].card_rate_hz;
        jobs.push_back([file, path, rate](std::string& why) {
          std::vector<VisitSummary> records;
          std::ifstream in(file->path, std::ios::binary);
          read_records(
              in,
              [&](Detection&& d) {
                const std::int32_t code = d.code(d.frequency.carrier);
                records.push_back(
                    {d.time, instant_of(d.time), std::move(d.frequency), code, d.line});
              },
              [](Problem&&) {});
          return draw_overview(path, file->path.filename().string(), records, rate, why);
        });
        std::error_code ec;
        // Made here, before the workers start; with several folders the pictures lie in
        // subfolders, and the records' own pictures go there too.
        fs::create_directories(path.parent_path(), ec);
      }
    }
    // The number to be drawn, which limits the workers below. summary prints it, and is reached
    // just when the drawing succeeded.
    pictures_ = jobs.size();
    for (const InputFile* file : record_files_)
      pictures_ += options_.records ? file->whole : 0;
    const unsigned workers = static_cast<unsigned>(
        std::clamp<std::size_t>(options_.jobs > 0 ? options_.jobs : available_cores(), 1,
                                std::max<std::size_t>(pictures_, 1)));
    error = run_in_workers(workers, [&](unsigned k, unsigned n) -> std::string {
      std::string why;
      // Worker k of n takes the jobs k, k + n, k + 2n and so on, so the shares are disjoint
      // without the workers having to talk to one another.
      for (std::size_t j = k; j < jobs.size(); j += n) {
        if (!jobs[j](why)) return why;
      }
      if (!options_.records) return why;
      std::size_t number = 0;
      for_each_record(files_, [&](const InputFile& file, std::size_t index, Detection&& d) {
        // Numbers the records on from the jobs to keep the shares even: after 5 jobs, the first of
        // 4 workers has drawn jobs 0 and 4, and the first record, 5 % 4 = 1, goes to the second.
        // Each worker has to count the records it passes over too. After an error the rest are
        // passed over.
        if (!why.empty() || (number++ + jobs.size()) % n != k) return;
        const fs::path path = out_dir_ / record_picture(file, index);
        draw_detection(path, d, stations_[file.station].card_rate_hz, why);
      });
      return why;
    });
    return error.empty();
  }

  void summary() {
    std::size_t records = 0, entries = 0;
    for (const InputFile& file : files_)
      (file.kind == FileKind::kRecords ? records : entries) += file.whole;
    // The index is the value of TrackClass, in the order in which the classes are printed here.
    const std::size_t tracks = counts_[0] + counts_[1] + counts_[2];
    out_ << kProgram << tracks << (tracks == 1 ? " track (" : " tracks (") << counts_[0]
         << (counts_[0] == 1 ? " sky candidate, " : " sky candidates, ") << counts_[1]
         << " interference, " << counts_[2] << " unclear), " << pictures_
         << (pictures_ == 1 ? " picture" : " pictures") << " and " << tables_ << " tables in "
         << out_dir_.string() << " (" << records << (records == 1 ? " record, " : " records, ")
         << entries << (entries == 1 ? " power-log entry" : " power-log entries");
    if (nights_.skipped > 0) {
      out_ << "; " << nights_.skipped << (nights_.skipped == 1 ? " damaged part" : " damaged parts")
           << " skipped";
    }
    out_ << ")\n";
  }

  // A reference, so the options have to outlive the run; run_view's caller holds them.
  const ViewOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  const fs::path out_dir_;
  NightTracks nights_;
  // These two refer into nights_ and must be declared after it, since members are initialised in
  // the order of their declaration.
  std::vector<NightStation>& stations_ = nights_.stations;
  std::vector<InputFile>& files_ = nights_.files;
  int largest_track_ = 0;
  std::vector<const InputFile*> record_files_;  // in the order of their first records
  std::map<int, std::string> confirmed_by_;     // by track number
  std::map<Date, NightPlan> plans_;             // by the evening's date
  std::size_t counts_[3] = {0, 0, 0};           // tracks of each class
  std::vector<SearchHitRow> search_hits_;       // velnard-search's, from the folders
  std::size_t pictures_ = 0;
  std::size_t tables_ = 0;
};

}  // namespace

int run_view(const ViewOptions& options, std::ostream& out, std::ostream& err) {
  return ViewRun(options, out, err).run();
}

}  // namespace velnard::view
