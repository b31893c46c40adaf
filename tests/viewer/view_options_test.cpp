/*
 * Checks how command-line arguments become options: the defaults, the accepted spellings, the
 * messages for bad usage, and the help text. Parsing returns the options together with an error
 * text that is empty on success, so each test looks at the error as well as the values. Input and
 * output folders are asked of helper functions, which also supply the defaults.
 */
#include "viewer/view_options.h"

#include <gtest/gtest.h>

#include <string>

namespace velnard::view {
namespace {

// Taking the vector by value lets a test pass a braced list. The views point at string literals,
// which outlive the call.
ParsedOptions parse(std::vector<std::string_view> args) {
  return parse_view_options(args);
}

TEST(ViewOptions, Defaults) {
  const ParsedOptions p = parse({});
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(input_folders(p.options), std::vector<std::filesystem::path>{"."});
  // The default output folder lies inside the input folder, which is why two inputs without -o are
  // an error further down.
  EXPECT_EQ(output_folder(p.options), std::filesystem::path("./view"));
  EXPECT_FALSE(p.options.csv);
  EXPECT_FALSE(p.options.records);
  EXPECT_FALSE(p.options.sample_rate);
  EXPECT_EQ(p.options.candidates.beam_width_deg, 5.0);
  EXPECT_EQ(p.options.candidates.tolerance_bins, 2.0);
  // Zero stands for no --jobs given; it cannot be asked for, since --jobs 0 is refused.
  EXPECT_EQ(p.options.jobs, 0u);
}

TEST(ViewOptions, ReadsEveryForm) {
  // The same settings in three spellings: value as the next argument, value after an equals sign,
  // and value joined to -o with the folder after a bare --. All must give equal options.
  for (const auto& args : std::vector<std::vector<std::string_view>>{
           {"night", "-o", "out", "--csv", "--rate", "11025", "--records", "--beam-width", "2.5",
            "--tolerance", "3", "--max-drift", "0.25", "--recur-hz", "2500", "--jobs", "4"},
           {"--rate=11025", "--output=out", "--csv", "--records", "--beam-width=2.5",
            "--tolerance=3", "--max-drift=0.25", "--recur-hz=2500", "--jobs=4", "night"},
           {"-oout", "--csv", "--records", "--rate", "11025", "--beam-width", "2.5", "--tolerance",
            "3", "--max-drift", "0.25", "--recur-hz", "2500", "--jobs", "4", "--", "night"}}) {
    const ParsedOptions p = parse(args);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(input_folders(p.options), std::vector<std::filesystem::path>{"night"});
    EXPECT_EQ(output_folder(p.options), "out");
    EXPECT_TRUE(p.options.csv);
    EXPECT_TRUE(p.options.records);
    EXPECT_EQ(p.options.sample_rate, 11025);
    EXPECT_EQ(p.options.candidates.beam_width_deg, 2.5);
    EXPECT_EQ(p.options.candidates.tolerance_bins, 3.0);
    EXPECT_EQ(p.options.candidates.max_drift_hz_per_s, 0.25);
    EXPECT_EQ(p.options.candidates.recur_hz, 2500.0);
    EXPECT_EQ(p.options.jobs, 4u);
  }
  EXPECT_TRUE(parse({"-h"}).options.help);
  EXPECT_TRUE(parse({"--version"}).options.version);
  // Without the -- before it, -odd would read as -o with the value dd.
  EXPECT_EQ(input_folders(parse({"--", "-odd"}).options),
            std::vector<std::filesystem::path>{"-odd"});
  // Several nights in several folders, written together.
  const ParsedOptions two = parse({"a", "b", "-o", "both"});
  EXPECT_EQ(two.error, "");
  // The outer parentheses keep the comma in the braces from splitting the macro's arguments.
  EXPECT_EQ(input_folders(two.options), (std::vector<std::filesystem::path>{"a", "b"}));
}

TEST(ViewOptions, UsageErrors) {
  // Each expected text is only a fragment of the message. A wrongly accepted argument leaves the
  // error empty, so the search fails and the case is caught.
  for (const auto& [args, error] :
       std::vector<std::pair<std::vector<std::string_view>, std::string>>{
           {{"a", "b"}, "several folders need -o OUTDIR"},
           {{"-o"}, "-o needs a value"},
           {{"--output="}, "--output needs a folder"},
           {{"--rate", "0"}, "--rate takes the SAMPLERATE the records were made with"},
           {{"--rate", "8k"}, "--rate takes"},
           {{"--rate=nan"}, "--rate takes"},
           {{"--rate", "8192.5"}, "--rate takes a whole number"},
           {{"--beam-width", "0"}, "--beam-width takes the beam width in degrees"},
           {{"--tolerance", "-1"}, "--tolerance takes a number of bins"},
           {{"--max-drift", "fast"}, "--max-drift takes a drift in hertz per second"},
           {{"--recur-hz"}, "--recur-hz needs a value"},
           {{"--jobs", "0"}, "--jobs takes a number of processes"},
           {{"--jobs", "1.5"}, "--jobs takes a whole number"},
           {{"--csv=yes"}, "unknown option \"--csv=yes\""},
           {{"--records=no"}, "unknown option \"--records=no\""},
           {{"-x"}, "unknown option \"-x\""}}) {
    const ParsedOptions p = parse(args);
    EXPECT_NE(p.error.find(error), std::string::npos) << p.error;
  }
}

TEST(ViewOptions, TheHelpFitsATerminalAndNamesEveryOutput) {
  const std::string help = view_help();
  std::size_t start = 0;
  // Each pass measures one line up to its newline, which is not counted: 79 characters pass and 80
  // fail.
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  for (const char* name : {"candidates.csv", "candidates.dat", "candidate-001.png",
                           "night-Mar05.png", "SD-Mar05-001.png", "detections.csv", "power.csv",
                           "drift_error_hz_per_s", "predicted_hz_per_s", "--records"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace velnard::view
