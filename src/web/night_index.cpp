#include "web/night_index.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "files/settings_file.h"

namespace velnard::web {

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNoon = 43200;
constexpr std::uint64_t kPieceBytes = 4 << 20;

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Byte offsets of the lines of `text`, as the record reader splits it (at LF), and the end.
std::vector<std::uint64_t> line_starts(std::string_view text) {
  std::vector<std::uint64_t> starts{0};
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
    starts.push_back(i + 1);
  if (starts.back() != text.size()) starts.push_back(text.size());
  return starts;
}

std::uint64_t start_of_line(const std::vector<std::uint64_t>& starts, int line) {
  const auto index = static_cast<std::size_t>(std::max(line, 1) - 1);
  return index < starts.size() ? starts[index] : starts.back();
}

}  // namespace

std::int64_t night_start(std::int64_t wall_s) {
  const std::int64_t shifted = wall_s - kNoon;
  const std::int64_t day = shifted >= 0 ? shifted / kDay : -((-shifted + kDay - 1) / kDay);
  return day * kDay + kNoon;
}

SkyFields sky_fields(std::string_view sky_line) {
  // Sun Sep 09 01:46:40 2001  19:07:24  2452161.57407   -5d  0m  0s   19h  7m 24s
  std::vector<std::string> words;
  std::istringstream in{std::string(sky_line)};
  for (std::string word; in >> word;)
    words.push_back(word);
  SkyFields fields;
  if (words.size() != 13) return fields;
  fields.lst = words[5];
  fields.dec = words[7] + ' ' + words[8] + ' ' + words[9];
  fields.ra = words[10] + ' ' + words[11] + ' ' + words[12];
  return fields;
}

NightIndex::NightIndex(const ObservingFolder& folder, std::chrono::milliseconds refresh_interval)
    : folder_(folder),
      refresh_interval_ns_(
          std::chrono::duration_cast<std::chrono::nanoseconds>(refresh_interval).count()) {
  std::lock_guard lock(mutex_);
  refresh();
}

void NightIndex::refresh() {
  const std::int64_t now = steady_ns();
  if (last_refresh_ns_ != 0 && now - last_refresh_ns_ < refresh_interval_ns_) return;
  last_refresh_ns_ = now;
  refresh_settings();

  // The files and their versions first: which record files are recent depends on all.
  std::vector<std::pair<std::string, FileVersion>> found;
  std::int64_t newest_ns = INT64_MIN;
  for (const std::string& name : folder_.names()) {
    if (!view::file_kind(name)) continue;
    // Gone meanwhile, or not a plain file: not there.
    if (const std::optional<FileVersion> version = folder_.version_of(name)) {
      found.emplace_back(name, *version);
      newest_ns = std::max(newest_ns, version->modified_ns);
    }
  }
  // With no file found nothing is compared against it; keep it from overflowing.
  const std::int64_t recent_ns =
      found.empty() ? INT64_MIN : newest_ns - std::int64_t{kRecentDays} * kDay * 1000000000;
  std::vector<Tracked> next;
  for (const auto& [name, version] : found) {
    const view::FileKind kind = *view::file_kind(name);
    const auto old = std::find_if(tracked_.begin(), tracked_.end(),
                                  [&](const Tracked& t) { return t.name == name; });
    if (old != tracked_.end()) {
      next.push_back(std::move(*old));
    } else {
      next.push_back(Tracked{.name = name, .kind = kind});
    }
    Tracked& tracked = next.back();
    if (kind == view::FileKind::kRecords && version.modified_ns < recent_ns) {
      tracked = Tracked{.name = name, .kind = kind, .version = version, .read = false};
    } else if (!tracked.read || !tracked.version || *tracked.version != version) {
      update(tracked, version);
    }
  }
  tracked_ = std::move(next);
  // Reading leaves the reader's whole records behind as free memory; much of it goes back.
  if (bytes_read_ > kPieceBytes) malloc_trim(0);
  bytes_read_ = 0;
}

void NightIndex::refresh_settings() {
  const std::optional<FileVersion> version = folder_.version_of(kSettingsFile);
  if (version == settings_version_) return;
  settings_version_ = version;
  rate_hz_ = view::kDefaultRateHz;
  if (!version) return;
  std::string error;
  std::optional<OpenFile> file = folder_.open_file(kSettingsFile, error);
  if (!file) return;
  std::FILE* stream = fdopen(file->fd.get(), "r");
  if (stream == nullptr) return;
  file->fd.release();
  const ScanConfig config = read_settings_values(stream);
  std::fclose(stream);
  if (config.sample_rate > 0) rate_hz_ = config.sample_rate;
}

void NightIndex::update(Tracked& tracked, const FileVersion& version) {
  std::string error;
  std::optional<OpenFile> file = folder_.open_file(tracked.name, error);
  if (!file) {
    tracked = Tracked{.name = tracked.name, .kind = tracked.kind, .version = version};
    tracked.error = error;
    return;
  }
  const FileVersion& now = file->version;
  // VELNARD only appends; anything else (a new file, one cut shorter) is read from the start.
  const bool appended = tracked.version && tracked.error.empty() &&
                        tracked.version->device == now.device &&
                        tracked.version->inode == now.inode && now.size >= tracked.version->size;
  if (!appended || !tracked.read) tracked = Tracked{.name = tracked.name, .kind = tracked.kind};
  tracked.version = now;
  read_appended(tracked, *file);
}

void NightIndex::read_appended(Tracked& tracked, const OpenFile& file) {
  // In pieces, so that a long file read for the first time does not take its size again in
  // memory for the reader's whole records.
  for (;;) {
    tracked.detections.resize(tracked.settled_detections);
    tracked.entries.resize(tracked.settled_entries);
    tracked.problems.resize(tracked.settled_problems);
    const std::uint64_t from = tracked.settled_bytes;
    const std::uint64_t size = file.version.size;
    if (from >= size) return;
    std::string text(std::min<std::uint64_t>(size - from, kPieceBytes), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = pread(file.fd.get(), text.data() + done, text.size() - done,
                              static_cast<off_t>(from + done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    const bool last_piece = from + text.size() >= size || done == 0;
    if (!last_piece && text.rfind('\n') != std::string::npos) text.resize(text.rfind('\n') + 1);
    read_piece(tracked, text, last_piece);
    if (tracked.kind == view::FileKind::kPowerLog) drop_old_entries(tracked);
    if (last_piece) return;
  }
}

void NightIndex::drop_old_entries(Tracked& tracked) {
  if (tracked.entries.empty()) return;
  const std::int64_t cutoff = tracked.entries.back().wall_s - std::int64_t{kPowerDays} * kDay;
  // Only settled entries go: the others are read again.
  std::size_t old = 0;
  while (old < tracked.settled_entries && tracked.entries[old].wall_s < cutoff)
    ++old;
  tracked.entries.erase(tracked.entries.begin(), tracked.entries.begin() + static_cast<long>(old));
  tracked.settled_entries -= old;
  tracked.dropped_entries += old;
}

void NightIndex::read_piece(Tracked& tracked, std::string_view text, bool last_piece) {
  const std::uint64_t from = tracked.settled_bytes;
  const std::vector<std::uint64_t> starts = line_starts(text);
  const int line0 = tracked.settled_lines;

  // The line (within `text`) from which the next reading starts again.
  int resume_line = 0;
  std::vector<Problem> problems;
  if (tracked.kind == view::FileKind::kRecords) {
    RecordFileContents contents = read_record_file(text);
    for (const Detection& d : contents.detections) {
      const int lines = record_line_count(d.has_map);
      const std::uint64_t begin = start_of_line(starts, d.line);
      tracked.detections.push_back({.file = tracked.name,
                                    .line = line0 + d.line,
                                    .offset = from + begin,
                                    .length = start_of_line(starts, d.line + lines) - begin,
                                    .time = d.time,
                                    .wall_s = view::wall_seconds(d.time),
                                    .frequency = d.frequency,
                                    .sky_line = d.sky_line});
    }
    if (!contents.detections.empty()) resume_line = contents.detections.back().line;
    problems = std::move(contents.problems);
  } else {
    PowerLogContents contents = read_power_log(text);
    for (const PowerEntry& e : contents.entries) {
      tracked.entries.push_back({.time = e.time,
                                 .wall_s = view::wall_seconds(e.time),
                                 .frequency_hz = e.frequency.frequency_hz,
                                 .power = e.frequency.power,
                                 .offset = e.frequency.offset,
                                 .carrier = e.frequency.carrier});
    }
    if (!contents.entries.empty()) resume_line = contents.entries.back().line;
    problems = std::move(contents.problems);
  }
  for (const Problem& p : problems)
    tracked.problems.push_back({tracked.name, line0 + p.line, p.message});

  if (!last_piece && resume_line <= 1) {
    // Nothing to begin again from: the piece is read for good as it stands.
    tracked.settled_detections = tracked.detections.size();
    tracked.settled_entries = tracked.entries.size();
    tracked.settled_problems = tracked.problems.size();
    tracked.settled_bytes = from + text.size();
    tracked.settled_lines = line0 + static_cast<int>(starts.size()) - 1;
  } else if (resume_line > 0) {
    // Lines only grow along the file: all but the last item lie before it.
    tracked.settled_detections = tracked.detections.empty() ? 0 : tracked.detections.size() - 1;
    tracked.settled_entries = tracked.entries.empty() ? 0 : tracked.entries.size() - 1;
    tracked.settled_problems = static_cast<std::size_t>(
        std::count_if(tracked.problems.begin(), tracked.problems.end(),
                      [&](const FolderProblem& p) { return p.line < line0 + resume_line; }));
    tracked.settled_bytes = from + start_of_line(starts, resume_line);
    tracked.settled_lines = line0 + resume_line - 1;
  }
  bytes_read_ += text.size();
}

FolderOverview NightIndex::overview() {
  std::lock_guard lock(mutex_);
  refresh();
  FolderOverview o;
  o.rate_hz = rate_hz_;
  std::int64_t newest = INT64_MIN;
  for (const Tracked& t : tracked_) {
    FileSummary summary{.name = t.name,
                        .kind = t.kind,
                        .version = t.version.value_or(FileVersion{}),
                        .read = t.read};
    summary.items = t.kind == view::FileKind::kRecords ? t.detections.size()
                                                       : t.dropped_entries + t.entries.size();
    summary.damaged = t.problems.size() + (t.error.empty() ? 0 : 1);
    o.files.push_back(summary);
    if (!t.error.empty()) o.problems.push_back({t.name, 0, "cannot be read: " + t.error});
    o.problems.insert(o.problems.end(), t.problems.begin(), t.problems.end());
    for (const DetectionSummary& d : t.detections) {
      if (!o.latest_detection || d.wall_s >= o.latest_detection->wall_s) o.latest_detection = d;
      newest = std::max(newest, d.wall_s);
    }
    o.detections += t.detections.size();
    o.power_entries += t.dropped_entries + t.entries.size();
    if (!t.entries.empty()) {
      o.latest_power = t.entries.back();
      newest = std::max(newest, t.entries.back().wall_s);
    }
  }
  // Record files first, the power log after them.
  std::stable_partition(o.files.begin(), o.files.end(),
                        [](const FileSummary& f) { return f.kind == view::FileKind::kRecords; });
  if (newest != INT64_MIN) {
    o.night_start_s = night_start(newest);
    for (const Tracked& t : tracked_) {
      o.tonight += static_cast<std::size_t>(
          std::count_if(t.detections.begin(), t.detections.end(),
                        [&](const DetectionSummary& d) { return d.wall_s >= *o.night_start_s; }));
    }
  }
  return o;
}

std::vector<DetectionSummary> NightIndex::detections(std::optional<std::int64_t> since_s,
                                                     std::size_t limit, std::size_t& left_out,
                                                     std::optional<int> since_offset_minutes) {
  std::lock_guard lock(mutex_);
  refresh();
  if (!since_s) {
    std::int64_t newest = INT64_MIN;
    for (const Tracked& t : tracked_) {
      if (!t.detections.empty()) newest = std::max(newest, t.detections.back().wall_s);
      if (!t.entries.empty()) newest = std::max(newest, t.entries.back().wall_s);
    }
    since_s = newest == INT64_MIN ? 0 : night_start(newest);
  }
  const auto at_or_after = [&](const DetectionSummary& d) {
    if (!since_offset_minutes) return d.wall_s >= *since_s;
    const int offset = view::utc_offset_minutes(d.time).value_or(*since_offset_minutes);
    return d.wall_s - offset * 60 >= *since_s - *since_offset_minutes * 60;
  };
  // Pointers first: only the ones kept are copied.
  std::vector<const DetectionSummary*> found;
  for (const Tracked& t : tracked_) {
    for (const DetectionSummary& d : t.detections) {
      if (at_or_after(d)) found.push_back(&d);
    }
  }
  std::stable_sort(
      found.begin(), found.end(),
      [](const DetectionSummary* a, const DetectionSummary* b) { return a->wall_s < b->wall_s; });
  left_out = found.size() > limit ? found.size() - limit : 0;
  std::vector<DetectionSummary> kept;
  kept.reserve(found.size() - left_out);
  for (std::size_t i = left_out; i < found.size(); ++i)
    kept.push_back(*found[i]);
  return kept;
}

std::vector<PowerSummary> NightIndex::power_entries(std::int64_t since_s) {
  std::lock_guard lock(mutex_);
  refresh();
  std::vector<PowerSummary> entries;
  for (const Tracked& t : tracked_) {
    for (const PowerSummary& e : t.entries) {
      if (e.wall_s >= since_s) entries.push_back(e);
    }
  }
  return entries;
}

std::optional<DetectionSummary> NightIndex::find(std::string_view file, int line) {
  std::lock_guard lock(mutex_);
  refresh();
  for (const Tracked& t : tracked_) {
    if (t.name != file) continue;
    for (const DetectionSummary& d : t.detections) {
      if (d.line == line) return d;
    }
  }
  return std::nullopt;
}

double NightIndex::rate_hz() {
  std::lock_guard lock(mutex_);
  refresh();
  return rate_hz_;
}

}  // namespace velnard::web
