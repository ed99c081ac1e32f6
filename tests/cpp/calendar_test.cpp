// The civil calendar arithmetic: known days, every day of four 400-year cycles out to both ends of
// the extended range, leap years, ISO weekdays and the ordinary range.
#include "kestrin/temporal/calendar.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "kestrin/temporal/payloads.hpp"

namespace kestrin {
namespace {

// Dates are converted to day counts and back, with day 0 at 1970-01-01. The known days pin the
// absolute position, the long walk proves that neighbouring days differ by exactly one, and the
// 400-year test extends this to distant years. Leap years, weekdays and the limits of the ordinary
// range are then checked on their own, with some weekday inputs taken from days_from_civil.
TEST(CalendarTest, KnownDays) {
  struct Case {
    std::int64_t year;
    unsigned month;
    unsigned day;
    std::int64_t days;
  };
  // Year 0 exists and is a leap year: from -719528 to -719162 is 366 days. Its first day directly
  // follows the last day of year -1.
  const Case cases[] = {
      {1970, 1, 1, 0},        {1969, 12, 31, -1},      {2000, 3, 1, 11017}, {2024, 2, 29, 19782},
      {1, 1, 1, -719162},     {0, 12, 31, -719163},    {0, 1, 1, -719528},  {-1, 12, 31, -719529},
      {1600, 2, 29, -135081}, {9999, 12, 31, 2932896},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month;
    EXPECT_EQ(civil_from_days(c.days), (CivilDate{c.year, c.month, c.day})) << c.days;
  }
}

TEST(CalendarTest, EveryDayOfFourCenturiesRoundTripsAndFollowsTheMonthLengths) {
  // 400 years are one full cycle of the calendar; check the cycles around year 0 and far out.
  for (std::int64_t start :
       {std::int64_t{-400}, std::int64_t{1600}, kMaxExtendedYear - 399, kMinExtendedYear}) {
    // Only the first day is taken from the function under test; after that the count goes up by
    // one per date. A gap, a repeated day or a wrong month length therefore breaks the next
    // comparison.
    std::int64_t days = days_from_civil(start, 1, 1);
    // The end is exclusive, so a walk starting at kMaxExtendedYear - 399 finishes with
    // kMaxExtendedYear itself.
    for (std::int64_t year = start; year < start + 400; ++year) {
      for (unsigned month = 1; month <= 12; ++month) {
        for (unsigned day = 1; day <= days_in_month(year, month); ++day) {
          // An assertion, so that the first mismatch ends the test instead of being reported again
          // for every later day.
          ASSERT_EQ(days_from_civil(year, month, day), days) << year << "-" << month << "-" << day;
          ASSERT_EQ(civil_from_days(days), (CivilDate{year, month, day})) << days;
          ++days;
        }
      }
    }
  }
}

TEST(CalendarTest, FourHundredYearsAreAFixedNumberOfDays) {
  for (std::int64_t year : {kMinExtendedYear, std::int64_t{-262143}, std::int64_t{-1},
                            std::int64_t{0}, std::int64_t{2024}, kMaxExtendedYear - 400}) {
    // 400 * 365 days plus 97 leap days: 100 multiples of four, less the 4 centuries, plus the one
    // divisible by 400. Starting at most at kMaxExtendedYear - 400 keeps the later date in range.
    EXPECT_EQ(days_from_civil(year + 400, 3, 15) - days_from_civil(year, 3, 15), 146097);
  }
}

TEST(CalendarTest, LeapYears) {
  // The rule must hold for negative years too: -400 is a leap year, -100 is not. 300100 divides by
  // 100 but not by 400, unlike 300000.
  EXPECT_TRUE(is_leap_year(2000));
  EXPECT_TRUE(is_leap_year(2024));
  EXPECT_TRUE(is_leap_year(0));
  EXPECT_TRUE(is_leap_year(-4));
  EXPECT_TRUE(is_leap_year(-400));
  EXPECT_TRUE(is_leap_year(-1000000));
  EXPECT_TRUE(is_leap_year(300000));
  EXPECT_FALSE(is_leap_year(1900));
  EXPECT_FALSE(is_leap_year(-1));
  EXPECT_FALSE(is_leap_year(-100));
  EXPECT_FALSE(is_leap_year(300100));
  EXPECT_FALSE(is_leap_year(300001));
  EXPECT_EQ(days_in_month(2023, 2), 28u);
  EXPECT_EQ(days_in_month(2024, 2), 29u);
  EXPECT_EQ(days_in_month(2024, 4), 30u);
  EXPECT_EQ(days_in_month(2024, 12), 31u);
}

TEST(CalendarTest, IsoWeekday) {
  EXPECT_EQ(iso_weekday(0), 4u);                              // 1970-01-01, Thursday
  EXPECT_EQ(iso_weekday(days_from_civil(2024, 5, 6)), 1u);    // Monday
  EXPECT_EQ(iso_weekday(days_from_civil(2024, 5, 12)), 7u);   // Sunday
  EXPECT_EQ(iso_weekday(days_from_civil(1969, 12, 29)), 1u);  // Monday before the epoch
  EXPECT_EQ(iso_weekday(days_from_civil(-1, 12, 31)), 5u);    // Friday
  // The loop crosses day 0, where a remainder that turns negative would show. Sunday wraps to
  // Monday because 7 % 7 + 1 is 1.
  for (std::int64_t d = -20; d < 20; ++d) {
    EXPECT_EQ(iso_weekday(d + 1), iso_weekday(d) % 7 + 1) << d;
  }
}

TEST(CalendarTest, OrdinaryRangeFitsTheDateValue) {
  // The day limits must match the year limits exactly, from the first of January to the last of
  // December.
  EXPECT_EQ(civil_from_days(kMinOrdinaryDays), (CivilDate{kMinOrdinaryYear, 1, 1}));
  EXPECT_EQ(civil_from_days(kMaxOrdinaryDays), (CivilDate{kMaxOrdinaryYear, 12, 31}));
  // Day counts of the ordinary range must fit a signed 32-bit integer, which bounds how far the
  // year limits can be widened.
  EXPECT_GE(kMinOrdinaryDays, INT32_MIN);
  EXPECT_LE(kMaxOrdinaryDays, INT32_MAX);
}

}  // namespace
}  // namespace kestrin
