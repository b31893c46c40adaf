// The hit table of an input searched in windows, read back as turboSETI reads it: its header
// describes the whole input, as turboSETI's writer gives it for a file of that many spectra,
// since each row's line runs through all of it.
#include "search/hit_tables.h"

#include <gtest/gtest.h>

#include <sstream>

#include "search/tone_spectra.h"
#include "support/hit_table_reader.h"

namespace velnard::search {
namespace {

TEST(HitTables, AWindowedSearchsHeaderDescribesTheWholeInput) {
  // 200 spectra of 10 s (padded to 256), searched in windows of 64: a carrier heard throughout.
  const Spectra s = testing::tone_spectra(200, 2048, {{1500, -0.25, 1.5}});
  SearchSettings settings;
  settings.max_drift_hz_per_s = 0.5;
  settings.window_steps = 64;
  const SearchResult result = drift_search(s, settings);
  ASSERT_GT(result.windows, 1u);
  ASSERT_EQ(result.hits.size(), 1u);
  InputHits input{"tones.fil", s, result, settings, {}, ""};
  ClassedHit hit;
  hit.hit = result.hits.front();
  hit.number = 1;
  input.hits.push_back(hit);
  std::ostringstream out;
  write_hits_dat(out, input);

  const testing::HitTable dat = testing::read_hit_table(out.str());
  ASSERT_TRUE(dat.ok) << out.str();
  EXPECT_EQ(dat.delta_t, "10.000000");
  EXPECT_EQ(dat.obs_length, "2560.000000");
  ASSERT_EQ(dat.hits.size(), 1u);
  // The line from the first spectrum to the last, 199 spectra on: 0.25 channels of 2 Hz each.
  EXPECT_NEAR((dat.hits[0].end_mhz - dat.hits[0].start_mhz) * 1e6, -0.25 * 2 * 199, 2 * 2);
}

}  // namespace
}  // namespace velnard::search
