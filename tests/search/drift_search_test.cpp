#include "search/drift_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "search/filterbank.h"
#include "search/tone_spectra.h"
#include "support/temp_folder.h"

namespace velnard::search {
namespace {

using testing::Tone;

struct Expected {
  const char* what;
  Tone tone;
  bool findable;
};

// Channels of 2 Hz (4096 of them unless the variant says), spectra 10 s apart: one channel per
// spectrum is 0.2 Hz/s, and the search goes to 1 Hz/s, 5 channels per spectrum. A carrier of
// amplitude A over n of the N spectra has an SNR of about A n / sqrt(N).
std::vector<Expected> cases(std::size_t steps, std::size_t channels) {
  const std::size_t half = steps / 2, third = steps / 3;
  return {
      {"zero drift", {500, 0, 6}, true},
      {"neighbour, the stronger", {1200, 0.5, 7}, true},
      {"neighbour 60 channels away, weaker", {1260, 0.5, 4}, true},
      {"crossing, the stronger", {2000, 2, 9}, true},
      {"crossing, the weaker", {2040, -1.5, 5}, true},
      {"starting late", {2600, 1, 11, half}, true},
      {"stopping early", {2900, -1, 11, 0, third + 1}, true},
      {"at the band's lower edge", {0, 0.25, 6}, true},
      {"at the band's upper edge", {static_cast<double>(channels - 1), 0, 6}, true},
      {"faster than the search", {3300, 12, 12}, false},
      {"too weak", {3700, 0.5, 0.8}, false},
  };
}

// Whether a hit is the tone's: its channel at the first spectrum within one, its drift
// within the tree's rounding of a line (a channel over the steps), a step, and a channel over
// the spectra the tone is heard in.
bool matches(const Hit& hit, const Tone& tone, const Spectra& s, const SearchResult& r) {
  const double drift_hz = tone.per_step * s.foff_hz / s.tsamp_s;
  const double heard = static_cast<double>(std::min(tone.to, s.steps) - tone.from);
  const double resolution = std::fabs(s.foff_hz) / (heard * s.tsamp_s);
  return std::fabs(static_cast<double>(hit.channel) - tone.channel) <= 1.5 &&
         std::fabs(hit.drift_hz_per_s - drift_hz) <= 2.01 * r.drift_step_hz_per_s + resolution;
}

struct Variant {
  const char* name;
  std::size_t steps;  // 20 is searched as 32, as turboSETI pads
  bool descending;    // foff < 0: the file's first channel is the band's top
  unsigned jobs;
  std::size_t channels = 4096;  // from 32768 on the last pass is made only where needed
};

class FilterbankCases : public ::testing::TestWithParam<Variant> {};

TEST_P(FilterbankCases, EveryFindableToneFoundAndNothingElse) {
  const Variant v = GetParam();
  std::vector<Tone> tones;
  for (const Expected& e : cases(v.steps, v.channels))
    tones.push_back(e.tone);
  Spectra made = testing::tone_spectra(v.steps, v.channels, tones);
  if (v.descending) {
    made.fch1_hz += made.foff_hz * static_cast<double>(v.channels - 1);
    made.foff_hz = -made.foff_hz;
  }
  // Through a file and back, as the search reads its input.
  testing::TempFolder folder;
  std::string why;
  ASSERT_TRUE(write_filterbank("tones.fil", made, why)) << why;
  const std::optional<Spectra> s = read_filterbank("tones.fil", why);
  ASSERT_TRUE(s) << why;

  SearchSettings settings;
  settings.max_drift_hz_per_s = 1.0;
  settings.snr = 10;
  settings.jobs = v.jobs;
  const SearchResult result = drift_search(*s, settings);
  // Drifts in the file's sense: a tone rising in channel falls in frequency when foff < 0.
  std::vector<bool> claimed(result.hits.size(), false);
  for (const Expected& e : cases(v.steps, v.channels)) {
    Tone tone = e.tone;
    std::size_t found = 0;
    for (std::size_t i = 0; i < result.hits.size(); ++i) {
      if (matches(result.hits[i], tone, *s, result)) {
        ++found;
        claimed[i] = true;
      }
    }
    EXPECT_EQ(found, e.findable ? 1u : 0u) << e.what;
  }
  for (std::size_t i = 0; i < result.hits.size(); ++i) {
    EXPECT_TRUE(claimed[i]) << "a hit of no tone: channel " << result.hits[i].channel << ", drift "
                            << result.hits[i].drift_hz_per_s << " Hz/s, SNR " << result.hits[i].snr;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Search, FilterbankCases,
    ::testing::Values(Variant{"Steps32", 32, false, 1}, Variant{"Steps20Padded", 20, false, 1},
                      Variant{"DescendingBand", 32, true, 1}, Variant{"FourJobs", 32, false, 4},
                      Variant{"WideBand", 32, true, 2, 65536}),
    [](const ::testing::TestParamInfo<Variant>& info) { return info.param.name; });

// A partial tone is heard where it is; the drift has the sign of the frequency's change.
TEST(DriftSearch, HitsKnowWhenTheyAreHeardAndWhichWayTheyDrift) {
  const Spectra s = testing::tone_spectra(32, 1024, {{300, 1, 12, 8, 24}, {700, -2, 8}});
  SearchSettings settings;
  settings.max_drift_hz_per_s = 1.0;
  const SearchResult r = drift_search(s, settings);
  ASSERT_EQ(r.hits.size(), 2u);
  const Hit& late = r.hits[0].channel == 300 ? r.hits[0] : r.hits[1];
  const Hit& falling = r.hits[0].channel == 300 ? r.hits[1] : r.hits[0];
  EXPECT_NEAR(static_cast<double>(late.first_step), 8, 1);
  EXPECT_NEAR(static_cast<double>(late.last_step), 23, 1);
  // Over 16 of the 32 spectra the drift is known to a channel over those 160 s.
  EXPECT_NEAR(late.drift_hz_per_s, 0.2, 2.0 / 160 + r.drift_step_hz_per_s);
  EXPECT_EQ(falling.first_step, 0u);
  EXPECT_EQ(falling.last_step, 31u);
  EXPECT_NEAR(falling.drift_hz_per_s, -0.4, r.drift_step_hz_per_s);
  EXPECT_GT(late.drift_error_hz_per_s, falling.drift_error_hz_per_s);  // heard for less
}

// The same hits, in the same order, whatever the number of threads.
TEST(DriftSearch, ResultDoesNotDependOnTheJobs) {
  const Spectra s = testing::tone_spectra(16, 20000, {{100, 0, 8}, {9000, 3, 8}, {15000, -1, 7}});
  SearchSettings settings;
  std::vector<Hit> first;
  for (unsigned jobs : {1u, 2u, 7u}) {
    settings.jobs = jobs;
    const std::vector<Hit> hits = drift_search(s, settings).hits;
    if (jobs == 1) {
      first = hits;
      ASSERT_EQ(first.size(), 3u);
      continue;
    }
    ASSERT_EQ(hits.size(), first.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(hits[i].channel, first[i].channel);
      EXPECT_EQ(hits[i].drift_index, first[i].drift_index);
      EXPECT_EQ(hits[i].snr, first[i].snr);
    }
  }
}

// A carrier heard for a quarter of a long input stands out in the window that holds it, not
// over the whole; one heard throughout is one hit, not one per window.
TEST(DriftSearch, WindowsFindWhatIsHeardForAWhileAndCountEachCarrierOnce) {
  // SNRs over the whole input and in a window of 64: 8 and 16; 24 and 12.
  const Spectra s = testing::tone_spectra(256, 2048, {{500, 0.5, 2, 100, 164}, {1500, -0.25, 1.5}});
  SearchSettings settings;
  settings.max_drift_hz_per_s = 0.5;
  const SearchResult whole = drift_search(s, settings);
  ASSERT_EQ(whole.hits.size(), 1u);
  EXPECT_EQ(whole.hits[0].channel, 1500);

  settings.window_steps = 64;
  const SearchResult r = drift_search(s, settings);
  EXPECT_EQ(r.windows, 13u);
  ASSERT_EQ(r.hits.size(), 2u);
  const Hit& transit = r.hits[0].from_step > 0 ? r.hits[0] : r.hits[1];
  const Hit& steady = &transit == &r.hits[0] ? r.hits[1] : r.hits[0];
  EXPECT_NEAR(hit_frequency_hz(s, transit, 100), s.frequency_hz(550), 2 * s.foff_hz);
  EXPECT_NEAR(transit.drift_hz_per_s, 0.1, 0.01);
  EXPECT_NEAR(static_cast<double>(transit.first_step), 100, 3);
  EXPECT_NEAR(static_cast<double>(transit.last_step), 163, 3);
  // Its run, weak spectrum by spectrum, is found to within a few at its ends.
  EXPECT_LE(steady.first_step, 8u);
  EXPECT_GE(steady.last_step, 247u);
  EXPECT_NEAR(static_cast<double>(hit_channel_at(steady, r.padded_steps, 0)), 1500, 1);
  EXPECT_NEAR(steady.drift_hz_per_s, -0.05, 0.005);
}

// --min-drift leaves out the slower lines: a carrier standing still is no hit.
TEST(DriftSearch, MinimumDriftLeavesOutSlowerLines) {
  const Spectra s = testing::tone_spectra(16, 2048, {{500, 0, 10}, {1500, 2, 10}});
  SearchSettings settings;
  settings.min_drift_hz_per_s = 0.1;
  const SearchResult r = drift_search(s, settings);
  ASSERT_EQ(r.hits.size(), 1u);
  EXPECT_EQ(r.hits[0].channel, 1500);
}

}  // namespace
}  // namespace velnard::search
