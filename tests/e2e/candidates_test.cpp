// Candidates from whole nights on the simulated station: velnard-view tells a source passing
// through the beam from local interference, and finds it again a sidereal day later.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>

#include "sky/doppler.h"
#include "support/csv_reader.h"
#include "support/demo_scan.h"
#include "support/hit_table_reader.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace velnard::testing {
namespace {

namespace fs = std::filesystem;

// 88 W, 40 N, the beam 45 degrees up due south (declination -5); two channels 1 kHz apart
// that both hear the three carriers, short visits, so that a carrier is heard every 2.5 s.
constexpr char kSettings[] =
    "LONGITUDE=-880000\nLATITUDE=400000\nALTITUDE=450000\nAZIMUTH=1800000\n"
    "COM=1\nSTART=14200000\nSTEP=10\nCHANNEL=2\nSAMPLES=2048\nAVERAGE=4\nTRIGGER=600\n"
    "REPEAT\nRECORD\nLOG CARRIERS\nLOG POWER\n";
constexpr std::int64_t kFirstNight = 1798059600;  // 2026-12-23T21:00:00Z
constexpr std::int64_t kSiderealDay = 86164;
constexpr double kNightS = 2400;
constexpr double kBeamWidth = 2;  // degrees: a transit at declination -5 takes 481 s

// The rate the program predicts for this beam at the first dial: a source's carrier falls
// at it while the source is in the beam.
double beam_rate() {
  return 1420000000.0 * doppler_rate_factor(-21120, 9600, 10800, 43200);
}

// A night of 40 minutes: from the 15th minute a source takes one transit (480 s) to pass the
// beam, its carrier falling at the beam's rate; a steady carrier is on all night; from the
// 25th minute a carrier rises at the beam's rate, the wrong way, for as long as a transit.
void scan_night(const fs::path& folder, std::int64_t start, const std::string& extra = "") {
  fs::create_directories(folder);
  std::ofstream(folder / "VELNARD.CFG") << kSettings << extra;
  char sky[200];
  std::snprintf(sky, sizeof sky,
                "noise=12,1420001500/%.6f/4/900/480,1420003000/0/4,"
                "1420002300/%.6f/4/1500/480",
                -beam_rate(), beam_rate());
  const auto run = testing::scan_simulated_night(folder, start, sky, kNightS);
  ASSERT_EQ(run.status, 0) << run.err;
}

struct Carriers {
  const std::map<std::string, std::string>* sky = nullptr;
  const std::map<std::string, std::string>* steady = nullptr;
  const std::map<std::string, std::string>* wrong = nullptr;
};

// The tracks of a day's three carriers; the others are stray detections.
Carriers carriers_of(const testing::CsvTable& table, const std::string& day) {
  Carriers found;
  for (const auto& row : table.rows) {
    if (!row.at("first_time").starts_with(day)) continue;
    const double hz = std::stod(row.at("frequency_hz"));
    const auto near = [&](double f) { return std::fabs(hz - f) < 10; };
    if (std::stoi(row.at("detections")) < 50) {
      EXPECT_EQ(row.at("class"), "unclear") << row.at("track") << ": " << row.at("reason");
      continue;
    }
    (near(1420001500) ? found.sky : near(1420003000) ? found.steady : found.wrong) = &row;
  }
  return found;
}

double number(const std::map<std::string, std::string>* row, const char* field) {
  return std::stod(row->at(field));
}

void expect_classes(const Carriers& c) {
  ASSERT_TRUE(c.sky && c.steady && c.wrong);
  EXPECT_EQ(c.sky->at("class"), "sky candidate") << c.sky->at("reason");
  EXPECT_EQ(c.steady->at("class"), "interference") << c.steady->at("reason");
  EXPECT_EQ(c.steady->at("test"), "long");
  EXPECT_EQ(c.wrong->at("class"), "interference") << c.wrong->at("reason");
  EXPECT_EQ(c.wrong->at("test"), "drift");
  EXPECT_NEAR(number(c.wrong, "frequency_hz"), 1420002300, 3);
  // The fitted drift lies within its stated uncertainty of the beam's rate.
  EXPECT_NEAR(number(c.sky, "predicted_hz_per_s"), beam_rate(), 1e-5);
  EXPECT_LE(std::fabs(number(c.sky, "drift_hz_per_s") - beam_rate()),
            number(c.sky, "drift_error_hz_per_s"))
      << c.sky->at("drift_hz_per_s") << " +- " << c.sky->at("drift_error_hz_per_s");
  EXPECT_NEAR(number(c.sky, "duration_s"), 480, 10);
}

TEST(Candidates, ASourceInTheBeamIsACandidateAndRecursASiderealDayLater) {
  TempFolder folder;
  scan_night(folder.path() / "first", kFirstNight);
  scan_night(folder.path() / "second", kFirstNight + kSiderealDay);
  ProgramOptions view;
  view.folder = folder.path();
  view.args = {"first", "second", "-o", "view", "--beam-width", std::to_string(kBeamWidth)};
  const auto run = run_program(view, VELNARD_VIEW_BINARY);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  // One row per track, numbered in order, every field of the header in each.
  const testing::CsvTable table = testing::read_csv(slurp(folder.path() / "view/candidates.csv"));
  EXPECT_EQ(table.header, (std::vector<std::string>{"track",
                                                    "class",
                                                    "test",
                                                    "recurring",
                                                    "first_time",
                                                    "last_time",
                                                    "duration_s",
                                                    "frequency_hz",
                                                    "end_frequency_hz",
                                                    "drift_hz_per_s",
                                                    "drift_error_hz_per_s",
                                                    "predicted_hz_per_s",
                                                    "transit_s",
                                                    "detections",
                                                    "peak_code",
                                                    "snr",
                                                    "peak_time",
                                                    "ra_hours",
                                                    "dec_degrees",
                                                    "file",
                                                    "line",
                                                    "picture",
                                                    "reason",
                                                    "confirmed_by",
                                                    "id"}));
  EXPECT_TRUE(table.rows_match_header);
  for (std::size_t i = 0; i < table.rows.size(); ++i)
    EXPECT_EQ(table.rows[i].at("track"), std::to_string(i + 1));

  const Carriers first = carriers_of(table, "2026-12-23T");
  const Carriers second = carriers_of(table, "2026-12-24T");
  expect_classes(first);
  expect_classes(second);
  if (!first.sky || !second.sky) return;
  // The source is back at the same right ascension and frequency: both are recurring.
  EXPECT_EQ(first.sky->at("recurring"), second.sky->at("track"));
  EXPECT_EQ(second.sky->at("recurring"), first.sky->at("track"));
  EXPECT_EQ(first.steady->at("recurring"), "");
  EXPECT_NEAR(number(first.sky, "ra_hours"), number(second.sky, "ra_hours"), 0.02);
  EXPECT_NEAR(number(first.sky, "dec_degrees"), -5.0, 0.01);
  EXPECT_EQ(first.sky->at("first_time").substr(19), "+00:00");
  EXPECT_EQ(first.sky->at("file"), "first/SD-Dec23.TXT");

  // The hit table holds the same tracks in turboSETI's layout.
  const testing::HitTable hits =
      testing::read_hit_table(slurp(folder.path() / "view/candidates.dat"));
  ASSERT_TRUE(hits.ok);
  EXPECT_EQ(hits.source, "VELNARD drift scan");
  EXPECT_NEAR(std::stod(hits.delta_f), 8196.72 / 2048, 1e-3);
  // A whole number of spectra a pass apart, as turboSETI's writer gives it.
  const double steps = std::stod(hits.obs_length) / std::stod(hits.delta_t);
  EXPECT_GE(steps, 1);
  EXPECT_NEAR(steps, std::round(steps), 1e-3);
  ASSERT_EQ(hits.hits.size(), table.rows.size());
  for (std::size_t i = 0; i < hits.hits.size(); ++i) {
    const testing::Hit& hit = hits.hits[i];
    const auto& row = table.rows[i];
    EXPECT_EQ(hit.top_hit, static_cast<int>(i + 1));
    // A track heard at one time has no drift: the table leaves it empty, the hit gives 0.
    const std::string& drift = row.at("drift_hz_per_s");
    EXPECT_NEAR(hit.drift_rate, drift.empty() ? 0 : -std::stod(drift), 1e-5);
    EXPECT_NEAR(hit.uncorrected_mhz * 1e6, std::stod(row.at("frequency_hz")), 0.1);
    EXPECT_NEAR(hit.end_mhz * 1e6, std::stod(row.at("end_frequency_hz")), 0.1);
    EXPECT_EQ(hit.hits, std::stol(row.at("detections")));
  }

  // A picture per candidate, one per night; none per record without --records.
  for (const Carriers* night : {&first, &second}) {
    const std::string picture = night->sky->at("picture");
    EXPECT_EQ(picture, "candidate-" + std::string(3 - night->sky->at("track").size(), '0') +
                           night->sky->at("track") + ".png");
    EXPECT_TRUE(fs::exists(folder.path() / "view" / picture)) << picture;
    EXPECT_EQ(night->steady->at("picture"), "");
  }
  EXPECT_TRUE(fs::exists(folder.path() / "view/night-Dec23.png"));
  EXPECT_TRUE(fs::exists(folder.path() / "view/night-Dec24.png"));
  EXPECT_FALSE(fs::exists(folder.path() / "view/SD-Dec23-001.png"));
}

// With DOPPLER the accumulated spectrum is moved along with the beam's drift, but each visit
// starts afresh and the newest power lands where the carrier is: the records show the same
// frequencies, and the tests judge the night as before.
TEST(Candidates, DopplerLeavesTheJudgementOfShortVisitsAsItWas) {
  TempFolder folder;
  scan_night(folder.path(), kFirstNight, "DOPPLER\n");
  ProgramOptions view;
  view.folder = folder.path();
  view.args = {".", "--beam-width", std::to_string(kBeamWidth)};
  const auto run = run_program(view, VELNARD_VIEW_BINARY);
  ASSERT_EQ(run.status, 0) << run.err;
  const testing::CsvTable table = testing::read_csv(slurp(folder.path() / "view/candidates.csv"));
  expect_classes(carriers_of(table, "2026-12-23T"));
}

// A source whose carrier falls through a steady carrier's bins halfway through its transit:
// for a minute or two the detector hears one carrier where there are two. The source is still
// one candidate, and the steady carrier one track of interference.
TEST(Candidates, ASourceCrossingASteadyCarrierIsOneCandidate) {
  TempFolder folder;
  fs::create_directories(folder.path());
  std::ofstream(folder.path() / "VELNARD.CFG") << kSettings;
  char sky[200];
  std::snprintf(sky, sizeof sky, "noise=12,%.1f/%.6f/4/900/480,1420001500/0/4",
                1420001500 + 240 * beam_rate(), -beam_rate());
  ASSERT_EQ(testing::scan_simulated_night(folder.path(), kFirstNight, sky, kNightS).status, 0);
  ProgramOptions view;
  view.folder = folder.path();
  view.args = {".", "--beam-width", std::to_string(kBeamWidth)};
  const auto run = run_program(view, VELNARD_VIEW_BINARY);
  ASSERT_EQ(run.status, 0) << run.err;
  const testing::CsvTable table = testing::read_csv(slurp(folder.path() / "view/candidates.csv"));
  std::vector<const std::map<std::string, std::string>*> sky_tracks, steady;
  for (const auto& row : table.rows) {
    if (row.at("class") == "sky candidate") sky_tracks.push_back(&row);
    if (std::stoi(row.at("detections")) >= 50 && row.at("test") == "long") steady.push_back(&row);
  }
  ASSERT_EQ(sky_tracks.size(), 1u);
  EXPECT_NEAR(number(sky_tracks[0], "duration_s"), 480, 10);
  EXPECT_NEAR(number(sky_tracks[0], "frequency_hz"), 1420001500 + 240 * beam_rate(), 3);
  EXPECT_LE(std::fabs(number(sky_tracks[0], "drift_hz_per_s") - beam_rate()),
            3 * number(sky_tracks[0], "drift_error_hz_per_s"));
  ASSERT_EQ(steady.size(), 1u);
  EXPECT_NEAR(number(steady[0], "drift_hz_per_s"), 0, 1e-3);
  EXPECT_GE(number(steady[0], "duration_s"), kNightS - 10);  // the scan ends a channel or so late
}

}  // namespace
}  // namespace velnard::testing
