// The hits of one input as tables:
//
//   hits.dat  turboSETI's hit table (its header lines and 12 tab-separated columns; MHz;
//             Drift_Rate in Hz/s positive when the frequency rises; Index the channel at
//             the first spectrum; freq_start and freq_end the line at the first and last
//             spectrum; Full_number_of_hits the spectra the hit is heard in)
//   hits.csv  the columns of viewer/search_hits.h (velnard-view reads it back): start and
//             end where the hit is heard along its line; RA and Dec the beam's in its
//             middle
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "search/drift_search.h"
#include "search/spectra.h"
#include "viewer/candidates.h"

namespace velnard::search {

// A hit with what the sky says of it.
struct ClassedHit {
  Hit hit;
  int number = 0;
  double start_utc_s = 0, end_utc_s = 0;
  double start_hz = 0, end_hz = 0;
  std::optional<double> ra_hours, dec_degrees;
  std::optional<view::SkyVerdict> verdict;  // none without the station's settings
  view::BeamDrift beam;
  std::string picture;
};

struct InputHits {
  std::string input;  // its name, as given
  const Spectra& spectra;
  const SearchResult& result;
  const SearchSettings& settings;
  std::vector<ClassedHit> hits;
  std::string unclassed;  // why the hits have no class, when they have none
};

void write_hits_dat(std::ostream& out, const InputHits& input);
void write_hits_csv_header(std::ostream& out);
void write_hits_csv(std::ostream& out, const InputHits& input);

}  // namespace velnard::search
