#include "viewer/pictures.h"

#include <plstream.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "viewer/night.h"

namespace velnard::view {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDevice = "memcairo";

// The colour map: white paper, black ink, and ten colours for traces and dates.
enum Colour : PLINT { kPaper, kInk, kGrid, kTrace, kCarrier, kFaint, kFirstSeries };
constexpr int kSeriesColours = 10;
struct Rgb {
  PLINT r, g, b;
};
constexpr Rgb kPalette[] = {
    {255, 255, 255},  // paper
    {0, 0, 0},        // ink: frames, labels, titles
    {222, 222, 222},  // grid
    {31, 119, 180},   // spectrum trace
    {214, 39, 40},    // carrier bins
    {110, 110, 110},  // notes
    {31, 119, 180},  {255, 127, 14},  {44, 160, 44},   {214, 39, 40},  {148, 103, 189},
    {140, 86, 75},   {227, 119, 194}, {127, 127, 127}, {188, 189, 34}, {23, 190, 207},
};

constexpr PLFLT kTextScale = 0.8;

PLINT series_colour(std::size_t i) {
  return kFirstSeries + static_cast<PLINT>(i % kSeriesColours);
}

// One picture being drawn into memory, RGBA, 4 bytes a pixel; it is complete once the page is
// destroyed.
class Page {
 public:
  Page(std::vector<unsigned char>& canvas, PictureSize size) {
    pls_.sdev(kDevice);
    pls_.smema(size.width, size.height, canvas.data());
    PLINT r[std::size(kPalette)], g[std::size(kPalette)], b[std::size(kPalette)];
    for (std::size_t i = 0; i < std::size(kPalette); ++i) {
      r[i] = kPalette[i].r;
      g[i] = kPalette[i].g;
      b[i] = kPalette[i].b;
    }
    pls_.scmap0(r, g, b, std::size(kPalette));
    pls_.init();
    pls_.adv(0);
    pls_.schr(0, kTextScale);
  }
  plstream& operator*() { return pls_; }

 private:
  plstream pls_;
};

// GCC 12 at -O3 warns (-Wrestrict) that copies inside the std::string
// concatenations below may overlap; they copy between separate strings (GCC
// bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

// Draws on white paper and writes the PNG to a hidden file beside `path`, which replaces
// `path` once it is whole. libpng's fast settings take a third of the default's time for
// files a tenth larger.
template <typename Draw>
bool write_picture(const fs::path& path, PictureSize size, std::string& error, Draw draw) {
  const std::size_t pixels = static_cast<std::size_t>(size.width) * size.height;
  std::vector<unsigned char> canvas(pixels * 4, 0xFF);
  {
    Page page(canvas, size);
    draw(*page);
  }
  std::vector<unsigned char> rgb(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    std::copy_n(&canvas[4 * i], 3, &rgb[3 * i]);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size.width);
  image.height = static_cast<png_uint_32>(size.height);
  image.format = PNG_FORMAT_RGB;
  image.flags = PNG_IMAGE_FLAG_FAST;
  const fs::path part = path.parent_path() / ("." + path.filename().string() + ".part");
  std::error_code ec;
  errno = 0;
  if (!png_image_write_to_file(&image, part.c_str(), 0, rgb.data(), 0, nullptr)) {
    error = "cannot write " + part.string() + ": " +
            (errno != 0 ? std::strerror(errno) : std::string(image.message));
  } else {
    fs::rename(part, path, ec);
    if (!ec) return true;
    error = "cannot replace " + path.string() + ": " + ec.message();
  }
  fs::remove(part, ec);
  return false;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Two lines of the record's own text above the plot, in a fixed-width font.
void title_lines(plstream& pls, const std::string& first, const std::string& second) {
  pls.col0(kInk);
  pls.sfont(PL_FCI_MONO, -1, -1);
  pls.mtex("t", 5.6, 0.0, 0.0, first.c_str());
  pls.mtex("t", 4.1, 0.0, 0.0, second.c_str());
  pls.sfont(PL_FCI_SANS, -1, -1);
}

// 1, 2 or 5 times a power of ten, so that `span` holds about `ticks` steps.
double nice_step(double span, int ticks) {
  const double raw = span / ticks;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0}) {
    if (m * magnitude >= raw) return m * magnitude;
  }
  return 10 * magnitude;
}

// A time step in seconds that cuts `span` into at most about `ticks` steps.
double time_step(double span, int ticks) {
  constexpr double kSteps[] = {60,    120,   300,   600,   900,    1800,   3600,   7200,
                               10800, 21600, 43200, 86400, 172800, 432000, 604800, 1209600};
  for (double step : kSteps) {
    if (span / step <= ticks) return step;
  }
  return nice_step(span / 86400, ticks) * 86400;
}

struct Range {
  double low;
  double high;
};

// The range of `values` that are finite, at least `least` wide, with a margin on each side.
Range padded_range(const std::vector<double>& values, double least, double margin) {
  double low = HUGE_VAL;
  double high = -HUGE_VAL;
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  if (low > high) return {0, 1};
  if (high - low < least) {
    const double middle = (low + high) / 2;
    low = middle - least / 2;
    high = middle + least / 2;
  }
  const double pad = (high - low) * margin;
  return {low - pad, high + pad};
}

// Axis labels with as many decimals as the step needs: 1420.0020 for a 0.0005 step.
void fixed_label(PLINT, PLFLT value, char* label, PLINT length, PLPointer data) {
  const int decimals = *static_cast<const int*>(data);
  std::snprintf(label, static_cast<std::size_t>(length), "%.*f", decimals,
                std::fabs(value) < 1e-12 ? 0.0 : value);
}

int decimals_for(double step) {
  return std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
}

std::string date_text(const CalendarTime& t) {
  return iso_time(t).substr(0, 10);
}

// Text shown as it stands: PLplot reads '#' as the start of an escape sequence.
std::string plain(std::string_view text) {
  std::string shown;
  for (char c : text) {
    if (c == '#') shown += '#';
    shown += c;
  }
  return shown;
}

void plot_detection(plstream& pls, const Detection& d, double rate_hz) {
  const double top_hz = rate_hz / 2;  // where bin 1025 would lie
  std::vector<PLFLT> x(kSpectrumBins), y(kSpectrumBins);
  for (int bin = 1; bin <= kSpectrumBins; ++bin) {
    x[bin - 1] = bin_offset_hz(bin, rate_hz);
    y[bin - 1] = d.code(bin) / 4.0;
  }
  pls.vpor(0.07, 0.985, 0.11, 0.80);
  pls.wind(0, top_hz, 0, 64);
  pls.col0(kGrid);
  pls.box("g", 0, 0, "g", 0, 0);
  pls.col0(kTrace);
  pls.line(kSpectrumBins, x.data(), y.data());

  int marked = 0;
  pls.col0(kCarrier);
  pls.width(2);
  for (int bin = 1; bin <= kSpectrumBins; ++bin) {
    if (!d.marked(bin) && bin != d.frequency.carrier) continue;
    marked += d.marked(bin);
    pls.join(x[bin - 1], 0, x[bin - 1], y[bin - 1]);
  }
  pls.width(1);
  const int strongest = d.frequency.carrier;
  PLFLT sx = x[strongest - 1], sy = y[strongest - 1];
  pls.poin(1, &sx, &sy, 4);
  const std::string strongest_text = "bin " + std::to_string(strongest) + ": " +
                                     number_text(carrier_frequency_hz(d.frequency, rate_hz)) +
                                     " Hz";
  const bool left_half = sx < top_hz / 2;
  // Below the note line at the top of the plot, whatever the carrier's height.
  pls.ptex(left_half ? sx + top_hz / 150 : sx - top_hz / 150, std::min(sy + 2.0, 54.0), 1, 0,
           left_half ? 0.0 : 1.0, strongest_text.c_str());
  const std::string note =
      d.has_map ? (marked == 1
                       ? std::string("red: the carrier bin of the carrier map")
                       : "red: the " + std::to_string(marked) + " carrier bins of the carrier map")
                : "red: the strongest carrier (this record has no carrier map)";
  // In the top corner away from the strongest carrier's label.
  pls.mtex("t", -1.5, left_half ? 0.99 : 0.01, left_half ? 1.0 : 0.0, note.c_str());

  pls.col0(kInk);
  pls.box("bcnst", 0, 0, "bcnstv", 0, 0);
  const std::string x_label = "Hz above the dial at " + std::to_string(d.frequency.frequency_hz) +
                              " Hz (sample rate " + number_text(rate_hz) + " Hz)";
  pls.mtex("b", 2.8, 0.5, 0.5, x_label.c_str());
  pls.mtex("l", 3.6, 0.5, 0.5, "level (spectrum code / 4)");
  // The same edge in bins: bin k at (k - 1) * rate / 2048.
  pls.wind(1, kSpectrumBins + 1, 0, 64);
  pls.box("cmst", 0, 0, "", 0, 0);
  pls.mtex("t", 1.5, -0.005, 1.0, "bin");
  title_lines(pls, d.frequency_line, d.sky_line);
}

void plot_overview(plstream& pls, std::string_view file_name,
                   const std::vector<Detection>& detections, double rate_hz) {
  std::vector<std::tuple<int, int, int>> days;
  for (const Detection& d : detections)
    days.emplace_back(d.time.year, d.time.month, d.time.day);
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());

  std::vector<double> seconds, megahertz;
  for (const Detection& d : detections) {
    seconds.push_back(d.time.hour * 3600 + d.time.minute * 60 + d.time.second);
    megahertz.push_back(carrier_frequency_hz(d.frequency, rate_hz) / 1e6);
  }
  const auto [first, last] = std::minmax_element(seconds.begin(), seconds.end());
  // Whole hours, and a little room so that no point sits on the frame.
  const double hour_low = std::floor(*first / 3600) * 3600;
  const double hour_high = std::max(hour_low + 3600, std::ceil((*last + 1) / 3600) * 3600);
  const double t_low = hour_low - (hour_high - hour_low) * 0.015;
  const double t_high = hour_high + (hour_high - hour_low) * 0.015;
  const Range f = padded_range(megahertz, std::max(rate_hz / 2, 1000.0) / 1e6, 0.06);
  const double f_step = nice_step(f.high - f.low, 6);
  int decimals = decimals_for(f_step);

  pls.vpor(0.12, 0.97, 0.10, 0.86);
  pls.wind(t_low, t_high, f.low, f.high);
  pls.timefmt("%H:%M");
  pls.slabelfunc(fixed_label, &decimals);
  const double t_step = time_step(hour_high - hour_low, 12);
  pls.col0(kGrid);
  pls.box("g", t_step, 0, "g", f_step, 0);
  pls.ssym(0, 1.3);
  for (std::size_t day = 0; day < days.size(); ++day) {
    std::vector<PLFLT> x, y;
    for (std::size_t i = 0; i < detections.size(); ++i) {
      const CalendarTime& t = detections[i].time;
      if (std::make_tuple(t.year, t.month, t.day) != days[day]) continue;
      x.push_back(seconds[i]);
      y.push_back(megahertz[i]);
    }
    pls.col0(series_colour(day));
    pls.poin(static_cast<PLINT>(x.size()), x.data(), y.data(), 17);
    if (days.size() > 1 && day < 12) {
      const auto [year, month, dom] = days[day];
      char text[48];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d: %zu", year, month, dom, x.size());
      pls.mtex("t", -1.5 - 1.4 * static_cast<double>(day), 0.01, 0.0, text);
    }
  }
  pls.col0(kInk);
  pls.box("bcnstd", t_step, 0, "bcnstvo", f_step, 0);
  pls.slabelfunc(nullptr, nullptr);
  pls.mtex("b", 2.8, 0.5, 0.5, "time of day (station local time)");
  pls.mtex("l", 8.5, 0.5, 0.5, "carrier frequency (MHz)");

  std::string title = plain(file_name) + ": " + std::to_string(detections.size()) +
                      (detections.size() == 1 ? " detection" : " detections");
  if (days.size() == 1) title += " on " + date_text(detections.front().time);
  if (days.size() > 1) title += " on " + std::to_string(days.size()) + " dates";
  pls.schr(0, 1.2 * kTextScale);
  pls.mtex("t", 2.2, 0.5, 0.5, title.c_str());
  pls.schr(0, kTextScale);
  const std::string subtitle = "the strongest carrier of each record: dial + (bin - 1) x " +
                               number_text(rate_hz) + " / 2048 Hz";
  pls.col0(kFaint);
  pls.mtex("t", 0.8, 0.5, 0.5, subtitle.c_str());
}

struct Sample {
  double seconds;
  double power;
  double offset;
};

// Splits a channel's samples where it was not visited for a long while, so that no line
// bridges a night without data.
std::vector<std::vector<Sample>> runs_of(const std::vector<Sample>& samples) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double gap = samples[i].seconds - samples[i - 1].seconds;
    if (gap > 0) gaps.push_back(gap);
  }
  double longest = 3600;
  if (!gaps.empty()) {
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    longest = std::max(longest, 5 * gaps[gaps.size() / 2]);
  }
  std::vector<std::vector<Sample>> runs(1);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i > 0) {
      const double gap = samples[i].seconds - samples[i - 1].seconds;
      if (gap < 0 || gap > longest) runs.emplace_back();
    }
    runs.back().push_back(samples[i]);
  }
  return runs;
}

// The time axis of the power log: ticks in local wall-clock time, labelled to suit the span.
struct TimeAxis {
  Range range;
  double step;
  const char* format;
};

TimeAxis time_axis(Range range) {
  const double span = range.high - range.low;
  const bool short_span = span <= 2 * 86400;
  const double step = time_step(span, short_span ? 10 : 7);
  if (step >= 86400) return {range, step, span <= 300 * 86400 ? "%m-%d" : "%Y-%m-%d"};
  return {range, step, short_span ? "%H:%M" : "%m-%d %H:%M"};
}

struct Panel {
  double Sample::*value;
  const char* label;
  double least_range;  // so that a flat trace gets a readable scale
  double bottom;
  double top;
  bool time_labels;
};

void plot_trace_panel(plstream& pls, const std::map<std::int64_t, std::vector<Sample>>& channels,
                      const TimeAxis& time, const Panel& panel) {
  std::vector<double> values;
  for (const auto& [frequency, samples] : channels) {
    for (const Sample& s : samples) {
      values.push_back(s.*panel.value);
    }
  }
  const Range v = padded_range(values, panel.least_range, 0.06);
  const double v_step = nice_step(v.high - v.low, 6);
  int decimals = decimals_for(v_step);
  pls.vpor(0.11, 0.80, panel.bottom, panel.top);
  pls.wind(time.range.low, time.range.high, v.low, v.high);
  pls.timefmt(time.format);
  pls.slabelfunc(fixed_label, &decimals);
  pls.col0(kGrid);
  pls.box("g", time.step, 0, "g", v_step, 0);
  std::size_t c = 0;
  for (const auto& [frequency, samples] : channels) {
    pls.col0(series_colour(c++));
    for (const std::vector<Sample>& run : runs_of(samples)) {
      std::vector<PLFLT> x, y;
      const auto flush = [&] {
        if (x.size() == 1) pls.poin(1, x.data(), y.data(), 17);
        if (x.size() > 1) pls.line(static_cast<PLINT>(x.size()), x.data(), y.data());
        x.clear();
        y.clear();
      };
      for (const Sample& s : run) {
        if (!std::isfinite(s.*panel.value)) {
          flush();
          continue;
        }
        x.push_back(s.seconds);
        y.push_back(s.*panel.value);
      }
      flush();
    }
  }
  pls.col0(kInk);
  pls.box(panel.time_labels ? "bcnstd" : "bcstd", time.step, 0, "bcnstvo", v_step, 0);
  pls.slabelfunc(nullptr, nullptr);
  pls.mtex("l", 7.0, 0.5, 0.5, panel.label);
}

// GCC 12 at -O3 warns (-Wrestrict) that a copy inside std::string's replace
// below may overlap; it copies a separate one-character literal (GCC bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
void plot_power_log(plstream& pls, std::string_view file_name,
                    const std::vector<PowerEntry>& entries) {
  std::map<std::int64_t, std::vector<Sample>> channels;
  std::vector<double> times;
  for (const PowerEntry& e : entries) {
    const auto seconds = static_cast<double>(wall_seconds(e.time));
    channels[e.frequency.frequency_hz].push_back({seconds, e.frequency.power, e.frequency.offset});
    times.push_back(seconds);
  }
  const TimeAxis time = time_axis(padded_range(times, 3600, 0.02));
  plot_trace_panel(pls, channels, time, {&Sample::power, "power", 1.0, 0.55, 0.90, false});
  plot_trace_panel(pls, channels, time,
                   {&Sample::offset, "offset (mean sample)", 0.01, 0.12, 0.47, true});

  const auto [first, last] = std::minmax_element(
      entries.begin(), entries.end(), [](const PowerEntry& a, const PowerEntry& b) {
        return wall_seconds(a.time) < wall_seconds(b.time);
      });
  const std::string from_to = "station local time, " + iso_time(first->time).replace(10, 1, " ") +
                              " to " + iso_time(last->time).replace(10, 1, " ");
  pls.col0(kInk);
  pls.mtex("b", 3.0, 0.5, 0.5, from_to.c_str());

  // The channel list beside both panels.
  pls.vpor(0.11, 0.80, 0.12, 0.90);
  constexpr std::size_t kListed = 30;
  std::size_t c = 0;
  for (const auto& [frequency, samples] : channels) {
    const double pos = 0.985 - 0.032 * static_cast<double>(c);
    if (c == kListed) {
      pls.col0(kInk);
      const std::string more = "and " + std::to_string(channels.size() - kListed) + " more";
      pls.mtex("rv", 1.5, pos, 0.0, more.c_str());
      break;
    }
    pls.col0(series_colour(c));
    char text[48];
    std::snprintf(text, sizeof text, "%.6f MHz", static_cast<double>(frequency) / 1e6);
    pls.mtex("rv", 1.5, pos, 0.0, text);
    ++c;
  }
  pls.col0(kInk);
  pls.vpor(0.11, 0.80, 0.55, 0.90);
  const std::string title = plain(file_name) + ": " + std::to_string(entries.size()) +
                            (entries.size() == 1 ? " entry, " : " entries, ") +
                            std::to_string(channels.size()) +
                            (channels.size() == 1 ? " channel" : " channels");
  pls.schr(0, 1.2 * kTextScale);
  pls.mtex("t", 1.5, 0.5, 0.5, title.c_str());
  pls.schr(0, kTextScale);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

bool pictures_available(std::string& error) {
  constexpr int kMostDevices = 128;
  const char* menus[kMostDevices];
  const char* names[kMostDevices];
  const char** menu = menus;
  const char** name = names;
  int count = kMostDevices;
  plgDevs(&menu, &name, &count);
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(names[i], kDevice) == 0) return true;
  }
  error = "PLplot has no memcairo device: install the Debian package plplot-driver-cairo";
  return false;
}

bool draw_detection(const fs::path& path, const Detection& detection, double rate_hz,
                    std::string& error) {
  return write_picture(path, kDetectionPictureSize, error,
                       [&](plstream& pls) { plot_detection(pls, detection, rate_hz); });
}

bool draw_overview(const fs::path& path, std::string_view file_name,
                   const std::vector<Detection>& detections, double rate_hz, std::string& error) {
  return write_picture(path, kOverviewPictureSize, error,
                       [&](plstream& pls) { plot_overview(pls, file_name, detections, rate_hz); });
}

bool draw_power_log(const fs::path& path, std::string_view file_name,
                    const std::vector<PowerEntry>& entries, std::string& error) {
  return write_picture(path, kPowerPictureSize, error,
                       [&](plstream& pls) { plot_power_log(pls, file_name, entries); });
}

}  // namespace velnard::view
