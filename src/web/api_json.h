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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/bounded_server.h"

#include "web/night_index.h"
#include "web/observing_folder.h"
#include "web/picture_cache.h"

namespace velnard::web {

// A scan that wrote nothing for this long has stopped, or is stuck; sooner when its power
// log shows how often it writes: three visits' time and a little, but never sooner than
// kSoonestStaleS.
inline constexpr std::int64_t kStaleAfterS = 300;
inline constexpr std::int64_t kSoonestStaleS = 15;
std::int64_t stale_after_s(const FolderOverview& overview);
inline constexpr std::size_t kDefaultDetectionLimit = 1000;
inline constexpr std::size_t kMostDetections = 10000;
inline constexpr std::size_t kMostPowerPoints = 2000;

// The live page picture as found: its name, and its version when it exists.
struct PageFile {
  std::string name;
  std::optional<FileVersion> version;
};

// Whether the scan still writes into the folder, judged by how often it does.
bool scanning(const FolderOverview& overview, const PageFile& page, std::int64_t now_ns);
nlohmann::json status_json(const FolderOverview& overview, const PageFile& page,
                           std::int64_t now_ns);
nlohmann::json detection_json(const DetectionSummary& detection, double rate_hz);
// The same as JSON text, appended to `out`.
void append_detection_json(std::string& out, const DetectionSummary& detection, double rate_hz);
// `since_s` is the wall time of the zone `offset_minutes` ahead of UTC, when that is known.
nlohmann::json detections_json(const std::vector<DetectionSummary>& detections,
                               std::size_t left_out, std::int64_t since_s, double rate_hz,
                               std::optional<int> offset_minutes = {});
// The same answer without its list: the fields that stand around it.
nlohmann::json detections_head(std::size_t count, std::size_t left_out, std::int64_t since_s,
                               const DetectionSummary* latest, std::optional<int> offset_minutes);

// The answer of detections_json written a piece at a time from a snapshot, as the client
// takes it, so that a long list never stands whole in memory.
class DetectionsAnswer final : public Body {
 public:
  DetectionsAnswer(std::shared_ptr<const NightSnapshot> snapshot,
                   std::vector<const DetectionSummary*> detections, std::size_t left_out,
                   std::int64_t since_s, double rate_hz, std::optional<int> offset_minutes);
  std::uint64_t length() const { return length_; }
  bool more(std::uint64_t offset, std::string& out) override;

 private:
  bool next_piece(std::string& piece);
  void rewind();

  const std::shared_ptr<const NightSnapshot> snapshot_;  // holds the detections
  const std::vector<const DetectionSummary*> detections_;
  const double rate_hz_;
  std::string before_, after_;  // of the list
  std::uint64_t length_ = 0;
  std::size_t next_ = 0;    // detection
  std::uint64_t made_ = 0;  // bytes of the pieces made so far
  bool begun_ = false, ended_ = false;
};

// `since_s` is where the window of hours begins. The last visit of a run of the scan that
// did not end its pass is marked cut short: `pass` from the settings, `visit_s` the usual
// time of one, `scanning` whether the scan still writes.
nlohmann::json power_json(const std::vector<PowerSummary>& entries, std::int64_t since_s,
                          double hours, const PassSettings& pass = {},
                          std::optional<double> visit_s = {}, bool scanning = false,
                          std::optional<int> offset_minutes = {});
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
// JSON as sent: a byte that is no UTF-8 (a damaged line quoted) becomes U+FFFD.
std::string json_text(const nlohmann::json& value);

// A CSV table (RFC 4180: quoted fields, doubled quotes, CR LF or LF), at most `most_rows`
// rows after the header.
struct CsvTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::size_t left_out = 0;
};
CsvTable read_csv(std::string_view text, std::size_t most_rows);

}  // namespace velnard::web
