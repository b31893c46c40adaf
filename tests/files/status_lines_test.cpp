/*
 * Checks the two line parsers, parse_frequency_line and parse_sky_line, on single lines without
 * their line ends. Lines come from the writers in the test support, and the rejected ones are made
 * by changing such a line in one place, so each shows one departure from the layout. A parser
 * returns an empty optional on a bad line and puts the reason in the string passed to it, which
 * may be left out.
 */
#include "files/status_lines.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/record_writer.h"

namespace velnard {
namespace {

using testing::sky_line;

struct FrequencyCase {
  const char* name;
  std::string line;
  std::int64_t frequency_hz;
  // Empty when the blanking has destroyed the number; the parsed power must then be NaN.
  std::string power_text;
  std::int32_t carrier;
};

void PrintTo(const FrequencyCase& c, std::ostream* out) {
  *out << c.name;
}

class FrequencyLine : public ::testing::TestWithParam<FrequencyCase> {};

TEST_P(FrequencyLine, Reads) {
  const FrequencyCase& c = GetParam();
  std::string fault;
  const std::optional<FrequencyFields> fields = parse_frequency_line(c.line, &fault);
  ASSERT_TRUE(fields) << fault;
  EXPECT_EQ(fields->frequency_hz, c.frequency_hz);
  EXPECT_EQ(fields->offset_text, "127.5000");
  EXPECT_DOUBLE_EQ(fields->offset, 127.5);
  EXPECT_EQ(fields->power_text, c.power_text);
  if (c.power_text.empty()) {
    // NaN is not equal even to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(fields->power));
  } else {
    EXPECT_EQ(fields->power, std::stod(c.power_text));
  }
  EXPECT_EQ(fields->carrier, c.carrier);
}

std::string without_trailing_blanks(std::string s) {
  while (s.ends_with(' '))
    s.pop_back();
  return s;
}

// The writer takes the frequency in units of 100 Hz, so 14200000 is read as 1420000000 Hz. The
// wide case, 123456789000 Hz, does not fit 32 bits. The wide power is a float, whose steps are
// 8192 at that size, hence 123456790528.00.
INSTANTIATE_TEST_SUITE_P(
    Forms, FrequencyLine,
    ::testing::Values(
        FrequencyCase{"Carrier", testing::frequency_line(14200000, 127.5f, 1234.56f, 512),
                      1420000000, "1234.56", 512},
        FrequencyCase{"NoCarrierBlanked", testing::frequency_line(14200000, 127.5f, 0.25f, 0),
                      1420000000, "0.25", 0},
        FrequencyCase{"NoCarrierBlanksStripped",
                      without_trailing_blanks(testing::frequency_line(4, 127.5f, 3.5f, 0)), 400,
                      "3.50", 0},
        FrequencyCase{"LowAndHighBins", testing::frequency_line(14200000, 127.5f, 1, 1), 1420000000,
                      "1.00", 1},
        FrequencyCase{"WideFrequency", testing::frequency_line(1234567890, 127.5f, 1, 1024),
                      123456789000, "1.00", 1024},
        // A power wider than its field pushes the carrier field on...
        FrequencyCase{"WidePowerWithCarrier",
                      testing::frequency_line(14200000, 127.5f, 123456789012.0f, 7), 1420000000,
                      "123456790528.00", 7},
        // ...and without a carrier the blanking from index 55 on cuts into it.
        FrequencyCase{"WidePowerBlanked",
                      testing::frequency_line(14200000, 127.5f, 123456789012.0f, 0), 1420000000, "",
                      0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrequencyLine, RejectsWhatTheScannerCannotHaveWritten) {
  const std::string good = testing::frequency_line(14200000, 127.5f, 1234.56f, 512);
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string line = good;
    // The text to replace must occur in the good line; otherwise find gives npos and replace
    // throws std::out_of_range.
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  // A missing carrier is written as blanks, so a written 0 is refused, and 1025 lies past the last
  // bin, 1024.
  for (const std::string& line :
       {with("1420000000", " 142000001"), with("127.5000", "127.500 "), with("1234.56", "1234.5 "),
        with(" 512", "   0"), with(" 512", "1025"), with(" 512", " 5x2"),
        with("Carrier: 512", "Carrier: 51"), good + " x", good.substr(0, 60),
        std::string("Freq:")}) {
    std::string fault;
    EXPECT_FALSE(parse_frequency_line(line, &fault)) << line;
    EXPECT_FALSE(fault.empty());
  }
}

TEST(SkyLine, ReadsTheCalendarTimeAndChecksTheFixedColumns) {
  testing::SkyTime t{2001, 9, 9, 1, 46, 40};
  const std::string line = sky_line(t, {0, -21600, 21600, 0});  // the beam on the south pole
  const std::optional<CalendarTime> time = parse_sky_line(line);
  ASSERT_TRUE(time);
  EXPECT_EQ(line.substr(0, 24), "Sun Sep 09 01:46:40 2001");
  EXPECT_EQ(time->year, 2001);
  EXPECT_EQ(time->month, 9);
  EXPECT_EQ(time->day, 9);
  EXPECT_EQ(time->hour, 1);
  EXPECT_EQ(time->minute, 46);
  EXPECT_EQ(time->second, 40);

  std::string bad = line;
  // Index 54 is column 55 in the message, which counts from 1.
  bad[54] = 'x';
  std::string fault;
  EXPECT_FALSE(parse_sky_line(bad, &fault));
  EXPECT_EQ(fault, "'x' in column 55 where a sky line has 'd'");
  bad = line;
  // Hour 25 keeps the digits in their columns, so only a check of the range can refuse it.
  bad.replace(11, 2, "25");
  EXPECT_FALSE(parse_sky_line(bad));
}

}  // namespace
}  // namespace velnard
