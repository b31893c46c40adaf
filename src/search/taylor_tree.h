// Taylor's tree de-Doppler: the sums of `rows` spectra (a power of two) along every straight
// drift of 0 .. rows-1 channels over them, in rows x log2(rows) additions per channel instead
// of rows x rows.
//
// Two halves of the rows, each already summed along drifts 0 .. m-1, give the sums of the
// whole along drifts 0 .. 2m-1:
//
//   whole(d, f) = first(d / 2, f) + second(d / 2, f + (d + 1) / 2)      (/ rounds down)
//
// so a line of drift d starts at channel f and reaches f + d at the last row, through the
// channels taylor_offset gives.
#pragma once

#include <cstddef>

namespace velnard::search {

// `a` holds `rows` spectra of `width` channels each, `b` as much room. The sums come back in
// one of the two (the one returned), row d the sums along drift d, valid in the channels
// 0 .. width - rows: channel f of row d starts at channel f of the first spectrum.
float* taylor_tree(float* a, float* b, std::size_t rows, std::size_t width);

// The channel, counted from its start, of drift d's line at row t.
std::size_t taylor_offset(std::size_t rows, std::size_t drift, std::size_t t);

}  // namespace velnard::search
