// The PC's clock, as VELNARD_CLOCK chooses it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/backends/backend_table.h"
#include "platform/timebase.h"

namespace velnard {

struct ClockChoice;

using MakeClock = std::unique_ptr<Timebase> (*)(const ClockChoice& choice);
using ClockBackend = Backend<ClockChoice, MakeClock>;

struct ClockChoice {
  const ClockBackend* backend = nullptr;
  std::string argument;
  std::int64_t start_s = 0;  // a virtual clock's first instant, seconds since 1970 UTC
};

// The instants a virtual clock can start at: its seconds are doubles, which
// resolve a microsecond (one sample at the card's fastest rate) within 2^33 s
// of 1970, from 1697-10-17T11:03:29Z to 2242-03-16T12:56:31Z.
inline constexpr std::int64_t kVirtualClockLatest_s = (std::int64_t{1} << 33) - 1;
inline constexpr std::int64_t kVirtualClockEarliest_s = -kVirtualClockLatest_s;

// "2001-09-09T01:46:40Z" or "@1000000000" as seconds since 1970 UTC.
std::optional<std::int64_t> parse_instant(std::string_view text);

extern const std::span<const ClockBackend> kClocks;

}  // namespace velnard
