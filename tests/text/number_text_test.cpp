// The numbers a user's values are read as: the whole text one number, finite, in range.
#include "text/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace velnard {
namespace {

// Runs sample texts through parse_number and parse_whole, checking the returned flag for each text
// and the stored number for accepted ones.
TEST(NumberText, ANumberIsTheWholeTextAndFinite) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"30", 30.0},         {"-1.5", -1.5},        {"2.4e6", 2.4e6},      {"0", 0.0},
      {"", std::nullopt},   {"+1", std::nullopt},  {" 1", std::nullopt},  {"1 ", std::nullopt},
      {"1x", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"1e999", std::nullopt},
  };
  for (const auto& c : cases) {
    // No row expects -7, so a parser that returned true without storing anything would fail even
    // on "0".
    double value = -7;
    EXPECT_EQ(parse_number(c.text, value), c.value.has_value()) << c.text;
    if (c.value) {
      EXPECT_EQ(value, *c.value) << c.text;
    }
  }
}

TEST(NumberText, AWholeNumberFitsItsTypeInItsBase) {
  std::uint16_t port = 0;
  // In base 16, 220 is 2*256 + 2*16 = 544, while 10000 is 65536, one more than std::uint16_t
  // holds.
  EXPECT_TRUE(parse_whole("220", port, 16));
  EXPECT_EQ(port, 0x220);
  EXPECT_FALSE(parse_whole("10000", port, 16));  // past 16 bits
  int baud = 0;
  EXPECT_TRUE(parse_whole("19200", baud));
  EXPECT_EQ(baud, 19200);
  for (const char* text : {"", "19200 ", "1.5", "12ab", "99999999999"})
    EXPECT_FALSE(parse_whole(text, baud)) << text;
  unsigned base = 0;
  // An unsigned target refuses the minus sign instead of wrapping to a large value; the signed one
  // below accepts it.
  EXPECT_FALSE(parse_whole("-1", base));
  std::int64_t seconds = 0;
  EXPECT_TRUE(parse_whole("-1000000000", seconds));
  EXPECT_EQ(seconds, -1000000000);
}

}  // namespace
}  // namespace velnard
