/*
 * Searches a folder of records for candidates and sorts out which differ from what was last
 * published. look() compares a digest of each composed message with digests_ and only reports;
 * published() records the outcome, so a change the caller does not confirm is found again at the
 * next look. digests_ can outlive the run through state() and restore(), while messages_ covers
 * the current run alone.
 */
#include "net/candidate_watch.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "viewer/network_candidates.h"
#include "viewer/night_tracks.h"

namespace velnard::net {

namespace {

// A digest of a message that stays the same from run to run (FNV-1a, 64 bits).
std::string digest(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char hex[24];
  // Padded to 16 digits, which fits the 31 characters restore() reads.
  std::snprintf(hex, sizeof hex, "%016" PRIx64, h);
  return hex;
}

// Stands in digests_ in place of a digest and cannot equal one, since a digest is 16 hex digits.
constexpr const char* kWithdrawn = "withdrawn";

}  // namespace

CandidateWatch::CandidateWatch(std::filesystem::path folder, std::string station,
                               view::CandidateSettings settings)
    : folder_(std::move(folder)), station_(std::move(station)), settings_(settings) {}

void CandidateWatch::restore(std::string_view saved) {
  std::istringstream in{std::string(saved)};
  for (std::string line; std::getline(in, line);) {
    char id[128], value[32];
    // The widths leave room for the terminator; a line that does not yield both words is skipped.
    if (std::sscanf(line.c_str(), "candidate %127s %31s", id, value) == 2) digests_[id] = value;
  }
}

std::string CandidateWatch::state() const {
  std::string text;
  for (const auto& [id, value] : digests_)
    text += "candidate " + id + ' ' + value + '\n';
  return text;
}

CandidateNews CandidateWatch::look(Clock::time_point now) {
  const Clock::time_point start = Clock::now();
  wanted_ = false;
  CandidateNews news;
  view::NightTracks nights;
  // Damaged records are told once already, as they are read for the detections.
  std::ostringstream quiet;
  std::string error;
  if (view::list_nights({folder_}, std::nullopt, "", nights, quiet, error)) {
    view::read_nights(nights, quiet);
    view::find_night_tracks(nights, settings_);
  }
  // Points into all, which is filled completely before the first pointer is taken; growth could
  // move the messages.
  std::map<std::string, const exchange::CandidateMessage*> current;
  std::vector<exchange::CandidateMessage> all;
  all.reserve(nights.tracks.size());
  for (const view::Track& track : nights.tracks) {
    all.push_back(view::candidate_message(nights, track, station_, settings_.beam_width_deg));
  }
  for (const exchange::CandidateMessage& m : all) {
    current[m.id] = &m;
    const bool sky = m.track_class == "sky candidate";
    if (sky) news.sky.push_back(m);
    const auto known = digests_.find(m.id);
    // A track that never was a sky candidate is nothing to the network.
    if (!sky && (known == digests_.end() || known->second == kWithdrawn)) continue;
    // A published track that stopped being a sky candidate also gets here. Once that is published
    // it is marked withdrawn, and the check above skips it.
    if (known == digests_.end() || known->second != digest(exchange::compose(m))) {
      news.changed.push_back(m);
    }
  }
  // One published that the search no longer finds at all: the network hears it is gone.
  for (const auto& [id, value] : digests_) {
    if (value == kWithdrawn || current.count(id)) continue;
    const auto last = messages_.find(id);
    // A candidate known only from the saved state has no message here to send again, so it is
    // passed over.
    if (last == messages_.end()) continue;
    exchange::CandidateMessage gone = last->second;
    gone.track_class = "unclear";
    gone.test = kWithdrawn;
    news.changed.push_back(gone);
  }
  const auto took = Clock::now() - start;
  // A search of 2 s gives a pause of 20 s, one of 0.1 s the least pause of 5 s, both counted from
  // the caller's now.
  next_ = now + std::max<Clock::duration>(kLeastPause, took * 10);
  return news;
}

void CandidateWatch::published(const CandidateNews& news) {
  for (const exchange::CandidateMessage& m : news.changed) {
    // A withdrawn candidate keeps its entry, so if it becomes a sky candidate again it differs
    // from the mark and is published anew.
    digests_[m.id] =
        m.track_class == "sky candidate" ? digest(exchange::compose(m)) : std::string(kWithdrawn);
    messages_[m.id] = m;
  }
}

}  // namespace velnard::net
