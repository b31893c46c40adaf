/*
 * Holds the table of clocks and reads the instant a virtual one starts at. The value "real" picks
 * the host's clock; other values fall to the virtual row, where parse_start() stores the instant
 * in the choice and make_virtual_clock() builds from it. Parsing must therefore come before
 * making, or the clock would start at 0, the beginning of 1970.
 */
#include "platform/backends/host/clocks.h"

#include "platform/backends/host/host_timebase.h"
#include "platform/backends/host/virtual_timebase.h"
#include "text/iso_time.h"
#include "text/number_text.h"

namespace velnard {

namespace {

std::optional<std::string> parse_start(const Value& value, ClockChoice& choice) {
  const std::optional<std::int64_t> start = parse_instant(choice.argument);
  if (!start) return value.not_usable();
  // A readable instant out of range gets its own message, unlike text that is no instant at all:
  // @8589934591 is the last one accepted, and @8589934592 is refused.
  if (*start < kVirtualClockEarliest_s || *start > kVirtualClockLatest_s) {
    return "velnard: " + std::string(value.variable) + "=" + std::string(value.text) +
           " is beyond what the virtual clock keeps to the microsecond; use an instant from "
           "1697-10-17T11:03:29Z to 2242-03-16T12:56:31Z";
  }
  choice.start_s = *start;
  return std::nullopt;
}

std::unique_ptr<Timebase> make_host_clock(const ClockChoice&) {
  return std::make_unique<HostTimebase>();
}

std::unique_ptr<Timebase> make_virtual_clock(const ClockChoice& choice) {
  return std::make_unique<VirtualTimebase>(static_cast<double>(choice.start_s));
}

constexpr ClockBackend kRows[] = {
    {.name = "real", .forms = {"real"}, .help = "the host's", .make = make_host_clock},
    {.name = "virtual",
     .takes = Takes::anything_else,
     .forms = {"2001-09-09T01:46:40Z", "@SECONDS"},
     .uses = {"an instant like 2001-09-09T01:46:40Z", "@SECONDS"},
     .help = "a virtual clock starting at that UTC instant, which moves only as the hardware "
             "spends time (runs repeat exactly and cost no waiting)",
     .parse = parse_start,
     .make = make_virtual_clock},
};

}  // namespace

std::optional<std::int64_t> parse_instant(std::string_view text) {
  if (text.starts_with('@')) {
    std::int64_t seconds = 0;
    if (!parse_whole(text.substr(1), seconds)) return std::nullopt;
    return seconds;
  }
  const std::optional<IsoTime> time = parse_iso_time(text, IsoForm::kUtc);
  if (!time) return std::nullopt;
  return seconds_from_civil(time->civil);
}

// The span only refers to kRows, which lasts as long as the program, so pointers to its rows stay
// valid.
const std::span<const ClockBackend> kClocks(kRows);

}  // namespace velnard
