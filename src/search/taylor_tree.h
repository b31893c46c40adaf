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

namespace velnard::search {

// `spectra[t]` points to `width` channels of spectrum t; `a` and `b` have room for rows x
// width. The sums come back in one of the two (the one returned), row d the sums along drift
// d starting at that channel of the first spectrum: valid in the channels 0 .. width - rows
// upwards, rows - 1 .. width - 1 downwards.
float* taylor_tree(const float* const* spectra, float* a, float* b, std::size_t rows,
                   std::size_t width, bool downwards);

// How far, in channels from its start, drift d's line lies at row t.
std::size_t taylor_offset(std::size_t rows, std::size_t drift, std::size_t t);

}  // namespace velnard::search
