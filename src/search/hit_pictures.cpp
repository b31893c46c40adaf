/*
 * Builds the picture of one hit as data and hands it to the viewer to draw. hit_picture cuts out
 * the channels around the hit's line, measures level and noise of the spectra there, adds channels
 * and spectra into at most 400 by 400 cells of SNR, then sets the colour scale, the dashed line
 * and the texts. Frequencies of the axis and the line are relative to the hit's start frequency,
 * and times count from the first spectrum. write_hit_picture goes from there to the PNG.
 */
#include "search/hit_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "text/iso_time.h"

namespace velnard::search {

namespace {

constexpr std::int64_t kMargin = 24;  // channels either side of the line
// At most this many cells across and down: more channels or spectra are added into one.
constexpr std::size_t kMostColumns = 400;
constexpr std::size_t kMostRows = 400;
constexpr std::size_t kLongestLine = 90;  // characters of a title line

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string utc_text(double utc_s) {
  return iso_utc_text(static_cast<std::int64_t>(std::llround(utc_s)));
}

}  // namespace

view::HitPicture hit_picture(const Spectra& s, const ClassedHit& classed,
                             std::size_t padded_steps) {
  const Hit& hit = classed.hit;
  const std::int64_t a = hit_channel_at(hit, padded_steps, hit.first_step);
  const std::int64_t b = hit_channel_at(hit, padded_steps, hit.last_step);
  // The hit may drift either way, so min and max order its two ends before the margin is added,
  // and the range is cut to the band. A line from channel 1000 to 1010 gives 976 to 1034, a span
  // of 59.
  const std::int64_t low = std::max<std::int64_t>(0, std::min(a, b) - kMargin);
  const std::int64_t high =
      std::min<std::int64_t>(static_cast<std::int64_t>(s.channels) - 1, std::max(a, b) + kMargin);
  const auto span = static_cast<std::size_t>(std::max<std::int64_t>(1, high - low + 1));
  // Both divisions round up, which keeps the cell counts at 400 or less: 1000 spectra give 3 per
  // row and 334 rows, the last row holding the one spectrum left over.
  const std::size_t per_column = (span + kMostColumns - 1) / kMostColumns;
  const std::size_t per_row = (s.steps + kMostRows - 1) / kMostRows;

  view::HitPicture p;
  p.columns = (span + per_column - 1) / per_column;
  p.rows = (s.steps + per_row - 1) / per_row;
  p.start_hz = classed.start_hz;
  p.cell_hz = std::fabs(s.foff_hz) * static_cast<double>(per_column);
  p.row_s = s.tsamp_s * static_cast<double>(per_row);
  // Frequency rises to the right: with a negative foff the channels run leftwards.
  const bool rising = s.foff_hz > 0;
  const double left_channel = rising
                                  ? static_cast<double>(low)
                                  : static_cast<double>(low + static_cast<std::int64_t>(span) - 1);
  // Half a channel below the leftmost channel's frequency, so that this is the picture's left edge
  // and not the middle of its first channel.
  p.low_hz = s.frequency_hz(left_channel) - std::fabs(s.foff_hz) / 2 - p.start_hz;

  // Each spectrum's level and noise over the picture's channels: a carrier does not raise them.
  std::vector<float> level(s.steps), noise(s.steps), v;
  for (std::size_t t = 0; t < s.steps; ++t) {
    // Spectra skipped here keep a noise of 0, so the sum over the cells has to skip them too or it
    // would divide by 0.
    if (!s.heard(t)) continue;
    v.assign(s.row(t) + low, s.row(t) + low + static_cast<std::ptrdiff_t>(span));
    const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    // The median is stored before v is overwritten with the distances from it; the second
    // nth_element then finds the median distance.
    level[t] = *middle;
    for (float& x : v)
      x = std::fabs(x - level[t]);
    std::nth_element(v.begin(), middle, v.end());
    // For Gaussian noise 1.4826 times the median distance is the standard deviation. The tiny
    // floor keeps the divisor above 0 when the median distance is 0.
    noise[t] = std::max(1e-30f, 1.4826f * *middle);
  }
  p.cells.assign(p.rows * p.columns, 0.0f);
  for (std::size_t r = 0; r < p.rows; ++r) {
    for (std::size_t c = 0; c < p.columns; ++c) {
      double z = 0;
      std::size_t n = 0;
      for (std::size_t t = r * per_row; t < std::min(s.steps, (r + 1) * per_row); ++t) {
        if (!s.heard(t)) continue;
        for (std::size_t k = c * per_column; k < std::min(span, (c + 1) * per_column); ++k) {
          // k counts from the left edge, so a negative foff reads the channels mirrored: with low
          // 100 and span 49, k = 0 is channel 148.
          const std::size_t channel = static_cast<std::size_t>(low) + (rising ? k : span - 1 - k);
          // Adds n values of unit noise, whose sum has a noise of the root of n; dividing by that
          // root later gives an SNR again. Six channels at 2 σ each make 12 / 2.45, about 4.9.
          z += (s.row(t)[channel] - level[t]) / noise[t];
          ++n;
        }
      }
      // A cell of spectra that hold no FFT (the receiver on other channels) is left out.
      p.cells[r * p.columns + c] = n ? static_cast<float>(z / std::sqrt(static_cast<double>(n)))
                                     : std::numeric_limits<float>::quiet_NaN();
    }
  }
  // The colour bar from -1 to what the brightest cells reach.
  std::vector<float> sorted;
  for (float v : p.cells) {
    if (std::isfinite(v)) sorted.push_back(v);
  }
  p.colour_low = -1;
  p.colour_high = 3;
  if (!sorted.empty()) {
    // The value 99.5 % of the way up, so that a few extreme cells do not set the scale. The index
    // stays below the size: 995 for 1000 cells, 9 for 10.
    const auto top = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() * 995 / 1000);
    std::nth_element(sorted.begin(), top, sorted.end());
    p.colour_high = std::clamp(static_cast<double>(*top), 3.0, 30.0);
  }
  p.colour_unit = per_row * per_column == 1 ? "SNR: power over the level, in noise σ"
                                            : "SNR of a cell's channels together, in noise σ";

  // Half a step more puts the line's ends in the middle of their spectra: with spectra of 4 s, a
  // first step of 0 starts the line at 2 s.
  const double heard_from_s = (static_cast<double>(hit.first_step) + 0.5) * s.tsamp_s;
  const double heard_to_s = (static_cast<double>(hit.last_step) + 0.5) * s.tsamp_s;
  p.line_from_hz = 0;
  p.line_from_s = heard_from_s;
  p.line_to_hz = classed.end_hz - classed.start_hz;
  p.line_to_s = heard_to_s;
  p.time_axis = "seconds after " + utc_text(s.start_utc_s);

  p.title = "hit " + std::to_string(classed.number);
  if (classed.verdict) {
    p.title += std::string(": ") + view::class_name(classed.verdict->track_class);
    p.track_class = classed.verdict->track_class;
    p.classed = true;
  }
  if (!s.source.empty()) p.title += " (" + s.source + ")";
  p.lines.push_back(fixed(classed.start_hz / 1e6, 6) + " MHz where it begins, SNR " +
                    fixed(hit.snr, 1) + " (" + fixed(hit.span_snr, 1) + " in the " +
                    std::to_string(hit.last_step - hit.first_step + 1) +
                    " spectra it is heard in)");
  // Each figure once: the class's reason already gives the length or the drift for some tests.
  const view::TrackTest* test = classed.verdict ? &classed.verdict->test : nullptr;
  // Without a verdict test is null and both flags are false, so the lines below give the length
  // and the drift themselves.
  const bool reason_has_length =
      test && (*test == view::TrackTest::kTransit || *test == view::TrackTest::kLong);
  const bool reason_has_drift =
      test && (*test == view::TrackTest::kTransit || *test == view::TrackTest::kDrift ||
               *test == view::TrackTest::kStandsStill || *test == view::TrackTest::kUncertain);
  std::string when = "heard from " + utc_text(classed.start_utc_s);
  if (!reason_has_length)
    when += " for " + fixed((classed.end_utc_s - classed.start_utc_s) / 60, 1) + " min";
  if (classed.ra_hours && classed.dec_degrees) {
    when += "; the beam at RA " + fixed(*classed.ra_hours, 4) + " h, Dec " +
            fixed(*classed.dec_degrees, 3) + "°";
  }
  p.lines.push_back(when);
  if (classed.verdict && !classed.verdict->reason.empty()) {
    // The tables' words, with the picture's ± for their +-; a long reason on lines of its parts.
    std::string reason = classed.verdict->reason;
    for (std::size_t at; (at = reason.find("+-")) != std::string::npos;)
      reason.replace(at, 2, "±");
    // Cuts at the first semicolon while the rest is over 90 bytes: a reason of 120 with its
    // semicolon at 40 gives lines of 40 and 78. A rest without a semicolon stays whole, however
    // long.
    for (std::size_t cut;
         reason.size() > kLongestLine && (cut = reason.find("; ")) != std::string::npos;) {
      p.lines.push_back(reason.substr(0, cut));
      reason.erase(0, cut + 2);
    }
    p.lines.push_back(reason);
  }
  if (std::any_of(p.cells.begin(), p.cells.end(), [](float v) { return std::isnan(v); })) {
    p.lines.push_back("grey: spectra with nothing heard on this dial (the scan on other channels)");
  }
  std::string fitted = "dashed, beside the carrier: the fitted drift";
  if (!reason_has_drift) {
    const double rate = hit.drift_hz_per_s;
    fitted += std::string(rate < 0 ? ", falls " : ", rises ") + fixed(std::fabs(rate), 4) + " ± " +
              fixed(hit.drift_error_hz_per_s, 4) + " Hz/s";
  }
  p.lines.push_back(fitted);
  return p;
}

bool write_hit_picture(const std::string& path, const Spectra& spectra, const ClassedHit& hit,
                       std::size_t padded_steps, std::string& why) {
  return view::draw_hit(path, hit_picture(spectra, hit, padded_steps), why);
}

}  // namespace velnard::search
