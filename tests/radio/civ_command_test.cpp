// CI-V command texts: the digit reading, the patches and the frames they make.
#include "radio/civ_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace velnard {
namespace {

std::string text(const CivCommand& command) {
  return command.text.data();
}

TEST(CivDigitValue, ReadsHexDigitsAndTheColonRow) {
  const std::string digits = "0123456789", colon_row = ":;<=>?", upper = "ABCDEF", lower = "abcdef";
  for (int v = 0; v < 10; ++v)
    EXPECT_EQ(civ_digit_value(digits[v]), v) << digits[v];
  for (int v = 0; v < 6; ++v) {
    EXPECT_EQ(civ_digit_value(colon_row[v]), 10 + v) << colon_row[v];
    EXPECT_EQ(civ_digit_value(upper[v]), 10 + v) << upper[v];
    EXPECT_EQ(civ_digit_value(lower[v]), 10 + v) << lower[v];
  }
}

TEST(CivTexts, TemplatesAsFilled) {
  CivCommands civ;
  fill_civ_commands(civ);
  EXPECT_EQ(text(civ.frequency), "FEFE34E0050000002014FD");
  EXPECT_EQ(text(civ.af_level), "FEFE34E014010255FD");
  EXPECT_EQ(text(civ.mode), "FEFE34E0060101FD");
}

TEST(CivTexts, FrequencyDigitsGoInAsFiveBcdBytesLeastSignificantFirst) {
  struct Case {
    std::int32_t f;
    const char* text;
  };
  CivCommands civ;
  fill_civ_commands(civ);
  // Each patch overwrites all eight digits, whatever the previous one left.
  for (const Case& c :
       {Case{14200000, "FEFE34E0050000002014FD"}, Case{14200010, "FEFE34E0050010002014FD"},
        Case{14204057, "FEFE34E0050057402014FD"}, Case{1234567, "FEFE34E0050067452301FD"},
        Case{0, "FEFE34E0050000000000FD"}, Case{99999999, "FEFE34E0050099999999FD"},
        Case{14200000, "FEFE34E0050000002014FD"}}) {
    set_civ_frequency(civ.frequency, c.f);
    EXPECT_EQ(text(civ.frequency), c.text) << c.f;
  }
}

// The digits as "%10.8lf" of f / 10^8 prints them, for every hundredth
// frequency and the ends of the range.
TEST(CivTexts, FrequencyDigitsAreThoseOfTheQuotientPrinted) {
  CivCommands civ;
  fill_civ_commands(civ);
  for (std::int32_t f = 0; f <= 99999999; f += f < 1000 || f > 99998999 ? 1 : 97) {
    set_civ_frequency(civ.frequency, f);
    char printed[32];
    std::snprintf(printed, sizeof printed, "%10.8lf", f / 100000000.0);
    for (int i = 0; i < 8; ++i) {
      // The BCD bytes hold the digit pairs least significant first.
      ASSERT_EQ(civ.frequency.text[static_cast<std::size_t>(12 + i)], printed[9 - (i ^ 1)]) << f;
    }
  }
}

TEST(CivTexts, AfLevelIsFourBcdDigits) {
  struct Case {
    std::uint8_t level;
    const char* text;
  };
  CivCommands civ;
  fill_civ_commands(civ);
  for (const Case& c : {Case{128, "FEFE34E014010128FD"}, Case{7, "FEFE34E014010007FD"},
                        Case{0, "FEFE34E014010000FD"}, Case{255, "FEFE34E014010255FD"}}) {
    set_civ_af_level(civ.af_level, c.level);
    EXPECT_EQ(text(civ.af_level), c.text) << int{c.level};
  }
}

TEST(CivTexts, AddressPatchesAllThreeAndAddressEightAsksForFm) {
  CivCommands civ;
  fill_civ_commands(civ);
  set_civ_address(civ, 8);
  EXPECT_EQ(text(civ.frequency), "FEFE08E0050000002014FD");
  EXPECT_EQ(text(civ.af_level), "FEFE08E014010255FD");
  EXPECT_EQ(text(civ.mode), "FEFE08E0060500FD");

  // 74 = 4Ah: the low digit is written as ':'. A later RADIO line moves the
  // address again, but the FM mode stays.
  set_civ_address(civ, 74);
  EXPECT_EQ(text(civ.frequency), "FEFE4:E0050000002014FD");
  EXPECT_EQ(text(civ.mode), "FEFE4:E0060500FD");
  set_civ_address(civ, 255);
  EXPECT_EQ(text(civ.af_level), "FEFE??E014010255FD");
  set_civ_address(civ, 0);
  EXPECT_EQ(text(civ.af_level), "FEFE00E014010255FD");
}

}  // namespace
}  // namespace velnard
