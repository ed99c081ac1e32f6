// Extended dates at the edges of their range, and texts written by the system that read back to the
// same values over the whole ordinary range.
#include <gtest/gtest.h>

#include "kestrin/common/error.hpp"
#include "kestrin/temporal/dates.hpp"
#include "kestrin/temporal/format.hpp"
#include "kestrin/temporal/parse.hpp"

namespace kestrin {
namespace {

// Fields are stored as given with no range check, and month and day are narrowed to 8 bits. The
// checked way to build a date is make_extended_date, tested below.
ExtendedDateValue ext(std::int64_t year, unsigned month, unsigned day) {
  return ExtendedDateValue{year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
}

TEST(TemporalExtendedDates, MonthsAndDays) {
  struct Case {
    ExtendedDateValue from;
    std::int64_t months;
    std::optional<ExtendedDateValue> expected;
  };
  // The day is clamped to the length of the target month: March 31 minus one month becomes
  // February 29 in -1000000 and January 31 plus one becomes February 28 in 300100. Year 0 exists,
  // so going back from January of year 0 gives December of year -1. With INT64_MIN months,
  // -999999999 * 12 plus the step no longer fits 64 bits, and the answer must be empty rather than
  // wrapped.
  const Case month_cases[] = {
      {ext(999999999, 12, 15), 1, std::nullopt},
      {ext(-1000000, 3, 31), -1, ext(-1000000, 2, 29)},  // divisible by 400: a leap year
      {ext(300100, 1, 31), 1, ext(300100, 2, 28)},       // divisible by 100 only
      {ext(300000, 1, 31), 1, ext(300000, 2, 29)},
      {ext(0, 1, 15), -1, ext(-1, 12, 15)},
      {ext(-999999999, 1, 1), INT64_MIN, std::nullopt},
      {ext(999999999, 1, 1), INT64_MAX, std::nullopt},
  };
  for (const Case& c : month_cases) {
    EXPECT_EQ(extended_add_months(c.from, c.months), c.expected) << c.from.year << " " << c.months;
  }
  // The range ends exactly on these two days, so a single step outwards already gives no value.
  EXPECT_EQ(extended_add_days(ext(999999999, 12, 31), 1), std::nullopt);
  EXPECT_EQ(extended_add_days(ext(-999999999, 1, 1), -1), std::nullopt);
  // A step of about 9.2e18 days is some 2.5e16 years, far outside the range whichever way it goes.
  EXPECT_EQ(extended_add_days(ext(5, 1, 1), INT64_MAX), std::nullopt);
  EXPECT_EQ(extended_add_days(ext(5, 1, 1), INT64_MIN), std::nullopt);
  // 146097 days are one full Gregorian cycle: 400 * 365 + 97 leap days. Month and day therefore
  // stay the same, even for February 29, and the last case lands exactly on 999999999-12-31, the
  // final allowed day.
  for (const ExtendedDateValue from :
       {ext(300000, 2, 29), ext(-5, 7, 31), ext(999999599, 12, 31)}) {
    EXPECT_EQ(extended_add_days(from, 146097), ext(from.year + 400, from.month, from.day));
  }
  EXPECT_EQ(make_extended_date(300001, 2, 29), std::nullopt);
  // One year past the largest accepted year, 999999999.
  EXPECT_EQ(make_extended_date(1'000'000'000, 1, 1), std::nullopt);
  EXPECT_EQ(make_extended_date(300000, 2, 29), ext(300000, 2, 29));
}

// The texts the system writes read back to the same values, over the whole ordinary range.
TEST(TemporalRoundTrip, WrittenTextsReadBack) {
  // The seed must not be zero, because shifts and xors would then yield zero for ever. Being
  // fixed, it makes a failure repeat on each run.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Both ends are included, so without the + 1 the last ordinary day would never be drawn.
  const std::int64_t span = kMaxOrdinaryDays - kMinOrdinaryDays + 1;
  for (int i = 0; i < 20000; ++i) {
    const DateValue date{
        static_cast<std::int32_t>(kMinOrdinaryDays + static_cast<std::int64_t>(next() % span))};
    // The nanoseconds stay below one second, so leap seconds, which need 1000000000 or more, are
    // not drawn here.
    const TimeOfDay time{static_cast<std::uint32_t>(next() % kSecondsPerDay),
                         static_cast<std::uint32_t>(next() % kNanosPerSecond)};
    std::string text;
    format_date(text, date);
    ASSERT_EQ(parse_date_string(text), ParsedDate(date)) << text;
    // The format functions append, so a reused string has to be emptied before each call.
    text.clear();
    format_local_datetime(text, LocalDateTimeValue{date, time});
    ASSERT_EQ(parse_local_datetime_string(text),
              ParsedLocalDateTime(LocalDateTimeValue{date, time}))
        << text;
    // The remainder runs from 0 to 172798, and subtracting 86399 gives -86399 to 86399, just under
    // a day either way. The cast comes before the subtraction so that it is done on signed
    // numbers.
    const auto offset = static_cast<std::int32_t>(next() % (2 * kSecondsPerDay - 1)) -
                        static_cast<std::int32_t>(kSecondsPerDay - 1);
    // Near the ends of the range the instant may not exist: midnight on the first day at +01:00
    // would be the day before in UTC. Such draws are skipped.
    if (const std::optional<DateTimeValue> instant =
            instant_at_offset(LocalDateTimeValue{date, time}, offset)) {
      text.clear();
      format_datetime(text, *instant);
      ASSERT_EQ(parse_datetime_string(text), *instant) << text;
    }
    // Nanoseconds are drawn non-negative on purpose of a unique reading: -1 s with -500000000 ns
    // and -2 s with 500000000 ns are both written PT-1.5S, and only one of them can be read back.
    const DurationValue duration{static_cast<std::int64_t>(next() % 2000000) - 1000000,
                                 static_cast<std::int64_t>(next() % 2000000) - 1000000,
                                 static_cast<std::int64_t>(next() % 2000000) - 1000000,
                                 static_cast<std::int32_t>(next() % kNanosPerSecond)};
    text.clear();
    format_duration(text, duration);
    ASSERT_EQ(parse_duration_string(text), duration) << text;
  }
}

}  // namespace
}  // namespace kestrin
