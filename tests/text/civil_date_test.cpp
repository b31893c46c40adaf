// The calendar arithmetic against ERFA's Gregorian calendar to Julian date and back,
// from 4713 BC (ERFA's first year) to AD 9999, a day in every 97 and each end of a
// century, leap or not.
#include "text/civil_date.h"

#include <erfa.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace velnard {
namespace {

constexpr double kMjdOf1970 = 40587;  // 1970-01-01 as a modified Julian date

TEST(CivilDate, DaysAndDatesAgreeWithErfa) {
  int checked = 0;
  const auto check = [&](std::int64_t days) {
    const CivilTime t = civil_time(days * 86400 + 3723);
    int year = 0, month = 0, day = 0;
    double fraction = 0;
    ASSERT_EQ(eraJd2cal(2400000.5, kMjdOf1970 + static_cast<double>(days), &year, &month, &day,
                        &fraction),
              0)
        << days;
    EXPECT_EQ(t.year, year) << days;
    EXPECT_EQ(t.month, month) << days;
    EXPECT_EQ(t.day, day) << days;
    EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, 3723) << days;
    double mjd_zero = 0, mjd = 0;
    ASSERT_EQ(eraCal2jd(year, month, day, &mjd_zero, &mjd), 0) << days;
    EXPECT_EQ(days_from_civil(year, month, day), static_cast<std::int64_t>(mjd - kMjdOf1970));
    ++checked;
  };
  const std::int64_t first = days_from_civil(-4712, 1, 1);
  const std::int64_t last = days_from_civil(9999, 12, 31);
  for (std::int64_t days = first; days <= last; days += 97)
    check(days);
  for (std::int64_t year = -4700; year <= 9900; year += 100) {
    check(days_from_civil(year, 2, 28));
    check(days_from_civil(year, 3, 1));
    check(days_from_civil(year, 12, 31));
  }
  EXPECT_GT(checked, 50000);
}

TEST(CivilDate, SecondsBeforeTheEpochFallOnTheDayBefore) {
  const CivilTime t = civil_time(-1);
  EXPECT_EQ(t.year, 1969);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 31);
  EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second, 86399);
}

}  // namespace
}  // namespace velnard
