/*
 * Appends each station's visits, sorted by time, to one temporary file and reads them back in
 * blocks of up to kIndexStep visits. add_station notes where a station begins and the time that
 * opens each of its blocks; for_each picks its first block from those times and gets the visits
 * through block_at, which keeps a small ring of blocks. Stations are numbered in the order they
 * were added.
 */
#include "viewer/visit_log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velnard::view {

bool VisitLog::add_station(std::vector<LoggedVisit> visits, std::string& error) {
  std::stable_sort(visits.begin(), visits.end(),
                   [](const LoggedVisit& a, const LoggedVisit& b) { return a.utc_s < b.utc_s; });
  if (!file_ && !visits.empty()) {
    file_ = temporary_file(error);
    if (!file_) return false;
  }
  Station station;
  station.first = written_;
  station.count = visits.size();
  for (std::size_t i = 0; i < visits.size(); i += kIndexStep)
    station.index.push_back(visits[i].utc_s);
  if (!visits.empty()) {
    const std::size_t size = visits.size() * sizeof(LoggedVisit);
    if (::pwrite(fileno(file_.get()), visits.data(), size,
                 static_cast<off_t>(written_ * sizeof(LoggedVisit))) !=
        static_cast<ssize_t>(size)) {
      error = std::string("cannot write a temporary file: ") + std::strerror(errno);
      return false;
    }
  }
  // Only a complete write moves the end on: after a failed one, the next station's write starts at
  // the same place.
  written_ += visits.size();
  stations_.push_back(std::move(station));
  return true;
}

const std::vector<LoggedVisit>& VisitLog::block_at(std::size_t first, std::size_t count) const {
  for (const Block& block : cache_) {
    if (block.first == first && block.visits.size() == count) return block.visits;
  }
  // Slots are refilled in turn, so a returned reference holds only until kCachedBlocks further
  // misses come round to its slot.
  Block& block = cache_[next_cached_];
  next_cached_ = (next_cached_ + 1) % kCachedBlocks;
  block.first = first;
  block.visits.resize(count);
  const std::size_t size = count * sizeof(LoggedVisit);
  if (::pread(fileno(file_.get()), block.visits.data(), size,
              static_cast<off_t>(first * sizeof(LoggedVisit))) != static_cast<ssize_t>(size)) {
    block.first = kNoBlock;
    block.visits.clear();
  }
  return block.visits;
}

void VisitLog::for_each(std::size_t station, std::int64_t from_utc_s, std::int64_t to_utc_s,
                        const std::function<void(const LoggedVisit&)>& use) const {
  const Station& s = stations_[station];
  if (s.count == 0 || !file_) return;
  // The last block that begins before the time: the time's first visit is in it or after it.
  const auto block = std::lower_bound(s.index.begin(), s.index.end(), from_utc_s);
  // With block times 100, 200, 300 and a wanted time of 200, lower_bound gives block 1 and reading
  // starts in block 0, whose end may hold visits at 200 too.
  std::size_t at =
      static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, block - s.index.begin() - 1)) *
      kIndexStep;
  while (at < s.count) {
    const std::vector<LoggedVisit>& visits =
        block_at(s.first + at, std::min(kIndexStep, s.count - at));
    if (visits.empty()) return;
    for (const LoggedVisit& v : visits) {
      if (v.utc_s > to_utc_s) return;
      if (v.utc_s >= from_utc_s) use(v);
    }
    at += visits.size();
  }
}

}  // namespace velnard::view
