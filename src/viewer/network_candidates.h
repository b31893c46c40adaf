// This station's sky candidates as the network of stations knows them, and the other
// stations whose candidates confirm them (velnard-net publishes the one and hears the other).
#pragma once

#include <string>
#include <vector>

#include "exchange/confirmation.h"
#include "exchange/heard_candidates.h"
#include "exchange/messages.h"
#include "viewer/night_tracks.h"

namespace velnard::view {

// The track as a candidate message of `station`, with the frequency of its fitted line at the
// peak and the site and beam of its folder's VELNARD.CFG.
exchange::CandidateMessage candidate_message(const NightTracks& nights, const Track& track,
                                             const std::string& station, double beam_width_deg);

// The stations, in name order, whose sky candidates confirm `local`: they can stand witness
// for it (exchange::witness_fault) and match it.
std::vector<std::string> confirming_stations(
    const exchange::CandidateMessage& local,
    const std::vector<const exchange::HeardCandidate*>& heard,
    const exchange::MatchTolerances& tolerances);

}  // namespace velnard::view
