// velnard-search's command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options/option_walker.h"
#include "search/drift_search.h"
#include "search/spectrum_maker.h"

namespace velnard::search {

struct SearchOptions {
  std::vector<std::filesystem::path> inputs;
  std::filesystem::path out_dir;  // empty: the first input's folder's subfolder "search"
  SearchSettings search;          // jobs 0 until parsed: one per core
  SpectrumSettings spectra;
  std::filesystem::path settings_file;  // empty: the VELNARD.CFG beside each input
  std::optional<double> start_utc_s;    // the first spectrum's time, instead of the input's
  double beam_width_deg = 5.0;
  bool beam_width_given = false;  // else a SigMF recording's own may stand
  bool filterbank = false;
  bool pictures = true;
  bool help = false;
  bool version = false;
};

using ParsedSearchOptions = options::Parsed<SearchOptions>;

ParsedSearchOptions parse_search_options(const std::vector<std::string_view>& args);
std::filesystem::path output_folder(const SearchOptions& options);

extern const char kSearchHelp[];

}  // namespace velnard::search
