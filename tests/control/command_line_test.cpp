/*
 * Runs a table of argument lists through read_command_line and compares the request, the start
 * frequency and the refusal text, then checks the contents and line lengths of the usage text.
 * Refusals are matched by a fragment, so the wording around it is free to change.
 */
#include "control/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velnard {
namespace {

// Puts the program name in front as argv[0], so that the table lists just what a user would type.
CommandLine read(std::vector<const char*> args) {
  args.insert(args.begin(), "velnard");
  return read_command_line(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, StartFrequencyHelpVersionAndRefusals) {
  using Request = CommandLine::Request;
  struct Case {
    std::vector<const char*> args;
    Request request;
    std::optional<std::int32_t> start;
    const char* refusal;  // a part of it
  };
  // A leading minus does not make an option by itself: -15 is a number, -x an unknown option, and
  // - alone has no digits. 4294967296 is 2^32 and does not fit the 32-bit start frequency. Help
  // wins even after a valid number.
  for (const Case& c : {
           Case{{}, Request::scan, std::nullopt, nullptr},
           Case{{"14200100"}, Request::scan, 14200100, nullptr},
           Case{{"-15"}, Request::scan, -15, nullptr},
           Case{{"14200100", "ignored"}, Request::scan, 14200100, nullptr},
           Case{{"--help"}, Request::help, std::nullopt, nullptr},
           Case{{"-h"}, Request::help, std::nullopt, nullptr},
           Case{{"14200100", "--help"}, Request::help, std::nullopt, nullptr},
           Case{{"--version"}, Request::version, std::nullopt, nullptr},
           Case{{"-V"}, Request::version, std::nullopt, nullptr},
           Case{{"1420.01"}, Request::scan, std::nullopt, "the start frequency '1420.01'"},
           Case{{"4294967296"}, Request::scan, std::nullopt, "not a whole number"},
           Case{{"-"}, Request::scan, std::nullopt, "not a whole number"},
           Case{{"--start=1"}, Request::scan, std::nullopt, "unknown option '--start=1'"},
           Case{{"-x"}, Request::scan, std::nullopt, "try 'velnard --help'"},
       }) {
    const std::string name = c.args.empty() ? "(none)" : c.args[0];
    const CommandLine line = read(c.args);
    EXPECT_EQ(line.request, c.request) << name;
    EXPECT_EQ(line.start_frequency, c.start) << name;
    if (c.refusal) {
      ASSERT_TRUE(line.refusal) << name;
      EXPECT_NE(line.refusal->find(c.refusal), std::string::npos) << *line.refusal;
      EXPECT_EQ(line.refusal->find('\n'), std::string::npos);
    } else {
      // gtest evaluates the streamed text just when the check fails, so an empty optional is not
      // dereferenced here.
      EXPECT_FALSE(line.refusal) << *line.refusal;
    }
  }
}

TEST(CommandLine, UsageHoldsTheEnvironmentAndFitsEightyColumns) {
  const std::string usage = usage_text("  VELNARD_TEST  a line of the environment\n");
  // With position 0, rfind can match at the very beginning alone, which makes this a prefix test.
  EXPECT_EQ(usage.rfind("Usage: velnard [START]\n", 0), 0u);
  EXPECT_NE(usage.find("(an empty value counts as unset):\n  VELNARD_TEST  a line"),
            std::string::npos);
  for (const char* part : {"VELNARD.CFG", "SD-MmmDD.TXT", "POWRDATA.TXT", "Exit status: 0"})
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  // Walks from newline to newline. The length leaves the newline out, and text after the last
  // newline is not measured.
  std::size_t begin = 0;
  for (std::size_t end = usage.find('\n'); end != std::string::npos;
       begin = end + 1, end = usage.find('\n', begin)) {
    EXPECT_LE(end - begin, 79u) << usage.substr(begin, end - begin);
  }
}

}  // namespace
}  // namespace velnard
