// What the observing folder holds, read as VELNARD appends to it: the detections of the
// recent record files and the entries of the power log, with every damaged part, and the
// settings of the folder's VELNARD.CFG. Only what was appended since the last look is read,
// with the station's record readers; a file that shrank or was replaced is read again whole.
//
// What the folder holds is published as a snapshot that does not change: answers are made
// from the newest one without waiting for the reading of the next, and the folder's overview
// (counts, the newest items, tonight) is kept up to date as the files are read, so that it
// costs the same however long the night. Detections and entries are kept in blocks that
// snapshots share, so a snapshot costs little more than the newest block.
//
// A station that runs for months must not fill the memory: record files last written more
// than kRecentDays before the newest file of the folder are listed but not read, and power-log
// entries more than kPowerDays older than the newest one are counted but not kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/power_log.h"
#include "files/record_file.h"
#include "viewer/night.h"
#include "viewer/view_options.h"
#include "web/observing_folder.h"

namespace velnard::web {

inline constexpr int kRecentDays = 3;
inline constexpr int kPowerDays = 7;
// Damaged parts named for each file; the others are counted.
inline constexpr std::size_t kProblemsKept = 100;

// A short text kept in place, without memory of its own: a field of a sky line.
template <std::size_t N>
class InlineText {
 public:
  InlineText() = default;
  explicit InlineText(std::string_view text) {
    if (text.size() < N) text.copy(text_, text.size());
  }
  std::string_view view() const { return text_; }
  std::string str() const { return text_; }

 private:
  char text_[N] = {};
};

// The declination, right ascension and sidereal time texts of a sky line, as written
// ("-5d 0m 0s", "19h 7m 24s", "19:07:24"); empty texts for a line that lacks them.
struct SkyFields {
  InlineText<16> dec;
  InlineText<16> ra;
  InlineText<12> lst;
};
SkyFields sky_fields(std::string_view sky_line);

// The numbers of a frequency line, without their texts.
struct FrequencyValues {
  std::int64_t frequency_hz = 0;
  double offset = 0;
  double power = 0;          // NaN when the line's field could not hold it
  std::int32_t carrier = 0;  // strongest carrier bin

  static FrequencyValues of(const FrequencyFields& f) {
    return {f.frequency_hz, f.offset, f.power, f.carrier};
  }
};

struct DetectionSummary {
  std::string file;          // its record file
  int line = 0;              // of its sky line
  std::uint64_t offset = 0;  // its bytes in the file
  std::uint64_t length = 0;
  CalendarTime time;
  std::int64_t wall_s = 0;    // view::wall_seconds of the time
  FrequencyValues frequency;  // of its frequency line
  SkyFields sky;
};

struct PowerSummary {
  CalendarTime time;
  std::int64_t wall_s = 0;
  std::int64_t frequency_hz = 0;
  double power = 0;  // NaN when the line's field could not hold it
  double offset = 0;
  std::int32_t carrier = 0;
};

struct FolderProblem {
  std::string file;
  int line = 0;  // 0: the file as a whole
  std::string message;
};

struct FileSummary {
  std::string name;
  view::FileKind kind = view::FileKind::kRecords;
  FileVersion version;
  bool read = true;         // false: an older record file, not read
  std::size_t items = 0;    // detections or power-log entries read
  std::size_t damaged = 0;  // parts skipped
};

// What the scan's settings say of its passes, for telling a visit cut short.
struct PassSettings {
  std::int64_t last_channel_hz = 0;  // of a pass
  bool repeat = false;
};

struct FolderOverview {
  std::vector<FileSummary> files;       // record files, then the power log
  std::vector<FolderProblem> problems;  // the first of them
  std::size_t problem_count = 0;
  std::size_t detections = 0;                 // in the files read
  std::size_t power_entries = 0;              // all, also those no longer kept
  std::size_t tonight = 0;                    // detections since night_start_s
  std::optional<std::int64_t> night_start_s;  // wall seconds; none while the folder is empty
  std::optional<int> utc_offset_minutes;      // of the station's clock, from its newest line
  std::optional<DetectionSummary> latest_detection;
  std::optional<PowerSummary> latest_power;
  // The usual time between two power-log entries (one channel's visit), from the newest.
  std::optional<double> power_interval_s;
  double rate_hz = view::kDefaultRateHz;
  PassSettings pass;
};

// A night runs from noon to noon of the station's clock; tonight is the night of the newest
// detection or power-log entry.
std::int64_t night_start(std::int64_t wall_s);

// Items kept in blocks of a fixed size; a full block never changes again, and views of the
// store share it.
template <typename T>
class BlockStore {
 public:
  static constexpr std::size_t kBlock = 512;
  using Block = std::vector<T>;

  // What the store held when it was taken.
  class View {
   public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T& operator[](std::size_t i) const {
      const std::size_t at = i + skip_;
      return (*blocks_[at / kBlock])[at % kBlock];
    }
    const T& back() const { return (*this)[size_ - 1]; }
    template <typename F>
    void for_each(F f) const {
      for (std::size_t i = 0; i < size_; ++i)
        f((*this)[i]);
    }

   private:
    friend class BlockStore;
    std::vector<std::shared_ptr<const Block>> blocks_;
    std::size_t skip_ = 0, size_ = 0;
  };

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const {
    const std::size_t at = i + skip_;
    const std::size_t block = at / kBlock;
    return block < full_.size() ? (*full_[block])[at % kBlock] : open_[at % kBlock];
  }
  const T& back() const { return (*this)[size_ - 1]; }

  void push_back(T item) {
    open_.push_back(std::move(item));
    ++size_;
    open_view_.reset();
  }
  // Drops the items from `n` on; only those of the open block can go.
  void truncate(std::size_t n) {
    const std::size_t keep = n + skip_ - full_.size() * kBlock;
    if (keep < open_.size()) {
      open_.resize(keep);
      size_ = n;
      open_view_.reset();
    }
  }
  // Closes the full blocks within the first `settled` items, which no longer change.
  void settle(std::size_t settled) {
    while (open_.size() >= kBlock && (full_.size() + 1) * kBlock <= settled + skip_) {
      full_.push_back(std::make_shared<const Block>(open_.begin(), open_.begin() + kBlock));
      open_.erase(open_.begin(), open_.begin() + kBlock);
      open_view_.reset();
    }
  }
  // Forgets the first `n` items.
  void drop_front(std::size_t n) {
    n = std::min(n, size_);
    skip_ += n;
    size_ -= n;
    while (!full_.empty() && skip_ >= kBlock) {
      full_.erase(full_.begin());
      skip_ -= kBlock;
    }
    if (full_.empty() && skip_ > 0) {
      open_.erase(open_.begin(), open_.begin() + static_cast<long>(skip_));
      skip_ = 0;
      open_view_.reset();
    }
  }

  View view() const {
    View v;
    v.blocks_ = full_;
    if (!open_.empty()) {
      if (!open_view_) open_view_ = std::make_shared<const Block>(open_);
      v.blocks_.push_back(open_view_);
    }
    v.skip_ = skip_;
    v.size_ = size_;
    return v;
  }

 private:
  std::vector<std::shared_ptr<const Block>> full_;
  Block open_;
  std::size_t skip_ = 0;  // items of the first block no longer kept
  std::size_t size_ = 0;
  mutable std::shared_ptr<const Block> open_view_;  // the open block as views last took it
};

// What the folder held at one look, unchanging.
struct NightSnapshot {
  struct File {
    std::string name;
    BlockStore<DetectionSummary>::View detections;
    BlockStore<PowerSummary>::View entries;
  };
  FolderOverview overview;
  std::vector<File> files;
};

// What NightIndex::detections and power_entries give, from a snapshot taken already.
std::vector<const DetectionSummary*> select_detections(const NightSnapshot& snapshot,
                                                       std::optional<std::int64_t> since_s,
                                                       std::optional<int> since_offset_minutes,
                                                       std::size_t limit, std::size_t& left_out);
std::vector<PowerSummary> select_power_entries(const NightSnapshot& snapshot, std::int64_t since_s);

class NightIndex {
 public:
  // The folder is looked at again at most once per `refresh_interval`.
  explicit NightIndex(const ObservingFolder& folder,
                      std::chrono::milliseconds refresh_interval = std::chrono::milliseconds(250));
  NightIndex(const NightIndex&) = delete;
  NightIndex& operator=(const NightIndex&) = delete;

  // The newest snapshot; the folder is looked at again first when that is due and nobody
  // else is looking at it already.
  std::shared_ptr<const NightSnapshot> snapshot();

  FolderOverview overview() { return snapshot()->overview; }
  // The detections at or after `since_s` (default: the start of tonight), in time order; at
  // most `limit`, the newest; `left_out` counts the older ones beyond it. With an offset from
  // UTC, `since_s` is the wall time of that zone, and each record is compared by the instant
  // its own offset gives.
  std::vector<DetectionSummary> detections(std::optional<std::int64_t> since_s, std::size_t limit,
                                           std::size_t& left_out,
                                           std::optional<int> since_offset_minutes = {});
  // The power-log entries kept at or after `since_s`, in the order written.
  std::vector<PowerSummary> power_entries(std::int64_t since_s);
  std::optional<DetectionSummary> find(std::string_view file, int line);
  double rate_hz() { return snapshot()->overview.rate_hz; }

 private:
  // One file as far as it has been read. Everything before `settled_bytes` is read for good;
  // the rest (from the sky line of the last whole record on) is read again on each change, so
  // that a record being appended is never taken for a damaged one for longer than it takes.
  // What the overview says of the file is kept for the settled items as they come.
  struct Tracked {
    std::string name;
    view::FileKind kind;
    std::optional<FileVersion> version{};  // as last read; none before the first reading
    std::string error{};                   // why it cannot be read, if so
    bool read = true;                      // false: an older record file, left unread
    std::uint64_t settled_bytes = 0;
    int settled_lines = 0;
    BlockStore<DetectionSummary> detections{};
    BlockStore<PowerSummary> entries{};
    std::vector<FolderProblem> problems{};  // the first kProblemsKept
    std::size_t problem_count = 0;
    std::size_t settled_detections = 0, settled_entries = 0, settled_problems = 0;
    std::size_t settled_problem_count = 0;
    std::size_t dropped_entries = 0;  // read, and older than kPowerDays before the newest
    // Of the settled detections: how many in each night, and the newest.
    std::map<std::int64_t, std::size_t> nights{};
    std::optional<DetectionSummary> latest{};
  };

  void refresh();  // under refresh_mutex_
  void refresh_settings();
  void update(Tracked& tracked, const FileVersion& version);
  void read_appended(Tracked& tracked, const OpenFile& file);
  void read_piece(Tracked& tracked, std::string_view text, bool last_piece);
  static void settle(Tracked& tracked, std::size_t detections, std::size_t entries);
  static void drop_old_entries(Tracked& tracked);
  std::shared_ptr<const NightSnapshot> publish() const;

  const ObservingFolder& folder_;
  const std::int64_t refresh_interval_ns_;
  std::mutex refresh_mutex_;      // one looks at the folder at a time
  std::vector<Tracked> tracked_;  // sorted by name
  std::int64_t last_refresh_ns_ = 0;
  std::uint64_t bytes_read_ = 0;  // in this refresh
  std::optional<FileVersion> settings_version_;
  double rate_hz_ = view::kDefaultRateHz;
  PassSettings pass_;
  std::mutex snapshot_mutex_;  // for the pointer only
  std::shared_ptr<const NightSnapshot> snapshot_;
};

}  // namespace velnard::web
