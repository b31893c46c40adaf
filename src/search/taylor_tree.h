// Taylor's tree de-Doppler: the sums of `rows` spectra (a power of two) along every straight
// drift of 0 .. rows-1 channels over them, in rows x log2(rows) additions per channel instead
// of rows x rows.
//
// Two halves of the rows, each already summed along drifts 0 .. m-1, give the sums of the
// whole along drifts 0 .. 2m-1:
//
//   whole(d, f) = first(d / 2, f) + second(d / 2, f +- (d + 1) / 2)      (/ rounds down)
//
// so a line of drift d starts at channel f and reaches f + d (or f - d, the tree run
// downwards) at the last row, through the channels taylor_offset gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velnard::search {

// The tree over `rows` spectra of `width` channels each, its room kept from one use to the
// next. Every pass but the last is made by prepare(); the last one, whose sums are the ones
// looked at, only where sums() or reach() ask for it.
class TaylorTree {
 public:
  // The kernels: the fastest this processor runs, or the portable ones (the same sums, as a
  // processor without AVX2 makes them).
  enum class Kernels { kFastest, kPortable };
  TaylorTree(std::size_t rows, std::size_t width, Kernels kernels = Kernels::kFastest);

  // `spectra[t]` points to the `width` channels of spectrum t, and stays so while the tree is
  // used. Upwards a line starting at channel f runs to f + d at the last spectrum; downwards
  // to f - d.
  void prepare(const float* const* spectra, bool downwards);
  // Where the sums are valid: channels from() .. to() - 1 of the first spectrum (from() is
  // rows - 1 downwards, and to() is width - rows + 1 upwards).
  std::size_t from() const { return from_; }
  std::size_t to() const { return to_; }
  // The last pass makes its rows in groups: group g holds drifts g x group_rows() ..
  std::size_t groups() const { return rows_ == 1 ? 1 : m_; }
  std::size_t group_rows() const { return rows_ == 1 ? 1 : quad_ ? 4 : 2; }

  // The sums of groups [first_group, end_group) in channels [f0, f1), into result(): row d
  // (drift d) at result() + d x width.
  void sums(std::size_t first_group, std::size_t end_group, std::size_t f0, std::size_t f1);
  const float* result() const { return result_; }
  // For each `block` channels from f0 to f1, whether any sum of `group` there reaches `level`
  // (reached[0], reached[1], ...); no sum is stored.
  void reach(std::size_t group, std::size_t f0, std::size_t f1, float level, std::size_t block,
             std::uint8_t* reached) const;

 private:
  const float* row(std::size_t r, std::size_t k) const;
  // For each row of the last pass's input and each `block` channels from f0 to f1, the largest
  // value (or more) that any sum of those channels takes from the row, into bounds_.
  void note_blocks(std::size_t f0, std::size_t f1, std::size_t block) const;

  // Channels of a span, whose largest sum the pass before the last notes.
  static constexpr std::size_t kSpan = 64;

  bool avx2_;
  std::size_t rows_, width_;
  std::vector<float> a_, b_;
  const float* const* spectra_ = nullptr;
  const float* in_ = nullptr;  // the rows the last pass reads: a pass's sums, or the spectra
  float* result_ = nullptr;
  std::size_t m_ = 1;
  bool quad_ = false;
  bool downwards_ = false;
  std::ptrdiff_t sign_ = 1;
  std::size_t last_from_ = 0;  // where the last pass reads from
  std::size_t from_ = 0, to_ = 0;
  std::size_t spans_;
  std::vector<float> most_;  // row r's span i at most_[i x rows_ + r]
  bool noted_ = false;       // whether most_ holds the last pass's input
  mutable std::vector<float> bounds_;
  mutable std::size_t noted_f0_ = 0, noted_f1_ = 0, noted_block_ = 0;  // what bounds_ is for
};

// How far, in channels from its start, drift d's line lies at row t.
std::size_t taylor_offset(std::size_t rows, std::size_t drift, std::size_t t);

}  // namespace velnard::search
