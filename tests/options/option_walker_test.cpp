/*
 * Runs argument lists through the option walker and compares what it reports, mostly from tables
 * of cases. A walk steps to an argument with next(), asks whether it is an operand, a named option
 * or a switch, and takes a value where one is due. A take that fails returns false and leaves a
 * message in error, which ends the walk. The last test covers the step after parsing, where an
 * error, help or version is answered before the work.
 */
#include "options/option_walker.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace velnard::options {
namespace {

// What a walk sees: each argument as o:NAME=VALUE for an option whose value was taken,
// s:NAME for one that was not, a:ARG for an operand; the first error ends it.
std::string walk_through(std::vector<std::string_view> args) {
  OptionWalker walk(args);
  std::string seen;
  std::string error;
  while (walk.next()) {
    if (walk.operand()) {
      seen += "a:" + std::string(walk.argument()) + " ";
    } else if (walk.name() == "--value" || walk.name() == "-v") {
      // take_value has to come before value(): it takes the text after '=' or else uses up the
      // next argument, and fails when there is neither.
      if (!walk.take_value(error)) return seen + error;
      seen += "o:" + std::string(walk.name()) + "=" + std::string(walk.value()) + " ";
    } else if (walk.is_switch("--flag")) {
      seen += "s:--flag ";
    } else {
      // "--flag=yes" ends here because is_switch turns down a switch with a value, and "-v=1"
      // because its name does not read as "-v".
      return seen + walk.unknown();
    }
  }
  return seen;
}

TEST(OptionWalker, SplitsOptionsValuesAndOperands) {
  // The first "--" is not reported and turns what follows into operands, a second "--" included;
  // "-" alone is an operand too.
  for (const auto& [args, seen] :
       std::vector<std::pair<std::vector<std::string_view>, std::string>>{
           {{}, ""},
           {{"--value", "1", "--value=2", "--value=", "--value=a=b"},
            "o:--value=1 o:--value=2 o:--value= o:--value=a=b "},
           // The next argument is a value even when it looks like an option.
           {{"--value", "--flag", "--value", "-"}, "o:--value=--flag o:--value=- "},
           // Only a long option has its value after '='.
           {{"-v=1"}, "unknown option \"-v=1\""},
           {{"-v", "1", "night"}, "o:-v=1 a:night "},
           {{"a", "-", "--flag", "b"}, "a:a a:- s:--flag a:b "},
           {{"--", "--flag", "--value=1", "--", "-x"}, "a:--flag a:--value=1 a:-- a:-x "},
           {{"--flag", "--"}, "s:--flag "}}) {
    EXPECT_EQ(walk_through(args), seen);
  }
}

TEST(OptionWalker, NamesTheOptionThatIsWrong) {
  for (const auto& [args, seen] :
       std::vector<std::pair<std::vector<std::string_view>, std::string>>{
           {{"--flag", "--value"}, "s:--flag --value needs a value"},
           {{"-v"}, "-v needs a value"},
           // A switch given a value is not known, and is shown as it was given.
           {{"--flag=yes"}, "unknown option \"--flag=yes\""},
           {{"--other=1", "--flag"}, "unknown option \"--other=1\""},
           {{"-x"}, "unknown option \"-x\""}}) {
    EXPECT_EQ(walk_through(args), seen);
  }
}

TEST(OptionWalker, EndsEveryTableWithHelpAndVersionAndTakesOneOperand) {
  struct Case {
    std::vector<std::string_view> args;
    bool help, version;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{"-h"}, true, false, ""},
           {{"night", "--help", "--version"}, true, true, ""},
           {{"-V", "night"}, false, true, ""},
           {{"--version", "--help=yes"}, false, true, "unknown option \"--help=yes\""},
           {{"-h=x"}, false, false, "unknown option \"-h=x\""},
           {{"--", "-h"}, false, false, ""},
           {{"a", "--", "b"}, false, false, "only one FOLDER can be given (\"b\" is a second)"}}) {
    OptionWalker walk(c.args);
    // given is kept across the whole walk, which is how only_operand knows that "b" comes second
    // after "a".
    bool help = false, version = false, given = false;
    std::string error;
    while (walk.next()) {
      // Both calls return false once they have set error. What was set earlier stays: after
      // "--version --help=yes" version is still true.
      if (walk.operand() ? !walk.only_operand("FOLDER", given, error)
                         : !walk.help_version_or_unknown(help, version, error)) {
        break;
      }
    }
    // front() needs a list that is not empty, so a case in this table must have at least one
    // argument.
    EXPECT_EQ(help, c.help) << c.args.front();
    EXPECT_EQ(version, c.version) << c.args.front();
    EXPECT_EQ(error, c.error) << c.args.front();
  }
}

TEST(OptionWalker, TakesNumbersInTheirRange) {
  for (const auto& [text, taken] :
       std::vector<std::pair<std::string_view, bool>>{{"1", true},
                                                      {"0.5", true},
                                                      {"2.5e1", true},
                                                      {"-1", true},
                                                      {"100", true},
                                                      {"100.5", false},
                                                      {"-1.5", false},
                                                      {"", false},
                                                      {"3deg", false},
                                                      {" 3", false},
                                                      {"nan", false},
                                                      {"inf", false},
                                                      {"1e400", false},
                                                      {"0x10", false}}) {
    // The number is an argument of its own, so "-1" is taken as the value although it begins with
    // a dash.
    const std::vector<std::string_view> args{"--n", text};
    OptionWalker walk(args);
    ASSERT_TRUE(walk.next());
    double number = 0;
    std::string error;
    // Both ends of the range belong to it: -1 and 100 are taken, -1.5 and 100.5 are not. The whole
    // text must be a decimal number, so "3deg", " 3" and "0x10" fail, and so does "1e400", which
    // is too large for a double.
    EXPECT_EQ(walk.take_number(-1, 100, "a number from -1 to 100", number, error), taken) << text;
    EXPECT_EQ(error,
              taken ? "" : "--n takes a number from -1 to 100 (not \"" + std::string(text) + "\")");
  }
  std::size_t count = 0;
  EXPECT_TRUE(parse_count("65535", count));
  EXPECT_EQ(count, 65535u);
  // Only digits make a count, so even "+1" and "1.0" fail; the last text is more than 64 bits can
  // hold.
  for (const std::string_view bad : {"", "-1", "+1", "1.0", "12a", "99999999999999999999999"})
    EXPECT_FALSE(parse_count(bad, count)) << bad;
}

TEST(OptionWalker, AnswersUsageHelpAndVersionBeforeTheWork) {
  struct Options {
    bool help = false;
    bool version = false;
  };
  const Program program{"velnard-x", "Usage: velnard-x\n", "1.05"};
  const auto answer = [&](const Parsed<Options>& parsed, std::string& out, std::string& err) {
    std::ostringstream o, e;
    const std::optional<int> status = answer_usage(program, parsed, o, e);
    out = o.str();
    err = e.str();
    return status;
  };
  std::string out, err;
  // An error comes first, even beside --help.
  EXPECT_EQ(answer({{true, true}, "unknown option \"-x\""}, out, err), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "velnard-x: unknown option \"-x\"\nTry 'velnard-x --help'.\n");
  // With help and version both set, only the usage is printed.
  EXPECT_EQ(answer({{true, true}, ""}, out, err), 0);
  EXPECT_EQ(out, "Usage: velnard-x\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(answer({{false, true}, ""}, out, err), 0);
  EXPECT_EQ(out, "velnard-x 1.05\n");
  // No status means that nothing was asked for, and the caller goes on to its work.
  EXPECT_EQ(answer({{false, false}, ""}, out, err), std::nullopt);
  EXPECT_EQ(out + err, "");
}

}  // namespace
}  // namespace velnard::options
