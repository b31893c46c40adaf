/*
 * Turns I/Q recordings, the scan's saved blocks and plain WAV files into rows of power over
 * frequency, by adding up the powers of Hann-windowed FFTs that overlap by half. Each of the three
 * makers settles the FFT length and the number of spectra, fills in the axes, then has the rows
 * made in parallel by for_rows. A row is written by one worker alone and each worker has its own
 * plan and buffers, so the transforms need no lock; only making and destroying plans does.
 */
#include "search/spectrum_maker.h"

#include <fftw3.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/backends/audio/wav_source.h"
#include "platform/backends/sdr/iq_file_reader.h"

namespace velnard::search {

namespace {

// FFTW's planner is not thread-safe; its plans run in parallel.
std::mutex& planner() {
  // A local static is made at first use, and C++ guarantees that this happens once even when
  // threads race for it.
  static std::mutex mutex;
  return mutex;
}

// Memory from fftwf_malloc must go back through fftwf_free; the delete[] of a plain unique_ptr
// would be wrong for it.
struct FloatsFree {
  void operator()(void* p) const { fftwf_free(p); }
};
template <class T>
using FftwBuffer = std::unique_ptr<T[], FloatsFree>;

template <class T>
FftwBuffer<T> fftw_buffer(std::size_t n) {
  return FftwBuffer<T>(static_cast<T*>(fftwf_malloc(n * sizeof(T))));
}

// The periodic form, divided by n and not n - 1: for n = 4 it is 0, 0.5, 1, 0.5. Two windows
// shifted by n / 2 add up to 1, so half-overlapped transforms weigh the samples evenly.
std::vector<float> hann(std::size_t n) {
  std::vector<float> w(n);
  for (std::size_t i = 0; i < n; ++i)
    w[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                                   static_cast<double>(n)));
  return w;
}

// How many FFT lengths of samples make one spectrum, never less than one: 1 s at 48000 Hz with
// 4096 samples is 11.7, rounded to 12. The true integration therefore differs a little from the
// one asked for.
std::size_t integration_for(double rate_hz, std::size_t fft_length, double integration_s) {
  return static_cast<std::size_t>(
      std::max(1.0, std::round(integration_s * rate_hz / static_cast<double>(fft_length))));
}

// Runs make_row(row, worker) for every row on `jobs` threads, each worker numbered; the
// calling thread is worker 0 and tells the progress.
template <class MakeRow>
void for_rows(std::size_t rows, unsigned jobs, const std::function<void(double)>& progress,
              MakeRow make_row) {
  // `next` hands each row to exactly one worker, whichever is free; `done` counts finished rows
  // for the progress.
  std::atomic<std::size_t> next{0}, done{0};
  jobs =
      std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(std::max<std::size_t>(1, rows))));
  const auto worker = [&](unsigned j) {
    for (std::size_t r; (r = next.fetch_add(1)) < rows;) {
      make_row(r, j);
      const std::size_t finished = done.fetch_add(1) + 1;
      // Only the calling thread reports, so the callback needs no lock. The last report may be
      // less than 1 when another worker finishes the last row.
      if (j == 0 && progress) progress(static_cast<double>(finished) / static_cast<double>(rows));
    }
  };
  std::vector<std::thread> threads;
  for (unsigned j = 1; j < jobs; ++j)
    threads.emplace_back(worker, j);
  worker(0);
  for (std::thread& t : threads)
    t.join();
}

// The FFTs of real 8-bit samples, a plan and its buffers for each of `jobs` workers (FFTW's
// planner taken in turn), each adding the powers of its transforms into a spectrum.
class RealTransforms {
 public:
  // A plan is tied to the buffers it was made with, so each worker gets its own set. A real
  // transform of n samples gives n / 2 + 1 values, which sets the size of `out`.
  RealTransforms(std::size_t n, unsigned jobs) : n_(n), window_(hann(n)), workers_(jobs) {
    for (Worker& w : workers_) {
      w.in = fftw_buffer<float>(n);
      w.out = fftw_buffer<fftwf_complex>(n / 2 + 1);
      std::lock_guard lock(planner());
      w.plan = fftwf_plan_dft_r2c_1d(static_cast<int>(n), w.in.get(), w.out.get(), FFTW_ESTIMATE);
    }
  }
  ~RealTransforms() {
    for (Worker& w : workers_) {
      std::lock_guard lock(planner());
      fftwf_destroy_plan(w.plan);
    }
  }
  // A copy would destroy the same plans a second time.
  RealTransforms(const RealTransforms&) = delete;
  RealTransforms& operator=(const RealTransforms&) = delete;

  // Adds to out[0 .. n/2 - 1] the powers of the windowed transform of the n samples at `x`.
  void add_powers(const std::uint8_t* x, float* out, unsigned worker) {
    Worker& w = workers_[worker];
    // Unsigned 8-bit samples rest at 128: 128 becomes 0 and 0 becomes -128. Without this the
    // constant offset would fill the lowest channels.
    for (std::size_t i = 0; i < n_; ++i)
      w.in[i] = (static_cast<float>(x[i]) - 128.0f) * window_[i];
    fftwf_execute(w.plan);
    // The last value, at half the sample rate, is left out, so there are n / 2 channels. Powers
    // are added, not set: the row must be zero before its first transform.
    for (std::size_t i = 0; i < n_ / 2; ++i)
      out[i] += w.out[i][0] * w.out[i][0] + w.out[i][1] * w.out[i][1];
  }

 private:
  struct Worker {
    FftwBuffer<float> in;
    FftwBuffer<fftwf_complex> out;
    fftwf_plan plan = nullptr;
  };
  std::size_t n_;
  std::vector<float> window_;
  std::vector<Worker> workers_;
};

}  // namespace

// The power of two nearest on a logarithmic scale, at least 2: 48000 Hz at 10 Hz wants 4800 and
// gets 4096, while 6000 would get 8192. The channel width is then the rate divided by this length,
// not exactly the one asked for.
std::size_t fft_length_for(double rate_hz, double resolution_hz) {
  const double wanted = std::max(2.0, rate_hz / resolution_hz);
  return static_cast<std::size_t>(std::exp2(std::round(std::log2(wanted))));
}

std::optional<Spectra> spectra_from_sigmf(const std::string& path, const SpectrumSettings& settings,
                                          std::string& why,
                                          const std::function<void(double)>& progress) {
  std::unique_ptr<IqFileReader> first = IqFileReader::open_sigmf(path, why);
  if (!first) return std::nullopt;
  const double rate = first->rate_hz();
  const double centre = first->captures().empty() ? 0.0 : first->captures().front().centre_hz;
  // All captures must share one centre, as the result has a single frequency axis.
  for (const IqCapture& c : first->captures()) {
    if (c.centre_hz != centre) {
      why = "is tuned to more than one centre frequency; each tuning must be searched apart";
      return std::nullopt;
    }
  }
  const std::size_t n = settings.resolution_hz ? fft_length_for(rate, *settings.resolution_hz)
                                               : static_cast<std::size_t>(kIqChannels);
  const std::size_t m = integration_for(rate, n, settings.integration_s.value_or(kIqIntegrationS));
  Spectra s;
  s.channels = n;
  // Whole spectra only; samples left over at the end are not used.
  s.steps = static_cast<std::size_t>(first->samples() / (n * m));
  if (s.steps < 2) {
    why = "is too short for two spectra of " + std::to_string(n * m) + " samples";
    return std::nullopt;
  }
  s.fch1_hz = centre - rate / 2;
  s.foff_hz = rate / static_cast<double>(n);
  s.tsamp_s = static_cast<double>(n * m) / rate;
  s.start_utc_s = first->origination();
  s.source = std::filesystem::path(first->data_path()).stem().string();
  s.power.assign(s.steps * s.channels, 0.0f);

  const unsigned jobs = std::max(1u, settings.jobs);
  std::vector<std::unique_ptr<IqFileReader>> readers(jobs);
  // `first` is empty from here on, so everything needed from it is taken above. Each worker reads
  // through a reader of its own.
  readers[0] = std::move(first);
  for (unsigned j = 1; j < jobs; ++j) {
    readers[j] = IqFileReader::open_sigmf(path, why);
    if (!readers[j]) return std::nullopt;
  }
  struct Worker {
    FftwBuffer<fftwf_complex> buffer;
    fftwf_plan plan = nullptr;
    std::vector<std::complex<float>> iq;
    std::vector<float> sum;
    std::string why;
  };
  std::vector<Worker> workers(jobs);
  for (Worker& w : workers) {
    w.buffer = fftw_buffer<fftwf_complex>(n);
    std::lock_guard lock(planner());
    // Transforms in place: the same buffer holds the samples before and the spectrum after.
    w.plan = fftwf_plan_dft_1d(static_cast<int>(n), w.buffer.get(), w.buffer.get(), FFTW_FORWARD,
                               FFTW_ESTIMATE);
    w.iq.resize(n);
    w.sum.resize(n);
  }
  const std::vector<float> window = hann(n);
  for_rows(s.steps, jobs, progress, [&](std::size_t row, unsigned j) {
    Worker& w = workers[j];
    std::fill(w.sum.begin(), w.sum.end(), 0.0f);
    // m x n samples hold 2m - 1 transforms that overlap by half: for m = 3 and n = 8 they start at
    // 0, 4, 8, 12 and 16, and the last ends at 24. No row reaches into the samples of the next.
    for (std::size_t k = 0; k < 2 * m - 1; ++k) {
      const std::uint64_t position = row * m * n + k * (n / 2);
      std::size_t got = 0;
      // A read may give fewer samples than asked for, so it is repeated until the transform is
      // full or nothing more comes.
      while (got < n) {
        std::size_t count = n - got;
        const std::uint8_t* bytes = readers[j]->samples_at(position + got, count, w.why);
        if (count == 0) break;
        convert_iq(readers[j]->format(), bytes, count, w.iq.data() + got);
        got += count;
      }
      // Clears what the previous transform left behind when the samples ran out early.
      std::fill(w.iq.begin() + static_cast<std::ptrdiff_t>(got), w.iq.end(), 0.0f);
      for (std::size_t i = 0; i < n; ++i) {
        w.buffer[i][0] = w.iq[i].real() * window[i];
        w.buffer[i][1] = w.iq[i].imag() * window[i];
      }
      fftwf_execute(w.plan);
      for (std::size_t i = 0; i < n; ++i)
        w.sum[i] += w.buffer[i][0] * w.buffer[i][0] + w.buffer[i][1] * w.buffer[i][1];
    }
    // Negative frequencies first: channel 0 at centre - rate / 2.
    float* out = s.row(row);
    // FFTW puts the frequencies from 0 up in the first half and the negative ones in the second;
    // the halves are swapped so that channels rise in frequency.
    std::copy(w.sum.begin() + static_cast<std::ptrdiff_t>(n / 2), w.sum.end(), out);
    std::copy(w.sum.begin(), w.sum.begin() + static_cast<std::ptrdiff_t>(n / 2), out + n / 2);
  });
  for (Worker& w : workers) {
    std::lock_guard lock(planner());
    fftwf_destroy_plan(w.plan);
  }
  return s;
}

std::optional<Spectra> spectra_from_saved_blocks(const std::string& path,
                                                 const std::vector<SavedBlock>& blocks,
                                                 double dial_hz, const SpectrumSettings& settings,
                                                 std::string& why,
                                                 const std::function<void(double)>& progress) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    why = std::string("cannot be read: ") + sf_strerror(nullptr);
    return std::nullopt;
  }
  const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closing(file, sf_close);
  // The samples are later read as raw bytes, one to a frame, which holds only for this format.
  if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_U8 || info.channels != 1) {
    why = "has a list of saved blocks beside it but is not 8-bit mono, as the scan saves";
    return std::nullopt;
  }
  if (blocks.empty()) {
    why = "lists no block";
    return std::nullopt;
  }
  const double rate = info.samplerate;
  std::uint64_t shortest = blocks.front().samples;
  for (const SavedBlock& b : blocks) {
    // The transforms index the samples by this list without a further check, so each block must
    // lie within the file.
    if (b.first_sample + b.samples > static_cast<std::uint64_t>(info.frames)) {
      why = "is shorter than its list of saved blocks says";
      return std::nullopt;
    }
    shortest = std::min(shortest, b.samples);
  }
  std::size_t n = fft_length_for(rate, settings.resolution_hz.value_or(kAudioResolutionHz));
  // Halved until it fits the shortest block, so that every block can hold a transform: 8192 with a
  // shortest block of 3000 becomes 2048.
  while (n > 2 && n > shortest)
    n /= 2;
  const double step_s = settings.integration_s.value_or(kAudioIntegrationS);
  // Each FFT, by the spectrum its middle falls in.
  struct Fft {
    std::size_t step;
    std::uint64_t first_sample;
  };
  std::vector<Fft> ffts;
  const double start = blocks.front().utc_s;
  for (const SavedBlock& b : blocks) {
    // Transforms overlap by half within a block but never span two, since neighbouring blocks in
    // the file may lie far apart in time.
    for (std::uint64_t at = 0; at + n <= b.samples; at += n / 2) {
      const double middle = b.utc_s + (static_cast<double>(at) + n / 2.0) / rate;
      // With spectra of 2 s, a transform whose middle is 4.5 s after the first block's start goes
      // to spectrum 2.
      const double k = std::floor((middle - start) / step_s);
      // The range is checked before the value is cast to an integer; the negated test also drops a
      // NaN.
      if (!(k >= 0) || k > 1e8) continue;  // a clock set back, or a list of another night
      ffts.push_back({static_cast<std::size_t>(k), b.first_sample + at});
    }
  }
  // The ranges below need all transforms of a spectrum side by side, and the list's times need not
  // rise.
  std::stable_sort(ffts.begin(), ffts.end(),
                   [](const Fft& a, const Fft& b) { return a.step < b.step; });
  Spectra s;
  s.channels = n / 2;
  s.steps = ffts.empty() ? 0 : ffts.back().step + 1;
  s.fch1_hz = dial_hz;
  s.foff_hz = rate / static_cast<double>(n);
  s.tsamp_s = step_s;
  s.start_utc_s = start;
  s.source = std::filesystem::path(path).stem().string();
  // A dial heard for less than two spectra holds nothing to search: its shape alone.
  if (s.steps < 2) return s;
  s.power.assign(s.steps * s.channels, 0.0f);
  s.ffts.assign(s.steps, 0);
  // The FFTs of spectrum k: ffts[begin[k]] .. ffts[begin[k + 1]] - 1.
  std::vector<std::size_t> begin(s.steps + 1, ffts.size());
  // Going backwards, the lowest index of each spectrum is written last and stays.
  for (std::size_t i = ffts.size(); i-- > 0;)
    begin[ffts[i].step] = i;
  // A spectrum without transforms takes the start of the next, which makes its range empty:
  // transforms in spectra 0, 0, 2 give starts 0, 2, 2 and the end 3.
  for (std::size_t k = s.steps; k-- > 0;)
    begin[k] = std::min(begin[k], begin[k + 1]);
  for (const Fft& f : ffts)
    ++s.ffts[f.step];

  // The samples are read once, into memory, by the calling thread; the transforms in parallel.
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(info.frames));
  if (sf_read_raw(file, samples.data(), static_cast<sf_count_t>(samples.size())) !=
      static_cast<sf_count_t>(samples.size())) {
    why = "could not be read to its end";
    return std::nullopt;
  }
  const unsigned jobs = std::max(1u, settings.jobs);
  RealTransforms transforms(n, jobs);
  for_rows(s.steps, jobs, progress, [&](std::size_t row, unsigned j) {
    for (std::size_t i = begin[row]; i < begin[row + 1]; ++i)
      transforms.add_powers(samples.data() + ffts[i].first_sample, s.row(row), j);
  });
  return s;
}

std::optional<Spectra> spectra_from_wav(const std::string& path, double dial_hz,
                                        const SpectrumSettings& settings, std::string& why,
                                        const std::function<void(double)>& progress) {
  std::unique_ptr<WavSource> source = WavSource::open(path, why);
  if (!source) return std::nullopt;
  // Known as the replay knows it: the scan's own saved audio holds its blocks back to back, the
  // time between them (other channels, the receiver being tuned) left out, so only its list
  // places them in time; read as one stretch it would give every drift too fast.
  if (source->gapless()) {
    why =
        "is the scan's own saved audio, its blocks back to back, and has no list of them "
        "beside it (" +
        std::filesystem::path(path).filename().string() +
        ".blocks): without their times it cannot be searched";
    return std::nullopt;
  }
  const double rate = source->file_rate_hz();
  source->start(rate, 0.0);
  std::vector<std::uint8_t> samples;
  // The block is added before the tests, so a short last one is kept. Stopping at 0 samples
  // prevents an endless loop should the source give nothing yet not report its end.
  for (std::vector<std::uint8_t> block(1 << 20);;) {
    const std::size_t got = source->read(block.data(), block.size(), 0.0);
    samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    if (got < block.size() && source->ended()) break;
    if (got == 0) break;
  }
  const std::size_t n = fft_length_for(rate, settings.resolution_hz.value_or(kAudioResolutionHz));
  const std::size_t m =
      integration_for(rate, n, settings.integration_s.value_or(kAudioIntegrationS));
  Spectra s;
  s.channels = n / 2;
  s.steps = samples.size() / (n * m);
  if (s.steps < 2) {
    why = "is too short for two spectra of " + std::to_string(n * m) + " samples";
    return std::nullopt;
  }
  // Channel 0 is audio frequency 0, which lies at the dial, and the channels rise from there.
  s.fch1_hz = dial_hz;
  s.foff_hz = rate / static_cast<double>(n);
  s.tsamp_s = static_cast<double>(n * m) / rate;
  // Without a known time the spectra start at 0, in 1970; run_search replaces that when a start
  // time is given.
  s.start_utc_s = recording_origination(path).value_or(0.0);
  s.source = std::filesystem::path(path).stem().string();
  s.power.assign(s.steps * s.channels, 0.0f);

  const unsigned jobs = std::max(1u, settings.jobs);
  RealTransforms transforms(n, jobs);
  // Laid out as for I/Q: 2m - 1 transforms half overlapped, within the row's own m x n samples.
  for_rows(s.steps, jobs, progress, [&](std::size_t row, unsigned j) {
    for (std::size_t k = 0; k < 2 * m - 1; ++k)
      transforms.add_powers(samples.data() + row * m * n + k * (n / 2), s.row(row), j);
  });
  return s;
}

}  // namespace velnard::search
