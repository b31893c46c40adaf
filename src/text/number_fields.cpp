#include "text/number_fields.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace velnard {

namespace {

constexpr std::uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// The decimal digits of n, at least `at_least` of them, written backwards
// from `end`; returns where they begin.
char* put_digits(char* end, std::uint64_t n, int at_least) {
  int count = 0;
  do {
    *--end = static_cast<char>('0' + n % 10);
    n /= 10;
    ++count;
  } while (n != 0 || count < at_least);
  return end;
}

// [begin, end) right-aligned in `width` into `out`, ended by a zero.
int aligned(char* out, const char* begin, const char* end, int width) {
  const auto length = static_cast<int>(end - begin);
  const int pad = width > length ? width - length : 0;
  std::memset(out, ' ', static_cast<std::size_t>(pad));
  std::memcpy(out + pad, begin, static_cast<std::size_t>(length));
  out[pad + length] = '\0';
  return pad + length;
}

int fixed_by_printf(char* out, double value, int width, int precision) {
  const int length = std::snprintf(out, kNumberFieldRoom, "%*.*f", width, precision, value);
  const auto most = static_cast<int>(kNumberFieldRoom) - 1;
  return length < most ? length : most;
}

}  // namespace

int fixed_field(char* out, double value, int width, int precision) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased_exponent == 0x7FF) return fixed_by_printf(out, value, width, precision);
  // |value| = mantissa x 2^exponent, the mantissa odd (or zero).
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int exponent = -1074;
  if (biased_exponent != 0) {
    mantissa |= std::uint64_t{1} << 52;
    exponent = biased_exponent - 1075;
  }
  std::uint64_t whole = 0, fraction = 0;  // |value| = whole + fraction / 10^precision, rounded
  if (mantissa != 0) {
    const int zeros = std::countr_zero(mantissa);
    mantissa >>= zeros;
    exponent += zeros;
    const std::uint64_t scale = kPowersOfTen[static_cast<std::size_t>(precision)];
    if (exponent >= 0) {
      if (static_cast<int>(std::bit_width(mantissa)) + exponent > 64) {
        return fixed_by_printf(out, value, width, precision);
      }
      whole = mantissa << exponent;
    } else {
      // The bits below the point, times the scale, must fit in 64 bits.
      const int shift = -exponent;
      if (shift + static_cast<int>(std::bit_width(scale)) > 64) {
        return fixed_by_printf(out, value, width, precision);
      }
      whole = mantissa >> shift;
      const std::uint64_t below = (std::uint64_t{1} << shift) - 1;
      const std::uint64_t scaled = (mantissa & below) * scale;
      fraction = scaled >> shift;
      // Half to even, as printf rounds: of the last digit printed.
      const std::uint64_t rest = scaled & below, half = std::uint64_t{1} << (shift - 1);
      const bool odd = ((precision == 0 ? whole : fraction) & 1) != 0;
      if (rest > half || (rest == half && odd)) {
        if (++fraction == scale) {
          fraction = 0;
          ++whole;
        }
      }
    }
  }
  char text[48];
  char* const end = text + sizeof text;
  char* begin = end;
  if (precision > 0) {
    begin = put_digits(begin, fraction, precision);
    *--begin = '.';
  }
  begin = put_digits(begin, whole, 1);
  if (bits >> 63) *--begin = '-';
  return aligned(out, begin, end, width);
}

int integer_field(char* out, std::int64_t value, int width) {
  char text[24];
  char* const end = text + sizeof text;
  const std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                            : static_cast<std::uint64_t>(value);
  char* begin = put_digits(end, magnitude, 1);
  if (value < 0) *--begin = '-';
  return aligned(out, begin, end, width);
}

}  // namespace velnard
