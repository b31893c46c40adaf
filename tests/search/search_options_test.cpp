/*
 * Checks how the command line of velnard-search becomes settings, which message a bad one gives,
 * and that the help and the manual page agree. Parsing reports failure through the error string of
 * its result, which is empty on success, so the first test asserts on it before it looks at the
 * options.
 */
#include "search/search_options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/manual_page.h"

namespace velnard::search {
namespace {

ParsedSearchOptions parse(const std::vector<std::string_view>& args) {
  return parse_search_options(args);
}

TEST(SearchOptions, ValuesAndDefaults) {
  // A value may be joined to its option with = or be the next argument, and inputs need no option
  // before them.
  const ParsedSearchOptions p =
      parse({"a.fil",  "b.wav",   "--max-drift=4", "--min-drift",  "0.01", "--snr",
             "25",     "-o",      "out",           "--resolution", "2",    "--integration",
             "8",      "--start", "@1000000000.5", "--beam-width", "3",    "--filterbank",
             "--jobs", "2",       "--no-pictures"});
  ASSERT_EQ(p.error, "");
  const SearchOptions& o = p.options;
  EXPECT_EQ(o.inputs.size(), 2u);
  EXPECT_EQ(o.out_dir, "out");
  EXPECT_EQ(o.search.max_drift_hz_per_s, 4);
  EXPECT_EQ(o.search.min_drift_hz_per_s, 0.01);
  EXPECT_EQ(o.search.snr, 25);
  EXPECT_EQ(*o.spectra.resolution_hz, 2);
  EXPECT_EQ(*o.spectra.integration_s, 8);
  EXPECT_EQ(*o.start_utc_s, 1000000000.5);
  EXPECT_EQ(o.beam_width_deg, 3);
  EXPECT_TRUE(o.filterbank);
  EXPECT_TRUE(o.beam_width_given);
  EXPECT_FALSE(o.pictures);
  // One --jobs has to reach both the search and the making of spectra, which hold separate counts.
  EXPECT_EQ(o.search.jobs, 2u);
  EXPECT_EQ(o.spectra.jobs, 2u);
  // --start also takes a UTC date and time with a fraction; the @ form above is seconds since
  // 1970.
  EXPECT_EQ(*parse({"x.fil", "--start", "2001-09-09T01:46:40.25Z"}).options.start_utc_s,
            1000000000.25);

  // With no -o, the output folder is "search" beside the input, not in the current folder.
  const ParsedSearchOptions d = parse({"night/hour.wav"});
  EXPECT_EQ(d.options.search.max_drift_hz_per_s, 1);
  EXPECT_EQ(d.options.search.min_drift_hz_per_s, 0);
  EXPECT_EQ(d.options.search.snr, 10);
  EXPECT_FALSE(d.options.spectra.resolution_hz);
  EXPECT_GE(d.options.search.jobs, 1u);
  EXPECT_TRUE(d.options.pictures);
  EXPECT_FALSE(d.options.beam_width_given);
  EXPECT_EQ(output_folder(d.options), "night/search");
}

TEST(SearchOptions, WhatItCannotTakeIsOneLineNamingTheOption) {
  // "-1" after --max-drift is read as its value and refused for its range, not taken for another
  // option. The two drift limits are each valid alone and fail only when compared.
  for (const auto& [args, error] :
       std::vector<std::pair<std::vector<std::string_view>, std::string>>{
           {{}, "needs an INPUT"},
           {{"a.fil", "--max-drift", "fast"}, "--max-drift takes"},
           {{"a.fil", "--max-drift", "-1"}, "--max-drift takes"},
           {{"a.fil", "--min-drift", "2", "--max-drift", "1"}, "--min-drift is above --max-drift"},
           {{"a.fil", "--snr", "0.5"}, "--snr takes"},
           {{"a.fil", "--resolution", "0"}, "--resolution takes"},
           {{"a.fil", "--start", "yesterday"}, "--start takes"},
           {{"a.fil", "--jobs", "1.5"}, "--jobs takes"},
           {{"a.fil", "--beam-width", "0"}, "--beam-width takes"},
           {{"a.fil", "-o"}, "-o needs a value"},
           {{"a.fil", "--settings="}, "--settings needs a settings file"},
           {{"a.fil", "--frobnicate"}, "unknown option \"--frobnicate\""}}) {
    const ParsedSearchOptions p = parse(args);
    EXPECT_NE(p.error.find(error), std::string::npos) << p.error;
    EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
  }
}

// Every option of the help has its entry in velnard-search(1), and the help fits a terminal.
TEST(SearchOptions, TheManualPageHasEveryOptionOfTheHelp) {
  const std::vector<std::string> entries = testing::manual_page_entries("velnard-search.1");
  const std::string help = kSearchHelp;
  std::size_t start = 0;
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = help.substr(start, end - start);
    EXPECT_LE(line.size(), 79u) << line;
    const std::size_t dash = line.find("--");
    // Only lines that introduce an option count: indented, with "--" no further in than column 8,
    // which leaves room for a short form as in "  -x, --name". A "--" later in a line is part of a
    // description.
    if (!line.starts_with("  ") || dash == std::string::npos || dash > 8) continue;
    // The name ends at a space or comma. If neither follows, the length passed is too large and
    // substr stops at the end of the line.
    const std::string option = line.substr(dash, line.find_first_of(" ,", dash) - dash);
    EXPECT_TRUE(testing::has_entry(entries, option)) << option;
  }
}

}  // namespace
}  // namespace velnard::search
