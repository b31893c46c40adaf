// The other stations' candidates as this station heard them, kept in the observing folder
// for velnard-view (candidates.csv says which stations confirmed a candidate):
//
//   network-candidates.jsonl     one line per candidate, the latest of each station's id:
//   velnard/G4XYZ/candidate {"version":1,"type":"candidate","station":"G4XYZ",...}
//
// Each line is the topic, a blank and the payload as it came; whoever reads the file checks
// every line again with the message reader, as if it had just arrived.
#pragma once

#include <cstddef>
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
  std::string payload;  // as it came
};

class HeardCandidates {
 public:
  // More than any network of amateur stations finds in months; beyond it the candidates with
  // the earliest transits go first.
  static constexpr std::size_t kLimit = 10000;

  // Keeps the candidate, or its newer version; false when nothing changed.
  bool add(const CandidateMessage& message, std::string payload);

  std::vector<const HeardCandidate*> all() const;
  std::size_t size() const { return by_id_.size(); }

  // The file's text, and what a file's text holds. A line that does not read is skipped, with
  // its line number and why.
  std::string text() const;
  struct Problem {
    int line = 0;
    std::string message;
  };
  std::vector<Problem> read(std::string_view text);

 private:
  std::map<std::pair<std::string, std::string>, HeardCandidate> by_id_;  // by station and id
};

}  // namespace velnard::exchange
