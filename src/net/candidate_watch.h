// The station's candidates, found again with velnard-view's own search as records come in,
// and what the broker must be told so that it holds each one's latest form: each sky
// candidate is retained under its own topic, replaced when it changes, and cleared (an empty
// retained message) when it is no longer a sky candidate, is no longer found, or its last
// detection is older than the set age. A station that connects at any time then hears every
// station's live candidates at once.
//
// A search reads the whole folder, so it runs no oftener than every kLeastPause, and after
// one that took long, ten times as long later: a busy scan never keeps a core searching. It
// runs on a thread of its own (search_candidates), so that the records go on being sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/messages.h"
#include "viewer/candidates.h"

namespace velnard::net {

// Every track of the folder as a candidate message of `station`. It only reads the folder's
// files, so it can run beside everything else.
std::vector<exchange::CandidateMessage> search_candidates(const std::filesystem::path& folder,
                                                          const std::string& station,
                                                          const view::CandidateSettings& settings);

struct Withdrawal {
  std::string id;
  std::string why;  // in words, for the line that says so
};

struct CandidateNews {
  std::vector<exchange::CandidateMessage> sky;      // every live sky candidate found
  std::vector<exchange::CandidateMessage> changed;  // to be retained: new or changed
  std::vector<Withdrawal> withdrawn;                // to be cleared
};

class CandidateWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kLeastPause = std::chrono::seconds(5);

  explicit CandidateWatch(std::int64_t max_age_s) : max_age_s_(max_age_s) {}

  // What an earlier run left on the broker: the "candidate ID DIGEST LAST_UTC" lines of the
  // saved state (an earlier version's lines, which left nothing retained, are passed over).
  void restore(std::string_view saved);
  // Those lines, with what has been published since.
  std::string state() const;

  // Records came: a search is wanted once the pause is over.
  void records_came() { wanted_ = true; }
  bool due(Clock::time_point now) const { return wanted_ && now >= next_; }
  // A search starts; it ended, having taken `took`.
  void searching() { wanted_ = false; }
  void searched(Clock::time_point now, Clock::duration took);

  // What a search found, against what the broker holds, at `now_utc_s`.
  CandidateNews compare(const std::vector<exchange::CandidateMessage>& found,
                        std::int64_t now_utc_s) const;
  // The candidates on the broker that have grown older than the set age since.
  CandidateNews aged(std::int64_t now_utc_s) const;
  // When the first of them grows too old; nothing when the broker holds none.
  std::optional<std::int64_t> next_ageing_utc_s() const;
  // The news is queued: the broker holds that from now on.
  void published(const CandidateNews& news);

  std::int64_t max_age_s() const { return max_age_s_; }

 private:
  struct Retained {
    std::string digest;  // of the message
    std::int64_t last_utc_s = 0;
  };

  std::int64_t max_age_s_;
  bool wanted_ = true;  // the first look tells what changed while the program was not running
  Clock::time_point next_{};
  std::map<std::string, Retained> retained_;  // by id: what the broker holds
};

}  // namespace velnard::net
