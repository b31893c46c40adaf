/*
 * Checks the store of candidates heard from other stations, which keeps one entry for each pair of
 * station and id and bounds both a station's share and the whole. Entries go in through add, or
 * through read from lines made of a topic, a space and a JSON payload, the form that text writes.
 * The tests read one store's text into another, give read damaged lines, and overfill a store to
 * see which entries leave.
 */
#include "exchange/heard_candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "exchange/confirmation.h"

namespace velnard::exchange {
namespace {

// The position is computed from site, beam and transit, so that it passes the check made on
// reading: at latitude 40, a beam 45 degrees high in the south points near declination 40 + 45 -
// 90 = -5. A caller that moves the transit afterwards keeps the old position.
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
  c.frequency_hz = c.sky_frequency_hz = 1420001500;
  c.bin_hz = 4;
  c.detections = 100;
  c.beam_width_deg = 2;
  c.site = {-88, 40};
  c.beam = {45, 180};
  const SkyPoint at = beam_position(c.site, c.beam, transit_utc_s);
  c.ra_hours = at.ra_hours;
  c.dec_degrees = at.dec_degrees;
  return c;
}

std::size_t lines_of(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(HeardCandidates, KeepsTheLatestOfEachAndReadsBackWhatItWrites) {
  HeardCandidates heard;
  CandidateMessage first = candidate("G4XYZ", "SD-Dec23.TXT:381:383", 1798061949);
  EXPECT_TRUE(heard.add(first));
  // The same message again changes nothing and gives false; with 120 detections instead of 100 it
  // replaces the entry and gives true.
  EXPECT_FALSE(heard.add(first));
  first.detections = 120;
  EXPECT_TRUE(heard.add(first));
  // The same id from another station is an entry of its own.
  const CandidateMessage other = candidate("DL1ABC", "SD-Dec23.TXT:381:383", 1798061949);
  EXPECT_TRUE(heard.add(other));
  // An earlier version's, whose id cannot be a topic level, keeps the topic it came on.
  const CandidateMessage older = candidate("OLD1", "SD-Dec23.TXT:381/383", 1798061949);
  EXPECT_TRUE(heard.add(older));
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_NE(heard.text().find("velnard/OLD1/candidate {"), std::string::npos);
  EXPECT_NE(heard.text().find("velnard/G4XYZ/candidate/SD-Dec23.TXT:381:383 {"), std::string::npos);

  HeardCandidates again;
  EXPECT_TRUE(again.read(heard.text()).empty());
  ASSERT_EQ(again.size(), 3u);
  for (const HeardCandidate* h : again.all()) {
    if (h->message.station == "G4XYZ") {
      EXPECT_EQ(h->message.detections, 120);
    }
  }
  EXPECT_EQ(again.text(), heard.text());

  EXPECT_TRUE(again.remove("G4XYZ", "SD-Dec23.TXT:381:383"));
  EXPECT_FALSE(again.remove("G4XYZ", "SD-Dec23.TXT:381:383"));
  EXPECT_EQ(again.size_of("G4XYZ"), 0u);
  // Both entries left end at transit + 240, one second before this limit.
  EXPECT_EQ(again.drop_older_than(1798061949 + 241), 2u);
  EXPECT_EQ(again.size(), 0u);
}

// What a sender's payload looked like does not reach the file: its fields, read and checked,
// are written again as one line.
TEST(HeardCandidates, StoresWhatItReadNotWhatCame) {
  const CandidateMessage c = candidate("EVIL", "SD-Dec23.TXT:1:949", 1798061949);
  // dump(2) spreads the payload over several lines, so storing it as it came would break the rule
  // of one line for each candidate.
  nlohmann::json j = nlohmann::json::parse(compose(c));
  j["unknown"] = "a field\nover\nlines";
  const std::string pretty = j.dump(2);
  const ReadResult result = read_message(topic_of(c), pretty);
  ASSERT_TRUE(result.message) << result.fault;
  HeardCandidates heard;
  EXPECT_TRUE(heard.add(std::get<CandidateMessage>(*result.message)));
  const std::string text = heard.text();
  EXPECT_EQ(lines_of(text), 1u) << text;
  EXPECT_EQ(text, topic_of(c) + " " + compose(c) + "\n");
}

TEST(HeardCandidates, ALineThatDoesNotReadIsLeftOutWithItsNumber) {
  CandidateMessage far = candidate("EVIL", "x", 1798061949);
  far.dec_degrees = 60;
  CandidateMessage elsewhere = candidate("EVIL", "y", 1798061949);
  const std::string text = "velnard/G4XYZ/candidate/a " +
                           compose(candidate("G4XYZ", "a", 1798061949)) +
                           "\n\nvelnard/EVIL/candidate/x {\"version\":\n"
                           "velnard/EVIL/status {\"version\":1,\"type\":\"status\",\"station\":"
                           "\"EVIL\",\"state\":\"offline\"}\n"
                           "velnard/EVIL/candidate/x " +
                           compose(far) + "\nvelnard/EVIL/candidate/x " + compose(elsewhere) + "\n";
  HeardCandidates heard;
  const std::vector<HeardCandidates::Problem> problems = heard.read(text);
  EXPECT_EQ(heard.size(), 1u);
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_EQ(problems[0].line, 3);
  EXPECT_EQ(problems[0].message, "the message is not JSON");
  EXPECT_EQ(problems[1].message, "not a candidate");
  EXPECT_EQ(problems[2].line, 5);
  EXPECT_NE(problems[2].message.find("from where its beam pointed"), std::string::npos);
  EXPECT_EQ(problems[3].message, "candidate \"y\" sent on the topic of x");
}

// A station sending far more than any station finds pushes out its own earliest, never
// another station's; with the store full of many stations, the one holding most gives way.
TEST(HeardCandidates, AFloodPushesOutOnlyTheFloodersOwn) {
  HeardCandidates heard;
  const CandidateMessage good = candidate("GOOD", "SD-Dec23.TXT:1:949", 1798061949);
  ASSERT_TRUE(heard.add(good));
  const CandidateMessage base = candidate("EVIL", "", 1798061949);
  // With a share of N, ids 0 to 2N-1 must go and 2N to 3N-1 stay, as each is a second later than
  // the one before.
  const std::size_t flood = 3 * HeardCandidates::kStationShare;
  for (std::size_t i = 0; i < flood; ++i) {
    CandidateMessage c = base;
    c.id = std::to_string(i);
    // All three times move together, which keeps the transit between first and last.
    c.first_utc_s = c.transit_utc_s = c.last_utc_s = 1798000000 + static_cast<std::int64_t>(i);
    heard.add(c);
  }
  EXPECT_EQ(heard.size_of("EVIL"), HeardCandidates::kStationShare);
  EXPECT_EQ(heard.size_of("GOOD"), 1u);
  std::int64_t earliest = INT64_MAX;
  for (const HeardCandidate* h : heard.all()) {
    if (h->message.station == "EVIL") earliest = std::min(earliest, h->message.transit_utc_s);
  }
  EXPECT_EQ(earliest,
            1798000000 + static_cast<std::int64_t>(flood - HeardCandidates::kStationShare));
  // Earlier than every entry kept while the share is full, so it is turned away itself.
  CandidateMessage older = base;
  older.id = "older";
  older.first_utc_s = older.transit_utc_s = older.last_utc_s = 1700000000;
  EXPECT_FALSE(heard.add(older));
  // The file holds no more than the shares.
  EXPECT_EQ(lines_of(heard.text()), HeardCandidates::kStationShare + 1);

  HeardCandidates full;
  // S0 gets one entry less than its share, the others a full one. That leaves one free place only
  // if the limit is a multiple of the share, which the ASSERT on the size confirms.
  const std::size_t stations = HeardCandidates::kLimit / HeardCandidates::kStationShare;
  for (std::size_t s = 0; s < stations; ++s) {
    const std::string station = std::string("S").append(std::to_string(s));
    for (std::size_t i = 0; i < HeardCandidates::kStationShare - (s == 0 ? 1 : 0); ++i) {
      CandidateMessage c = candidate(station, std::to_string(i), 1798061949);
      c.first_utc_s = c.transit_utc_s = c.last_utc_s = 1798000000 + static_cast<std::int64_t>(i);
      full.add(c);
    }
  }
  ASSERT_EQ(full.size(), HeardCandidates::kLimit - 1);
  ASSERT_TRUE(full.add(good));
  // The entry before this one took the last free place, so now a station with a full share must
  // lose one; S0, one below, keeps its own.
  ASSERT_TRUE(full.add(candidate("GOOD", "second", 1798061949)));
  EXPECT_EQ(full.size(), HeardCandidates::kLimit);
  EXPECT_EQ(full.size_of("GOOD"), 2u);
  EXPECT_EQ(full.size_of("S0"), HeardCandidates::kStationShare - 1);
}

}  // namespace
}  // namespace velnard::exchange
