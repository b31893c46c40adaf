// velnard-view's pictures and tables of the observing folder, drawn on demand into a cache
// folder of velnard-web's own (never into the observing folder) and drawn again only when the
// record files, the power log, VELNARD.CFG, the candidates heard from other stations or
// velnard-search's hits changed.
//
//   CACHE/night-N/        the newest whole drawing of the folder (velnard-view FOLDER --csv)
//   CACHE/night-N.part/   a drawing under way; put in place when it is whole
//   CACHE/records/KEY/    one record: in/SD-Dec23.TXT holding just that record, out/ its picture
//   CACHE/view.log        what velnard-view said last
//
// One drawing of the folder runs at a time, in a thread of its own, and the next one waits
// at least 30 s and ten times as long as the last one took, so that a scan which appends every
// few seconds does not keep a core drawing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "web/night_index.h"
#include "web/observing_folder.h"

namespace velnard::web {

struct NightPictures {
  enum class State { kNoViewer, kDrawing, kReady, kFailed };
  State state = State::kDrawing;
  std::filesystem::path folder;  // the newest whole drawing; empty while there is none
  std::string message;           // why the last drawing failed
  std::int64_t drawn_at_s = 0;   // host clock, when the files drawn were looked at
  bool redrawing = false;        // a newer drawing is under way or due
};

class PictureCache {
 public:
  // `beam_width`: velnard-view's --beam-width for the candidates, empty for its own.
  PictureCache(const ObservingFolder& folder, NightIndex& index, std::filesystem::path cache,
               std::filesystem::path viewer, std::string beam_width = "");
  ~PictureCache();
  PictureCache(const PictureCache&) = delete;
  PictureCache& operator=(const PictureCache&) = delete;

  bool has_viewer() const { return !viewer_.empty(); }
  // The newest drawing of the folder, asking for a new one when the files changed since. While
  // there is none yet, waits up to `wait` for the first.
  NightPictures night(std::chrono::milliseconds wait);
  // The picture of one record, drawn when it is not in the cache; otherwise nothing, and
  // `error` says why.
  std::optional<std::filesystem::path> record_picture(const DetectionSummary& detection,
                                                      std::string& error);

 private:
  using Sources = std::vector<std::pair<std::string, FileVersion>>;
  Sources sources() const;
  void draw_loop();
  void trim_records();

  const ObservingFolder& folder_;
  NightIndex& index_;
  const std::filesystem::path cache_;
  const std::filesystem::path viewer_;  // empty: none to run
  const std::string beam_width_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool wanted_ = false;
  bool drawing_ = false;
  bool stopping_ = false;
  std::atomic<bool> cancel_{false};
  Sources drawn_sources_;
  bool drawn_once_ = false;
  std::filesystem::path current_;
  std::string failure_;
  std::int64_t drawn_at_s_ = 0;
  std::chrono::steady_clock::time_point not_before_{};
  unsigned generation_ = 0;

  std::mutex records_mutex_;  // one record drawn at a time
  std::thread drawer_;
};

// Where velnard-web draws for `folder` when no --cache is given: a folder of its own under
// $XDG_CACHE_HOME or ~/.cache, named after the observing folder.
std::filesystem::path default_cache_folder(const std::filesystem::path& folder);

}  // namespace velnard::web
