// Time text against the C library: gmtime_r and strftime for what is written, timegm for
// the instant a text names; and the forms each reader takes or refuses.
#include "text/iso_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace velnard {
namespace {

// The C library's text for a UTC second, whatever the local time zone, as gmtime_r does not apply
// one. strftime has no conversion for fractions, so a caller puts the digits into the format as
// plain text. The longest result here is 30 characters, well inside the buffer, whose content
// would be unspecified if the text did not fit.
std::string by_strftime(std::int64_t utc_s, const char* format) {
  const auto t = static_cast<std::time_t>(utc_s);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

// The tm structure counts years from 1900 and months from 0, hence the two subtractions. timegm
// carries fields that are out of range, and the table below relies on it: 31 February 2001 becomes
// 3 March, and 23:59:60 becomes midnight of the next day.
std::int64_t by_timegm(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

TEST(IsoTime, WritesWhatStrftimeWritesAndReadsItBack) {
  // 1901 to 2400 in steps of a little over 97 days, each at another time of day.
  for (std::int64_t t = -2177452800; t < 13569465600; t += 97 * 86400 + 3671) {
    const std::string text = iso_utc_text(t);
    ASSERT_EQ(text, by_strftime(t, "%Y-%m-%dT%H:%M:%SZ"));
    ASSERT_EQ(iso_civil_text(civil_time(t)), by_strftime(t, "%Y-%m-%dT%H:%M:%S"));
    ASSERT_EQ(iso_date_text(civil_time(t)), by_strftime(t, "%Y-%m-%d"));
    // The second argument is a count of nanoseconds padded to nine digits, so 512345 gives
    // .000512345.
    ASSERT_EQ(iso_utc_text(t, 512345), by_strftime(t, "%Y-%m-%dT%H:%M:%S.000512345Z"));
    // The text has no fraction and ends in Z, which all three forms must take; for kUtcFraction
    // the fraction is therefore optional.
    for (IsoForm form : {IsoForm::kUtc, IsoForm::kUtcFraction, IsoForm::kWallClock}) {
      const std::optional<IsoTime> read = parse_iso_time(text, form);
      ASSERT_TRUE(read) << text;
      ASSERT_EQ(seconds_from_civil(read->civil), t) << text;
      // An empty offset would not equal 0, so this also checks that Z is reported as a stated
      // offset.
      ASSERT_EQ(read->offset_minutes, 0) << text;
    }
  }
}

// An instant in seconds as a recording dates its first sample, to the nanosecond.
TEST(IsoTime, SecondsRoundToTheNanosecondAndCarry) {
  EXPECT_EQ(iso_utc_nanosecond_text(1000000000.0), "2001-09-09T01:46:40.000000000Z");
  EXPECT_EQ(iso_utc_nanosecond_text(1000000000.25), "2001-09-09T01:46:40.250000000Z");
  EXPECT_EQ(iso_utc_nanosecond_text(0.0000000014), "1970-01-01T00:00:00.000000001Z");
  // This is 999999999.6 ns, which rounds up to a full 1000000000 and must carry into the seconds.
  EXPECT_EQ(iso_utc_nanosecond_text(0.9999999996), "1970-01-01T00:00:01.000000000Z");
  // The fraction counts forward from the second before: -0.5 is second -1 plus 500000000 ns.
  EXPECT_EQ(iso_utc_nanosecond_text(-0.5), "1969-12-31T23:59:59.500000000Z");
}

TEST(IsoTime, OffsetsFromUtc) {
  EXPECT_EQ(iso_offset_text(60), "+01:00");
  // The sign applies to hours and minutes together: 330 is 5 * 60 + 30. Rounding the hours down
  // instead would give -6.
  EXPECT_EQ(iso_offset_text(-330), "-05:30");
  EXPECT_EQ(iso_offset_text(0), "+00:00");
  EXPECT_EQ(iso_offset_text(-1440), "-24:00");
}

// One row of the table. A refused text needs only the first three members, as the rest are not
// compared. An empty offset_minutes means that the text names no offset, which differs from 0, the
// offset of Z.
struct Form {
  const char* text;
  IsoForm form;
  bool read;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t nanoseconds = 0;
  std::optional<int> offset_minutes = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Form. A
// failing row is then shown by its text.
void PrintTo(const Form& c, std::ostream* out) {
  *out << '"' << c.text << '"';
}

class Forms : public ::testing::TestWithParam<Form> {};

TEST_P(Forms, AreReadOrRefused) {
  const Form& c = GetParam();
  const std::optional<IsoTime> time = parse_iso_time(c.text, c.form);
  ASSERT_EQ(time.has_value(), c.read);
  // Only rows that expect a refusal get here without a time, since the assertion above ends the
  // others.
  if (!time) return;
  // Instants are compared, not fields, so a day past its month's end may be held either way. The
  // offset is not applied: 21:07:44+01:00 is expected as 21:07:44 with 60 beside it.
  EXPECT_EQ(seconds_from_civil(time->civil),
            by_timegm(c.year, c.month, c.day, c.hour, c.minute, c.second));
  EXPECT_EQ(time->nanoseconds, c.nanoseconds);
  EXPECT_EQ(time->offset_minutes, c.offset_minutes);
}

constexpr IsoForm kUtc = IsoForm::kUtc;
constexpr IsoForm kFraction = IsoForm::kUtcFraction;
constexpr IsoForm kWall = IsoForm::kWallClock;

// Members left out at the end of a row keep their defaults, so 21:07 expects second 0 and no
// offset. The offset's limit is tested from both sides: +24:00 is read as 1440, +24:01 is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Forms,
    ::testing::Values(
        Form{"2001-09-09T01:46:40Z", kUtc, true, 2001, 9, 9, 1, 46, 40, 0, 0},
        Form{"2001-09-09T01:46:40.25Z", kUtc, false},
        Form{"2001-09-09T01:46:40.25Z", kFraction, true, 2001, 9, 9, 1, 46, 40, 250000000, 0},
        Form{"2001-09-09T01:46:40.Z", kFraction, true, 2001, 9, 9, 1, 46, 40, 0, 0},
        // Past the nanosecond the digits are dropped, not rounded.
        Form{"2001-09-09T01:46:40.1234567899Z", kFraction, true, 2001, 9, 9, 1, 46, 40, 123456789,
             0},
        Form{"2001-09-09T01:46:40", kUtc, false}, Form{"2001-09-09T01:46Z", kUtc, false},
        Form{"2001-09-09 01:46:40Z", kUtc, false}, Form{"2001-09-09T01:46:40+00:00", kUtc, false},
        Form{"2001-09-09T01:46:40Z ", kUtc, false},
        // Digits only, at their places: no sign, no blank, no short field.
        Form{"2001-+9-09T01:46:40Z", kUtc, false}, Form{"2001- 9-09T01:46:40Z", kUtc, false},
        Form{"2001-09-09T-1:46:40Z", kUtc, false}, Form{"201-09-09T01:46:40Z", kUtc, false},
        // The ranges of the fields; a leap second and a day past its month's end count on.
        Form{"2001-13-01T00:00:00Z", kUtc, false}, Form{"2001-00-01T00:00:00Z", kUtc, false},
        Form{"2001-01-32T00:00:00Z", kUtc, false}, Form{"2001-01-00T00:00:00Z", kUtc, false},
        Form{"2001-01-01T24:00:00Z", kUtc, false}, Form{"2001-01-01T00:60:00Z", kUtc, false},
        Form{"2001-01-01T00:00:61Z", kUtc, false},
        Form{"2016-12-31T23:59:60Z", kUtc, true, 2016, 12, 31, 23, 59, 60, 0, 0},
        Form{"2001-02-31T00:00:00Z", kUtc, true, 2001, 2, 31, 0, 0, 0, 0, 0},
        Form{"1697-10-17T11:03:29Z", kUtc, true, 1697, 10, 17, 11, 3, 29, 0, 0},
        // What a person types for a station's wall clock.
        Form{"2026-12-23", kWall, true, 2026, 12, 23},
        Form{"2026-12-23T21:07", kWall, true, 2026, 12, 23, 21, 7},
        Form{"2026-12-23 21:07", kWall, true, 2026, 12, 23, 21, 7},
        Form{"2026-12-23T21:07:44", kWall, true, 2026, 12, 23, 21, 7, 44},
        Form{"2026-12-23T21:07Z", kWall, true, 2026, 12, 23, 21, 7, 0, 0, 0},
        Form{"2026-12-23T21:07:44+01:00", kWall, true, 2026, 12, 23, 21, 7, 44, 0, 60},
        Form{"2026-12-23 21:07-05:30", kWall, true, 2026, 12, 23, 21, 7, 0, 0, -330},
        Form{"2026-12-23T21:07+24:00", kWall, true, 2026, 12, 23, 21, 7, 0, 0, 1440},
        Form{"2026-12-23T21:07+24:01", kWall, false}, Form{"2026-12-23T21:07+00:99", kWall, false},
        Form{"2026-12-23T21:07+0100", kWall, false}, Form{"2026-12-23Z", kWall, false},
        Form{"2026-12-23+01:00", kWall, false}, Form{"2026-12-23T21", kWall, false},
        Form{"2026-12-23T21:07:4", kWall, false}, Form{"2026-12-23T21:07:44.5", kWall, false},
        Form{"2026-12-23T", kWall, false}, Form{"", kWall, false}));

TEST(IsoTime, ReadsATimeAtTheHeadOfALongerText) {
  std::size_t used = 0;
  const std::optional<IsoTime> time =
      parse_iso_time("2001-09-09T01:46:49.000512345Z, and more", IsoForm::kUtcFraction, &used);
  ASSERT_TRUE(time);
  // 19 characters of date and time, 10 of point and digits, and the Z; the comma is not counted.
  // Without this third argument, text left over is a refusal, as for the row with a blank after
  // its Z.
  EXPECT_EQ(used, 30u);
  EXPECT_EQ(seconds_from_civil(time->civil), 1000000009);
  EXPECT_EQ(time->nanoseconds, 512345);
  EXPECT_DOUBLE_EQ(time->fraction_s, 0.000512345);
  // Leave to stop early does not make the Z optional: a blank follows the digits here, so nothing
  // is read.
  EXPECT_FALSE(parse_iso_time("2001-09-09T01:46:49.5 and more", IsoForm::kUtcFraction, &used));
}

}  // namespace
}  // namespace velnard
