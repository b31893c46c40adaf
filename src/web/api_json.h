// The JSON answers of the API, built from what the folder holds.
//
//   GET /api/status                       the live page, the scan's last write, tonight
//   GET /api/detections?since=T&limit=N   detections at or after T (default: tonight)
//   GET /api/power?hours=H                the power log of the last H hours (default 6)
//   GET /api/files                        the record files and the power log
//   GET /api/pictures                     velnard-view's pictures, tables and candidates
//
// Times of records are the station's local time as written in them, with its offset from UTC
// as velnard-view's tables give it (2026-12-23T21:07:44+01:00); times of files are UTC
// (2026-12-23T21:07:44Z).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/night_index.h"
#include "web/observing_folder.h"
#include "web/picture_cache.h"

namespace velnard::web {

// A scan that wrote nothing for this long has stopped, or is stuck.
inline constexpr std::int64_t kStaleAfterS = 300;
inline constexpr std::size_t kDefaultDetectionLimit = 1000;
inline constexpr std::size_t kMostDetections = 10000;
inline constexpr std::size_t kMostPowerPoints = 2000;

// The live page picture as found: its name, and its version when it exists.
struct PageFile {
  std::string name;
  std::optional<FileVersion> version;
};

nlohmann::json status_json(const FolderOverview& overview, const PageFile& page,
                           std::int64_t now_ns);
nlohmann::json detection_json(const DetectionSummary& detection, double rate_hz);
nlohmann::json detections_json(const std::vector<DetectionSummary>& detections,
                               std::size_t left_out, std::int64_t since_s, double rate_hz);
// `since_s` is where the window of hours begins.
nlohmann::json power_json(const std::vector<PowerSummary>& entries, std::int64_t since_s,
                          double hours);
nlohmann::json files_json(const FolderOverview& overview);
// `names` are the files of the drawing's folder; `candidates_csv` its candidates.csv, if any.
nlohmann::json pictures_json(const NightPictures& pictures, const std::vector<std::string>& names,
                             const FolderOverview& overview,
                             const std::optional<std::string>& candidates_csv);

// A time as `since` takes it: 2026-12-23T21:07:44, 2026-12-23T21:07 or 2026-12-23 (a space
// may stand for the T), the time optionally followed by Z or an offset (+01:00).
struct RecordTime {
  std::int64_t wall_s = 0;            // as the wall clock read it
  std::optional<int> offset_minutes;  // ahead of UTC; none: the station's own time
};
std::optional<RecordTime> parse_record_time(std::string_view text);

// The picture URL of a record: /record/SD-Dec23.TXT/35.png, the name percent-encoded.
std::string record_picture_url(const std::string& file, int line);
std::string percent_encoded(std::string_view text);

// A CSV table (RFC 4180: quoted fields, doubled quotes, CR LF or LF), at most `most_rows`
// rows after the header.
struct CsvTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::size_t left_out = 0;
};
CsvTable read_csv(std::string_view text, std::size_t most_rows);

}  // namespace velnard::web
