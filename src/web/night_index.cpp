/*
 * Keeps the detections and power entries of an observing folder in memory and answers queries from
 * finished snapshots of them. A query goes through snapshot(), which may run refresh(): that lists
 * the folder, compares file versions, reads what changed and has publish() build the next
 * snapshot. What is known of a file has a settled part, read for good, and a tail from its last
 * item on, which is read again when the file changes, since that item may have been incomplete.
 * refresh_mutex_ guards the tracked state and snapshot_mutex_ the pointer handed out, so a query
 * need not wait for another thread's reading.
 */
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
// The most of a file that is read at once, 4 MiB; a refresh that reads more than this in total
// also gives free memory back afterwards.
constexpr std::uint64_t kPieceBytes = 4 << 20;

// The steady clock does not jump when the system time is set, so the refresh interval holds across
// such changes.
std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Byte offsets of the lines of `text`, as the record reader splits it (at LF), and the end.
std::vector<std::uint64_t> line_starts(std::string_view text) {
  // The end is added only when the last line lacks its LF, so the size less one is the number of
  // lines: "a\nb" gives 0, 2, 3 and "a\nb\n" gives 0, 2, 4, two lines each. An empty text gives
  // just 0.
  std::vector<std::uint64_t> starts{0};
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
    starts.push_back(i + 1);
  if (starts.back() != text.size()) starts.push_back(text.size());
  return starts;
}

// Lines count from 1. A line past the last one gives the end of the text, so a record that is cut
// short there gets a length that stops with the text.
std::uint64_t start_of_line(const std::vector<std::uint64_t>& starts, int line) {
  const auto index = static_cast<std::size_t>(std::max(line, 1) - 1);
  return index < starts.size() ? starts[index] : starts.back();
}

}  // namespace

// A night runs from noon to noon and is named by the wall-clock second of its first noon. Noon
// itself opens the new night: 129600 gives 129600, while 129599 still gives 43200.
std::int64_t night_start(std::int64_t wall_s) {
  const std::int64_t shifted = wall_s - kNoon;
  // Division truncates toward zero, so times before the first noon are rounded down by hand: 0
  // shifts to -43200, which gives day -1 and the night starting at -43200. Plain division would
  // give day 0, a night that starts after the time asked for.
  const std::int64_t day = shifted >= 0 ? shifted / kDay : -((-shifted + kDay - 1) / kDay);
  return day * kDay + kNoon;
}

SkyFields sky_fields(std::string_view sky_line) {
  // Sun Sep 09 01:46:40 2001  19:07:24  2452161.57407   -5d  0m  0s   19h  7m 24s
  std::vector<std::string> words;
  std::istringstream in{std::string(sky_line)};
  for (std::string word; in >> word;)
    words.push_back(word);
  // Words 0 to 4 are the date, 5 is the time of day kept as the last field, 6 is skipped, and 7 to
  // 9 and 10 to 12 are the two coordinates. A line with another number of words gives empty fields
  // rather than shifted ones.
  if (words.size() != 13) return {};
  return {InlineText<16>(words[7] + ' ' + words[8] + ' ' + words[9]),
          InlineText<16>(words[10] + ' ' + words[11] + ' ' + words[12]), InlineText<12>(words[5])};
}

NightIndex::NightIndex(const ObservingFolder& folder, std::chrono::milliseconds refresh_interval)
    : folder_(folder),
      refresh_interval_ns_(
          std::chrono::duration_cast<std::chrono::nanoseconds>(refresh_interval).count()) {
  // refresh() expects this mutex to be held by its caller. Running it here lets the first query
  // find a snapshot already published.
  std::lock_guard lock(refresh_mutex_);
  refresh();
}

std::shared_ptr<const NightSnapshot> NightIndex::snapshot() {
  // Only one thread refreshes at a time. Another that comes meanwhile does not wait for the
  // reading but takes the snapshot published before it.
  std::unique_lock lock(refresh_mutex_, std::try_to_lock);
  if (lock.owns_lock()) refresh();
  std::lock_guard guard(snapshot_mutex_);
  return snapshot_;
}

void NightIndex::refresh() {
  const std::int64_t now = steady_ns();
  // Zero stands for "never refreshed". The interval counts from the start of the last refresh, and
  // within it the published snapshot stays as it is.
  if (last_refresh_ns_ != 0 && now - last_refresh_ns_ < refresh_interval_ns_) return;
  last_refresh_ns_ = now;
  folder_.follow();
  refresh_settings();

  // The files and their versions first: which record files are recent depends on all.
  std::vector<std::pair<std::string, FileVersion>> found;
  // Age is measured against the newest file found, not against the clock, so a folder that has
  // been idle for months still shows its last days.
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
      // What was read before is carried over, so that only the appended part needs reading. Files
      // no longer found are not carried over and vanish with the old list.
      next.push_back(std::move(*old));
    } else {
      next.push_back(Tracked{.name = name, .kind = kind});
    }
    Tracked& tracked = next.back();
    if (kind == view::FileKind::kRecords && version.modified_ns < recent_ns) {
      // Older record files are listed but their contents let go. Should such a file become recent
      // again, read being false makes update() start it from the beginning.
      tracked = Tracked{.name = name, .kind = kind, .version = version, .read = false};
    } else if (!tracked.read || !tracked.version || *tracked.version != version) {
      update(tracked, version);
    }
  }
  tracked_ = std::move(next);
  // Reading leaves the reader's whole records behind as free memory; much of it goes back.
  if (bytes_read_ > kPieceBytes) malloc_trim(0);
  bytes_read_ = 0;
  // The snapshot is built before snapshot_mutex_ is taken, which is then held just for the change
  // of pointer. Queries still using the previous snapshot keep it alive through their shared_ptr.
  std::shared_ptr<const NightSnapshot> next_snapshot = publish();
  std::lock_guard guard(snapshot_mutex_);
  snapshot_ = std::move(next_snapshot);
}

void NightIndex::refresh_settings() {
  const std::optional<FileVersion> version = folder_.version_of(kSettingsFile);
  if (version == settings_version_) return;
  settings_version_ = version;
  // Defaults come first, so settings that are missing or cannot be opened leave no values of an
  // earlier file behind.
  rate_hz_ = view::kDefaultRateHz;
  pass_ = {};
  if (!version) return;
  std::string error;
  std::optional<OpenFile> file = folder_.open_file(kSettingsFile, error);
  if (!file) return;
  std::FILE* stream = fdopen(file->fd.get(), "r");
  if (stream == nullptr) return;
  // From here the stream owns the descriptor and fclose() closes it; without the release it would
  // be closed twice. It comes after the null check because a failed fdopen() leaves the descriptor
  // with its owner.
  file->fd.release();
  const ScanConfig config = read_settings_values(stream);
  std::fclose(stream);
  if (config.sample_rate > 0) rate_hz_ = config.sample_rate;
  // The last channel lies channels - 1 steps above the first: start 14200000, 10 channels and step
  // 100 give 14200900, times 100 is 1420090000. The casts make the sum and product 64 bits wide,
  // and a channel count below 1 counts as 1.
  pass_.last_channel_hz =
      (static_cast<std::int64_t>(config.start) +
       static_cast<std::int64_t>(std::max(config.channels, 1) - 1) * config.step) *
      100;
  pass_.repeat = (config.flags & scan_flags::kRepeat) != 0;
}

void NightIndex::update(Tracked& tracked, const FileVersion& version) {
  std::string error;
  std::optional<OpenFile> file = folder_.open_file(tracked.name, error);
  if (!file) {
    // Everything read earlier is dropped along with the settled positions. The error kept here
    // makes the next successful opening read from the start.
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
  // The version is that of the opened file, not the one seen while listing, so it belongs to the
  // bytes read next even if the file grew or was replaced in between.
  tracked.version = now;
  read_appended(tracked, *file);
}

void NightIndex::read_appended(Tracked& tracked, const OpenFile& file) {
  // In pieces, so that a long file read for the first time does not take its size again in
  // memory for the reader's whole records.
  for (;;) {
    // The unsettled tail is taken off before it is read again from settled_bytes; otherwise its
    // item and its problems would appear twice.
    tracked.detections.truncate(tracked.settled_detections);
    tracked.entries.truncate(tracked.settled_entries);
    tracked.problems.resize(tracked.settled_problems);
    tracked.problem_count = tracked.settled_problem_count;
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
    // A piece is the last when it reaches the size seen at opening, or when nothing could be read
    // at all; the latter ends the loop if the file was cut shorter meanwhile.
    const bool last_piece = from + text.size() >= size || done == 0;
    // A piece ends after a whole line, so that no line is split between two readings. The bytes
    // cut off are read with the next piece. A piece without any LF is taken whole.
    if (!last_piece && text.rfind('\n') != std::string::npos) text.resize(text.rfind('\n') + 1);
    read_piece(tracked, text, last_piece);
    if (tracked.kind == view::FileKind::kPowerLog) drop_old_entries(tracked);
    if (last_piece) return;
  }
}

void NightIndex::drop_old_entries(Tracked& tracked) {
  if (tracked.entries.empty()) return;
  // The cutoff follows the newest entry rather than the clock, so a log that ended long ago keeps
  // its last days.
  const std::int64_t cutoff = tracked.entries.back().wall_s - std::int64_t{kPowerDays} * kDay;
  // Only settled entries go: the others are read again.
  std::size_t old = 0;
  while (old < tracked.settled_entries && tracked.entries[old].wall_s < cutoff)
    ++old;
  tracked.entries.drop_front(old);
  // The settled count is an index into the entries, so it moves back with them, while
  // dropped_entries keeps the totals in publish() complete.
  tracked.settled_entries -= old;
  tracked.dropped_entries += old;
}

void NightIndex::settle(Tracked& tracked, std::size_t detections, std::size_t entries) {
  for (std::size_t i = tracked.settled_detections; i < detections; ++i) {
    const DetectionSummary& d = tracked.detections[i];
    // Each detection is counted here once, as it settles. Those still unsettled are left to
    // publish(), since they are taken off and read again; counting them here would add them again
    // at each change.
    ++tracked.nights[night_start(d.wall_s)];
    if (!tracked.latest || d.wall_s >= tracked.latest->wall_s) tracked.latest = d;
  }
  tracked.settled_detections = detections;
  tracked.settled_entries = entries;
  tracked.detections.settle(detections);
  tracked.entries.settle(entries);
}

void NightIndex::read_piece(Tracked& tracked, std::string_view text, bool last_piece) {
  const std::uint64_t from = tracked.settled_bytes;
  const std::vector<std::uint64_t> starts = line_starts(text);
  // The reader numbers lines from 1 within the piece; adding the lines settled before it gives the
  // line in the file.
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
                                    .frequency = FrequencyValues::of(d.frequency),
                                    .sky = sky_fields(d.sky_line)});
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
  for (const Problem& p : problems) {
    // The count goes on past kProblemsKept, while the messages kept stop there.
    ++tracked.problem_count;
    if (tracked.problems.size() < kProblemsKept) {
      tracked.problems.push_back({tracked.name, line0 + p.line, p.message});
    }
  }

  if (!last_piece && resume_line <= 1) {
    // Nothing to begin again from: the piece is read for good as it stands.
    settle(tracked, tracked.detections.size(), tracked.entries.size());
    tracked.settled_problems = tracked.problems.size();
    tracked.settled_problem_count = tracked.problem_count;
    tracked.settled_bytes = from + text.size();
    tracked.settled_lines = line0 + static_cast<int>(starts.size()) - 1;
  } else if (resume_line > 0) {
    // Lines only grow along the file: all but the last item lie before it.
    settle(tracked, tracked.detections.empty() ? 0 : tracked.detections.size() - 1,
           tracked.entries.empty() ? 0 : tracked.entries.size() - 1);
    const auto before = [&](int line) { return line < line0 + resume_line; };
    // This is a fresh count over the whole kept list, while the total below is added to, as
    // problems holds this piece's alone. The next reading keeps the first settled_problems of the
    // list, so it relies on problems coming in line order.
    tracked.settled_problems = static_cast<std::size_t>(
        std::count_if(tracked.problems.begin(), tracked.problems.end(),
                      [&](const FolderProblem& p) { return before(p.line); }));
    tracked.settled_problem_count += static_cast<std::size_t>(
        std::count_if(problems.begin(), problems.end(),
                      [&](const Problem& p) { return before(line0 + p.line); }));
    tracked.settled_bytes = from + start_of_line(starts, resume_line);
    tracked.settled_lines = line0 + resume_line - 1;
  }
  bytes_read_ += text.size();
}

std::shared_ptr<const NightSnapshot> NightIndex::publish() const {
  auto snapshot = std::make_shared<NightSnapshot>();
  FolderOverview& o = snapshot->overview;
  o.rate_hz = rate_hz_;
  o.pass = pass_;
  std::int64_t newest = INT64_MIN;
  const PowerSummary* newest_power = nullptr;
  std::map<std::int64_t, std::size_t> nights;
  for (const Tracked& t : tracked_) {
    snapshot->files.push_back({t.name, t.detections.view(), t.entries.view()});
    FileSummary summary{.name = t.name,
                        .kind = t.kind,
                        .version = t.version.value_or(FileVersion{}),
                        .read = t.read};
    summary.items = t.kind == view::FileKind::kRecords ? t.detections.size()
                                                       : t.dropped_entries + t.entries.size();
    summary.damaged = t.problem_count + (t.error.empty() ? 0 : 1);
    o.files.push_back(summary);
    if (!t.error.empty()) {
      ++o.problem_count;
      if (o.problems.size() < kProblemsKept) {
        o.problems.push_back({t.name, 0, "cannot be read: " + t.error});
      }
    }
    o.problem_count += t.problem_count;
    for (const FolderProblem& p : t.problems) {
      if (o.problems.size() >= kProblemsKept) break;
      o.problems.push_back(p);
    }
    // The settled detections as counted, and those read again on each change.
    for (const auto& [night, count] : t.nights)
      nights[night] += count;
    const auto consider = [&](const DetectionSummary& d) {
      // On equal times the later one wins, here as in settle().
      if (!o.latest_detection || d.wall_s >= o.latest_detection->wall_s) o.latest_detection = d;
      newest = std::max(newest, d.wall_s);
    };
    if (t.latest) consider(*t.latest);
    for (std::size_t i = t.settled_detections; i < t.detections.size(); ++i) {
      consider(t.detections[i]);
      ++nights[night_start(t.detections[i].wall_s)];
    }
    o.detections += t.detections.size();
    o.power_entries += t.dropped_entries + t.entries.size();
    if (!t.entries.empty()) {
      newest_power = &t.entries.back();
      o.latest_power = *newest_power;
      newest = std::max(newest, newest_power->wall_s);
      // One visit's time, as the newest entries give it: the middle one of their intervals.
      std::vector<std::int64_t> intervals;
      // At most the last 33 entries are used, which make 32 intervals: of 100 entries, i runs from
      // 68 to 99. A single entry gives none, and the interval stays unset.
      for (std::size_t i = t.entries.size() - std::min<std::size_t>(t.entries.size(), 33) + 1;
           i < t.entries.size(); ++i) {
        const std::int64_t d = t.entries[i].wall_s - t.entries[i - 1].wall_s;
        if (d > 0) intervals.push_back(d);
      }
      if (!intervals.empty()) {
        std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2,
                         intervals.end());
        // The middle value is not moved by a pause in the log: 60, 62, 65 and 300 give 65, the
        // upper of the two middle ones.
        o.power_interval_s = static_cast<double>(intervals[intervals.size() / 2]);
      }
    }
  }
  // Record files first, the power log after them.
  std::stable_partition(o.files.begin(), o.files.end(),
                        [](const FileSummary& f) { return f.kind == view::FileKind::kRecords; });
  if (newest != INT64_MIN) {
    o.night_start_s = night_start(newest);
    const auto tonight = nights.find(*o.night_start_s);
    // The newest time may come from the power log, on a night without any detection yet; its count
    // is then 0.
    o.tonight = tonight == nights.end() ? 0 : tonight->second;
    const CalendarTime& newest_time = newest_power && newest_power->wall_s == newest
                                          ? newest_power->time
                                          : o.latest_detection->time;
    o.utc_offset_minutes = view::utc_offset_minutes(newest_time);
  }
  return snapshot;
}

std::vector<DetectionSummary> NightIndex::detections(std::optional<std::int64_t> since_s,
                                                     std::size_t limit, std::size_t& left_out,
                                                     std::optional<int> since_offset_minutes) {
  const std::shared_ptr<const NightSnapshot> now = snapshot();
  std::vector<DetectionSummary> kept;
  for (const DetectionSummary* d :
       select_detections(*now, since_s, since_offset_minutes, limit, left_out))
    kept.push_back(*d);
  return kept;
}

// The pointers lead into the snapshot, so the caller must hold it for as long as they are used.
// The result runs from oldest to newest.
std::vector<const DetectionSummary*> select_detections(const NightSnapshot& snapshot,
                                                       std::optional<std::int64_t> since_s,
                                                       std::optional<int> since_offset_minutes,
                                                       std::size_t limit, std::size_t& left_out) {
  if (!since_s) since_s = snapshot.overview.night_start_s.value_or(0);
  const auto at_or_after = [&](const DetectionSummary& d) {
    if (!since_offset_minutes) return d.wall_s >= *since_s;
    const int offset = view::utc_offset_minutes(d.time).value_or(*since_offset_minutes);
    // Both times are brought to UTC first. With a start of 10000 at offset 120 (UTC 2800), a
    // detection at 7000 with offset 60 (UTC 3400) is taken although its wall clock reads earlier.
    // One without an offset of its own is given the start's.
    return d.wall_s - offset * 60 >= *since_s - *since_offset_minutes * 60;
  };
  std::vector<const DetectionSummary*> found;
  for (const NightSnapshot::File& f : snapshot.files) {
    f.detections.for_each([&](const DetectionSummary& d) {
      if (at_or_after(d)) found.push_back(&d);
    });
  }
  std::stable_sort(
      found.begin(), found.end(),
      [](const DetectionSummary* a, const DetectionSummary* b) { return a->wall_s < b->wall_s; });
  left_out = found.size() > limit ? found.size() - limit : 0;
  // Beyond the limit the oldest go: 250 found with a limit of 100 leave out the first 150.
  found.erase(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(left_out));
  return found;
}

std::vector<PowerSummary> NightIndex::power_entries(std::int64_t since_s) {
  // The temporary shared_ptr lives until the call has returned, and the result holds copies, so
  // nothing refers to the snapshot afterwards.
  return select_power_entries(*snapshot(), since_s);
}

std::vector<PowerSummary> select_power_entries(const NightSnapshot& snapshot,
                                               std::int64_t since_s) {
  std::vector<PowerSummary> entries;
  for (const NightSnapshot::File& f : snapshot.files) {
    f.entries.for_each([&](const PowerSummary& e) {
      if (e.wall_s >= since_s) entries.push_back(e);
    });
  }
  return entries;
}

// The line is the one in the whole file at which the detection starts; any other line of its
// record finds nothing, nor does a file whose contents were let go for its age.
std::optional<DetectionSummary> NightIndex::find(std::string_view file, int line) {
  const std::shared_ptr<const NightSnapshot> now = snapshot();
  for (const NightSnapshot::File& f : now->files) {
    if (f.name != file) continue;
    for (std::size_t i = 0; i < f.detections.size(); ++i) {
      if (f.detections[i].line == line) return f.detections[i];
    }
  }
  return std::nullopt;
}

}  // namespace velnard::web
