#include "search/drift_search.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "search/taylor_tree.h"

namespace velnard::search {

namespace {

// Each drift-integrated spectrum's median and spread come from this many of its channels,
// spread over the band (all of them in a narrower band): the median to about 3 % of the
// noise.
constexpr std::size_t kStatisticsChannels = 2048;
constexpr std::size_t kLeastStatisticsChannels = 64;
constexpr std::size_t kMostSamples = 8 << 20;
// The most drifts searched either way.
constexpr double kMostDrifts = 1 << 19;
// Channels of a band: its spectra stay in the second-level cache for all its drifts.
constexpr std::size_t kBandChannels = 2048;
// The statistics' samples are taken at the start of every block of this many channels (or of
// twice the padded steps, when more), whatever the band.
constexpr std::size_t kSampleBlockChannels = 1024;
// Statistics sampled this sparsely leave most sums unstored.
constexpr std::size_t kSparseStride = 16;
// A line is taken out of a weaker one's sum where the two lie this close.
constexpr std::int64_t kShadowChannels = 2;
// A line that shares more than this share of its spectra with stronger ones is their shadow.
constexpr double kLeastOwnShare = 0.25;
constexpr float kNoSample = std::numeric_limits<float>::quiet_NaN();

// A spectrum's level and noise, from its channels without the strongest: a carrier does not
// raise them.
struct RowNoise {
  double mean = 0;
  double sigma = 1;
};

double median_of(std::vector<float>& values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Median and 1.4826 x the median absolute deviation: the standard deviation of Gaussian noise.
std::pair<double, double> robust_statistics(std::vector<float>& values) {
  const double median = median_of(values);
  std::vector<float> deviations(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    deviations[i] = static_cast<float>(std::fabs(values[i] - median));
  double spread = 1.4826 * median_of(deviations);
  if (!(spread > 0)) spread = 1e-30;
  return {median, spread};
}

RowNoise row_noise(const float* row, std::size_t channels) {
  const std::size_t stride = std::max<std::size_t>(1, channels / kStatisticsChannels);
  std::vector<float> sample;
  for (std::size_t i = 0; i < channels; i += stride)
    sample.push_back(row[i]);
  auto [median, spread] = robust_statistics(sample);
  double sum = 0, square = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < channels; i += stride) {
    const double v = row[i];
    if (std::fabs(v - median) > 8 * spread) continue;
    sum += v;
    square += v * v;
    ++n;
  }
  RowNoise noise;
  if (n == 0) return noise;
  noise.mean = sum / static_cast<double>(n);
  noise.sigma = std::sqrt(std::max(0.0, square / static_cast<double>(n) - noise.mean * noise.mean));
  if (!(noise.sigma > 0)) noise.sigma = 1e-30;
  return noise;
}

// One block of drifts in one direction over one band of channels: the unit of work.
struct Piece {
  int sign;           // +1: toward higher channels; -1: the band read backwards
  std::size_t block;  // whole channels per step
  std::size_t from;   // first channel of the band, in the direction read
};

// A worker's room for one piece's tree.
struct Buffers {
  Buffers(std::size_t rows, std::size_t width)
      : tree(rows, width), edge(rows * width), zeros(width), rows(rows), reached(width) {}
  TaylorTree tree;
  std::vector<float> edge, zeros;
  std::vector<const float*> rows;
  std::vector<std::uint8_t> reached;  // per block of channels
};

double z_of(const Spectra& s, const std::vector<RowNoise>& noise, std::size_t t,
            std::int64_t channel) {
  return (s.row(t)[channel] - noise[t].mean) / noise[t].sigma;
}

struct Candidate {
  std::int64_t drift_index;
  std::int64_t channel;  // at the first spectrum
  float sum;
};

class Search {
 public:
  // The spectra from `first` on, `steps` of them; `noise` is every spectrum's.
  Search(const Spectra& s, std::size_t first, std::size_t steps, const std::vector<RowNoise>& noise,
         const SearchSettings& settings)
      : s_(s),
        settings_(settings),
        first_(first),
        steps_(steps),
        noise_(noise),
        n_(padded_steps_of(steps)) {
    step_hz_per_s_ = std::fabs(s.foff_hz) / (static_cast<double>(n_ - 1) * s.tsamp_s);
    max_index_ =
        static_cast<std::int64_t>(std::floor(settings.max_drift_hz_per_s / step_hz_per_s_ + 1e-9));
    min_index_ =
        static_cast<std::int64_t>(std::ceil(settings.min_drift_hz_per_s / step_hz_per_s_ - 1e-9));
    min_index_ = std::max<std::int64_t>(0, min_index_);
    sample_block_ = std::max<std::size_t>(kSampleBlockChannels, 2 * n_);
    width_ = std::max<std::size_t>(kBandChannels, 2 * n_);
    // A line's sum, of noise alone, lies about the rows' means together, spread as their
    // noises together; candidates are taken from 3/4 of the SNR asked for (a drift's own
    // noise would have to be a third below that for a hit to be missed), the final SNR comes
    // from each drift-integrated spectrum's own statistics.
    double mean = 0, variance = 0;
    for (std::size_t t = 0; t < steps_; ++t) {
      mean += noise_[first_ + t].mean;
      variance += noise_[first_ + t].sigma * noise_[first_ + t].sigma;
    }
    prefilter_ = static_cast<float>(mean + 0.75 * settings.snr * std::sqrt(variance));
    line_noise_ = {mean, std::sqrt(variance)};
    rows_ = static_cast<std::size_t>(2 * (max_index_ + 1));
    // Fewer channels a drift when there are very many drifts: the samples stay within
    // kMostSamples.
    const std::size_t per_row = std::clamp<std::size_t>(
        kMostSamples / rows_, kLeastStatisticsChannels, kStatisticsChannels);
    stride_ = std::max<std::size_t>(1, s.channels / per_row);
    // One of every `stride_` channels of a sample block, taken together at its start. Every
    // sample of a drift searched is written by the piece that searches it (NaN for a line
    // that leaves the band); the others are never read.
    per_block_ = (std::min(sample_block_, s.channels) + stride_ - 1) / stride_;
    samples_per_row_ = (s.channels + sample_block_ - 1) / sample_block_ * per_block_;
    samples_ = std::make_unique_for_overwrite<float[]>(rows_ * samples_per_row_);
  }

  SearchResult run(const std::function<void(double)>& progress) {
    SearchResult result;
    result.padded_steps = n_;
    result.drift_step_hz_per_s = step_hz_per_s_;
    if (max_index_ < min_index_) return result;
    std::vector<Piece> pieces;
    const std::size_t blocks = static_cast<std::size_t>(max_index_) / (n_ - 1) + 1;
    // Band by band, every drift of each: the band's spectra stay in the cache for all of
    // its trees.
    for (std::size_t from = 0; from < s_.channels; from += width_) {
      for (int sign : {+1, -1}) {
        for (std::size_t block = 0; block < blocks; ++block)
          pieces.push_back({sign, block, from});
      }
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::vector<std::vector<Candidate>> found(pieces.size());
    // Every thread takes the next piece; the calling thread, one of them, tells the progress.
    // A band's pieces go to one thread, whose caches then hold the band's spectra for all of
    // them.
    const std::size_t per_band = 2 * blocks;
    const std::size_t bands = pieces.size() / per_band;
    const auto worker = [&](bool reports) {
      Buffers buffers(n_, width_ + n_ + 1);
      for (std::size_t b; (b = next.fetch_add(1)) < bands;) {
        for (std::size_t i = b * per_band; i < (b + 1) * per_band; ++i) {
          found[i] = do_piece(pieces[i], buffers);
          const std::size_t finished = done.fetch_add(1) + 1;
          if (reports && progress) {
            progress(static_cast<double>(finished) / static_cast<double>(pieces.size()));
          }
        }
      }
    };
    std::vector<std::thread> threads;
    for (unsigned j = 1; j < std::max(1u, settings_.jobs); ++j)
      threads.emplace_back(worker, false);
    worker(true);
    for (std::thread& t : threads)
      t.join();

    for (std::int64_t k = 0; k <= max_index_; ++k)
      result.lines += s_.channels * static_cast<std::uint64_t>(k >= min_index_) * (k == 0 ? 1 : 2);
    result.hits = choose_hits(found);
    return result;
  }

 private:
  std::size_t row_of(std::int64_t drift_index) const {
    return static_cast<std::size_t>(drift_index >= 0 ? drift_index : max_index_ + 1 - drift_index);
  }

  // The tree over the piece's band, each spectrum shifted by its block: straight from the
  // spectra inside the band, from a copy with the edges filled by each spectrum's level where
  // a line leaves the band. Then the candidates and the statistics' samples out of the sums.
  std::vector<Candidate> do_piece(const Piece& p, Buffers& buffers) {
    // Channels from one before the band to one past it, and the n - 1 a line reaches beyond.
    const std::size_t width = width_ + n_ + 1;
    const auto channels = static_cast<std::int64_t>(s_.channels);
    const bool down = p.sign < 0;
    const auto reach = static_cast<std::int64_t>(n_ - 1);
    const auto c0 = static_cast<std::int64_t>(p.from);
    std::vector<const float*>& rows = buffers.rows;
    for (std::size_t t = 0; t < n_; ++t) {
      if (t >= steps_) {
        rows[t] = buffers.zeros.data();
        continue;
      }
      const auto shift = static_cast<std::int64_t>(p.block * t);
      const std::int64_t first = down ? c0 - 1 - reach - shift : c0 - 1 + shift;
      const float* in = row(t);
      if (first >= 0 && first + static_cast<std::int64_t>(width) <= channels) {
        rows[t] = in + first;
        continue;
      }
      float* out = buffers.edge.data() + t * width;
      const auto pad = static_cast<float>(noise_[first_ + t].mean);
      // Columns j whose channel first + j lies in the spectrum: [inside, outside).
      const auto w = static_cast<std::int64_t>(width);
      const std::int64_t inside = std::clamp<std::int64_t>(-first, 0, w);
      const std::int64_t outside = std::clamp<std::int64_t>(channels - first, inside, w);
      std::fill(out, out + inside, pad);
      std::copy(in + (first + inside), in + (first + outside), out + inside);
      std::fill(out + outside, out + w, pad);
      rows[t] = out;
    }
    TaylorTree& tree = buffers.tree;
    tree.prepare(rows.data(), down);
    // Column 0 of a row below is the channel before the band.
    const std::size_t column0 = tree.from();
    const std::size_t band = std::min(width_, s_.channels - p.from);
    // Where the statistics sample a band sparsely, the last pass is made only where a sum can
    // reach the prefilter (and at the samples); where they sample it densely, everywhere.
    const bool sparse = stride_ >= kSparseStride;
    if (!sparse) tree.sums(0, tree.groups(), column0, column0 + band + 2);
    std::vector<Candidate> candidates;
    const float* sums = tree.result();
    const auto selected = [&](std::size_t d) {
      const auto index = static_cast<std::int64_t>(p.block * (n_ - 1) + d);
      // The last drift of a block is the first of the next.
      if (d == n_ - 1 && index != max_index_) return false;
      return index <= max_index_ && index >= min_index_ && !(down && index == 0);
    };
    const auto signed_index = [&](std::size_t d) {
      return p.sign * static_cast<std::int64_t>(p.block * (n_ - 1) + d);
    };
    const std::size_t group_rows = tree.group_rows();
    constexpr std::size_t kBlock = 64;
    for (std::size_t g = 0; g < tree.groups(); ++g) {
      bool any_selected = false;
      for (std::size_t d = g * group_rows; d < (g + 1) * group_rows; ++d)
        any_selected |= selected(d);
      if (!any_selected) continue;
      // The statistics' samples, the first channels of the band: only lines that stay inside
      // the band speak for the noise (one that leaves it adds the edges' level, not noise,
      // and would make the noise look smaller than it is).
      // The samples of every sample block that lie in this band.
      for (std::size_t block = p.from / sample_block_ * sample_block_; block < p.from + band;
           block += sample_block_) {
        const std::size_t begin = std::max(block, p.from);
        const std::size_t end = std::min({block + per_block_, s_.channels, p.from + band});
        if (begin >= end) continue;
        const std::size_t at = begin - p.from, count = end - begin;
        if (sparse) tree.sums(g, g + 1, column0 + 1 + at, column0 + 1 + at + count);
        float* sample_of_block =
            samples_.get() + block / sample_block_ * per_block_ + (begin - block);
        for (std::size_t d = g * group_rows; d < (g + 1) * group_rows; ++d) {
          if (!selected(d)) continue;
          float* sample = sample_of_block + row_of(signed_index(d)) * samples_per_row_;
          const float* row = sums + d * width + column0 + 1 + at;
          // Samples f whose line ends inside the spectrum, begin + f + index in
          // [0, channels): [inside, outside).
          const std::int64_t start = static_cast<std::int64_t>(begin) + signed_index(d);
          const auto n = static_cast<std::int64_t>(count);
          const std::int64_t inside = std::clamp<std::int64_t>(-start, 0, n);
          const std::int64_t outside = std::clamp<std::int64_t>(channels - start, inside, n);
          std::fill(sample, sample + inside, kNoSample);
          std::copy(row + inside, row + outside, sample + inside);
          std::fill(sample + outside, sample + n, kNoSample);
        }
      }
      tree.reach(g, column0 + 1, column0 + 1 + band, prefilter_, kBlock, buffers.reached.data());
      for (std::size_t start = 0; start < band; start += kBlock) {
        if (!buffers.reached[start / kBlock]) continue;
        const std::size_t end = std::min(band, start + kBlock);
        // Columns of the channels start - 1 .. end, for the neighbours.
        const std::size_t c0 = column0 + start, c1 = column0 + end + 2;
        if (sparse) tree.sums(g, g + 1, c0, c1);
        for (std::size_t d = g * group_rows; d < (g + 1) * group_rows; ++d) {
          if (!selected(d)) continue;
          const float* row = sums + d * width + column0 + 1;  // row[-1]: the channel before
          for (std::size_t f = start; f < end; ++f) {
            const float* at = row + f;
            const float v = *at;
            if (v < prefilter_ || !(v > at[-1]) || !(v >= at[1])) continue;
            candidates.push_back({signed_index(d), static_cast<std::int64_t>(p.from + f), v});
          }
        }
      }
    }
    return candidates;
  }

  const float* row(std::size_t t) const { return s_.row(first_ + t); }
  double z_at(std::size_t t, std::int64_t channel) const {
    return z_of(s_, noise_, first_ + t, channel);
  }

  std::vector<Hit> choose_hits(std::vector<std::vector<Candidate>>& found) {
    // The median and noise of each drift-integrated spectrum that holds a candidate.
    std::vector<std::optional<std::pair<double, double>>> statistics(rows_);
    const auto statistics_of = [&](std::size_t r) {
      if (!statistics[r]) {
        std::vector<float> values;
        const float* sample = samples_.get() + r * samples_per_row_;
        for (std::size_t i = 0; i < samples_per_row_; ++i) {
          if (!std::isnan(sample[i])) values.push_back(sample[i]);
        }
        statistics[r] = values.empty() ? line_noise_ : robust_statistics(values);
      }
      return *statistics[r];
    };
    std::map<std::pair<std::int64_t, std::int64_t>, double> snr_at;
    std::vector<Hit> hits;
    for (const std::vector<Candidate>& piece : found) {
      for (const Candidate& c : piece) {
        const auto [median, spread] = statistics_of(row_of(c.drift_index));
        const double snr = (c.sum - median) / spread;
        if (snr < settings_.snr) continue;
        snr_at[{c.drift_index, c.channel}] = snr;
        Hit hit;
        hit.from_step = first_;
        hit.channel = c.channel;
        hit.drift_index = c.drift_index;
        hit.snr = snr;
        hits.push_back(hit);
      }
    }
    // A local maximum in channel and drift; of equal ones the smaller drift, then channel.
    const auto before = [](const Hit& x, const Hit& y) {
      if (x.snr != y.snr) return x.snr > y.snr;
      if (std::llabs(x.drift_index) != std::llabs(y.drift_index))
        return std::llabs(x.drift_index) < std::llabs(y.drift_index);
      if (x.drift_index != y.drift_index) return x.drift_index < y.drift_index;
      return x.channel < y.channel;
    };
    std::vector<Hit> peaks;
    for (const Hit& h : hits) {
      bool peak = true;
      for (std::int64_t dk = -1; dk <= 1 && peak; ++dk) {
        for (std::int64_t dc = -1; dc <= 1 && peak; ++dc) {
          if (dk == 0 && dc == 0) continue;
          const auto it = snr_at.find({h.drift_index + dk, h.channel + dc});
          if (it == snr_at.end()) continue;
          Hit other;
          other.drift_index = h.drift_index + dk;
          other.channel = h.channel + dc;
          other.snr = it->second;
          peak = before(h, other);
        }
      }
      if (peak) peaks.push_back(h);
    }
    std::sort(peaks.begin(), peaks.end(), before);

    std::vector<Hit> chosen;
    std::vector<const Hit*> near;
    const auto channels = static_cast<std::int64_t>(s_.channels);
    const auto reach = [&](const Hit& h) {
      const std::int64_t a = h.channel, b = hit_channel_at(h, n_, first_ + n_ - 1);
      return std::pair{std::min(a, b) - kShadowChannels, std::max(a, b) + kShadowChannels};
    };
    chosen.reserve(peaks.size());
    for (Hit& h : peaks) {
      near.clear();
      const auto [low, high] = reach(h);
      for (const Hit& stronger : chosen) {
        const auto [other_low, other_high] = reach(stronger);
        if (other_low <= high && low <= other_high) near.push_back(&stronger);
      }
      double own = 0;
      std::size_t own_steps = 0, in_band = 0;
      for (std::size_t t = 0; t < steps_; ++t) {
        const std::int64_t c = hit_channel_at(h, n_, first_ + t);
        if (c < 0 || c >= channels || !s_.heard(first_ + t)) continue;
        ++in_band;
        bool shadowed = false;
        for (const Hit* stronger : near) {
          if (std::llabs(hit_channel_at(*stronger, n_, first_ + t) - c) <= kShadowChannels) {
            shadowed = true;
            break;
          }
        }
        if (shadowed) continue;
        own += z_at(t, c);
        ++own_steps;
      }
      if (in_band == 0) continue;
      if (!chosen.empty()) {
        if (static_cast<double>(own_steps) < kLeastOwnShare * static_cast<double>(in_band))
          continue;
        if (own / std::sqrt(static_cast<double>(own_steps)) < settings_.snr) continue;
      }
      h.drift_hz_per_s =
          (s_.foff_hz < 0 ? -1.0 : 1.0) * static_cast<double>(h.drift_index) * step_hz_per_s_;
      chosen.push_back(h);
    }
    return chosen;
  }

  const Spectra& s_;
  const SearchSettings& settings_;
  std::size_t first_, steps_;
  const std::vector<RowNoise>& noise_;
  std::size_t n_;
  double step_hz_per_s_ = 0;
  std::int64_t max_index_ = 0, min_index_ = 0;
  std::size_t width_ = 0;
  float prefilter_ = 0;
  std::pair<double, double> line_noise_{0.0, 1.0};  // of lines at any drift, from the spectra
  std::size_t sample_block_ = kSampleBlockChannels;
  std::size_t stride_ = 1, per_block_ = 1, samples_per_row_ = 0, rows_ = 0;
  std::unique_ptr<float[]> samples_;
};

// The run of spectra along the line, over the whole input, whose sum stands out most; the
// drift's uncertainty: the step, and one channel over the run's length.
double describe(Hit& h, const Spectra& s, const std::vector<RowNoise>& noise, std::size_t padded,
                double step_hz_per_s) {
  const auto channels = static_cast<std::int64_t>(s.channels);
  std::vector<double> prefix(1, 0.0);
  std::vector<std::size_t> steps;
  for (std::size_t t = 0; t < s.steps; ++t) {
    const std::int64_t c = hit_channel_at(h, padded, t);
    if (c < 0 || c >= channels || !s.heard(t)) continue;
    steps.push_back(t);
    prefix.push_back(prefix.back() + z_of(s, noise, t, c));
  }
  double best = -HUGE_VAL;
  std::size_t first = 0, last = 0;
  // Runs begin and end on a grid of 1/512 of the spectra at most, so a long input costs no
  // more.
  const std::size_t m = steps.size();
  const std::size_t grain = std::max<std::size_t>(1, m / 512);
  for (std::size_t i = 0; i < m; i += grain) {
    for (std::size_t end = i + 1;; end = std::min(m, end + grain)) {
      const double z = (prefix[end] - prefix[i]) / std::sqrt(static_cast<double>(end - i));
      if (z > best) {
        best = z;
        first = i;
        last = end - 1;
      }
      if (end == m) break;
    }
  }
  h.first_step = steps.empty() ? 0 : steps[first];
  h.last_step = steps.empty() ? 0 : steps[last];
  h.span_snr = steps.empty() ? 0 : best;
  const double span_s = static_cast<double>(h.last_step - h.first_step + 1) * s.tsamp_s;
  const double resolution = std::fabs(s.foff_hz) / span_s;
  h.drift_error_hz_per_s =
      std::sqrt(step_hz_per_s * step_hz_per_s + resolution * resolution) / std::sqrt(12.0);
  return h.span_snr;
}

// A hit of a window followed through the whole input: of the straight lines near its own
// (two channels either way where the window begins, and drifts within two of the window's
// steps, in the finer steps of the whole input), the one whose run stands out most.
void follow(Hit& h, const Spectra& s, const std::vector<RowNoise>& noise, std::size_t padded) {
  const double window_step = 1.0 / static_cast<double>(padded - 1);
  const double whole_step = 1.0 / static_cast<double>(padded_steps_of(s.steps) - 1);
  const double centre = static_cast<double>(h.drift_index) * window_step;  // channels per spectrum
  const auto fine = static_cast<int>(std::ceil(2 * window_step / whole_step));
  Hit best = h;
  double best_z = -HUGE_VAL;
  const double sense = s.foff_hz < 0 ? -1.0 : 1.0;
  for (int dc = -2; dc <= 2; ++dc) {
    for (int k = -fine; k <= fine; ++k) {
      Hit line = h;
      line.straight = true;
      line.channel = h.channel + dc;
      line.per_step = centre + k * whole_step;
      line.drift_hz_per_s = sense * line.per_step * std::fabs(s.foff_hz) / s.tsamp_s;
      const double z =
          describe(line, s, noise, padded, whole_step * std::fabs(s.foff_hz) / s.tsamp_s);
      if (z > best_z) {
        best_z = z;
        best = line;
      }
    }
  }
  h = best;
}

// Whether `weaker`, found in another window, is the same carrier as `stronger`: on its line
// through most of the spectra both windows hold.
bool same_carrier(const Hit& weaker, const Hit& stronger, std::size_t padded) {
  const std::size_t from = std::max(weaker.from_step, stronger.from_step);
  const std::size_t to = std::min(weaker.from_step, stronger.from_step) + padded;
  std::size_t near = 0, both = 0;
  for (std::size_t t = from; t < to; ++t) {
    ++both;
    near += std::llabs(hit_channel_at(weaker, padded, t) - hit_channel_at(stronger, padded, t)) <=
            kShadowChannels;
  }
  return both > 0 && static_cast<double>(near) >= 0.5 * static_cast<double>(both);
}

}  // namespace

std::size_t padded_steps_of(std::size_t steps) {
  return std::bit_ceil(std::max<std::size_t>(2, steps));
}

std::int64_t hit_channel_at(const Hit& hit, std::size_t padded_steps, std::size_t t) {
  if (hit.straight) {
    const double steps = static_cast<double>(t) - static_cast<double>(hit.from_step);
    return hit.channel + static_cast<std::int64_t>(std::llround(hit.per_step * steps));
  }
  const std::size_t index = static_cast<std::size_t>(std::llabs(hit.drift_index));
  const std::int64_t sign = hit.drift_index < 0 ? -1 : 1;
  if (t < hit.from_step || t >= hit.from_step + padded_steps) {
    // Beyond the spectra it was found in, the straight line on.
    const double per_step = static_cast<double>(index) / static_cast<double>(padded_steps - 1);
    const double steps = static_cast<double>(t) - static_cast<double>(hit.from_step);
    return hit.channel + sign * static_cast<std::int64_t>(std::llround(per_step * steps));
  }
  t -= hit.from_step;
  const std::size_t block = index / (padded_steps - 1);
  const std::size_t drift = index % (padded_steps - 1);
  const auto along = static_cast<std::int64_t>(block * t + taylor_offset(padded_steps, drift, t));
  return hit.channel + sign * along;
}

SearchResult drift_search(const Spectra& spectra, const SearchSettings& settings,
                          const std::function<void(double)>& progress) {
  const bool windowed = settings.window_steps >= 2 && 2 * settings.window_steps <= spectra.steps;
  const std::size_t window = windowed ? settings.window_steps : spectra.steps;
  const double step_hz_per_s = std::fabs(spectra.foff_hz) /
                               (static_cast<double>(padded_steps_of(window) - 1) * spectra.tsamp_s);
  if (!(settings.max_drift_hz_per_s / step_hz_per_s <= kMostDrifts)) {
    SearchResult refused;
    char text[200];
    std::snprintf(text, sizeof text,
                  "drifts to %g Hz/s are more than %.0f steps of %g Hz/s; ask for less with "
                  "--max-drift",
                  settings.max_drift_hz_per_s, kMostDrifts, step_hz_per_s);
    refused.refused = text;
    return refused;
  }
  // Windows a quarter of their length apart, the last one ending with the input.
  std::vector<std::size_t> starts{0};
  if (windowed) {
    const std::size_t hop = std::max<std::size_t>(1, window / 4);
    starts.clear();
    for (std::size_t from = 0; from + window <= spectra.steps; from += hop)
      starts.push_back(from);
    if (starts.back() + window < spectra.steps) starts.push_back(spectra.steps - window);
  }
  std::vector<RowNoise> noise(spectra.steps);
  for (std::size_t t = 0; t < spectra.steps; ++t)
    // A spectrum that holds no FFT has neither level nor noise: it adds nothing to a line.
    noise[t] = spectra.heard(t) ? row_noise(spectra.row(t), spectra.channels) : RowNoise{0, 0};
  SearchResult result;
  std::vector<Hit> found;
  for (std::size_t w = 0; w < starts.size(); ++w) {
    Search search(spectra, starts[w], window, noise, settings);
    const auto share = [&](double f) {
      if (progress) progress((static_cast<double>(w) + f) / static_cast<double>(starts.size()));
    };
    SearchResult part = search.run(progress ? std::function<void(double)>(share) : nullptr);
    result.padded_steps = part.padded_steps;
    result.drift_step_hz_per_s = part.drift_step_hz_per_s;
    result.lines += part.lines;
    found.insert(found.end(), part.hits.begin(), part.hits.end());
  }
  result.windows = starts.size();
  result.window_steps = window;
  // The strongest first; a carrier heard in several windows is the hit of its best one.
  std::stable_sort(found.begin(), found.end(),
                   [](const Hit& a, const Hit& b) { return a.snr > b.snr; });
  for (Hit& h : found) {
    bool again = false;
    for (const Hit& kept : result.hits) {
      if (kept.from_step != h.from_step && same_carrier(h, kept, result.padded_steps)) {
        again = true;
        break;
      }
    }
    if (again) continue;
    result.hits.push_back(h);
  }
  for (Hit& h : result.hits) {
    if (starts.size() > 1) {
      follow(h, spectra, noise, result.padded_steps);
    } else {
      describe(h, spectra, noise, result.padded_steps, result.drift_step_hz_per_s);
    }
  }
  return result;
}

}  // namespace velnard::search
