/*
 * Splits a command line into options, values and operands, and turns the outcome into an exit
 * status. A program calls next() in a loop, tests what it stands on, and asks for a value where
 * the option needs one. Two indexes carry the state: at_ stays on the option for messages, while
 * next_ moves past whatever has been consumed.
 */
#include "options/option_walker.h"

#include <charconv>
#include <cmath>
#include <ostream>

namespace velnard::options {

bool OptionWalker::next() {
  while (next_ < args_.size()) {
    at_ = next_++;
    name_ = args_[at_];
    value_ = {};
    has_value_ = false;
    // The split is at the first '=', so --a=b=c has the value "b=c". With --name= the value is
    // empty but counts as given, so take_value does not go on to the next argument. A short option
    // such as -x=3 is not split.
    if (!options_end_ && name_.starts_with("--") && name_.find('=') != std::string_view::npos) {
      value_ = name_.substr(name_.find('=') + 1);
      name_ = name_.substr(0, name_.find('='));
      has_value_ = true;
    }
    operand_ = options_end_ || name_ == "-" || !name_.starts_with('-');
    // The first "--" is swallowed here; a later one comes out as an operand, because options_end_
    // is then set.
    if (!operand_ && name_ == "--") {
      options_end_ = true;
      continue;
    }
    return true;
  }
  return false;
}

bool OptionWalker::take_value(std::string& error) {
  if (has_value_) return true;
  if (next_ == args_.size()) {
    error = std::string(name_) + " needs a value";
    return false;
  }
  // The next argument is taken whatever it looks like, so a value of -5 works. Moving next_ keeps
  // next() from returning it again.
  value_ = args_[next_++];
  return true;
}

bool OptionWalker::take_number(double low, double high, std::string_view what, double& number,
                               std::string& error) {
  if (!take_value(error)) return false;
  if (!parse_number(value_, low, high, number)) {
    error = refusal(what);
    return false;
  }
  return true;
}

bool OptionWalker::only_operand(std::string_view what, bool& given, std::string& error) const {
  if (given) {
    error = "only one " + std::string(what) + " can be given (\"" + std::string(argument()) +
            "\" is a second)";
    return false;
  }
  given = true;
  return true;
}

bool OptionWalker::help_version_or_unknown(bool& help, bool& version, std::string& error) const {
  if (is_switch("-h") || is_switch("--help")) {
    help = true;
  } else if (is_switch("-V") || is_switch("--version")) {
    version = true;
  } else {
    error = unknown();
    return false;
  }
  return true;
}

std::string OptionWalker::refusal(std::string_view what) const {
  return std::string(name_) + " takes " + std::string(what) + " (not \"" + std::string(value_) +
         "\")";
}

std::string OptionWalker::unknown() const {
  return "unknown option \"" + std::string(argument()) + "\"";
}

bool parse_number(std::string_view text, double low, double high, double& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "12k". from_chars also reads "inf" and "nan",
  // which isfinite turns away.
  return !text.empty() && ec == std::errc{} && end == text.data() + text.size() &&
         std::isfinite(value) && value >= low && value <= high;
}

bool parse_count(std::string_view text, std::size_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

std::optional<int> answer_usage(const Program& program, const std::string& error, bool help,
                                bool version, std::ostream& out, std::ostream& err) {
  // An error wins over --help, and --help over --version.
  if (!error.empty()) {
    err << program.name << ": " << error << "\nTry '" << program.name << " --help'.\n";
    return 1;
  }
  if (help) {
    out << program.help;
    return 0;
  }
  if (version) {
    out << program.name << ' ' << program.version << '\n';
    return 0;
  }
  return std::nullopt;
}

}  // namespace velnard::options
