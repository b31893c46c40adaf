// The channel visits of the stations, kept on disk in a temporary file rather than in memory:
// a year of a station's visits is more than the run should hold, and each is wanted again only
// for the time of a track or a night picture.
//
//   file:  | station 0's visits, by time | station 1's visits, by time | ...
//   index: the time of every kIndexStep-th visit of a station, to find a time's place
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "viewer/temporary_file.h"

namespace velnard::view {

struct LoggedVisit {
  std::int64_t utc_s = 0;
  std::int64_t dial_hz = 0;
  double power = 0;               // the frequency line's; NaN when it was cut
  std::int64_t utc_offset_s = 0;  // of the station's clock, as the sky line shows it
};

class VisitLog {
 public:
  // The next station's visits, in any order: the log keeps them in time order. False, with
  // `error`, when the temporary file cannot be written.
  bool add_station(std::vector<LoggedVisit> visits, std::string& error);
  std::size_t stations() const { return stations_.size(); }
  std::size_t visits(std::size_t station) const { return stations_[station].count; }

  // Hands on the station's visits from `from_utc_s` to `to_utc_s` (both included), in time
  // order. Safe to call from forked processes side by side: it reads at offsets.
  void for_each(std::size_t station, std::int64_t from_utc_s, std::int64_t to_utc_s,
                const std::function<void(const LoggedVisit&)>& use) const;

 private:
  static constexpr std::size_t kIndexStep = 128;
  struct Station {
    std::size_t first = 0;  // in visits from the start of the file
    std::size_t count = 0;
    std::vector<std::int64_t> index;  // the time of visits 0, kIndexStep, 2 kIndexStep, ...
  };
  // The blocks read last: tracks that end one after another want nearby visits.
  struct Block {
    std::size_t first = kNoBlock;  // in visits from the start of the file
    std::vector<LoggedVisit> visits;
  };
  static constexpr std::size_t kNoBlock = static_cast<std::size_t>(-1);
  static constexpr std::size_t kCachedBlocks = 16;
  const std::vector<LoggedVisit>& block_at(std::size_t first, std::size_t count) const;

  TemporaryFile file_;
  std::size_t written_ = 0;
  std::vector<Station> stations_;
  mutable std::vector<Block> cache_ = std::vector<Block>(kCachedBlocks);
  mutable std::size_t next_cached_ = 0;
};

}  // namespace velnard::view
