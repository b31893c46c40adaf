// What a hit's picture shows, before it is drawn: the hit where its line runs, on axes of hertz
// from its start frequency and seconds from the input's start, and nothing where nothing was
// heard.
#include "search/hit_pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>

#include "search/drift_search.h"
#include "search/tone_spectra.h"

namespace velnard::search {
namespace {

TEST(HitPicture, ShowsTheHitAlongItsLineAndNothingWhereNothingWasHeard) {
  // 2 Hz channels, 10 s spectra: a carrier rising one channel every two spectra, and the
  // receiver away (nothing heard) in spectra 10 to 13.
  Spectra s = testing::tone_spectra(32, 1024, {{400, 0.5, 6}});
  s.ffts.assign(s.steps, 1);
  for (std::size_t t = 10; t < 14; ++t) {
    s.ffts[t] = 0;
    std::fill(s.row(t), s.row(t) + s.channels, 0.0f);
  }
  const SearchResult result = drift_search(s, {});
  ASSERT_FALSE(result.hits.empty());
  ClassedHit hit;
  hit.hit = result.hits.front();
  hit.number = 7;
  hit.start_hz = hit_frequency_hz(s, hit.hit, static_cast<double>(hit.hit.first_step));
  hit.end_hz = hit_frequency_hz(s, hit.hit, static_cast<double>(hit.hit.last_step));
  hit.start_utc_s = s.start_utc_s + static_cast<double>(hit.hit.first_step) * s.tsamp_s;
  hit.end_utc_s = s.start_utc_s + static_cast<double>(hit.hit.last_step + 1) * s.tsamp_s;

  const view::HitPicture p = hit_picture(s, hit, result.padded_steps);
  EXPECT_EQ(p.rows, 32u);
  EXPECT_DOUBLE_EQ(p.cell_hz, 2);
  EXPECT_DOUBLE_EQ(p.row_s, 10);
  EXPECT_DOUBLE_EQ(p.start_hz, 1420000800);
  EXPECT_DOUBLE_EQ(p.line_from_hz, 0);
  EXPECT_NEAR(p.line_to_hz, 31, 2);  // 15.5 channels of 2 Hz
  EXPECT_EQ(p.time_axis, "seconds after 2001-09-09T01:46:40Z");
  EXPECT_EQ(p.title, "hit 7 (TONES)");
  ASSERT_FALSE(p.lines.empty());
  EXPECT_NE(p.lines.back().find("rises 0.1"), std::string::npos) << p.lines.back();
  for (std::size_t r = 0; r < p.rows; ++r) {
    const float* row = p.cells.data() + r * p.columns;
    if (r >= 10 && r < 14) {
      for (std::size_t c = 0; c < p.columns; ++c)
        EXPECT_TRUE(std::isnan(row[c])) << r;
      continue;
    }
    // The brightest cell of each spectrum is the carrier's, on the line.
    std::size_t brightest = 0;
    for (std::size_t c = 1; c < p.columns; ++c) {
      if (row[c] > row[brightest]) brightest = c;
    }
    const double hz = p.low_hz + (static_cast<double>(brightest) + 0.5) * p.cell_hz;
    const double s_into = (static_cast<double>(r) + 0.5) * p.row_s;
    const double line = p.line_from_hz + (p.line_to_hz - p.line_from_hz) *
                                             (s_into - p.line_from_s) /
                                             (p.line_to_s - p.line_from_s);
    EXPECT_NEAR(hz, line, 2.5) << "spectrum " << r;
    EXPECT_GT(row[brightest], 3) << "spectrum " << r;
  }
}

// The title says each figure once, whichever test classed the hit: the length either in the
// time line or in the class's reason, the drift with its uncertainty either in the reason or
// beside the legend of the line, and always as ±.
TEST(HitPicture, TheTitleSaysEachFigureOnce) {
  const Spectra s = testing::tone_spectra(64, 1024, {{400, 0.25, 6}});
  const SearchResult result = drift_search(s, {});
  ASSERT_FALSE(result.hits.empty());
  ClassedHit hit;
  hit.hit = result.hits.front();
  hit.number = 1;
  hit.start_utc_s = s.start_utc_s;
  hit.end_utc_s = s.start_utc_s + 600;  // "10.0 min"
  hit.ra_hours = 3.0;
  hit.dec_degrees = -5.0;
  const view::BeamDrift beam{0.1, 0.09, 0.11, 1200};
  view::CandidateStation station;
  station.doppler = true;
  station.memory_s = 10;
  station.pass_s = 10;
  struct Case {
    const char* name;
    view::DriftLine line;
    view::TrackClass track_class;
  };
  const double kNaN = std::nan("");
  for (const Case& c : {Case{"transit", {600, 0.1, 0.001, 60}, view::TrackClass::kSkyCandidate},
                        Case{"drift", {600, 0.3, 0.001, 60}, view::TrackClass::kInterference},
                        Case{"few", {600, 0.1, kNaN, 2}, view::TrackClass::kUnclear}}) {
    SCOPED_TRACE(c.name);
    hit.verdict = view::sky_verdict(c.line, beam, station, {});
    ASSERT_EQ(hit.verdict->track_class, c.track_class) << hit.verdict->reason;
    std::string text;
    for (const std::string& line : hit_picture(s, hit, result.padded_steps).lines)
      text += line + '\n';
    const auto count = [&](const std::string& what) {
      std::size_t n = 0;
      for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
      return n;
    };
    EXPECT_EQ(count("10.0 min"), 1u) << text;
    EXPECT_EQ(count("±"), 1u) << text;
    EXPECT_EQ(count("+-"), 0u) << text;
  }
}

}  // namespace
}  // namespace velnard::search
