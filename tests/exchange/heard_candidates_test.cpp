/*
 * Checks a store of candidate messages that holds one entry per station and id, replaces it when
 * the message changes and, once full, gives up the earliest transit for a later one. Its text form
 * must read back to the same text, and a line that can't be used is reported by number without
 * stopping the rest. The messages come from one builder that makes them consistent, so each test
 * spoils only what it is about.
 */
#include "exchange/heard_candidates.h"

#include <gtest/gtest.h>

#include "exchange/confirmation.h"

namespace velnard::exchange {
namespace {

CandidateMessage candidate(const std::string& station, const std::string& id,
                           std::int64_t transit_utc_s) {
  CandidateMessage c;
  c.station = station;
  c.id = id;
  c.track_class = "sky candidate";
  c.test = "transit";
  c.first_utc_s = transit_utc_s - 240;
  c.transit_utc_s = transit_utc_s;
  c.last_utc_s = transit_utc_s + 240;
  // The beam points due south, where the Earth's spin gives no shift, so the heard and the sky
  // frequency can be equal.
  c.frequency_hz = c.sky_frequency_hz = 1420001500;
  c.bin_hz = 4;
  c.detections = 100;
  c.beam_width_deg = 2;
  c.site = {-88, 40};
  c.beam = {45, 180};
  // The position is derived from the beam at transit because reading refuses a candidate that lies
  // outside its own beam.
  const SkyPoint at = beam_position(c.site, c.beam, transit_utc_s);
  c.ra_hours = at.ra_hours;
  c.dec_degrees = at.dec_degrees;
  return c;
}

TEST(HeardCandidates, KeepsTheLatestOfEachAndReadsBackWhatItWrites) {
  HeardCandidates heard;
  CandidateMessage first = candidate("G4XYZ", "SD-Dec23.TXT:381/383", 1798061949);
  EXPECT_TRUE(heard.add(first, compose(first)));
  EXPECT_FALSE(heard.add(first, compose(first)));
  first.detections = 120;
  EXPECT_TRUE(heard.add(first, compose(first)));
  // The same id from another station is a separate entry.
  const CandidateMessage other = candidate("DL1ABC", "SD-Dec23.TXT:381/383", 1798061949);
  EXPECT_TRUE(heard.add(other, compose(other)));
  ASSERT_EQ(heard.size(), 2u);

  HeardCandidates again;
  EXPECT_TRUE(again.read(heard.text()).empty());
  ASSERT_EQ(again.size(), 2u);
  for (const HeardCandidate* h : again.all()) {
    if (h->message.station == "G4XYZ") {
      EXPECT_EQ(h->message.detections, 120);
    }
  }
  EXPECT_EQ(again.text(), heard.text());
}

TEST(HeardCandidates, ALineThatDoesNotReadIsLeftOutWithItsNumber) {
  CandidateMessage far = candidate("EVIL", "x", 1798061949);
  far.dec_degrees = 60;
  const std::string text = "velnard/G4XYZ/candidate " +
                           compose(candidate("G4XYZ", "a", 1798061949)) +
                           "\n\nvelnard/EVIL/candidate {\"version\":\n"
                           "velnard/EVIL/status {\"version\":1,\"type\":\"status\",\"station\":"
                           "\"EVIL\",\"state\":\"offline\"}\n"
                           "velnard/EVIL/candidate " +
                           compose(far) + "\n";
  HeardCandidates heard;
  const std::vector<HeardCandidates::Problem> problems = heard.read(text);
  EXPECT_EQ(heard.size(), 1u);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0].line, 3);
  EXPECT_EQ(problems[0].message, "the message is not JSON");
  EXPECT_EQ(problems[1].message, "not a candidate");
  EXPECT_EQ(problems[2].line, 5);
  EXPECT_NE(problems[2].message.find("from where its beam pointed"), std::string::npos);
}

TEST(HeardCandidates, AFloodKeepsTheLatestTransits) {
  HeardCandidates heard;
  const CandidateMessage base = candidate("G4XYZ", "", 1798061949);
  for (std::size_t i = 0; i < HeardCandidates::kLimit; ++i) {
    CandidateMessage c = base;
    c.id = std::to_string(i);
    // Transits rise with the id, which makes "0" the earliest and the first to go.
    c.first_utc_s = c.transit_utc_s = c.last_utc_s = 1798000000 + static_cast<std::int64_t>(i);
    heard.add(c, "");
  }
  // Earlier than everything held, so a full store turns it away.
  CandidateMessage older = base;
  older.id = "older";
  older.first_utc_s = older.transit_utc_s = older.last_utc_s = 1700000000;
  EXPECT_FALSE(heard.add(older, ""));
  CandidateMessage newer = base;
  newer.id = "newer";
  EXPECT_TRUE(heard.add(newer, ""));
  EXPECT_EQ(heard.size(), HeardCandidates::kLimit);
  for (const HeardCandidate* h : heard.all())
    EXPECT_NE(h->message.id, "0");
}

}  // namespace
}  // namespace velnard::exchange
