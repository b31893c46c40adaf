// Numbers as printf's "%*.*f" and "%*d" fields write them, without its
// formatting machinery.
//
// The sky line and the frequency line are composed after every block, and
// printf's conversion of a double goes through multiple-precision arithmetic
// for every field. Here a value is split into its integer mantissa and power
// of two, and the decimal digits come from 64-bit integer arithmetic, rounded
// half to even as printf rounds: the same characters. A value outside what
// that arithmetic holds exactly (2^64 or more; bits below the point that, times
// 10^precision, pass 64 bits: below 2^-44 with six decimals, 2^-57 with two;
// not finite) is left to snprintf itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velnard {

// Room for any field these functions write.
inline constexpr std::size_t kNumberFieldRoom = 352;

// printf("%*.*f", width, precision, value) into `out` (kNumberFieldRoom
// bytes) with its terminating zero; returns the length. Precision 0..6.
int fixed_field(char* out, double value, int width, int precision);

// printf("%*lld", width, value), likewise.
int integer_field(char* out, std::int64_t value, int width);

}  // namespace velnard
