#include "viewer/view_options.h"

#include <gtest/gtest.h>

namespace velnard::view {
namespace {

ParsedOptions parse(std::vector<std::string_view> args) {
  return parse_view_options(args);
}

TEST(ViewOptions, Defaults) {
  const ParsedOptions p = parse({});
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.options.folder, ".");
  EXPECT_EQ(output_folder(p.options), std::filesystem::path("./view"));
  EXPECT_FALSE(p.options.csv);
  EXPECT_EQ(p.options.rate_hz, 8192);
}

TEST(ViewOptions, ReadsEveryForm) {
  for (const auto& args : std::vector<std::vector<std::string_view>>{
           {"night", "-o", "out", "--csv", "--rate", "11025"},
           {"--rate=11025", "--output=out", "--csv", "night"},
           {"-oout", "--csv", "--rate", "11025", "--", "night"}}) {
    const ParsedOptions p = parse(args);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.options.folder, "night");
    EXPECT_EQ(output_folder(p.options), "out");
    EXPECT_TRUE(p.options.csv);
    EXPECT_EQ(p.options.rate_hz, 11025);
  }
  EXPECT_TRUE(parse({"-h"}).options.help);
  EXPECT_TRUE(parse({"--version"}).options.version);
  EXPECT_EQ(parse({"--", "-odd"}).options.folder, "-odd");
}

TEST(ViewOptions, UsageErrors) {
  for (const auto& [args, error] :
       std::vector<std::pair<std::vector<std::string_view>, std::string>>{
           {{"a", "b"}, "only one FOLDER can be given"},
           {{"-o"}, "-o needs a value"},
           {{"--output="}, "--output needs a folder"},
           {{"--rate", "0"}, "--rate takes the sample rate in hertz"},
           {{"--rate", "8k"}, "--rate takes"},
           {{"--rate=nan"}, "--rate takes"},
           {{"--csv=yes"}, "unknown option \"--csv=yes\""},
           {{"-x"}, "unknown option \"-x\""}}) {
    const ParsedOptions p = parse(args);
    EXPECT_NE(p.error.find(error), std::string::npos) << p.error;
  }
}

}  // namespace
}  // namespace velnard::view
