#include "viewer/pictures.h"

#include <plstream.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <tuple>

#include "files/replaced_file.h"
#include "text/iso_time.h"
#include "viewer/night.h"

namespace velnard::view {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDevice = "memcairo";

// The colour map: white paper, black ink, the class colours and ten colours for dates.
enum Colour : PLINT {
  kPaper,
  kInk,
  kGrid,
  kTrace,
  kCarrier,
  kFaint,
  kSkyCandidate,
  kInterference,
  kUnclear,
  kPredicted,
  kFitted,
  kFirstSeries
};
constexpr int kSeriesColours = 10;
constexpr Rgb kPalette[] = {
    {255, 255, 255},  // paper
    {0, 0, 0},        // ink: frames, labels, titles
    {222, 222, 222},  // grid
    {31, 119, 180},   // spectrum trace
    {214, 39, 40},    // carrier bins
    {110, 110, 110},  // notes
    kSkyCandidateColour, kInterferenceColour, kUnclearColour,  kPredictedColour,
    {0, 230, 230},  // the fitted line over the spectra
    {31, 119, 180},      {255, 127, 14},      {44, 160, 44},   {214, 39, 40},
    {148, 103, 189},     {140, 86, 75},       {227, 119, 194}, {127, 127, 127},
    {188, 189, 34},      {23, 190, 207},
};

constexpr PLFLT kTextScale = 0.8;

PLINT series_colour(std::size_t i) {
  return kFirstSeries + static_cast<PLINT>(i % kSeriesColours);
}

PLINT class_ink(TrackClass c) {
  switch (c) {
    case TrackClass::kSkyCandidate:
      return kSkyCandidate;
    case TrackClass::kInterference:
      return kInterference;
    case TrackClass::kUnclear:
      return kUnclear;
  }
  return kInk;
}

// One picture being drawn into memory, RGBA, 4 bytes a pixel; it is complete once the page is
// destroyed. What the canvas holds already is the paper PLplot draws on.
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

// The canvas before PLplot draws on it: white paper, on which a picture may paint pixels
// (an image under the plot's frame, which PLplot would draw a cell at a time).
class Canvas {
 public:
  explicit Canvas(PictureSize size)
      : size_(size), rgba_(static_cast<std::size_t>(size.width) * size.height * 4, 0xFF) {}

  PictureSize size() const { return size_; }
  std::vector<unsigned char>& rgba() { return rgba_; }
  void put(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= size_.width || y >= size_.height) return;
    unsigned char* p = &rgba_[(static_cast<std::size_t>(y) * size_.width + x) * 4];
    p[0] = static_cast<unsigned char>(c.r);
    p[1] = static_cast<unsigned char>(c.g);
    p[2] = static_cast<unsigned char>(c.b);
  }

 private:
  PictureSize size_;
  std::vector<unsigned char> rgba_;
};

// A viewport of normalised device coordinates (as PLplot's vpor takes them) in pixels,
// y counted from the top: [x0, x1) x [y0, y1).
struct PixelBox {
  int x0, x1, y0, y1;
};
PixelBox pixel_box(PictureSize size, double left, double right, double bottom, double top) {
  return {static_cast<int>(std::lround(left * size.width)),
          static_cast<int>(std::lround(right * size.width)),
          static_cast<int>(std::lround((1 - top) * size.height)),
          static_cast<int>(std::lround((1 - bottom) * size.height))};
}

// Writes the RGBA pixels as an RGB PNG file. Compression takes a third or more of a
// picture's time, so it is zlib's fastest level without filters: for these pictures, mostly
// flat paper, lines and text, up to a third larger than with libpng's defaults in a third of
// the time or less (the run-length strategy is both slower and larger on them).
bool write_png(const fs::path& path, const unsigned char* rgba, PictureSize size,
               std::string& error) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_bytep> rows(static_cast<std::size_t>(size.height));
  for (int y = 0; y < size.height; ++y)
    rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(rgba) + 4 * size.width * y;
  bool written = false;
  // libpng reports its errors by a long jump back here; nothing above owns anything that a
  // jump would skip but what is cleaned up below.
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size.width),
                 static_cast<png_uint_32>(size.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_set_filler(png, 0, PNG_FILLER_AFTER);  // the canvas's fourth byte is not written
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    written = true;
  }
  png_destroy_write_struct(&png, &info);
  errno = 0;
  if (std::fclose(file) != 0 || !written) {
    error = errno != 0 ? std::strerror(errno) : "libpng could not write it";
    return false;
  }
  return true;
}

// GCC 12 at -O3 warns (-Wrestrict) that a copy inside the std::string
// operations below may overlap; they copy between separate strings (GCC bug
// 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

// Paints, then draws, and writes the PNG to a hidden file beside `path`, which replaces
// `path` once it is whole.
template <typename Paint, typename Draw>
bool write_picture(const fs::path& path, PictureSize size, std::string& error, Paint paint,
                   Draw draw) {
  Canvas canvas(size);
  paint(canvas);
  {
    Page page(canvas.rgba(), size);
    draw(*page);
  }
  const fs::path part = hidden_part(path);
  std::error_code ec;
  if (!write_png(part, canvas.rgba().data(), size, error)) {
    error = "cannot write " + part.string() + ": " + error;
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

template <typename Draw>
bool write_picture(const fs::path& path, PictureSize size, std::string& error, Draw draw) {
  return write_picture(
      path, size, error, [](Canvas&) {}, draw);
}

// Two lines of the record's own text above the plot, in a fixed-width font.
void title_lines(plstream& pls, const std::string& first, const std::string& second) {
  pls.col0(kInk);
  pls.sfont(PL_FCI_MONO, -1, -1);
  pls.mtex("t", 5.6, 0.0, 0.0, first.c_str());
  pls.mtex("t", 4.1, 0.0, 0.0, second.c_str());
  pls.sfont(PL_FCI_SANS, -1, -1);
}

std::string fixed_text(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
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
  return iso_date_text({t.year, t.month, t.day});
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

// A spectrum's levels in dB over its noise: the median of its codes (a carrier holds a few
// bins of 1024), never below half a code step.
std::vector<PLFLT> decibels_over_noise(const Detection& d) {
  std::vector<std::uint8_t> sorted(d.codes.begin(), d.codes.end());
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double noise = std::max(0.5, static_cast<double>(sorted[sorted.size() / 2]));
  std::vector<PLFLT> db(kSpectrumBins);
  for (int bin = 1; bin <= kSpectrumBins; ++bin)
    db[bin - 1] = 10 * std::log10(std::max(0.25, static_cast<double>(d.code(bin))) / noise);
  return db;
}

void plot_detection(plstream& pls, const Detection& d, double rate_hz) {
  const double dial_mhz = static_cast<double>(d.frequency.frequency_hz) / 1e6;
  const double top_mhz = dial_mhz + rate_hz / 2 / 1e6;  // where bin 1025 would lie
  std::vector<PLFLT> x(kSpectrumBins);
  const std::vector<PLFLT> y = decibels_over_noise(d);
  for (int bin = 1; bin <= kSpectrumBins; ++bin)
    x[bin - 1] = dial_mhz + bin_offset_hz(bin, rate_hz) / 1e6;
  const double floor_db =
      std::min(-10.0, 5 * std::floor(*std::min_element(y.begin(), y.end()) / 5));
  const double top_db =
      std::max(10.0, 5 * std::ceil((*std::max_element(y.begin(), y.end()) + 4) / 5));
  const double f_step = nice_step(top_mhz - dial_mhz, 8);
  int decimals = decimals_for(f_step);
  pls.vpor(0.07, 0.985, 0.11, 0.80);
  pls.wind(dial_mhz, top_mhz, floor_db, top_db);
  pls.col0(kGrid);
  pls.box("g", f_step, 0, "g", 0, 0);
  pls.col0(kTrace);
  pls.line(kSpectrumBins, x.data(), y.data());

  int marked = 0;
  pls.col0(kCarrier);
  pls.width(2);
  for (int bin = 1; bin <= kSpectrumBins; ++bin) {
    if (!d.marked(bin) && bin != d.frequency.carrier) continue;
    marked += d.marked(bin);
    pls.join(x[bin - 1], floor_db, x[bin - 1], y[bin - 1]);
  }
  pls.width(1);
  const int strongest = d.frequency.carrier;
  PLFLT sx = x[strongest - 1], sy = y[strongest - 1];
  pls.poin(1, &sx, &sy, 4);
  // To the hertz: six decimals of a megahertz.
  const std::string strongest_text =
      "bin " + std::to_string(strongest) + ": " +
      fixed_text(carrier_frequency_hz(d.frequency, rate_hz) / 1e6, 6) + " MHz, " +
      fixed_text(sy, 1) + " dB";
  const double span = top_mhz - dial_mhz;
  const bool left_half = sx < dial_mhz + span / 2;
  // Below the note line at the top of the plot, whatever the carrier's height.
  pls.ptex(left_half ? sx + span / 150 : sx - span / 150,
           std::min(sy + 0.03 * (top_db - floor_db), top_db - 0.15 * (top_db - floor_db)), 1, 0,
           left_half ? 0.0 : 1.0, strongest_text.c_str());
  const std::string note =
      d.has_map ? (marked == 1
                       ? std::string("red: the carrier bin of the carrier map")
                       : "red: the " + std::to_string(marked) + " carrier bins of the carrier map")
                : "red: the strongest carrier (this record has no carrier map)";
  // In the top corner away from the strongest carrier's label.
  pls.mtex("t", -1.5, left_half ? 0.99 : 0.01, left_half ? 1.0 : 0.0, note.c_str());

  pls.col0(kInk);
  pls.slabelfunc(fixed_label, &decimals);
  pls.box("bnsto", f_step, 0, "", 0, 0);
  pls.slabelfunc(nullptr, nullptr);
  pls.box("c", 0, 0, "bcnstv", 0, 0);
  const std::string x_label = "frequency (MHz): the dial at " + fixed_text(dial_mhz, 6) +
                              " MHz, bins of " + fixed_text(rate_hz / 2048, 3) +
                              " Hz (the card samples at " + fixed_text(rate_hz, 1) + " Hz)";
  pls.mtex("b", 2.8, 0.5, 0.5, x_label.c_str());
  pls.mtex("l", 3.2, 0.5, 0.5, "dB over the record's noise (its median bin)");
  // The same edge in bins: bin k at (k - 1) * rate / 2048.
  pls.wind(1, kSpectrumBins + 1, floor_db, top_db);
  pls.box("cmst", 0, 0, "", 0, 0);
  pls.mtex("t", 1.5, -0.005, 1.0, "bin");
  title_lines(pls, d.frequency_line, d.sky_line);
}

void plot_overview(plstream& pls, std::string_view file_name,
                   const std::vector<VisitSummary>& detections, double rate_hz) {
  std::vector<std::tuple<int, int, int>> days;
  for (const VisitSummary& d : detections)
    days.emplace_back(d.time.year, d.time.month, d.time.day);
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());

  std::vector<double> seconds, megahertz;
  for (const VisitSummary& d : detections) {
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
      const std::string text = iso_date_text({year, month, dom}) + ": " + std::to_string(x.size());
      pls.mtex("t", -1.5 - 1.4 * static_cast<double>(day), 0.01, 0.0, text.c_str());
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
                               fixed_text(rate_hz, 1) + " / 2048 Hz";
  pls.col0(kFaint);
  pls.mtex("t", 0.8, 0.5, 0.5, subtitle.c_str());
}

// --- the night picture ---

// The grey ramp runs over log10 of the power; its labels show the power itself.
void power_label(PLINT, PLFLT value, char* label, PLINT length, PLPointer) {
  std::snprintf(label, static_cast<std::size_t>(length), "%.3g", std::pow(10.0, value));
}

// Grey levels for the power of a channel visit, dark for the least.
Rgb power_grey(double share) {
  const int level = static_cast<int>(std::lround(40 + 195 * std::clamp(share, 0.0, 1.0)));
  return {level, level, level};
}

struct PowerScale {
  double low, high;  // log10 of the power, at the ends of the grey ramp
  double share(double power) const {
    return high > low ? (std::log10(power) - low) / (high - low) : 0.5;
  }
};

// From the 2nd to the 98th percentile of the visits' powers, so that a few extreme visits do
// not wash out the rest.
PowerScale power_scale(const NightPicture& night) {
  std::vector<float> logs;
  night.cells([&](const NightCell& c) {
    if (c.power > 0 && std::isfinite(c.power))
      logs.push_back(static_cast<float>(std::log10(c.power)));
  });
  if (logs.empty()) return {0, 1};
  std::sort(logs.begin(), logs.end());
  const auto at = [&](double q) { return logs[static_cast<std::size_t>(q * (logs.size() - 1))]; };
  PowerScale scale{at(0.02), at(0.98)};
  if (scale.high - scale.low < 0.01) {
    scale.low -= 0.5;
    scale.high += 0.5;
  }
  return scale;
}

struct NightFrame {
  Range hz;
  Range seconds;  // after the evening's midnight; earliest at the top
  PowerScale power;
};

NightFrame night_frame(const NightPicture& night) {
  NightFrame frame{padded_range({night.low_hz, night.high_hz}, 1000, 0.02),
                   padded_range({night.first_s, night.last_s}, 600, 0.01), power_scale(night)};
  return frame;
}

constexpr double kNightLeft = 0.09, kNightRight = 0.86, kNightBottom = 0.08, kNightTop = 0.88;
constexpr double kBarLeft = 0.875, kBarRight = 0.895;

void paint_night(Canvas& canvas, const NightPicture& night, const NightFrame& frame) {
  const PixelBox box = pixel_box(canvas.size(), kNightLeft, kNightRight, kNightBottom, kNightTop);
  const double px_per_hz = (box.x1 - box.x0) / (frame.hz.high - frame.hz.low);
  const double px_per_s = (box.y1 - box.y0) / (frame.seconds.high - frame.seconds.low);
  night.cells([&](const NightCell& c) {
    if (!(c.power > 0)) return;
    const Rgb grey = power_grey(frame.power.share(c.power));
    const int x0 = std::max(
        box.x0, box.x0 + static_cast<int>(std::floor((c.low_hz - frame.hz.low) * px_per_hz)));
    const int x1 = std::min(
        box.x1, box.x0 + static_cast<int>(std::ceil((c.high_hz - frame.hz.low) * px_per_hz)));
    const int y0 = std::max(
        box.y0, box.y0 + static_cast<int>(std::floor((c.from_s - frame.seconds.low) * px_per_s)));
    const int y1 = std::min(
        box.y1,
        box.y0 + std::max(1, static_cast<int>(std::ceil((c.to_s - frame.seconds.low) * px_per_s))));
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x)
        canvas.put(x, y, grey);
    }
  });
  // The grey ramp beside the plot, the least power at the bottom.
  const PixelBox bar = pixel_box(canvas.size(), kBarLeft, kBarRight, kNightBottom, kNightTop);
  for (int y = bar.y0; y < bar.y1; ++y) {
    const Rgb grey = power_grey(1 - (y - bar.y0 + 0.5) / (bar.y1 - bar.y0));
    for (int x = bar.x0; x < bar.x1; ++x)
      canvas.put(x, y, grey);
  }
}

// Times of the night as the clock showed them: past midnight, the next day's hours.
void night_time_label(PLINT, PLFLT value, char* label, PLINT length, PLPointer) {
  const long minutes = std::lround(value / 60);
  const long of_day = ((minutes % 1440) + 1440) % 1440;
  std::snprintf(label, static_cast<std::size_t>(length), "%02ld:%02ld", of_day / 60, of_day % 60);
}

// Frequencies on the night's axis, with as many decimals as the step needs.
void night_label(PLINT axis, PLFLT value, char* label, PLINT length, PLPointer data) {
  if (axis == PL_Y_AXIS) return night_time_label(axis, value, label, length, data);
  fixed_label(axis, value, label, length, data);
}

void plot_night(plstream& pls, const NightPicture& night, const NightFrame& frame) {
  const double mhz_low = frame.hz.low / 1e6, mhz_high = frame.hz.high / 1e6;
  const double f_step = nice_step(mhz_high - mhz_low, 7);
  int decimals = decimals_for(f_step);
  const double t_step = time_step(frame.seconds.high - frame.seconds.low, 14);
  pls.vpor(kNightLeft, kNightRight, kNightBottom, kNightTop);
  // The earliest time at the top, as the page's waterfall runs.
  pls.wind(mhz_low, mhz_high, frame.seconds.high, frame.seconds.low);

  // Unclear tracks as small open rings at their detections, under the others; then
  // interference and sky candidates as their lines and detections, candidates on top.
  for (const TrackClass layer :
       {TrackClass::kUnclear, TrackClass::kInterference, TrackClass::kSkyCandidate}) {
    pls.col0(class_ink(layer));
    night.tracks([&](const NightTrack& t) {
      if (t.track_class != layer) return;
      std::vector<PLFLT> x, y;
      for (const auto& [f, when] : t.points) {
        x.push_back(f / 1e6);
        y.push_back(when);
      }
      if (layer == TrackClass::kUnclear) {
        pls.ssym(0, 0.3);
        pls.poin(static_cast<PLINT>(x.size()), x.data(), y.data(), 4);
        return;
      }
      pls.ssym(0, 0.7);
      pls.poin(static_cast<PLINT>(x.size()), x.data(), y.data(), 17);
      if (t.points.size() < 2) return;
      PLFLT lx[] = {t.start_hz / 1e6, t.end_hz / 1e6}, ly[] = {t.first_s, t.last_s};
      pls.width(layer == TrackClass::kSkyCandidate ? 3 : 2);
      pls.line(2, lx, ly);
      pls.width(1);
      if (layer == TrackClass::kSkyCandidate) {
        const std::string label = " " + std::to_string(t.number);
        pls.ptex(t.start_hz / 1e6, t.first_s, 1, 0, 0, label.c_str());
      }
    });
  }
  // The drift search's hits, dashed in their class colours.
  pls.lsty(2);
  for (const NightTrack& h : night.hits) {
    pls.col0(class_ink(h.track_class));
    PLFLT lx[] = {h.start_hz / 1e6, h.end_hz / 1e6}, ly[] = {h.first_s, h.last_s};
    pls.width(2);
    pls.line(2, lx, ly);
    pls.width(1);
  }
  pls.lsty(1);
  pls.col0(kInk);
  pls.slabelfunc(night_label, &decimals);
  pls.box("bcnsto", f_step, 0, "bcnstvo", t_step, 0);
  pls.slabelfunc(nullptr, nullptr);
  pls.mtex("b", 2.8, 0.5, 0.5, "frequency (MHz)");
  // The offset is a whole number of minutes.
  const std::string zone = "local time (UTC" + iso_offset_text(night.utc_offset_s / 60) + ")";
  pls.mtex("l", 5.0, 0.5, 0.5, zone.c_str());

  const std::size_t total = night.counts[0] + night.counts[1] + night.counts[2];
  const CalendarTime& d = night.date;
  std::string title = "the night of " + iso_date_text({d.year, d.month, d.day}) + ": " +
                      std::to_string(total) + (total == 1 ? " track" : " tracks");
  if (!night.hits.empty()) {
    title += ", " + std::to_string(night.hits.size()) + " hits of velnard-search (dashed)";
  }
  pls.schr(0, 1.2 * kTextScale);
  pls.mtex("t", 4.2, 0.5, 0.5, title.c_str());
  pls.schr(0, kTextScale);
  // The legend: each class in its colour, with how many tracks it has.
  const TrackClass classes[] = {TrackClass::kSkyCandidate, TrackClass::kInterference,
                                TrackClass::kUnclear};
  for (int i = 0; i < 3; ++i) {
    const std::string text = std::string(class_name(classes[i])) + ": " +
                             std::to_string(night.counts[static_cast<int>(classes[i])]);
    pls.col0(class_ink(classes[i]));
    pls.mtex("t", 2.6, 0.2 + 0.3 * i, 0.5, text.c_str());
  }
  pls.col0(kFaint);
  const std::string note = "grey: a visit's power until the channel's next (" + night.power_source +
                           "); lines: tracks; dots, rings: detections";
  pls.mtex("t", 1.0, 0.5, 0.5, note.c_str());

  // The grey ramp's scale: powers at its ends and between.
  pls.vpor(kBarLeft, kBarRight, kNightBottom, kNightTop);
  pls.wind(0, 1, frame.power.low, frame.power.high);
  pls.col0(kInk);
  pls.slabelfunc(power_label, nullptr);
  pls.box("bc", 0, 0, "bcmstvo", nice_step(frame.power.high - frame.power.low, 6), 0);
  pls.slabelfunc(nullptr, nullptr);
  pls.mtex("r", 5.0, 0.5, 0.5, "power (8-bit sample units#u2#d), the frequency line's");
}

// --- the candidate picture ---

// From black through purple and orange to pale yellow: the spectrum codes.
Rgb heat(double share) {
  constexpr Rgb kStops[] = {
      {0, 0, 4}, {87, 16, 110}, {188, 55, 84}, {249, 142, 9}, {252, 255, 164}};
  const double x = std::clamp(share, 0.0, 1.0) * 4;
  const int i = std::min(3, static_cast<int>(x));
  const double f = x - i;
  const auto mix = [&](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * f)); };
  return {mix(kStops[i].r, kStops[i + 1].r), mix(kStops[i].g, kStops[i + 1].g),
          mix(kStops[i].b, kStops[i + 1].b)};
}

struct CandidateFrame {
  Range hz;                    // from the track's start frequency
  Range seconds;               // after its first detection
  double predicted_offset_hz;  // where the predicted line starts, beside the fitted one
};

constexpr double kCandidateLeft = 0.10, kCandidateRight = 0.96, kCandidateBottom = 0.08,
                 kCandidateTop = 0.78;
constexpr int kMarginBins = 40;

CandidateFrame candidate_frame(const CandidatePicture& c) {
  const Track& t = c.track;
  const double duration = static_cast<double>(t.last_utc_s - t.first_utc_s);
  const double offset = 15 * c.bin_hz;
  const double fitted_end = t.end_hz - t.start_hz;
  const double predicted_end = offset - t.predicted_hz_per_s * duration;
  const double low = std::min({0.0, fitted_end, offset, predicted_end}) - kMarginBins * c.bin_hz;
  const double high = std::max({0.0, fitted_end, offset, predicted_end}) + kMarginBins * c.bin_hz;
  return {{low, high}, {0, std::max(duration, 1.0) * 1.02}, offset};
}

void paint_candidate(Canvas& canvas, const CandidatePicture& c, const CandidateFrame& frame) {
  const PixelBox box =
      pixel_box(canvas.size(), kCandidateLeft, kCandidateRight, kCandidateBottom, kCandidateTop);
  if (c.rows.empty()) return;
  // Each record fills the rows down to the next, but no more than three of the usual gaps
  // between records of different times (channels that hear the carrier at once give records
  // of the same second), so that the picture shows where it was not heard.
  std::vector<double> gaps;
  for (std::size_t i = 1; i < c.rows.size(); ++i) {
    const double gap = c.rows[i].after_s - c.rows[i - 1].after_s;
    if (gap > 0) gaps.push_back(gap);
  }
  double usual = frame.seconds.high / 50;
  if (!gaps.empty()) {
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    usual = std::max(gaps[gaps.size() / 2], 1.0);
  }
  const double px_per_s = (box.y1 - box.y0) / (frame.seconds.high - frame.seconds.low);
  const double hz_per_px = (frame.hz.high - frame.hz.low) / (box.x1 - box.x0);
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const CandidateRow& row = c.rows[i];
    const double until = i + 1 < c.rows.size()
                             ? std::min(c.rows[i + 1].after_s, row.after_s + 3 * usual)
                             : row.after_s + usual;
    const int y0 = box.y0 + static_cast<int>(std::floor(row.after_s * px_per_s));
    const int y1 =
        std::min(box.y1, std::max(y0 + 1, box.y0 + static_cast<int>(std::ceil(until * px_per_s))));
    for (int x = box.x0; x < box.x1; ++x) {
      const double hz = c.track.start_hz + frame.hz.low + (x - box.x0 + 0.5) * hz_per_px;
      const long bin = std::lround((hz - row.dial_hz) / c.bin_hz) + 1;
      if (bin < 1 || bin > kSpectrumBins) continue;
      const Rgb colour = heat(row.codes[static_cast<std::size_t>(bin - 1)] / 252.0);
      for (int y = y0; y < y1; ++y)
        canvas.put(x, y, colour);
    }
  }
}

void plot_candidate(plstream& pls, const CandidatePicture& c, const CandidateFrame& frame) {
  const Track& t = c.track;
  const double duration = static_cast<double>(t.last_utc_s - t.first_utc_s);
  const double f_step = nice_step(frame.hz.high - frame.hz.low, 8);
  pls.vpor(kCandidateLeft, kCandidateRight, kCandidateBottom, kCandidateTop);
  pls.wind(frame.hz.low, frame.hz.high, frame.seconds.high, frame.seconds.low);

  // The fitted drift over the spectra, dashed so that they show through.
  const PLINT mark[] = {1500}, space[] = {1500};
  pls.styl(1, mark, space);
  pls.col0(kFitted);
  pls.width(2);
  PLFLT fx[] = {0, t.end_hz - t.start_hz}, fy[] = {0, duration};
  pls.line(2, fx, fy);
  pls.styl(0, nullptr, nullptr);
  // The beam's drift beside it, from the same moment.
  pls.col0(kPredicted);
  PLFLT px[] = {frame.predicted_offset_hz,
                frame.predicted_offset_hz - t.predicted_hz_per_s * duration},
        py[] = {0, duration};
  pls.line(2, px, py);
  pls.width(1);

  pls.col0(kInk);
  pls.box("bcnst", f_step, 0, "bcnstv", 0, 0);
  char axis[96];
  std::snprintf(axis, sizeof axis, "Hz from %.6f MHz (one bin: %.3f Hz)", t.start_hz / 1e6,
                c.bin_hz);
  pls.mtex("b", 2.8, 0.5, 0.5, axis);
  // Clear of the widest tick label: the ticks are written across the axis.
  const int digits = 1 + static_cast<int>(std::log10(std::max(1.0, frame.seconds.high)));
  pls.mtex("l", 2.0 + 0.8 * digits, 0.5, 0.5, ("seconds after " + c.first_time).c_str());

  std::string title = "track " + std::to_string(t.number) + ": " + class_name(t.track_class);
  if (!t.recurs_with.empty()) {
    title += ", recurring with track";
    if (t.recurs_with.size() > 1) title += "s";
    for (int n : t.recurs_with)
      title += " " + std::to_string(n);
  }
  pls.col0(class_ink(t.track_class));
  pls.schr(0, 1.3 * kTextScale);
  pls.mtex("t", 7.4, 0.0, 0.0, title.c_str());
  pls.schr(0, kTextScale);
  pls.col0(kInk);
  char line[256];
  std::snprintf(line, sizeof line,
                "%.6f MHz, %zu detections; the strongest, SNR %.1f, at RA %.4f h, Dec %.3f°",
                t.start_hz / 1e6, t.detections, c.snr, c.ra_hours, c.dec_degrees);
  pls.mtex("t", 5.6, 0.0, 0.0, line);
  const auto rate_text = [](double falling) {
    return std::string(falling < 0 ? "rises " : "falls ") + fixed_text(std::fabs(falling), 4);
  };
  pls.col0(kFitted);
  const std::string fitted = "dashed: the fitted drift, " + rate_text(t.drift_hz_per_s) + " ± " +
                             fixed_text(t.drift_error_hz_per_s, 4) + " Hz/s, heard for " +
                             fixed_text(duration / 60, 1) +
                             " min (one transit: " + fixed_text(t.transit_s / 60, 1) + " min)";
  pls.mtex("t", 4.0, 0.0, 0.0, fitted.c_str());
  pls.col0(kPredicted);
  const std::string predicted = "beside it: the beam's drift, " + rate_text(t.predicted_hz_per_s) +
                                " Hz/s (" + fixed_text(t.predicted_low_hz_per_s, 4) + " to " +
                                fixed_text(t.predicted_high_hz_per_s, 4) + " over the beam)";
  pls.mtex("t", 2.5, 0.0, 0.0, predicted.c_str());
  pls.col0(kFaint);
  pls.mtex("t", 1.0, 0.0, 0.0,
           "colour: each record's spectrum code, from 0 (black) to 252 (pale yellow)");
}

// --- a search hit ---

constexpr double kHitLeft = 0.11, kHitRight = 0.84, kHitBottom = 0.08, kHitTop = 0.74;
constexpr double kHitBarLeft = 0.89, kHitBarRight = 0.915;
constexpr double kHitLineBesidePx = 9;

double hit_share(const HitPicture& h, double value) {
  return (value - h.colour_low) / (h.colour_high - h.colour_low);
}

void paint_hit(Canvas& canvas, const HitPicture& h) {
  const PixelBox box = pixel_box(canvas.size(), kHitLeft, kHitRight, kHitBottom, kHitTop);
  if (h.rows == 0 || h.columns == 0) return;
  // Each pixel takes the cell under its middle.
  for (int y = box.y0; y < box.y1; ++y) {
    const auto r = std::min(
        h.rows - 1, static_cast<std::size_t>((y - box.y0 + 0.5) / (box.y1 - box.y0) * h.rows));
    for (int x = box.x0; x < box.x1; ++x) {
      const auto c =
          std::min(h.columns - 1,
                   static_cast<std::size_t>((x - box.x0 + 0.5) / (box.x1 - box.x0) * h.columns));
      const float value = h.cells[r * h.columns + c];
      canvas.put(x, y, std::isfinite(value) ? heat(hit_share(h, value)) : kPalette[kGrid]);
    }
  }
  const PixelBox bar = pixel_box(canvas.size(), kHitBarLeft, kHitBarRight, kHitBottom, kHitTop);
  for (int y = bar.y0; y < bar.y1; ++y) {
    const Rgb colour = heat(1.0 - (y - bar.y0 + 0.5) / (bar.y1 - bar.y0));
    for (int x = bar.x0; x < bar.x1; ++x)
      canvas.put(x, y, colour);
  }
}

void plot_hit(plstream& pls, const HitPicture& h) {
  const double low = h.low_hz, high = h.low_hz + static_cast<double>(h.columns) * h.cell_hz;
  const double top = h.first_s, bottom = h.first_s + static_cast<double>(h.rows) * h.row_s;
  pls.vpor(kHitLeft, kHitRight, kHitBottom, kHitTop);
  pls.wind(low, high, bottom, top);
  // The fitted line beside the carrier, so that the carrier itself shows: moved square to
  // itself, on the page, kHitLineBesidePx toward higher frequencies (steep or flat alike).
  const PixelBox box = pixel_box(kHitPictureSize, kHitLeft, kHitRight, kHitBottom, kHitTop);
  const double px_per_hz = (box.x1 - box.x0) / (high - low);
  const double px_per_s = (box.y1 - box.y0) / (bottom - top);
  const double dx = (h.line_to_hz - h.line_from_hz) * px_per_hz;
  const double dy = (h.line_to_s - h.line_from_s) * px_per_s;
  const double length = std::hypot(dx, dy);
  const double across_hz = length > 0 ? kHitLineBesidePx * std::fabs(dy) / length / px_per_hz
                                      : kHitLineBesidePx / px_per_hz;
  const double across_s =
      length > 0 ? -kHitLineBesidePx * dx * (dy < 0 ? -1 : 1) / length / px_per_s : 0;
  const PLINT mark[] = {1500}, space[] = {1500};
  pls.styl(1, mark, space);
  pls.col0(kFitted);
  pls.width(2);
  PLFLT fx[] = {h.line_from_hz + across_hz, h.line_to_hz + across_hz},
        fy[] = {h.line_from_s + across_s, h.line_to_s + across_s};
  pls.line(2, fx, fy);
  pls.styl(0, nullptr, nullptr);
  pls.width(1);
  pls.col0(kInk);
  pls.box("bcnst", nice_step(high - low, 8), 0, "bcnstv", nice_step(bottom - top, 8), 0);
  char axis[128];
  std::snprintf(axis, sizeof axis, "Hz from %.6f MHz (one channel: %.3f Hz)", h.start_hz / 1e6,
                h.cell_hz);
  pls.mtex("b", 2.8, 0.5, 0.5, axis);
  pls.mtex("l", 5.0, 0.5, 0.5, plain(h.time_axis).c_str());

  pls.vpor(kHitBarLeft, kHitBarRight, kHitBottom, kHitTop);
  pls.wind(0, 1, h.colour_low, h.colour_high);
  pls.box("bc", 0, 0, "bcmstv", nice_step(h.colour_high - h.colour_low, 6), 0);
  pls.mtex("r", 4.5, 0.5, 0.5, plain(h.colour_unit).c_str());

  pls.vpor(kHitLeft, kHitRight, kHitBottom, kHitTop);
  pls.col0(h.classed ? class_ink(h.track_class) : kInk);
  pls.schr(0, 1.3 * kTextScale);
  const double first = 2.0 + 1.5 * static_cast<double>(h.lines.size());
  pls.mtex("t", first + 0.4, 0.0, 0.0, plain(h.title).c_str());
  pls.schr(0, kTextScale);
  for (std::size_t i = 0; i < h.lines.size(); ++i) {
    pls.col0(i + 1 == h.lines.size() ? kFitted : kInk);
    pls.mtex("t", first - 1.5 * static_cast<double>(i + 1), 0.0, 0.0, plain(h.lines[i]).c_str());
  }
}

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
                   const std::vector<VisitSummary>& detections, double rate_hz,
                   std::string& error) {
  return write_picture(path, kOverviewPictureSize, error,
                       [&](plstream& pls) { plot_overview(pls, file_name, detections, rate_hz); });
}

bool draw_night(const fs::path& path, const NightPicture& night, std::string& error) {
  const NightFrame frame = night_frame(night);
  return write_picture(
      path, kNightPictureSize, error, [&](Canvas& canvas) { paint_night(canvas, night, frame); },
      [&](plstream& pls) { plot_night(pls, night, frame); });
}

bool draw_candidate(const fs::path& path, const CandidatePicture& candidate, std::string& error) {
  const CandidateFrame frame = candidate_frame(candidate);
  return write_picture(
      path, kCandidatePictureSize, error,
      [&](Canvas& canvas) { paint_candidate(canvas, candidate, frame); },
      [&](plstream& pls) { plot_candidate(pls, candidate, frame); });
}

bool draw_hit(const fs::path& path, const HitPicture& hit, std::string& error) {
  return write_picture(
      path, kHitPictureSize, error, [&](Canvas& canvas) { paint_hit(canvas, hit); },
      [&](plstream& pls) { plot_hit(pls, hit); });
}

Rgb class_colour(TrackClass track_class) {
  return kPalette[class_ink(track_class)];
}

}  // namespace velnard::view
