/*
 * Keeps candidates by station and id, and turns them into the lines of a text file and back. One
 * map holds the messages and a second counts them per station; entries come in only through add
 * and go out only through drop, which keep the two in step. Lines read back from a file pass
 * through add as well, so the same limits hold for them.
 */
#include "exchange/heard_candidates.h"

#include <algorithm>

namespace velnard::exchange {

HeardCandidates::Store::iterator HeardCandidates::earliest_of(const std::string& station) {
  auto earliest = by_id_.end();
  // Keys sort by station first, so one station's candidates lie side by side and the walk stops at
  // the next station. On equal transits the lowest id wins.
  for (auto it = by_id_.lower_bound({station, ""});
       it != by_id_.end() && it->first.first == station; ++it) {
    if (earliest == by_id_.end() ||
        it->second.message.transit_utc_s < earliest->second.message.transit_utc_s) {
      earliest = it;
    }
  }
  return earliest;
}

HeardCandidates::Store::iterator HeardCandidates::drop(Store::iterator it) {
  const auto own = per_station_.find(it->first.first);
  // Counted down before the erase, since the key is gone afterwards. A station left with none
  // loses its entry.
  if (--own->second == 0) per_station_.erase(own);
  return by_id_.erase(it);
}

bool HeardCandidates::add(const CandidateMessage& message) {
  Key key{message.station, message.id};
  std::string payload = compose(message);
  const auto it = by_id_.find(key);
  if (it != by_id_.end()) {
    // Equal text means no field changed. A changed candidate is replaced in place, so no other has
    // to go.
    if (it->second.payload == payload) return false;
    it->second = {message, std::move(payload)};
    return true;
  }
  std::size_t& own = per_station_[message.station];
  if (own >= kStationShare) {
    // The station's own earliest makes room, unless this one is earlier still.
    const auto earliest = earliest_of(message.station);
    if (earliest->second.message.transit_utc_s > message.transit_utc_s) return false;
    drop(earliest);
  } else if (by_id_.size() >= kLimit) {
    // Full with many stations: the one holding the most gives up its earliest.
    const auto largest =
        std::max_element(per_station_.begin(), per_station_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    drop(earliest_of(largest->first));
  }
  // Looked up afresh, not through `own`: if every station holds just one candidate, the one
  // dropped above may be this station's, and its count went with it.
  ++per_station_[message.station];
  by_id_.emplace(std::move(key), HeardCandidate{message, std::move(payload)});
  return true;
}

bool HeardCandidates::remove(const std::string& station, const std::string& id) {
  const auto it = by_id_.find({station, id});
  if (it == by_id_.end()) return false;
  drop(it);
  return true;
}

std::size_t HeardCandidates::drop_older_than(std::int64_t utc_s) {
  std::size_t dropped = 0;
  for (auto it = by_id_.begin(); it != by_id_.end();) {
    // Goes by the last time, not the transit; one last heard exactly at `utc_s` stays.
    if (it->second.message.last_utc_s >= utc_s) {
      ++it;
      continue;
    }
    it = drop(it);
    ++dropped;
  }
  return dropped;
}

std::size_t HeardCandidates::size_of(const std::string& station) const {
  const auto it = per_station_.find(station);
  return it == per_station_.end() ? 0 : it->second;
}

std::vector<const HeardCandidate*> HeardCandidates::all() const {
  // The pointers lead into the map, so each holds only until its entry is dropped, which add can
  // do too.
  std::vector<const HeardCandidate*> list;
  list.reserve(by_id_.size());
  for (const auto& [key, heard] : by_id_)
    list.push_back(&heard);
  return list;
}

std::string HeardCandidates::text() const {
  std::string text;
  for (const auto& [key, heard] : by_id_) {
    text += topic_of(heard.message);
    text += ' ';
    text += heard.payload;
    text += '\n';
  }
  return text;
}

std::vector<HeardCandidates::Problem> HeardCandidates::read(std::string_view text) {
  std::vector<Problem> problems;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    // Without a final newline `end` is npos, and the line is all that is left.
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    const std::size_t blank = line.find(' ');
    const std::string_view topic = line.substr(0, blank);
    const std::string_view payload =
        blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    ReadResult result = read_message(topic, payload);
    const CandidateMessage* candidate =
        result.message ? std::get_if<CandidateMessage>(&*result.message) : nullptr;
    if (!candidate) {
      problems.push_back({number, result.message ? "not a candidate" : result.fault});
      continue;
    }
    add(*candidate);
  }
  return problems;
}

}  // namespace velnard::exchange
