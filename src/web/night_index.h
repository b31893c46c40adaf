// What the observing folder holds, read as VELNARD appends to it: the detections of the
// recent record files and the entries of the power log, with every damaged part, and the
// sample rate of the folder's VELNARD.CFG. Only what was appended since the last look is read,
// with the record reader of velnard-view; a file that shrank or was replaced is read again
// whole.
//
// A station that runs for months must not fill the memory: record files last written more
// than kRecentDays before the newest file of the folder are listed but not read, and power-log
// entries more than kPowerDays older than the newest one are counted but not kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

struct DetectionSummary {
  std::string file;          // its record file
  int line = 0;              // of its sky line
  std::uint64_t offset = 0;  // its bytes in the file
  std::uint64_t length = 0;
  CalendarTime time;
  std::int64_t wall_s = 0;    // view::wall_seconds of the time
  FrequencyFields frequency;  // of its frequency line
  std::string sky_line;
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

struct FolderOverview {
  std::vector<FileSummary> files;  // record files, then the power log
  std::vector<FolderProblem> problems;
  std::size_t detections = 0;                 // in the files read
  std::size_t power_entries = 0;              // all, also those no longer kept
  std::size_t tonight = 0;                    // detections since night_start_s
  std::optional<std::int64_t> night_start_s;  // wall seconds; none while the folder is empty
  std::optional<DetectionSummary> latest_detection;
  std::optional<PowerSummary> latest_power;
  double rate_hz = view::kDefaultRateHz;
};

// A night runs from noon to noon of the station's clock; tonight is the night of the newest
// detection or power-log entry.
std::int64_t night_start(std::int64_t wall_s);

// The declination, right ascension and sidereal time texts of a sky line, as written
// ("-5d 0m 0s", "19h 7m 24s", "19:07:24"); empty texts for a line that lacks them.
struct SkyFields {
  std::string dec;
  std::string ra;
  std::string lst;
};
SkyFields sky_fields(std::string_view sky_line);

class NightIndex {
 public:
  // The folder is looked at again at most once per `refresh_interval`.
  explicit NightIndex(const ObservingFolder& folder,
                      std::chrono::milliseconds refresh_interval = std::chrono::milliseconds(250));
  NightIndex(const NightIndex&) = delete;
  NightIndex& operator=(const NightIndex&) = delete;

  FolderOverview overview();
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
  double rate_hz();

 private:
  // One file as far as it has been read. Everything before `settled_bytes` is read for good;
  // the rest (from the sky line of the last whole record on) is read again on each change, so
  // that a record being appended is never taken for a damaged one for longer than it takes.
  struct Tracked {
    std::string name;
    view::FileKind kind;
    std::optional<FileVersion> version{};  // as last read; none before the first reading
    std::string error{};                   // why it cannot be read, if so
    bool read = true;                      // false: an older record file, left unread
    std::uint64_t settled_bytes = 0;
    int settled_lines = 0;
    std::vector<DetectionSummary> detections{};
    std::vector<PowerSummary> entries{};
    std::vector<FolderProblem> problems{};
    std::size_t settled_detections = 0, settled_entries = 0, settled_problems = 0;
    std::size_t dropped_entries = 0;  // read, and older than kPowerDays before the newest
  };

  void refresh();  // under the lock
  void refresh_settings();
  void update(Tracked& tracked, const FileVersion& version);
  void read_appended(Tracked& tracked, const OpenFile& file);
  void read_piece(Tracked& tracked, std::string_view text, bool last_piece);
  static void drop_old_entries(Tracked& tracked);

  const ObservingFolder& folder_;
  const std::int64_t refresh_interval_ns_;
  std::mutex mutex_;
  std::vector<Tracked> tracked_;  // sorted by name
  std::int64_t last_refresh_ns_ = 0;
  std::uint64_t bytes_read_ = 0;  // in this refresh
  std::optional<FileVersion> settings_version_;
  double rate_hz_ = view::kDefaultRateHz;
};

}  // namespace velnard::web
