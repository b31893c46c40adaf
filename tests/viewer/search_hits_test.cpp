/*
 * Writes two hits as a table, one with its optional values and one without, and reads them back
 * from the same stream to compare the fields. It then feeds the reader a table cut short and one
 * with another header, and both must be refused.
 */
#include "viewer/search_hits.h"

#include <gtest/gtest.h>

#include <sstream>

namespace velnard::view {
namespace {

TEST(SearchHits, RowsReadBackAsWritten) {
  SearchHitRow a;
  a.hit = 1;
  // The comma here, and the commas and quotes in the reason, must come back as part of one field
  // rather than split the row.
  a.input = "night, first.wav";
  a.hit_class = "sky candidate";
  a.test = "transit";
  a.snr = 12.3;
  a.frequency_hz = 1420001146.5;
  a.drift_hz_per_s = -0.1222;
  a.drift_error_hz_per_s = 0.0001;
  a.start_utc_s = 1000001204;
  a.end_utc_s = 1000002380;
  a.start_frequency_hz = 1420000999.384;
  a.end_frequency_hz = 1420000856.177;
  a.channel = 2293;
  a.drift_index = -1000;
  a.span_snr = 14.6;
  a.ra_hours = 19.6226;
  a.dec_degrees = -5.0001;
  a.predicted_hz_per_s = -0.122128;
  a.transit_s = 1201.3;
  a.picture = "hit-001.png";
  a.reason = "falls 0.1222 +- 0.0001 Hz/s, as the beam's drift \"falls\"";
  SearchHitRow b;  // without settings: no class, no position
  b.hit = 2;
  b.input = "x.fil";
  b.start_utc_s = 0;
  b.end_utc_s = 60;

  std::stringstream table;
  write_search_hits_header(table);
  write_search_hit(table, a);
  write_search_hit(table, b);
  // The start is 1204 s, or 20 min 4 s, after 01:46:40.
  EXPECT_NE(table.str().find("2001-09-09T02:06:44+00:00"), std::string::npos) << table.str();
  std::string why;
  const auto rows = read_search_hits(table, why);
  ASSERT_TRUE(rows) << why;
  ASSERT_EQ(rows->size(), 2u);
  const SearchHitRow& r = (*rows)[0];
  EXPECT_EQ(r.input, a.input);
  EXPECT_EQ(r.hit_class, a.hit_class);
  EXPECT_EQ(r.reason, a.reason);
  EXPECT_EQ(r.start_utc_s, a.start_utc_s);
  EXPECT_EQ(r.end_utc_s, a.end_utc_s);
  EXPECT_DOUBLE_EQ(r.start_frequency_hz, a.start_frequency_hz);
  EXPECT_DOUBLE_EQ(r.drift_hz_per_s, a.drift_hz_per_s);
  EXPECT_EQ(r.drift_index, a.drift_index);
  EXPECT_DOUBLE_EQ(*r.transit_s, 1201.3);
  // A position that was not set comes back as absent, not as zero.
  EXPECT_FALSE((*rows)[1].ra_hours);
  EXPECT_EQ((*rows)[1].hit_class, "");

  std::istringstream cut(table.str().substr(0, table.str().find('\n') + 20));
  EXPECT_FALSE(read_search_hits(cut, why));
  EXPECT_EQ(why, "line 2: not a hit");
  std::istringstream other("track,class\n1,unclear\n");
  EXPECT_FALSE(read_search_hits(other, why));
}

}  // namespace
}  // namespace velnard::view
