/*
 * Turns a folder's tracks into candidate messages and works out which of them the broker has to be
 * sent or told to clear. compare() sets a search's result against retained_, the record of what
 * the broker holds, and aged() finds what has grown too old without a new search. Both only
 * report: retained_ changes in published(), so news that is not passed there comes up again at the
 * next call. state() and restore() carry retained_ from one run to the next as text.
 */
#include "net/candidate_watch.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>
#include <sstream>

#include "text/fnv1a.h"
#include "viewer/network_candidates.h"
#include "viewer/night_tracks.h"

namespace velnard::net {

namespace {

constexpr const char* kSkyCandidate = "sky candidate";

// A digest of a message that stays the same from run to run (FNV-1a, 64 bits).
std::string digest(const std::string& text) {
  // The zero padding makes every digest 16 characters long, so with its final null it fits here
  // and in the 31 characters restore() reads.
  char hex[24];
  std::snprintf(hex, sizeof hex, "%016" PRIx64, fnv1a_64(text));
  return hex;
}

std::string days_text(std::int64_t seconds) {
  char text[32];
  // %g leaves out trailing zeros: 86400 gives "1 day", 129600 gives "1.5 days".
  std::snprintf(text, sizeof text, "%g", static_cast<double>(seconds) / 86400);
  return std::string(text) + (seconds == 86400 ? " day" : " days");
}

}  // namespace

std::vector<exchange::CandidateMessage> search_candidates(const std::filesystem::path& folder,
                                                          const std::string& station,
                                                          const view::CandidateSettings& settings) {
  view::NightTracks nights;
  // Damaged records are told once already, as they are read for the detections.
  std::ostringstream quiet;
  std::string error;
  std::vector<exchange::CandidateMessage> all;
  if (!view::list_nights({folder}, std::nullopt, "", nights, quiet, error)) return all;
  // The steps build on one another in `nights`: the list of nights, then their records, then the
  // tracks found in them.
  view::read_nights(nights, quiet);
  view::find_night_tracks(nights, settings);
  all.reserve(nights.tracks.size());
  for (const view::Track& track : nights.tracks) {
    all.push_back(view::candidate_message(nights, track, station, settings.beam_width_deg));
  }
  return all;
}

void CandidateWatch::restore(std::string_view saved) {
  std::istringstream in{std::string(saved)};
  for (std::string line; std::getline(in, line);) {
    char id[128], value[32];
    std::int64_t last = 0;
    // The widths keep each word inside its buffer with room for the null, and a line counts only
    // when all three fields were read.
    if (std::sscanf(line.c_str(), "candidate %127s %31s %" SCNd64, id, value, &last) == 3) {
      retained_[id] = {value, last};
    }
  }
}

std::string CandidateWatch::state() const {
  std::string text;
  for (const auto& [id, r] : retained_)
    text += "candidate " + id + ' ' + r.digest + ' ' + std::to_string(r.last_utc_s) + '\n';
  return text;
}

void CandidateWatch::searched(Clock::time_point now, Clock::duration took) {
  // A search of 0.2 s asks for 2 s, so the least pause of 5 s holds; one of 3 s puts the next off
  // by 30 s.
  next_ = now + std::max<Clock::duration>(kLeastPause, took * 10);
}

CandidateNews CandidateWatch::compare(const std::vector<exchange::CandidateMessage>& found,
                                      std::int64_t now_utc_s) const {
  CandidateNews news;
  std::set<std::string> live;
  std::map<std::string, const exchange::CandidateMessage*> by_id;
  for (const exchange::CandidateMessage& m : found) {
    by_id[m.id] = &m;
    // A candidate whose topic cannot carry its id stays this station's own.
    if (m.track_class != kSkyCandidate || !exchange::valid_candidate_id(m.id)) continue;
    // The limit itself is already too old: with an age of 86400, a last detection at 1000 drops
    // out at 87400. aged() draws the same line.
    if (m.last_utc_s + max_age_s_ <= now_utc_s) continue;
    live.insert(m.id);
    news.sky.push_back(m);
    const auto known = retained_.find(m.id);
    // An unchanged candidate stays in `sky` but is not sent again.
    if (known == retained_.end() || known->second.digest != digest(exchange::compose(m))) {
      news.changed.push_back(m);
    }
  }
  for (const auto& [id, r] : retained_) {
    if (live.count(id)) continue;
    const auto it = by_id.find(id);
    std::string why;
    if (it == by_id.end()) {
      why = "the search no longer finds it";
    } else if (it->second->track_class != kSkyCandidate) {
      why = "it is no longer a sky candidate (" + it->second->test + ")";
    } else {
      why = "its last detection is older than " + days_text(max_age_s_);
    }
    news.withdrawn.push_back({id, why});
  }
  return news;
}

CandidateNews CandidateWatch::aged(std::int64_t now_utc_s) const {
  CandidateNews news;
  for (const auto& [id, r] : retained_) {
    if (r.last_utc_s + max_age_s_ <= now_utc_s) {
      news.withdrawn.push_back({id, "its last detection is older than " + days_text(max_age_s_)});
    }
  }
  return news;
}

std::optional<std::int64_t> CandidateWatch::next_ageing_utc_s() const {
  std::optional<std::int64_t> first;
  for (const auto& [id, r] : retained_) {
    const std::int64_t at = r.last_utc_s + max_age_s_;
    // At exactly this second aged() lists the candidate, so a caller that wakes then finds it.
    if (!first || at < *first) first = at;
  }
  return first;
}

void CandidateWatch::published(const CandidateNews& news) {
  for (const exchange::CandidateMessage& m : news.changed)
    retained_[m.id] = {digest(exchange::compose(m)), m.last_utc_s};
  for (const Withdrawal& w : news.withdrawn)
    retained_.erase(w.id);
}

}  // namespace velnard::net
