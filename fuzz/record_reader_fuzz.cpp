// Fuzz target: any bytes as a record file and as a power log, the way velnard-view
// reads them (a crash mid-write or a hand edit leaves anything in them).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/power_log.h"
#include "files/record_file.h"

namespace {

// Every detection and problem names a line of the text, in order, and a detection's
// strongest carrier is a bin.
template <typename Items>
void check_lines(const Items& items, const std::vector<velnard::Problem>& problems,
                 std::size_t lines) {
  int last = 0;
  for (const auto& item : items) {
    if (item.line <= last || static_cast<std::size_t>(item.line) > lines) __builtin_trap();
    if (item.frequency.carrier < 0 || item.frequency.carrier > velnard::kSpectrumBins) {
      __builtin_trap();
    }
    last = item.line;
  }
  for (const velnard::Problem& problem : problems) {
    if (problem.line < 1 || static_cast<std::size_t>(problem.line) > lines + 1) __builtin_trap();
    if (problem.message.empty()) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (char c : text)
    lines += c == '\n';
  const velnard::RecordFileContents records = velnard::read_record_file(text);
  check_lines(records.detections, records.problems, lines);
  const velnard::PowerLogContents log = velnard::read_power_log(text);
  check_lines(log.entries, log.problems, lines);
  std::string fault;
  (void)velnard::parse_sky_line(text, &fault);
  (void)velnard::parse_frequency_line(text, &fault);
  return 0;
}
