// The PNG pictures: drawn with PLplot's cairo device into memory, written with libpng.
//
// PLplot keeps one current stream per process, so pictures are drawn in parallel by separate
// processes (see worker_pool.h), never by threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "files/power_log.h"
#include "files/record_file.h"
#include "viewer/candidates.h"
#include "viewer/night.h"

namespace velnard::view {

struct PictureSize {
  int width;
  int height;
};

inline constexpr PictureSize kDetectionPictureSize{1280, 720};
inline constexpr PictureSize kOverviewPictureSize{1280, 720};
inline constexpr PictureSize kNightPictureSize{1280, 960};
inline constexpr PictureSize kCandidatePictureSize{1280, 960};

// The colours of the track classes in the night picture, and of a candidate's picture.
struct Rgb {
  int r, g, b;
};
inline constexpr Rgb kSkyCandidateColour{0, 200, 60};
inline constexpr Rgb kInterferenceColour{230, 40, 40};
inline constexpr Rgb kUnclearColour{255, 160, 0};
inline constexpr Rgb kPredictedColour{60, 160, 255};
Rgb class_colour(TrackClass track_class);

// Whether PLplot can write PNG files here; otherwise `error` says what is missing.
bool pictures_available(std::string& error);

// Each writes one picture to `path`. A picture of that name is replaced only by a whole new
// one; on failure the result is false and `error` says why.

// One record: its spectrum against frequency, the carrier bins marked, its sky line and
// frequency line as titles.
bool draw_detection(const std::filesystem::path& path, const Detection& detection,
                    double card_rate_hz, std::string& error);
// The records of one file: time of day against the strongest carrier's frequency.
bool draw_overview(const std::filesystem::path& path, std::string_view file_name,
                   const std::vector<VisitSummary>& records, double card_rate_hz,
                   std::string& error);

// One observing night, noon to noon in the station's local time: a cell per channel visit,
// coloured by its power and held until the channel's next visit, and the tracks over them.
// Times are seconds after the local midnight that begins the evening's date (so past 86400
// after midnight). Cells and tracks are handed over by the caller as the picture is drawn, so
// that a long night is never held whole.
struct NightCell {
  double from_s, to_s;
  double low_hz, high_hz;
  double power;
};
struct NightTrack {
  int number = 0;
  TrackClass track_class = TrackClass::kUnclear;
  std::vector<std::pair<double, double>> points;  // (hertz, seconds)
  double first_s = 0, last_s = 0;
  double start_hz = 0, end_hz = 0;  // of its fitted line
};
template <typename T>
using Each = std::function<void(const std::function<void(const T&)>&)>;
struct NightPicture {
  CalendarTime date;  // of the evening
  std::int32_t utc_offset_s = 0;
  std::string power_source;           // where the cells' power comes from, for the legend
  double first_s = 0, last_s = 0;     // of its visits and tracks
  double low_hz = 0, high_hz = 0;     // of its channels and tracks
  std::size_t counts[3] = {0, 0, 0};  // its tracks of each class, by TrackClass
  Each<NightCell> cells;
  Each<NightTrack> tracks;
  // velnard-search's hits that night, from the folder's search/hits.csv: their lines where
  // they are heard (no points).
  std::vector<NightTrack> hits;
};
bool draw_night(const std::filesystem::path& path, const NightPicture& night, std::string& error);

// A candidate: its records' spectra stacked in time, the fitted drift over them and the
// beam's predicted drift beside it.
struct CandidateRow {
  double after_s = 0;  // since the track's first detection
  double dial_hz = 0;
  std::array<std::uint8_t, kSpectrumBins> codes{};
};
struct CandidatePicture {
  Track track;
  std::string first_time;  // ISO 8601
  double ra_hours = 0, dec_degrees = 0, snr = 0;
  double bin_hz = 0;
  std::vector<CandidateRow> rows;  // in time order
};
bool draw_candidate(const std::filesystem::path& path, const CandidatePicture& candidate,
                    std::string& error);

// A hit of velnard-search: the spectra around its line in time, each cell coloured by its
// level over the noise, the fitted drift beside the carrier and its figures in the title.
inline constexpr PictureSize kHitPictureSize{1024, 800};
struct HitPicture {
  std::string title;  // "hit 3: sky candidate"
  TrackClass track_class = TrackClass::kUnclear;
  bool classed = false;            // the title in the class's colour
  std::vector<std::string> lines;  // the hit's figures, a line each
  std::string time_axis;           // "seconds after 2026-12-23T21:00:00Z"
  double start_hz = 0;             // the frequencies are offsets from it
  // cells[r * columns + c]: from low_hz + c x cell_hz (from start_hz) and first_s + r x row_s;
  // not a number where nothing was heard (drawn grey).
  std::size_t rows = 0, columns = 0;
  double low_hz = 0, cell_hz = 1;
  double first_s = 0, row_s = 1;
  std::vector<float> cells;
  double colour_low = -1, colour_high = 5;  // the colour bar's ends
  std::string colour_unit;
  // The fitted line, (offset in hertz, seconds) where the hit is heard; drawn just beside it.
  double line_from_hz = 0, line_from_s = 0, line_to_hz = 0, line_to_s = 0;
};
bool draw_hit(const std::filesystem::path& path, const HitPicture& hit, std::string& error);

}  // namespace velnard::view
