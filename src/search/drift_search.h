// The drift search: every straight line through the spectra, at every drift from
// --min-drift to --max-drift either way (drift 0 included), summed with Taylor's tree, and
// the lines that stand out reported as hits.
//
//   spectra ──tree, per block of drifts and band of channels──► drift-integrated spectra
//     each one's noise from its median and median absolute deviation (of the lines that stay
//     inside the band)
//     hits: lines above the SNR that are local maxima in channel and drift, and that keep
//           their SNR with the channels of every stronger hit's line taken out (so a
//           carrier crossing a stronger one, or beside it, is its own hit, and the stronger
//           one's shadow in the neighbouring drifts is none)
//     each hit's time span: the run of spectra along its line that stands out most
//
// A drift of one channel over the whole observation is the step: |foff| / ((steps - 1) x
// tsamp), with the steps made a power of two as turboSETI makes them (rows of nothing added).
// Drifts beyond one channel per spectrum come in blocks: the spectra shifted by the block's
// whole channels per step, then the tree for the fraction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "search/spectra.h"

namespace velnard::search {

struct SearchSettings {
  double max_drift_hz_per_s = 1.0;
  double min_drift_hz_per_s = 0.0;
  double snr = 10.0;
  // Above 0, and for an input of at least twice as many spectra: searched in windows of this
  // many spectra, each a quarter of it after the last, for carriers heard for about that long
  // (a source crossing a fixed beam). A carrier found in several is one hit.
  std::size_t window_steps = 0;
  unsigned jobs = 1;
};

struct Hit {
  std::size_t from_step = 0;     // the first spectrum of the window it was found in
  std::int64_t channel = 0;      // there
  std::int64_t drift_index = 0;  // channels over the padded steps' span, + toward higher channels
  double drift_hz_per_s = 0;     // positive when the frequency rises
  double drift_error_hz_per_s = 0;
  double snr = 0;  // of its drift-integrated spectrum
  // Found in a window and followed through the whole input: the straight line from `channel`
  // at `from_step` on, `per_step` channels a spectrum.
  bool straight = false;
  double per_step = 0;
  std::size_t first_step = 0;  // the spectra it is heard in, along its line through the
  std::size_t last_step = 0;   // whole input
  double span_snr = 0;         // of those spectra alone
};

struct SearchResult {
  std::vector<Hit> hits;  // strongest first
  std::size_t windows = 1;
  std::size_t window_steps = 0;
  std::size_t padded_steps = 0;  // of a window
  double drift_step_hz_per_s = 0;
  std::uint64_t lines = 0;  // channels x drifts searched
  std::string refused;      // why nothing was searched (drifts beyond counting), else empty
};

// `steps` spectra made a power of two (at least two), as turboSETI pads them with empty ones.
std::size_t padded_steps_of(std::size_t steps);

// Where a hit's line is at spectrum t: its channel, which may lie outside the band (the
// straight line on, outside the window it was found in).
std::int64_t hit_channel_at(const Hit& hit, std::size_t padded_steps, std::size_t t);

// The frequency of a hit's straight line at spectrum t (counted from the first, in spectra).
inline double hit_frequency_hz(const Spectra& s, const Hit& hit, double t) {
  return s.frequency_hz(static_cast<double>(hit.channel)) +
         hit.drift_hz_per_s * (t - static_cast<double>(hit.from_step)) * s.tsamp_s;
}

// `progress` (when given) is told the fraction done now and then, from the calling thread.
SearchResult drift_search(const Spectra& spectra, const SearchSettings& settings,
                          const std::function<void(double)>& progress = {});

}  // namespace velnard::search
