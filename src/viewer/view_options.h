// velnard-view's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options/option_walker.h"
#include "viewer/candidates.h"

namespace velnard::view {

// The SAMPLERATE of records whose folder has no VELNARD.CFG, when --rate gives none.
inline constexpr double kDefaultRateHz = 8192;

struct ViewOptions {
  std::vector<std::filesystem::path> folders;  // empty: the current folder
  std::filesystem::path out_dir;               // empty: the folder's subfolder "view"
  bool csv = false;
  bool records = false;                     // a picture per record and per record file
  std::optional<std::int32_t> sample_rate;  // instead of VELNARD.CFG's SAMPLERATE
  CandidateSettings candidates;
  unsigned jobs = 0;  // processes drawing pictures; 0: one per core
  bool help = false;
  bool version = false;
};

using ParsedOptions = options::Parsed<ViewOptions>;

// `args` without the program name.
ParsedOptions parse_view_options(const std::vector<std::string_view>& args);

// The folders to read: those given, or the current one.
std::vector<std::filesystem::path> input_folders(const ViewOptions& options);
std::filesystem::path output_folder(const ViewOptions& options);

// The text of --help.
const std::string& view_help();

// The value of a --beam-width option (degrees), as every program that tests candidates
// takes it; otherwise false, and `error` says why.
bool take_beam_width(options::OptionWalker& walk, double& width_deg, std::string& error);

}  // namespace velnard::view
