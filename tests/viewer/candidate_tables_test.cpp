// candidates.csv and candidates.dat of two tracks made by hand, read back as their readers
// would: a CSV reader, and a plain reader of turboSETI's layout.
#include "viewer/candidate_tables.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/csv_reader.h"
#include "support/hit_table_reader.h"

namespace velnard::view {
namespace {

// Writes two hand-made tracks as a CSV table and as a hit table, then parses the text and compares
// it with values worked out from the fixture. Tables holds the lists that the writers join by
// index, and view() hands them over as one TrackTables. The CSV shows times on the sightings' own
// clock, an hour ahead, while the hit table's date stays in UTC, so the same start appears as
// 22:00+01:00 in one and as day fraction .875 in the other.
constexpr std::int64_t kNine = 1798059600;  // 2026-12-23T21:00:00Z

struct Tables {
  std::vector<Track> tracks;
  std::vector<std::string> files = {"SD-Dec23.TXT", "night 2/SD-Dec24.TXT"};
  std::vector<std::string> pictures = {"candidate-001.png", ""};
  std::vector<std::int64_t> channels = {0, 1};
  std::vector<std::string> confirmed = {"DL1ABC G4XYZ", ""};

  Tables() {
    std::vector<Sighting> sightings;
    for (int i = 0; i < 4; ++i) {
      Sighting s;
      s.time = {kNine + 60 * i, 3600, true};  // an hour ahead of UTC
      s.frequency_hz = 1420001500 - 7.5 * i;
      s.bin = 375 - 2 * i;
      s.code = 252;
      s.snr = 30 + i;
      s.ra_hours = 21.5 + i / 60.0;
      s.dec_degrees = -5;
      s.record = static_cast<std::size_t>(i);
      s.file = static_cast<std::uint32_t>(i / 2);
      s.line = 1 + 38 * i;
      sightings.push_back(s);
    }
    Track sky;
    sky.number = 1;
    sky.detections = 2;
    sky.first = sightings[0];
    sky.last = sky.peak = sightings[1];
    sky.first_utc_s = kNine;
    sky.last_utc_s = kNine + 60;
    sky.start_hz = 1420001500.04;
    sky.end_hz = 1420001492.5;
    sky.drift_hz_per_s = 0.12567;
    sky.drift_error_hz_per_s = 0.00123;
    sky.predicted_hz_per_s = 0.1221280;
    sky.transit_s = 480.52;
    sky.track_class = TrackClass::kSkyCandidate;
    sky.test = TrackTest::kTransit;
    sky.reason = "falls 0.1257 +- 0.0012 Hz/s, as the beam's drift";
    sky.recurs_with = {2, 5};
    // Two detections: no error to give, and a drift that rounds to nothing.
    Track few;
    few.number = 2;
    few.detections = 2;
    few.first = sightings[2];
    few.last = few.peak = sightings[3];
    few.first_utc_s = kNine + 120;
    few.last_utc_s = kNine + 180;
    few.start_hz = few.end_hz = 1420001485;
    few.drift_hz_per_s = -0.000001;
    few.drift_error_hz_per_s = std::numeric_limits<double>::quiet_NaN();
    few.track_class = TrackClass::kUnclear;
    few.test = TrackTest::kFew;
    few.reason = "2 detections";
    tracks = {sky, few};
  }

  std::string candidates() const {
    std::ostringstream out;
    write_candidate_header(out);
    for (std::size_t i = 0; i < tracks.size(); ++i)
      write_candidate_row(out, tracks[i], files, pictures[i], confirmed[i]);
    return out.str();
  }

  std::string hits() const {
    std::ostringstream out;
    write_hit_header(out, track_hit_header(tracks[0], tracks[1].last_utc_s, 2.5, 4.0023053, 0.5));
    for (std::size_t i = 0; i < tracks.size(); ++i)
      write_hit_row(out, track_hit_row(tracks[i], channels[i]));
    return out.str();
  }
};

TEST(CandidateTable, AHeaderAndOneRowPerTrackWithEveryField) {
  const Tables t;
  const std::string text = t.candidates();
  const testing::CsvTable table = testing::read_csv(text);
  EXPECT_TRUE(table.rows_match_header);
  ASSERT_EQ(table.rows.size(), 2u);
  const std::map<std::string, std::string> expected = {
      {"track", "1"},
      {"class", "sky candidate"},
      {"test", "transit"},
      {"recurring", "2 5"},
      {"first_time", "2026-12-23T22:00:00+01:00"},
      {"last_time", "2026-12-23T22:01:00+01:00"},
      {"duration_s", "60"},
      {"frequency_hz", "1420001500.0"},
      {"end_frequency_hz", "1420001492.5"},
      {"drift_hz_per_s", "0.12567"},
      {"drift_error_hz_per_s", "0.00123"},
      {"predicted_hz_per_s", "0.12213"},
      {"transit_s", "480.5"},
      {"detections", "2"},
      {"peak_code", "252"},
      {"snr", "31.0"},
      {"peak_time", "2026-12-23T22:01:00+01:00"},
      {"ra_hours", "21.51667"},
      {"dec_degrees", "-5.0000"},
      {"file", "SD-Dec23.TXT"},
      {"line", "39"},
      {"picture", "candidate-001.png"},
      {"reason", "falls 0.1257 +- 0.0012 Hz/s, as the beam's drift"},
      {"confirmed_by", "DL1ABC G4XYZ"},
      {"id", "SD-Dec23.TXT:1:375"},
  };
  EXPECT_EQ(table.rows[0], expected);
  EXPECT_EQ(table.rows[1].at("file"), "night 2/SD-Dec24.TXT");
  // Named by its first record, with what a topic level cannot carry escaped.
  EXPECT_EQ(table.rows[1].at("id"), "night%202%2FSD-Dec24.TXT:77:371");
  EXPECT_EQ(table.rows[1].at("drift_error_hz_per_s"), "");  // not measured
  EXPECT_EQ(table.rows[1].at("drift_hz_per_s"), "0.00000");
  EXPECT_EQ(table.rows[1].at("picture"), "");
  EXPECT_EQ(text.substr(0, text.find('\n') + 1),
            "track,class,test,recurring,first_time,last_time,duration_s,frequency_hz,"
            "end_frequency_hz,drift_hz_per_s,drift_error_hz_per_s,predicted_hz_per_s,transit_s,"
            "detections,peak_code,snr,peak_time,ra_hours,dec_degrees,file,line,picture,reason,"
            "confirmed_by,id\n");
}

TEST(HitTable, ReadsBackInTurboSetisLayout) {
  const Tables t;
  const std::string text = t.hits();
  const testing::HitTable table = testing::read_hit_table(text);
  ASSERT_TRUE(table.ok) << text;
  EXPECT_EQ(table.file_id, "candidates");
  EXPECT_EQ(table.source, "VELNARD drift scan");
  EXPECT_NEAR(std::stod(table.mjd), 61397.875, 1e-9);  // the first detection, in UTC
  EXPECT_EQ(table.ra, "21h30m00.000s");
  EXPECT_EQ(table.dec, "-05d00m00.0s");
  EXPECT_EQ(table.delta_t, "2.500000");
  EXPECT_EQ(table.delta_f, "4.002305");
  EXPECT_EQ(table.max_drift_rate, "0.500000");
  // As turboSETI writes it: the spectra of the 180 s from the first hit to the last, a pass
  // apart, times the pass; never less than DELTAT.
  EXPECT_EQ(table.obs_length, "182.500000");
  // Hits within one pass (the demo's: 639 s of a 1061 s pass) come from one spectrum each.
  const HitTableHeader one_pass =
      track_hit_header(t.tracks[0], t.tracks[0].first_utc_s + 639, 1061.324, 4.0023053, 0.5);
  EXPECT_DOUBLE_EQ(one_pass.obs_length_s, 1061.324);
  ASSERT_EQ(table.hits.size(), 2u);
  const testing::Hit& sky = table.hits[0];
  EXPECT_EQ(sky.top_hit, 1);
  EXPECT_DOUBLE_EQ(sky.drift_rate, -0.12567);  // the layout's sense: the frequency falls
  EXPECT_DOUBLE_EQ(sky.snr, 31);
  EXPECT_NEAR(sky.uncorrected_mhz, 1420.00150004, 1e-10);
  EXPECT_EQ(sky.corrected_mhz, sky.uncorrected_mhz);
  EXPECT_EQ(sky.index, 375);
  EXPECT_NEAR(sky.start_mhz, 1420.00150004, 1e-10);
  EXPECT_NEAR(sky.end_mhz, 1420.0014925, 1e-10);
  EXPECT_EQ(sky.coarse_channel, 0);
  EXPECT_EQ(sky.hits, 2);
  EXPECT_NEAR(table.hits[1].drift_rate, 0, 1e-6);
  EXPECT_EQ(table.hits[1].coarse_channel, 1);
  // Every hit line ends as turboSETI's do, with a tab.
  std::istringstream lines(text);
  std::string line;
  for (int i = 0; i < 9; ++i)
    std::getline(lines, line);
  while (std::getline(lines, line))
    EXPECT_TRUE(line.ends_with('\t')) << line;
}

}  // namespace
}  // namespace velnard::view
