// The other stations' candidates as this station heard them, kept in the observing folder
// for velnard-view (candidates.csv says which stations confirmed a candidate):
//
//   network-candidates.jsonl     one line per candidate, the latest of each station's id:
//   velnard/G4XYZ/candidate/SD-Dec23.TXT:381:383 {"version":1,"type":"candidate",...}
//
// Each line is the candidate's topic, a blank and the message composed again from the fields
// that were read and checked: one compact JSON object, whatever the sender's payload looked
// like. Whoever reads the file checks every line again with the message reader.
//
// Every station has a share of the store: a station that sends more candidates than its
// share pushes out its own earliest, never another station's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/messages.h"

namespace velnard::exchange {

inline constexpr const char* kHeardFile = "network-candidates.jsonl";

struct HeardCandidate {
  CandidateMessage message;
  std::string payload;  // compose(message)
};

class HeardCandidates {
 public:
  // More than any network of amateur stations finds in months.
  static constexpr std::size_t kLimit = 10000;
  // Of one station: when it has as many, its candidates with the earliest transits go first.
  static constexpr std::size_t kStationShare = 1000;

  // Keeps the candidate, or its newer version; false when nothing changed.
  bool add(const CandidateMessage& message);
  // The station withdrew it; false when it was not kept.
  bool remove(const std::string& station, const std::string& id);
  // Leaves out the candidates last heard before `utc_s`; how many went.
  std::size_t drop_older_than(std::int64_t utc_s);

  std::vector<const HeardCandidate*> all() const;
  std::size_t size() const { return by_id_.size(); }
  std::size_t size_of(const std::string& station) const;

  // The file's text, and what a file's text holds. A line that does not read is skipped, with
  // its line number and why.
  std::string text() const;
  struct Problem {
    int line = 0;
    std::string message;
  };
  std::vector<Problem> read(std::string_view text);

 private:
  using Key = std::pair<std::string, std::string>;  // station and id
  using Store = std::map<Key, HeardCandidate>;
  // The station's candidate of the earliest transit; the station holds one at least.
  Store::iterator earliest_of(const std::string& station);
  // Leaves it out; the one after it.
  Store::iterator drop(Store::iterator it);

  Store by_id_;
  std::map<std::string, std::size_t> per_station_;
};

}  // namespace velnard::exchange
