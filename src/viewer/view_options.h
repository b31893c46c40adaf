// velnard-view's command line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velnard::view {

inline constexpr double kDefaultRateHz = 8192;

struct ViewOptions {
  std::filesystem::path folder = ".";
  std::filesystem::path out_dir;  // empty: the folder's subfolder "view"
  bool csv = false;
  double rate_hz = kDefaultRateHz;
  bool help = false;
  bool version = false;
};

struct ParsedOptions {
  ViewOptions options;
  std::string error;  // empty when the command line is good
};

// `args` without the program name.
ParsedOptions parse_view_options(const std::vector<std::string_view>& args);

std::filesystem::path output_folder(const ViewOptions& options);

extern const char kViewHelp[];

}  // namespace velnard::view
