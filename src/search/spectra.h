// Spectra in time, as the drift search takes them and a filterbank file holds them:
//
//   row t (t x tsamp after the start)   channel i at fch1 + i x foff
//   power[t * channels + i]
//
// foff may be negative (a band read from the top down, as many filterbank files are).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velnard::search {

// The powers of all spectra, in memory of their own or in a file's pages mapped in place (a
// filterbank's data is read where it lies, without a copy).
class Powers {
 public:
  Powers() = default;
  // Count values of `fill`.
  void assign(std::size_t count, float fill) {
    resize(count);
    std::fill(begin(), end(), fill);
  }
  // Count values, none of them set.
  void resize(std::size_t count) {
    owner_ = std::make_unique_for_overwrite<float[]>(count);
    data_ = owner_.get();
    size_ = count;
  }
  // `count` values at `data`, which `keep` keeps valid for as long as these are used; they may
  // be read-only (a file's pages), and are then never written.
  void adopt(float* data, std::size_t count, std::shared_ptr<void> keep) {
    owner_.reset();
    kept_ = std::move(keep);
    data_ = data;
    size_ = count;
  }

  float* data() { return data_; }
  const float* data() const { return data_; }
  std::size_t size() const { return size_; }
  float* begin() { return data_; }
  float* end() { return data_ + size_; }
  const float* begin() const { return data_; }
  const float* end() const { return data_ + size_; }
  float& operator[](std::size_t i) { return data_[i]; }
  float operator[](std::size_t i) const { return data_[i]; }
  bool operator==(const Powers& other) const {
    return size_ == other.size_ && std::equal(begin(), end(), other.begin());
  }

 private:
  std::unique_ptr<float[]> owner_;
  std::shared_ptr<void> kept_;
  float* data_ = nullptr;
  std::size_t size_ = 0;
};

struct Spectra {
  std::size_t steps = 0;
  std::size_t channels = 0;
  double fch1_hz = 0;
  double foff_hz = 0;
  double tsamp_s = 0;
  double start_utc_s = 0;  // when the first spectrum began, seconds since 1970
  std::string source;      // the source name, for the tables' headers
  // Where the beam pointed, when the input says (a filterbank header).
  std::optional<double> ra_hours;
  std::optional<double> dec_degrees;
  Powers power;
  // FFTs added into each spectrum, where they differ (spectra placed at their blocks' times);
  // empty when every spectrum holds the same. A spectrum of none holds nothing: its powers are
  // 0 and it adds nothing to any line.
  std::vector<std::uint32_t> ffts;

  bool heard(std::size_t t) const { return ffts.empty() || ffts[t] > 0; }

  float* row(std::size_t t) { return power.data() + t * channels; }
  const float* row(std::size_t t) const { return power.data() + t * channels; }
  double frequency_hz(double channel) const { return fch1_hz + channel * foff_hz; }
};

}  // namespace velnard::search
