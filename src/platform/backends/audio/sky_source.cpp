/*
 * Parses the text of a simulated sky and renders it as unsigned 8-bit samples: noise from a table
 * plus a sine for each audible carrier. start() opens a transfer by fixing its rate, its dial and
 * its time since the first transfer; read() counts samples from there, so each transfer needs its
 * own start(). The dial is looked at once per transfer, and a retune is heard from the next
 * start() on. The noise state and the carrier phases run on from one transfer to the next.
 */
#include "platform/backends/audio/sky_source.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "text/number_text.h"

namespace velnard {

namespace {

constexpr std::uint64_t kSeed = 1420405751;  // the hydrogen line, 1420.405751 MHz

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ')
    text.remove_suffix(1);
  return text;
}

// Adds one item to sky: a later noise= replaces an earlier one, while carriers are appended.
bool parse_item(std::string_view item, SkySettings& sky) {
  if (item.starts_with("noise=")) {
    double sigma = 0.0;
    if (!parse_number(item.substr(6), sigma) || sigma < 0) return false;
    sky.noise_sigma = sigma;
    return true;
  }
  // FREQ/DRIFT/AMPLITUDE/FROM_S/FOR_S, the later ones optional.
  constexpr int kFields = 5;
  // Fields left out keep these values: 1420002000/0.5 gives amplitude 6, on from 0 s, without end.
  double fields[kFields] = {0.0, 0.0, 6.0, 0.0, HUGE_VAL};
  int given = 0;
  for (std::size_t from = 0;; ++given) {
    const std::size_t slash = item.find('/', from);
    // A sixth field is refused here, before it could be written past the array.
    if (given == kFields) return false;
    if (!parse_number(item.substr(from, slash - from), fields[given])) return false;
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  if (fields[0] <= 0 || fields[2] < 0 || fields[3] < 0 || fields[4] <= 0) return false;
  sky.carriers.push_back(SkyCarrier{fields[0], fields[1], fields[2], fields[3], fields[4]});
  return true;
}

}  // namespace

std::optional<std::string> parse_sky(const std::string& text, SkySettings& sky) {
  // Filled apart, so that sky stays untouched when an item fails.
  SkySettings parsed;
  // An empty text is a quiet sky: noise only. Otherwise every item must parse.
  if (!trimmed(text).empty()) {
    std::string_view rest = text;
    for (bool more = true; more;) {
      const std::size_t comma = rest.find(',');
      const std::string_view item = trimmed(rest.substr(0, comma));
      if (!parse_item(item, parsed)) {
        return "velnard: VELNARD_SKY=" + text + ": '" + std::string(item) +
               "' is not noise=SIGMA or FREQ_HZ[/DRIFT_HZ_PER_S[/AMPLITUDE[/FROM_S[/FOR_S]]]]; "
               "use comma-separated items, e.g. noise=12,1420002000/0.5/6,1420003000/0/6/600/480";
      }
      more = comma != std::string_view::npos;
      if (more) rest.remove_prefix(comma + 1);
    }
  }
  sky = parsed;
  return std::nullopt;
}

SkySource::SkySource(SkySettings sky, const ReceiverDial* dial)
    : sky_(std::move(sky)), dial_(dial), carriers_(sky_.carriers.size()) {
  // Box-Muller on uniforms in (0, 1), once; each sample then draws from the table.
  std::mt19937_64 noise(kSeed);
  // The top 53 bits plus a half stay above 0, where the logarithm would be infinite.
  auto uniform = [&] { return (static_cast<double>(noise() >> 11) + 0.5) * 0x1p-53; };
  gaussian_.resize(kGaussianTableSize);
  for (std::size_t i = 0; i < gaussian_.size(); i += 2) {
    const double radius = std::sqrt(-2.0 * std::log(uniform()));
    const double angle = 2.0 * std::numbers::pi * uniform();
    gaussian_[i] = radius * std::cos(angle);
    gaussian_[i + 1] = radius * std::sin(angle);
  }
  draw_state_ = kSeed;
}

double SkySource::gaussian() {
  if (draws_left_ == 0) {
    // splitmix64: four 16-bit table indices from each step.
    std::uint64_t z = (draw_state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    draws_ = z ^ (z >> 31);
    draws_left_ = 4;
  }
  --draws_left_;
  // The mask keeps 16 bits because the table has 65536 entries; a larger table would need a wider
  // shift and fewer draws from each step.
  const double value = gaussian_[draws_ & (kGaussianTableSize - 1)];
  draws_ >>= 16;
  return value;
}

void SkySource::start(double rate_hz, double t_s) {
  // The first transfer fixes the epoch for good, so carrier windows and drift run on through the
  // gaps between transfers.
  if (!epoch_s_) epoch_s_ = t_s;
  rate_hz_ = rate_hz;
  dial_hz_ = dial_ ? dial_->tuned_hz() : kPowerOnDialHz;
  transfer_s_ = t_s - *epoch_s_;
  index_ = 0;
}

std::size_t SkySource::read(std::uint8_t* out, std::size_t n, double) {
  // Carriers turn by a phasor rotation, set afresh for every run of samples so a
  // drifting carrier follows its frequency; the phasor is renormalised after each run.
  constexpr std::size_t kRun = 256;
  for (std::size_t done = 0; done < n;) {
    const std::size_t run = std::min(kRun, n - done);
    const double t = transfer_s_ + static_cast<double>(index_) / rate_hz_;
    for (std::size_t c = 0; c < carriers_.size(); ++c) {
      const SkyCarrier& carrier = sky_.carriers[c];
      Phasor& p = carriers_[c];
      // With the dial at 1420000000 Hz, the carrier 1420002000/0.5 is at 2005 Hz ten seconds in.
      const double audio_hz =
          carrier.frequency_hz + carrier.drift_hz_per_s * (t - carrier.from_s) - dial_hz_;
      p.audible = audio_hz > 0 && audio_hz < rate_hz_ / 2;
      const double step = 2.0 * std::numbers::pi * audio_hz / rate_hz_;
      p.step_re = std::cos(step);
      p.step_im = std::sin(step);
      // The samples of this run during which the carrier is on.
      const auto first_at = [&](double on_s) {
        // The first sample at or after on_s, held to this run: with t at 0 and 8000 Hz, 0.015625 s
        // gives 125, and the end of an endless carrier gives run.
        return std::clamp(std::ceil((on_s - t) * rate_hz_), 0.0, static_cast<double>(run));
      };
      p.on_begin = static_cast<std::size_t>(first_at(carrier.from_s));
      p.on_end = static_cast<std::size_t>(first_at(carrier.from_s + carrier.for_s));
    }
    for (std::size_t i = 0; i < run; ++i) {
      double x = 128.0 + sky_.noise_sigma * gaussian();
      for (std::size_t c = 0; c < carriers_.size(); ++c) {
        Phasor& p = carriers_[c];
        if (p.audible && i >= p.on_begin && i < p.on_end) x += sky_.carriers[c].amplitude * p.im;
        // The phasor turns even while the carrier is off or out of band, so its phase has no jump
        // when it is heard again.
        const double re = p.re * p.step_re - p.im * p.step_im;
        p.im = p.re * p.step_im + p.im * p.step_re;
        p.re = re;
      }
      out[done + i] = static_cast<std::uint8_t>(std::clamp(std::floor(x + 0.5), 0.0, 255.0));
    }
    for (Phasor& p : carriers_) {
      // Rounding in the rotations would otherwise let the carrier's amplitude creep.
      const double length = std::sqrt(p.re * p.re + p.im * p.im);
      p.re /= length;
      p.im /= length;
    }
    done += run;
    index_ += run;
  }
  return n;
}

}  // namespace velnard
