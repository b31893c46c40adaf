/*
 * Reads a power log as pairs of lines, a sky line and the frequency line after it, and hands whole
 * pairs to one sink and problems to the other. read() passes over blank lines and junk until a
 * line starts an entry; read_entry() then takes the pair and leaves the stream at the first line
 * not yet used. The reader keeps references to the caller's sinks, so they must outlive it.
 */
#include "files/power_log.h"

#include <sstream>

#include "files/line_stream.h"

namespace velnard {

std::string format_power_entry(const char* sky_line, const char* frequency_line) {
  return std::string(sky_line) + '\n' + frequency_line + '\n';
}

namespace {

class PowerLogReader {
 public:
  PowerLogReader(std::istream& in, const PowerEntrySink& on_entry, const ProblemSink& on_problem)
      : lines_(in), on_entry_(on_entry), on_problem_(on_problem) {}

  void read() {
    while (!lines_.at_end()) {
      if (lines_.empty()) {
        lines_.advance();
      } else if (!lines_.starts_record()) {
        problem(lines_.number(), junk_message(lines_.text(), "an entry"));
        lines_.advance();
        lines_.skip_to_record();
      } else {
        read_entry();
      }
    }
  }

 private:
  void problem(int line, std::string message) { on_problem_({line, std::move(message)}); }

  void read_entry() {
    PowerEntry power;
    const int first = lines_.number();
    power.line = first;
    power.sky_line = lines_.text();
    // Has a value, because read() comes here only after starts_record() held, and that leaves
    // text() as a line that parses as a sky line.
    power.time = *parse_sky_line(power.sky_line);
    const std::string entry = "entry at line " + std::to_string(first);
    lines_.advance();
    if (lines_.at_end()) {
      problem(first, "entry cut short at the end of the file; entry skipped");
      return;
    }
    std::string fault;
    std::optional<FrequencyFields> status = parse_frequency_line(lines_.text(), &fault);
    // A whole line without a carrier keeps its blanked field; at the very end of a file a
    // shorter one is a write that was cut.
    if (status && status->carrier == 0 && lines_.unended() &&
        lines_.text().size() < kFrequencyLineLength) {
      status.reset();
      fault = "cut short";
    }
    if (!status) {
      const std::string remark = lines_.cut_remark("entry");
      problem(lines_.number(),
              entry + ": frequency line unreadable: " + fault + remark + "; entry skipped");
      // No advance() before this: the unreadable line may itself be the next entry's sky line or
      // end in it, and that entry would be lost.
      lines_.skip_to_record();
      return;
    }
    // Copied before advance() reads the next line over the text behind the view.
    power.frequency_line = lines_.text();
    power.frequency = std::move(*status);
    on_entry_(std::move(power));
    lines_.advance();
  }

  LineStream lines_;
  const PowerEntrySink& on_entry_;
  const ProblemSink& on_problem_;
};

}  // namespace

void read_power_entries(std::istream& in, const PowerEntrySink& on_entry,
                        const ProblemSink& on_problem) {
  PowerLogReader(in, on_entry, on_problem).read();
}

PowerLogContents read_power_log(std::string_view text) {
  PowerLogContents contents;
  std::istringstream in{std::string(text)};
  read_power_entries(
      in, [&](PowerEntry&& e) { contents.entries.push_back(std::move(e)); },
      [&](Problem&& p) { contents.problems.push_back(std::move(p)); });
  return contents;
}

}  // namespace velnard
