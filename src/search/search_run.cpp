/*
 * Takes each input from its name to its written hits. The kind and the station are settled first,
 * then the input becomes one or more parts, each able to make its own spectra. A part is searched,
 * its hits classed against the sky, numbered and drawn, and its .dat table written before the next
 * part is made, while the rows of hits.csv gather in memory until the end. A failing input or part
 * sets the exit status to 1 and the run goes on; only an output folder or a named settings file
 * that cannot be used ends it at once.
 */
#include "search/search_run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>

#include "files/replaced_file.h"
#include "files/settings_file.h"
#include "search/filterbank.h"
#include "search/hit_pictures.h"
#include "search/hit_tables.h"
#include "search/sigmf_station.h"
#include "sky/sky_line.h"
#include "viewer/station.h"
#include "viewer/worker_pool.h"

namespace velnard::search {

namespace {

enum class InputKind { kFilterbank, kSigmf, kAudio };

std::string lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for a negative value other than
  // EOF, which a plain char of a non-ASCII name can be.
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Goes by the ending of the name alone, in either case, and opens nothing: NIGHT.FIL is a
// filterbank. Whatever has no known ending is taken for audio, so a wrong file is refused later,
// by the reader.
InputKind kind_of(const std::filesystem::path& path) {
  const std::string name = lower(path.filename().string());
  if (name.ends_with(".fil")) return InputKind::kFilterbank;
  if (name.ends_with(".sigmf-meta") || name.ends_with(".sigmf-data") || name.ends_with(".sigmf"))
    return InputKind::kSigmf;
  return InputKind::kAudio;
}

// A line on a terminal, rewritten in place, with the share done and the time left; nothing
// where stderr is not a terminal.
class Progress {
 public:
  Progress() : shown_(isatty(STDERR_FILENO) == 1) {}
  ~Progress() { clear(); }

  // Must come before the first report of a new task, as the time left is reckoned from start_.
  // Setting last_ back to the clock's epoch lets the first report through the 200 ms limit below.
  void begin(std::string what) {
    what_ = std::move(what);
    start_ = std::chrono::steady_clock::now();
    last_ = {};
  }
  void operator()(double fraction) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // At most five redraws a second, however often the work reports; the report of 1 is let
    // through regardless.
    if (fraction < 1 && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double spent = std::chrono::duration<double>(now - start_).count();
    char line[256];
    // The time left assumes a steady pace: 30 s spent at 0.25 gives 30 / 0.25 x 0.75 = 90 s, shown
    // as 1:30. Up to 2 % the estimate would be too rough, and only the share is shown.
    if (fraction > 0.02) {
      const auto left = static_cast<long>(spent / fraction * (1 - fraction) + 0.5);
      std::snprintf(line, sizeof line, "\r%s %3.0f%%, %ld:%02ld left\x1b[K", what_.c_str(),
                    fraction * 100, left / 60, left % 60);
    } else {
      std::snprintf(line, sizeof line, "\r%s %3.0f%%\x1b[K", what_.c_str(), fraction * 100);
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    dirty_ = true;
  }
  // To be called before anything else is written to the terminal, or the message would start in
  // the middle of the progress line. Does nothing when no line stands there.
  void clear() {
    if (!dirty_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    dirty_ = false;
  }

 private:
  bool shown_;
  bool dirty_ = false;
  std::string what_;
  std::chrono::steady_clock::time_point start_, last_;
};

// None means failure, with the reason in `why`. `station` may be null and serves audio alone: a
// filterbank or a SigMF recording brings its own frequencies, a plain WAV does not, and without a
// station its channels count from 0 Hz.
std::optional<Spectra> read_input(const std::filesystem::path& path, InputKind kind,
                                  const SearchOptions& options, const ScanConfig* station,
                                  Progress& progress, std::string& why) {
  const auto report = [&](double f) { progress(f); };
  switch (kind) {
    case InputKind::kFilterbank:
      return read_filterbank(path.string(), why);
    case InputKind::kSigmf:
      progress.begin("making spectra of " + path.filename().string());
      return spectra_from_sigmf(path.string(), options.spectra, why, report);
    case InputKind::kAudio: {
      // The receiver's dial: START (and OFFSET) in 100 Hz, as the frequency line shows it.
      const double dial_hz =
          station ? 100.0 * std::fabs(static_cast<double>(station->offset) + station->start) : 0.0;
      progress.begin("making spectra of " + path.filename().string());
      return spectra_from_wav(path.string(), dial_hz, options.spectra, why, report);
    }
  }
  return std::nullopt;
}

// Gives each hit its times, frequencies and place in the sky and, where the station is known, the
// verdict of the sky tests. Numbers start at 1 for each call; run_search shifts them so that they
// run on over all parts.
std::vector<ClassedHit> classify(const Spectra& s, const SearchResult& result,
                                 const std::optional<view::StationSettings>& station,
                                 double beam_width_deg) {
  std::vector<ClassedHit> hits;
  view::CandidateSettings settings;
  settings.beam_width_deg = beam_width_deg;
  view::CandidateStation site;
  if (station) {
    // A drift search's spectra hold nothing beyond their own integration, and they follow
    // every drift.
    site = view::candidate_station(station->config, s.tsamp_s);
    site.memory_s = s.tsamp_s;
    site.doppler = true;
    site.bin_hz = std::fabs(s.foff_hz);
  }
  int number = 0;
  for (const Hit& hit : result.hits) {
    ClassedHit h;
    h.hit = hit;
    h.number = ++number;
    // A hit lasts from the start of its first spectrum to the end of its last, hence the + 1
    // below: steps 10 to 19 of 2 s each run from 20 s to 40 s, not to 38 s.
    h.start_utc_s = s.start_utc_s + static_cast<double>(hit.first_step) * s.tsamp_s;
    h.end_utc_s = s.start_utc_s + static_cast<double>(hit.last_step + 1) * s.tsamp_s;
    h.start_hz = hit_frequency_hz(s, hit, static_cast<double>(hit.first_step));
    h.end_hz = hit_frequency_hz(s, hit, static_cast<double>(hit.last_step));
    if (station) {
      // The beam of a fixed antenna moves over the sky as the Earth turns, so the position is
      // taken at the middle of the hit, in whole seconds as locate_beam wants them.
      const double middle_s = (h.start_utc_s + h.end_utc_s) / 2;
      const SkyPosition sky =
          locate_beam(static_cast<std::int64_t>(std::floor(middle_s)), site.longitude,
                      site.latitude, site.altitude, site.azimuth);
      h.ra_hours = static_cast<double>(sky.ra_hours);
      h.dec_degrees = static_cast<double>(sky.dec_degrees);
      h.beam = view::beam_drift(site, std::fabs((h.start_hz + h.end_hz) / 2), settings);
      view::DriftLine line;
      line.duration_s = h.end_utc_s - h.start_utc_s;
      line.drift_hz_per_s = -hit.drift_hz_per_s;  // the sky tests' sense: falling positive
      line.drift_error_hz_per_s = hit.drift_error_hz_per_s;
      line.detections = hit.last_step - hit.first_step + 1;
      h.verdict = view::sky_verdict(line, h.beam, site, settings);
    } else {
      // Without a station only the input's own position can be given, which may be none, and no
      // verdict is reached.
      h.ra_hours = s.ra_hours;
      h.dec_degrees = s.dec_degrees;
    }
    hits.push_back(std::move(h));
  }
  return hits;
}

// The station of a SigMF recording that says where it was made and where its antenna
// pointed, as a settings file would give it (angles in seconds of time, 1/240 degree); the rest
// at their defaults.
view::StationSettings sigmf_settings(const std::filesystem::path& input, const SigmfStation& site) {
  view::StationSettings settings;
  // A full turn is 86400 seconds of time, so one degree is 240 of them: 15 degrees become 3600.
  const auto seconds_of_time = [](double degrees) {
    return static_cast<std::int32_t>(std::lround(degrees * 240));
  };
  settings.config.longitude = seconds_of_time(site.longitude_deg);
  settings.config.latitude = seconds_of_time(site.latitude_deg);
  // Both angles are dereferenced unchecked; the caller must have made sure that the description
  // gives them.
  settings.config.azimuth = seconds_of_time(*site.azimuth_deg);
  settings.config.altitude = seconds_of_time(*site.elevation_deg);
  // Must not be empty: elsewhere in this run an empty `file` marks settings that were not found.
  settings.file = input.filename().string() + "'s SigMF description";
  return settings;
}

// A picture per hit, drawn by up to --jobs processes of their own (PLplot draws in one stream
// per process). A hit whose picture could not be made names none.
bool draw_pictures(const std::filesystem::path& out_dir, const Spectra& s,
                   const SearchResult& result, std::vector<ClassedHit>& hits,
                   const SearchOptions& options, std::ostream& err) {
  // Comes before the check for PLplot, so that an input without hits does not fail for want of a
  // drawing library.
  if (hits.empty()) return true;
  std::string error;
  // The names were set before the call; they are taken back here so that the tables do not point
  // to pictures that were never drawn.
  if (!view::pictures_available(error)) {
    err << "velnard-search: no pictures: " << error << '\n';
    for (ClassedHit& h : hits)
      h.picture.clear();
    return false;
  }
  // At least one worker and no more than there are hits: 8 jobs for 3 hits make 3 workers.
  const unsigned workers =
      std::min<unsigned>(std::max(1u, options.search.jobs), static_cast<unsigned>(hits.size()));
  error = view::run_in_workers(workers, [&](unsigned k, unsigned n) -> std::string {
    // Worker k takes every n-th hit from the k-th on: with 3 workers and 7 hits, worker 0 draws 0,
    // 3 and 6. A failure ends that worker's share, so the hits after it in the same stride stay
    // undrawn too.
    for (std::size_t i = k; i < hits.size(); i += n) {
      const std::filesystem::path path = out_dir / hits[i].picture;
      std::string why;
      if (!write_hit_picture(path.string(), s, hits[i], result.padded_steps, why)) {
        return path.string() + ": " + why;
      }
    }
    return {};
  });
  // The workers are processes of their own and cannot change `hits` here, so the files in the
  // folder tell which pictures exist.
  bool all = true;
  for (ClassedHit& h : hits) {
    std::error_code ec;
    if (!std::filesystem::exists(out_dir / h.picture, ec)) {
      h.picture.clear();
      all = false;
    }
  }
  if (!error.empty()) err << "velnard-search: " << error << '\n';
  return all && error.empty();
}

}  // namespace

int run_search(const SearchOptions& options, std::ostream& out, std::ostream& err) {
  const std::filesystem::path out_dir = output_folder(options);
  std::error_code ec;
  // A folder that already exists is no error, so a run can be repeated into the same place.
  std::filesystem::create_directories(out_dir, ec);
  if (ec) {
    err << "velnard-search: " << out_dir.string() << ": cannot be made: " << ec.message() << '\n';
    return 1;
  }
  // A settings file named on the command line holds for all inputs. Failing to read it ends the
  // run before any input is touched, rather than classing every hit by another station.
  std::optional<view::StationSettings> given;
  if (!options.settings_file.empty()) {
    view::StationSettings read = view::read_settings_file(options.settings_file);
    if (read.file.empty()) {
      err << "velnard-search: " << options.settings_file.string() << ": cannot be read\n";
      return 1;
    }
    given = std::move(read);
  }

  const bool one = options.inputs.size() == 1;
  const std::filesystem::path csv_path = out_dir / "hits.csv";
  // Every input's hits, written whole when the last has been searched.
  std::ostringstream csv;
  write_hits_csv_header(csv);
  int status = 0;
  // The hits of the parts already done. With 3 hits in the first part, the second part's begin at
  // 4, which keeps the picture names apart.
  int number_base = 0;
  Progress progress;
  for (const std::filesystem::path& input : options.inputs) {
    const InputKind kind = kind_of(input);
    // The station comes from the first that has one: the named settings file, the settings beside
    // the input, then, for SigMF alone, the recording's description.
    std::optional<view::StationSettings> station = given;
    if (!station) {
      // An input named without a folder has an empty parent path, which stands for the current
      // folder.
      const std::filesystem::path folder =
          input.parent_path().empty() ? std::filesystem::path(".") : input.parent_path();
      view::StationSettings beside = view::read_station_settings(folder);
      if (!beside.file.empty()) station = std::move(beside);
    }
    double beam_width_deg = options.beam_width_deg;
    std::string unclassed = "no VELNARD.CFG: the site and beam are unknown";
    if (!station && kind == InputKind::kSigmf) {
      if (const std::optional<SigmfStation> site = read_sigmf_station(input.string())) {
        // A site without a direction cannot place the beam, so both angles are needed; otherwise
        // the input is still searched and the reason for the missing classes is changed to say so.
        if (site->azimuth_deg && site->elevation_deg) {
          station = sigmf_settings(input, *site);
          // A width given on the command line wins over the recording's own, which in turn wins
          // over the default.
          if (site->beam_width_deg && !options.beam_width_given)
            beam_width_deg = *site->beam_width_deg;
        } else {
          unclassed =
              "no VELNARD.CFG, and the SigMF description gives the site but not where the "
              "antenna points (antenna:azimuth_angle, antenna:elevation_angle)";
        }
      }
    }
    // What is searched: the input's spectra; for the scan's own saved audio, those of each
    // dial on its own time axis.
    struct Part {
      std::string name, stem;
      // Called in the loop over the parts, not here, so that the spectra of only one part are held
      // at a time. The functions refer to variables of this pass over the inputs and must not
      // outlive it.
      std::function<std::optional<Spectra>(std::string&)> make;
      std::string dial_mhz;  // one dial of the scan's saved audio, else empty
    };
    std::vector<Part> parts;
    std::string why;
    std::optional<std::vector<SavedBlock>> saved;
    if (kind == InputKind::kAudio) {
      // Three outcomes: a list of blocks; none with `why` empty, which is ordinary audio; or none
      // with a reason, which fails the input.
      saved = read_saved_blocks(input.string(), why);
      if (!why.empty()) {
        err << "velnard-search: " << input.string() << ": " << why << '\n';
        status = 1;
        continue;
      }
    }
    if (saved) {
      // The dial the CI-V command set, and OFFSET for what the sky sends; blocks saved before
      // any command are on START's.
      const double offset_hz = station ? 100.0 * station->config.offset : 0.0;
      const double start_hz = 100.0 * (station ? station->config.start : ScanConfig{}.start);
      // Grouped by the exact dial value, lowest first; within a dial the blocks keep the order of
      // the list.
      std::map<double, std::vector<SavedBlock>> dials;
      for (const SavedBlock& b : *saved)
        dials[b.dial_hz.value_or(start_hz)].push_back(b);
      for (auto& [dial, blocks] : dials) {
        char mhz[32];
        std::snprintf(mhz, sizeof mhz, "%.6f", std::fabs(dial + offset_hz) / 1e6);
        // The dial goes into the name and the stem only when there are several, where it keeps the
        // output files apart: night.wav gives night-145.000000MHz.dat for one of its dials, but
        // plain night for a single one.
        const bool several = dials.size() > 1;
        // The dial and its blocks are captured by value because the map they come from is gone
        // before the function is called.
        parts.push_back(
            {input.string() + (several ? std::string(" on ") + mhz + " MHz" : ""),
             input.stem().string() + (several ? std::string("-") + mhz + "MHz" : ""),
             [&, dial = std::fabs(dial + offset_hz), blocks = std::move(blocks)](std::string& why) {
               progress.begin("making spectra of " + input.filename().string());
               return spectra_from_saved_blocks(input.string(), blocks, dial, options.spectra, why,
                                                [&](double f) { progress(f); });
             },
             mhz});
      }
    } else {
      parts.push_back({input.string(), input.stem().string(),
                       [&](std::string& why) {
                         return read_input(input, kind, options,
                                           station ? &station->config : nullptr, progress, why);
                       },
                       ""});
    }
    // The saved audio's dials heard too briefly for a drift, said in one line: a scan of one
    // pass visits every dial once.
    std::vector<std::string> brief_dials;
    double brief_spectrum_s = 0;
    for (const Part& part : parts) {
      std::optional<Spectra> spectra = part.make(why);
      // Comes before the test for failure so that the message below starts on a clean line.
      progress.clear();
      if (!spectra) {
        err << "velnard-search: " << part.name << ": " << why << '\n';
        status = 1;
        continue;
      }
      // One brief dial is not an error by itself: it is noted and reported after the loop, where
      // it is known whether any dial was long enough. Any other input this short fails at once.
      if (spectra->steps < 2 && !part.dial_mhz.empty()) {
        brief_dials.push_back(part.dial_mhz);
        brief_spectrum_s = spectra->tsamp_s;
        continue;
      }
      if (spectra->steps < 2) {
        err << "velnard-search: " << part.name << ": holds one spectrum; a drift needs two\n";
        status = 1;
        continue;
      }
      // Must come before the beam is placed and the hits are classed, as both go by this time.
      if (options.start_utc_s) spectra->start_utc_s = *options.start_utc_s;
      if (station && !spectra->ra_hours) {
        // Where the beam pointed at the first spectrum, for the tables' headers and the
        // filterbank, when the station says and the input does not.
        const ScanConfig& c = station->config;
        const SkyPosition sky =
            locate_beam(static_cast<std::int64_t>(std::floor(spectra->start_utc_s)), c.longitude,
                        c.latitude, c.altitude, c.azimuth);
        spectra->ra_hours = static_cast<double>(sky.ra_hours);
        spectra->dec_degrees = static_cast<double>(sky.dec_degrees);
      }
      const std::string& stem = part.stem;
      // An input that is a filterbank already is not written again. A failed write sets the
      // status, but the search goes on.
      if (options.filterbank && kind != InputKind::kFilterbank) {
        const std::filesystem::path fil = out_dir / (stem + ".fil");
        if (!write_filterbank(fil.string(), *spectra, why)) {
          err << "velnard-search: " << fil.string() << ": " << why << '\n';
          status = 1;
        }
      }
      // A source crosses the fixed beam in one transit: a long input is searched in windows of
      // that length, where such a carrier stands out most.
      SearchSettings search = options.search;
      if (station) {
        view::CandidateSettings sky;
        sky.beam_width_deg = beam_width_deg;
        // Only the transit time is wanted from this station, so the memory of 0 passed here plays
        // no part in the tables; classify makes its own with the real integration.
        const view::CandidateStation site = view::candidate_station(station->config, 0);
        const double transit_s = view::beam_drift(site, spectra->fch1_hz, sky).transit_s;
        // A transit of 1200 s in spectra of 2 s gives windows of 600. If the transit is not
        // finite, or shorter than two spectra, the window of the options is kept.
        const double steps = transit_s / spectra->tsamp_s;
        if (std::isfinite(steps) && steps >= 2) {
          search.window_steps = static_cast<std::size_t>(std::lround(steps));
        }
      }
      progress.begin("searching " + std::filesystem::path(part.name).filename().string());
      const SearchResult result = drift_search(*spectra, search, [&](double f) { progress(f); });
      progress.clear();
      if (!result.refused.empty()) {
        err << "velnard-search: " << part.name << ": " << result.refused << '\n';
        status = 1;
        continue;
      }

      InputHits hits{
          part.name, *spectra, result, search, classify(*spectra, result, station, beam_width_deg),
          unclassed};
      // The numbers are shifted even when no pictures are wanted, as the tables use them too.
      // Number 7 becomes hit-007.png; from 1000 on the name simply grows longer.
      for (ClassedHit& h : hits.hits) {
        h.number += number_base;
        if (!options.pictures) continue;
        char name[64];
        std::snprintf(name, sizeof name, "hit-%03d.png", h.number);
        h.picture = name;
      }
      // Must come before the tables are written: it clears the names of pictures that could not be
      // made.
      if (options.pictures && !draw_pictures(out_dir, *spectra, result, hits.hits, options, err)) {
        status = 1;
      }
      number_base += static_cast<int>(hits.hits.size());
      // A single part of a single input is written to hits.dat; otherwise each part's table is
      // named after its stem.
      const std::filesystem::path dat =
          out_dir / (one && parts.size() == 1 ? std::string("hits.dat") : stem + ".dat");
      std::string unwritten;
      if (!replace_file(dat, unwritten,
                        [&](std::ostream& table) { write_hits_dat(table, hits); })) {
        err << "velnard-search: " << dat.string() << ": cannot be written\n";
        status = 1;
      }
      write_hits_csv(csv, hits);
      out << part.name << ": " << hits.hits.size() << " hit" << (hits.hits.size() == 1 ? "" : "s")
          << " in " << spectra->steps << " spectra of " << spectra->channels << " channels ("
          << result.lines << " lines searched)\n";
    }
    if (!brief_dials.empty()) {
      err << "velnard-search: " << input.string() << ": ";
      if (brief_dials.size() == 1) {
        err << "on " << brief_dials.front() << " MHz: holds";
      } else {
        err << brief_dials.size() << " of its " << parts.size() << " dials (" << brief_dials.front()
            << " .. " << brief_dials.back() << " MHz) hold";
      }
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", brief_spectrum_s);
      err << " less than two spectra of " << seconds << " s, not searched";
      // If some dials were searched, the brief ones are only mentioned and the status stays as it
      // was. If all were brief, the input counts as failed.
      if (brief_dials.size() == parts.size()) {
        // Nothing of the input was searched.
        err << "; a scan with REPEAT hears each dial again, --integration makes shorter spectra";
        status = 1;
      }
      err << '\n';
    }
  }
  // Written even after failures, with the hits of the parts that were searched, or with the header
  // alone.
  std::string unwritten;
  if (!replace_file(csv_path, unwritten, [&](std::ostream& table) { table << csv.view(); })) {
    err << "velnard-search: " << csv_path.string() << ": cannot be written\n";
    status = 1;
  }
  return status;
}

}  // namespace velnard::search
