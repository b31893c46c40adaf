// The station's candidates, found again with velnard-view's own search as records come in,
// and which of them the network has not heard yet in their latest form.
//
// A search reads the whole folder, so it runs no oftener than every kLeastPause, and after
// one that took long, ten times as long later: a busy scan never keeps a core searching.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/messages.h"
#include "viewer/candidates.h"

namespace velnard::net {

struct CandidateNews {
  std::vector<exchange::CandidateMessage> sky;      // every sky candidate found
  std::vector<exchange::CandidateMessage> changed;  // to be published: new, changed or withdrawn
};

class CandidateWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kLeastPause = std::chrono::seconds(5);

  CandidateWatch(std::filesystem::path folder, std::string station,
                 view::CandidateSettings settings);

  // What an earlier run published: the "candidate ID DIGEST" lines of the saved state.
  void restore(std::string_view saved);
  // Those lines, with what has been published since.
  std::string state() const;

  // Records came: a search is wanted once the pause is over.
  void records_came() { wanted_ = true; }
  bool due(Clock::time_point now) const { return wanted_ && now >= next_; }

  // Searches the folder.
  CandidateNews look(Clock::time_point now);
  // The changed ones of `news` are queued: they count as published.
  void published(const CandidateNews& news);

 private:
  std::filesystem::path folder_;
  std::string station_;
  view::CandidateSettings settings_;
  bool wanted_ = true;  // the first look tells what changed while the program was not running
  Clock::time_point next_{};
  std::map<std::string, std::string> digests_;                  // by id, as published
  std::map<std::string, exchange::CandidateMessage> messages_;  // by id, as published this run
};

}  // namespace velnard::net
