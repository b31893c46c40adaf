/*
 * Runs velnard-view and keeps what it draws in a cache folder, for the whole observing folder and
 * for single records. night() compares the present file versions with those of the last drawing
 * and at most raises wanted_; the drawer thread in draw_loop() does the work and publishes the
 * result under mutex_, with changed_ signalling both ways. record_picture() draws in the calling
 * thread instead, under records_mutex_. Both draw into a .part folder that gets its final name
 * only when the drawing is whole.
 */
#include "web/picture_cache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "exchange/heard_candidates.h"
#include "files/settings_file.h"
#include "text/fnv1a.h"
#include "viewer/night.h"
#include "viewer/search_hits.h"
#include "viewer/view_options.h"
#include "web/viewer_process.h"

namespace velnard::web {

namespace fs = std::filesystem;

namespace {

constexpr auto kFolderDrawingTimeout = std::chrono::seconds(900);
constexpr auto kRecordDrawingTimeout = std::chrono::seconds(60);
constexpr auto kShortestPause = std::chrono::seconds(30);
constexpr int kPauseFactor = 10;
// Trimming starts above 400 and goes down to 300, so 101 new records fit before the next deletion.
constexpr std::size_t kMostRecords = 400;  // record pictures kept
constexpr std::size_t kRecordsAfterTrim = 300;

std::int64_t wall_now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// GCC 12 at -O3 warns (-Wrestrict) that a copy inside std::string's insert below
// may overlap; it copies a separate one-character literal (GCC bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

// A name made of letters, digits and . _ - only, for a folder of the cache.
std::string tame(std::string_view text) {
  std::string name;
  for (char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    name += plain ? c : '_';
  }
  // Keeps the result from being empty, "." or "..", none of which names a folder of its own: ".obs
  // 1" becomes "_.obs_1".
  if (name.empty() || name[0] == '.') name.insert(0, "_");
  return name;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::string hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string rate_argument(double rate_hz) {
  return view::number_text(rate_hz);
}

// velnard-view's statuses 0 (all read) and 2 (damaged records skipped, the rest drawn).
bool drawn(const ViewerRun& run) {
  return run.finished && (run.status == 0 || run.status == 2);
}

std::string failure_text(const ViewerRun& run, const fs::path& log) {
  if (!run.finished) return run.error;
  const std::string said = last_line_of(log);
  return "velnard-view ended with status " + std::to_string(run.status) +
         (said.empty() ? std::string() : ": " + said);
}

bool same_text(const fs::path& path, std::string_view text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  return content.view() == text;
}

}  // namespace

fs::path default_cache_folder(const fs::path& folder) {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    base = fs::path(home) / ".cache";
  } else {
    base = fs::temp_directory_path() / ("velnard-web-" + std::to_string(getuid()));
  }
  // The hash of the whole path tells folders with the same last name apart: /a/obs and /b/obs both
  // begin with "obs-" and differ in the digits after it.
  return base / "velnard-web" /
         (tame(folder.filename().string()) + "-" + hex(fnv1a_64(folder.string())).substr(0, 12));
}

PictureCache::PictureCache(const ObservingFolder& folder, NightIndex& index, fs::path cache,
                           fs::path viewer, std::string beam_width)
    : folder_(folder),
      index_(index),
      cache_(std::move(cache)),
      viewer_(std::move(viewer)),
      beam_width_(std::move(beam_width)) {
  // Drawings of an earlier run are not known to match the files any more.
  std::error_code ec;
  // generation_ starts again in each run, so a night-1 left here would also block the rename in
  // draw_loop(). Record pictures stay, since record_picture() compares their text before using
  // them.
  for (fs::directory_iterator it(cache_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("night-")) fs::remove_all(it->path(), ec);
  }
  if (has_viewer()) drawer_ = std::thread([this] { draw_loop(); });
}

PictureCache::~PictureCache() {
  {
    // Set under the mutex, or the drawer could test its condition just before the change and sleep
    // through the notification. cancel_ is the flag given to run_viewer(), for a run under way.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cancel_ = true;
  }
  changed_.notify_all();
  if (drawer_.joinable()) drawer_.join();
}

PictureCache::Sources PictureCache::sources() const {
  Sources sources;
  for (const std::string& name : folder_.names()) {
    // The other stations' candidates, as velnard-net keeps them, change who confirmed which.
    if (!view::file_kind(name) && name != kSettingsFile && name != exchange::kHeardFile) continue;
    if (const std::optional<FileVersion> version = folder_.version_of(name)) {
      sources.emplace_back(name, *version);
    }
  }
  // velnard-search's hits, drawn over the tracks: often searched once the night is over.
  if (const std::optional<FileVersion> version =
          folder_.version_of(view::kSearchFolder, view::kSearchHitsFile)) {
    sources.emplace_back(std::string(view::kSearchFolder) + "/" + view::kSearchHitsFile, *version);
  }
  return sources;
}

NightPictures PictureCache::night(std::chrono::milliseconds wait) {
  NightPictures pictures;
  if (!has_viewer()) {
    pictures.state = NightPictures::State::kNoViewer;
    return pictures;
  }
  // The files are looked at before mutex_ is taken, so a slow disk does not hold up the drawer or
  // other callers.
  Sources now = sources();
  std::unique_lock lock(mutex_);
  if (!drawn_once_ || now != drawn_sources_) {
    // A change noticed during a drawing is not queued here: drawn_sources_ will hold the versions
    // from before that drawing, so a later call sees the difference and asks then.
    if (!drawing_ && !wanted_) {
      wanted_ = true;
      changed_.notify_all();
    }
  }
  // A failed drawing sets drawn_once_ too, so callers wait only for the first attempt.
  changed_.wait_for(lock, wait, [&] { return drawn_once_ || stopping_; });
  pictures.folder = current_;
  pictures.message = failure_;
  pictures.drawn_at_s = drawn_at_s_;
  pictures.redrawing = wanted_ || drawing_;
  // An older drawing wins over a later failure: the state is kReady and the message tells of the
  // failure.
  if (!current_.empty()) {
    pictures.state = NightPictures::State::kReady;
  } else if (!failure_.empty() && !drawing_) {
    pictures.state = NightPictures::State::kFailed;
  } else {
    pictures.state = NightPictures::State::kDrawing;
  }
  return pictures;
}

void PictureCache::draw_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || wanted_; });
    if (stopping_) return;
    // Only stopping cuts this pause short; requests made during it are met by the one drawing that
    // follows.
    if (std::chrono::steady_clock::now() < not_before_) {
      changed_.wait_until(lock, not_before_, [&] { return stopping_; });
      if (stopping_) return;
    }
    wanted_ = false;
    drawing_ = true;
    const unsigned generation = ++generation_;
    lock.unlock();

    // Read before velnard-view starts: a record appended during the drawing then makes the next
    // comparison differ. Read afterwards, it would pass as drawn.
    const Sources drawn_from = sources();
    const std::int64_t looked_at = wall_now_s();
    const auto started = std::chrono::steady_clock::now();
    const fs::path part = cache_ / ("night-" + std::to_string(generation) + ".part");
    const fs::path done = cache_ / ("night-" + std::to_string(generation));
    const fs::path log = cache_ / "view.log";
    std::error_code ec;
    fs::remove_all(part, ec);
    // Made here: velnard-view makes none for a folder without records.
    fs::create_directories(part, ec);
    std::vector<std::string> args = {
        folder_.path().string(),        "-o", part.string(), "--csv", "--rate",
        rate_argument(index_.rate_hz())};
    if (!beam_width_.empty()) args.insert(args.end(), {"--beam-width", beam_width_});
    const ViewerRun run = run_viewer(viewer_, args, log, kFolderDrawingTimeout, cancel_);
    std::string failure;
    if (drawn(run)) {
      fs::rename(part, done, ec);
      if (ec) failure = "cannot put the drawing in place: " + ec.message();
    } else {
      failure = failure_text(run, log);
    }
    if (!failure.empty()) fs::remove_all(part, ec);
    const auto took = std::chrono::steady_clock::now() - started;

    lock.lock();
    fs::path previous;
    if (failure.empty()) {
      previous = std::exchange(current_, done);
      failure_.clear();
      drawn_at_s_ = looked_at;
    } else {
      failure_ = failure;
    }
    // Noted after a failure as well, so unchanged files are not tried again and again.
    drawn_sources_ = drawn_from;
    drawn_once_ = true;
    drawing_ = false;
    // A drawing of 12 s is followed by a pause of 120 s; one of 2 s would give 20 s and gets the
    // 30 s minimum.
    not_before_ = std::chrono::steady_clock::now() + std::max<std::chrono::steady_clock::duration>(
                                                         kShortestPause, took * kPauseFactor);
    changed_.notify_all();
    // current_ already names the new folder, so night() no longer hands this one out. Deleting
    // happens without the lock, and a request made meanwhile is found in wanted_ at the top of the
    // loop.
    if (!previous.empty()) {
      // Files of it still being sent stay readable through their open descriptors.
      lock.unlock();
      fs::remove_all(previous, ec);
      lock.lock();
    }
  }
}

std::optional<fs::path> PictureCache::record_picture(const DetectionSummary& detection,
                                                     std::string& error) {
  if (!has_viewer()) {
    error = "velnard-view is not available to draw pictures";
    return std::nullopt;
  }
  std::optional<OpenFile> file = folder_.open_file(detection.file, error);
  if (!file) return std::nullopt;
  std::string text(detection.length, '\0');
  const ssize_t n =
      pread(file->fd.get(), text.data(), text.size(), static_cast<off_t>(detection.offset));
  if (n != static_cast<ssize_t>(text.size())) {
    error = "the record could not be read again";
    return std::nullopt;
  }

  // The hash keeps apart files whose stems come out equal. The key says nothing of the record's
  // text, which is why the stored copy is compared below.
  const std::string key = tame(view::file_stem(detection.file)) + "-" +
                          std::to_string(detection.line) + "-" +
                          hex(fnv1a_64(detection.file)).substr(0, 8);
  const fs::path folder = cache_ / "records" / key;
  const std::string picture = view::detection_picture_name(detection.file, 1, 1);
  // Held while velnard-view runs, since two requests for one record would use the same .part
  // folder.
  std::lock_guard lock(records_mutex_);
  std::error_code ec;
  if (same_text(folder / "in" / detection.file, text) && fs::exists(folder / "out" / picture, ec)) {
    fs::last_write_time(folder, fs::file_time_type::clock::now(), ec);  // kept longer
    return folder / "out" / picture;
  }
  const fs::path part = cache_ / "records" / (key + ".part");
  fs::remove_all(part, ec);
  fs::create_directories(part / "in", ec);
  {
    std::ofstream out(part / "in" / detection.file, std::ios::binary);
    out << text;
    if (!out) {
      error = "cannot write into the cache folder " + cache_.string();
      return std::nullopt;
    }
  }
  const fs::path log = part / "view.log";
  const ViewerRun run = run_viewer(viewer_,
                                   {(part / "in").string(), "-o", (part / "out").string(),
                                    "--records", "--rate", rate_argument(index_.rate_hz())},
                                   log, kRecordDrawingTimeout, cancel_);
  if (!drawn(run) || !fs::exists(part / "out" / picture, ec)) {
    // The log lies inside the .part folder, so its last line must be read before that folder is
    // removed.
    error = drawn(run) ? "velnard-view drew no picture of this record" : failure_text(run, log);
    fs::remove_all(part, ec);
    return std::nullopt;
  }
  // A directory cannot be renamed onto one with content, so an outdated drawing under the same key
  // goes first.
  fs::remove_all(folder, ec);
  fs::rename(part, folder, ec);
  if (ec) {
    error = "cannot put the picture in place: " + ec.message();
    return std::nullopt;
  }
  trim_records();
  return folder / "out" / picture;
}

void PictureCache::trim_records() {
  std::vector<std::pair<fs::file_time_type, fs::path>> kept;
  std::error_code ec;
  for (fs::directory_iterator it(cache_ / "records", ec), end; !ec && it != end; it.increment(ec))
    kept.emplace_back(it->last_write_time(ec), it->path());
  if (kept.size() <= kMostRecords) return;
  std::sort(kept.begin(), kept.end());
  // With 401 folders i runs from 0 to 100, which removes the 101 oldest and leaves 300.
  for (std::size_t i = 0; i + kRecordsAfterTrim < kept.size(); ++i)
    fs::remove_all(kept[i].second, ec);
}

}  // namespace velnard::web
