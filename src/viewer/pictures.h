// The PNG pictures: drawn with PLplot's cairo device into memory, written with libpng.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/record_reader.h"

namespace velnard::view {

struct PictureSize {
  int width;
  int height;
};

inline constexpr PictureSize kDetectionPictureSize{1280, 720};
inline constexpr PictureSize kOverviewPictureSize{1280, 720};
inline constexpr PictureSize kPowerPictureSize{1280, 960};

// Whether PLplot can write PNG files here; otherwise `error` says what is missing.
bool pictures_available(std::string& error);

// Each writes one picture to `path`. A picture of that name is replaced only by a whole new
// one; on failure the result is false and `error` says why.

// One record: its spectrum against frequency, the carrier bins marked, its sky line and
// frequency line as titles.
bool draw_detection(const std::filesystem::path& path, const Detection& detection, double rate_hz,
                    std::string& error);
// The records of one file: time of day against the strongest carrier's frequency.
bool draw_overview(const std::filesystem::path& path, std::string_view file_name,
                   const std::vector<Detection>& detections, double rate_hz, std::string& error);
// The power log: power and offset against time, one trace per channel frequency.
bool draw_power_log(const std::filesystem::path& path, std::string_view file_name,
                    const std::vector<PowerEntry>& entries, std::string& error);

}  // namespace velnard::view
