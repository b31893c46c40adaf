/*
 * Keeps one entry for each pair of station and id, and turns the entries into text lines and back.
 * Candidates enter through add(), which replaces, refuses or evicts; read() passes each line
 * through read_message() and hands what reads to add(), so a stored line meets the same rules as a
 * live one. read() adds to what is already held and does not clear it first.
 */
#include "exchange/heard_candidates.h"

#include <algorithm>

namespace velnard::exchange {

bool HeardCandidates::add(const CandidateMessage& message, std::string payload) {
  const auto key = std::make_pair(message.station, message.id);
  const auto it = by_id_.find(key);
  if (it != by_id_.end()) {
    // Payloads are compared byte for byte, so the same fields in another order count as a change.
    // A differing payload replaces the held one even when its transit is earlier.
    if (it->second.payload == payload) return false;
    it->second = {message, std::move(payload)};
    return true;
  }
  if (by_id_.size() >= kLimit) {
    const auto earliest =
        std::min_element(by_id_.begin(), by_id_.end(), [](const auto& a, const auto& b) {
          return a.second.message.transit_utc_s < b.second.message.transit_utc_s;
        });
    // At the limit a new candidate with an earlier transit than any held is refused; on a tie the
    // held one goes.
    if (earliest->second.message.transit_utc_s > message.transit_utc_s) return false;
    by_id_.erase(earliest);
  }
  by_id_.emplace(key, HeardCandidate{message, std::move(payload)});
  return true;
}

// The pointers lead into the map: a later add() may overwrite what they show or, by evicting,
// leave one dangling.
std::vector<const HeardCandidate*> HeardCandidates::all() const {
  std::vector<const HeardCandidate*> list;
  for (const auto& [key, heard] : by_id_)
    list.push_back(&heard);
  return list;
}

std::string HeardCandidates::text() const {
  std::string text;
  for (const auto& [key, heard] : by_id_)
    text += topic_of(heard.message.station, Kind::kCandidate) + ' ' + heard.payload + '\n';
  return text;
}

std::vector<HeardCandidates::Problem> HeardCandidates::read(std::string_view text) {
  std::vector<Problem> problems;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Empty lines are skipped but still counted, so the reported numbers match the file.
    if (line.empty()) continue;
    const std::size_t blank = line.find(' ');
    // Only the first blank separates, so the payload may hold blanks. Without one the payload is
    // empty, which read_message() reports as not JSON.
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
    add(*candidate, std::string(payload));
  }
  return problems;
}

}  // namespace velnard::exchange
