// The command lines of the separate programs (velnard-view, velnard-web, velnard-net):
// GNU-style options, each program with its own table of them and its own messages.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnard::options {

// Walks the arguments (without the program's name) one at a time: options by name, a value
// given as --name=value or --name value, and the operands among them.
class OptionWalker {
 public:
  explicit OptionWalker(const std::vector<std::string_view>& args) : args_(args) {}

  // Steps to the next argument, over the "--" that ends the options; false after the last.
  bool next();

  // An operand (a FOLDER, say): "-", what does not start with '-', and all after "--".
  bool operand() const { return operand_; }
  // The argument as given, and its option's name: the part before the '=' of --name=value.
  std::string_view argument() const { return args_[at_]; }
  std::string_view name() const { return name_; }
  bool has_value() const { return has_value_; }
  // The option `name`, given without a value (a switch).
  bool is_switch(std::string_view name) const { return !has_value_ && name_ == name; }

  // Takes the option's value: after its '=', else the next argument. After the last
  // argument there is none: false, and `error` is "NAME needs a value".
  bool take_value(std::string& error);
  std::string_view value() const { return value_; }
  // Takes a number from `low` to `high` (see parse_number) into `number`; otherwise false,
  // and `error` says what the option takes (see refusal).
  bool take_number(double low, double high, std::string_view what, double& number,
                   std::string& error);

  // An operand of a program that takes one at most, `what` (FOLDER) in the message: false
  // for a second, and `error` says so.
  bool only_operand(std::string_view what, bool& given, std::string& error) const;
  // The end of every program's table: -h, --help, -V and --version set `help` or `version`;
  // any other option is unknown: false, and `error` says so.
  bool help_version_or_unknown(bool& help, bool& version, std::string& error) const;

  // "NAME takes WHAT (not "VALUE")", for a value the option cannot take.
  std::string refusal(std::string_view what) const;
  // "unknown option "ARG"", with the argument as given.
  std::string unknown() const;

 private:
  const std::vector<std::string_view>& args_;
  std::size_t at_ = 0;    // the argument of the option
  std::size_t next_ = 0;  // the first not yet read
  bool options_end_ = false;
  bool operand_ = false;
  std::string_view name_;
  std::string_view value_;
  bool has_value_ = false;
};

// All of `text` as a finite number from `low` to `high`. `value` is written even when the
// text is refused.
bool parse_number(std::string_view text, double low, double high, double& value);
// All of `text` as a count, decimal digits only.
bool parse_count(std::string_view text, std::size_t& value);

// A program's command line read: its options, or the one line saying what is wrong.
template <class Options>
struct Parsed {
  Options options;
  std::string error;  // empty when the command line is good
};

struct Program {
  const char* name;     // as in its messages: velnard-view
  const char* help;     // the text of --help
  const char* version;  // the number --version shows
};

// What a program answers before any work: a usage error on `err` (status 1), --help or
// --version on `out` (status 0). Nothing when the program goes on.
std::optional<int> answer_usage(const Program& program, const std::string& error, bool help,
                                bool version, std::ostream& out, std::ostream& err);

template <class Options>
std::optional<int> answer_usage(const Program& program, const Parsed<Options>& parsed,
                                std::ostream& out, std::ostream& err) {
  return answer_usage(program, parsed.error, parsed.options.help, parsed.options.version, out, err);
}

}  // namespace velnard::options
