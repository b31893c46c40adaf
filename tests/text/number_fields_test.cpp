// Number fields against the C library's printf, the reference they must
// match character for character: rounding ties, signs, widths, and a million
// values of every kind the lines are made from, and beyond.
#include "text/number_fields.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace velnard {
namespace {

// Checks the field writers by setting their text beside snprintf's for the same value, width and
// precision: chosen edge cases first, then a million seeded random doubles, then integers. Both
// helpers for doubles use a buffer of kNumberFieldRoom characters, which has to take the largest
// double whole: 309 digits, a sign, a point, six decimals and the terminator make 318. With less
// room snprintf would cut its text and the reference itself would be wrong.
std::string by_printf(double value, int width, int precision) {
  char text[kNumberFieldRoom];
  std::snprintf(text, sizeof text, "%*.*f", width, precision, value);
  return text;
}

// The returned length must agree with where the terminator stands. EXPECT_EQ is used because
// ASSERT_EQ returns without a value, which a function returning a string does not allow.
std::string by_field(double value, int width, int precision) {
  char text[kNumberFieldRoom];
  const int length = fixed_field(text, value, width, precision);
  EXPECT_EQ(length, static_cast<int>(std::strlen(text)));
  return text;
}

TEST(NumberFields, FixedFieldsRoundHalfToEvenAndKeepTheSign) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Ties that a double holds exactly go to the even digit: 2.5 without decimals gives 2, 0.375
  // with two gives 0.38. -1e-7 rounds to zero but keeps its sign, -0.000000 at six decimals.
  // 1.8e19 and 2e19 lie on either side of 2^64, where an unsigned 64-bit integer part stops
  // fitting.
  const double cases[] = {
      0.0,    -0.0, 0.5,    1.5,       2.5,           -2.5,       0.125,      0.375,    -0.125,
      0.0625, 1e-7, -1e-7,  0.00005,   0.000049,      9.99995,    99.5,       999999.5, 1e15,
      -1e15,  1e18, 1.8e19, 2e19,      1e300,         -1e300,     5e-324,     nan,      -nan,
      inf,    -inf, 127.5,  2461041.5, 2461041.57361, 14200000.0, 1234.5678f, 0x1p-47,  0x1p-48};
  for (const double value : cases) {
    for (int precision = 0; precision <= 6; ++precision) {
      // A width is a minimum: 2461041.57361 with six decimals fills 14 exactly, and longer text
      // runs past its width uncut.
      for (const int width : {0, 4, 9, 12, 14}) {
        ASSERT_EQ(by_field(value, width, precision), by_printf(value, width, precision))
            << value << " %" << width << "." << precision << "f";
      }
    }
  }
}

// Floats (the block's mean and power), doubles near a Julian date, whole
// numbers of 100 Hz, and bit patterns of anything at all.
TEST(NumberFields, FixedFieldsAreThoseOfPrintfForAMillionValues) {
  std::mt19937_64 generator(20261223);
  for (int n = 0; n < 1000000; ++n) {
    double value = 0.0;
    switch (n % 5) {
      case 0:
        value = std::bit_cast<float>(static_cast<std::uint32_t>(generator()));
        break;
      case 1:  // a float with a moderate exponent, as powers and means are
        // A whole number below 2^24 scaled by 2^-40 up to 2^19, so it has no more significant bits
        // than a float.
        value = std::ldexp(static_cast<double>(generator() % (1u << 24)),
                           static_cast<int>(generator() % 60) - 40);
        break;
      case 2:
        value = 2440588.0 + static_cast<double>(generator() % 4000000000u) / 86400.0;
        break;
      case 3:
        value = static_cast<double>(generator() % 3000000000u) - 1000000000.0;
        break;
      default:
        value = std::bit_cast<double>(generator());
        break;
    }
    const int precision = static_cast<int>(generator() % 7);
    const int width = static_cast<int>(generator() % 16);
    // Hexfloat shows a failing finite value to its last bit, which the default six digits would
    // round away.
    ASSERT_EQ(by_field(value, width, precision), by_printf(value, width, precision))
        << std::hexfloat << value << " %" << width << "." << precision << "f";
  }
}

TEST(NumberFields, IntegerFieldsAreThoseOfPrintf) {
  const std::int64_t cases[] = {0,
                                1,
                                -1,
                                9,
                                10,
                                -10,
                                999,
                                1000,
                                -99,
                                24,
                                59,
                                2147483647,
                                -2147483648LL,
                                std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max()};
  for (const std::int64_t value : cases) {
    for (const int width : {0, 1, 3, 4, 12}) {
      // The lowest int64 has no positive counterpart in its type, so negating it first would
      // overflow; its 20 characters also exceed the widest field here and must still come out
      // whole.
      char field[kNumberFieldRoom], printed[kNumberFieldRoom];
      integer_field(field, value, width);
      std::snprintf(printed, sizeof printed, "%*lld", width, static_cast<long long>(value));
      ASSERT_STREQ(field, printed) << value << " width " << width;
    }
  }
}

}  // namespace
}  // namespace velnard
