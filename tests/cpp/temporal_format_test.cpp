// The text forms of temporal values: fraction digits, dates, times, leap seconds, date-times,
// durations, extended dates and date-times, and the building blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrin/temporal/calendar.hpp"
#include "kestrin/temporal/format.hpp"

namespace kestrin {
namespace {

// The day count is cut to 32 bits without a check, so callers must keep to years whose day number
// fits.
DateValue ymd(std::int64_t year, unsigned month, unsigned day) {
  return DateValue{static_cast<std::int32_t>(days_from_civil(year, month, day))};
}

// A leap second is not given as second 60 but as second 59 with 1000000000 or more nanoseconds;
// hms(23, 59, 59, 1500000000) stands for 23:59:60.5.
TimeOfDay hms(unsigned hour, unsigned minute, unsigned second, std::uint32_t nanos = 0) {
  return TimeOfDay{hour * 3600 + minute * 60 + second, nanos};
}

// A DateTime given by its UTC date and time.
DateTimeValue utc_datetime(DateValue day, TimeOfDay time, std::int32_t offset,
                           std::optional<std::string> zone = std::nullopt) {
  // Offset and zone are stored side by side and not checked against each other here.
  return DateTimeValue{LocalDateTimeValue{day, time}, offset, std::move(zone)};
}

// No range check, which lets the cases below use years as extreme as INT64_MIN.
ExtendedDateValue ext(std::int64_t year, unsigned month, unsigned day) {
  return ExtendedDateValue{year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
}

template <typename T, typename Format>
std::string text_of(Format format, const T& value) {
  // The marker catches a function that overwrites its output: assigning "PT0S" would leave "T0S"
  // after the first character is cut off, and the comparison would fail.
  std::string out = ">";  // the functions append
  format(out, value);
  return out.substr(1);
}

TEST(TemporalFormatTest, FractionDigits) {
  // The fraction is padded to nine digits and then loses its trailing zeros: 120000 is 000120000,
  // written 00012. Whole seconds are taken off first, so the leap value 1500000000 gives 5. A zero
  // fraction gives no digits at all.
  const std::pair<std::uint32_t, std::string> cases[] = {
      {500000000, "5"},  {120000, "00012"},        {1, "000000001"},
      {0, ""},           {999999999, "999999999"}, {100000000, "1"},
      {1500000000, "5"}, {1000000000, ""},         {1999999999, "999999999"},
  };
  for (const auto& [nanos, expected] : cases) {
    std::string out;
    format_fraction_digits(out, nanos);
    EXPECT_EQ(out, expected) << nanos;
  }
}

TEST(TemporalFormatTest, Dates) {
  // Years 0 to 9999 take four digits and no sign, later ones a plus sign, and negative ones are
  // padded after the minus. Year 0 is a leap year, so its February 29 is valid.
  const std::pair<DateValue, std::string> cases[] = {
      {ymd(2024, 5, 1), "2024-05-01"},       {ymd(1, 1, 1), "0001-01-01"},
      {ymd(0, 2, 29), "0000-02-29"},         {ymd(-1, 12, 31), "-0001-12-31"},
      {ymd(9999, 12, 31), "9999-12-31"},     {ymd(10000, 1, 1), "+10000-01-01"},
      {ymd(-262143, 1, 1), "-262143-01-01"}, {ymd(262142, 12, 31), "+262142-12-31"},
  };
  for (const auto& [date, expected] : cases) EXPECT_EQ(text_of(format_date, date), expected);
}

TEST(TemporalFormatTest, TimesAndLocalTimes) {
  EXPECT_EQ(text_of(format_local_time, LocalTimeValue{hms(10, 30, 0, 250000000)}), "10:30:00.25");
  EXPECT_EQ(text_of(format_local_time, LocalTimeValue{hms(0, 0, 0)}), "00:00:00");
  EXPECT_EQ(text_of(format_local_time, LocalTimeValue{hms(23, 59, 59, 1)}), "23:59:59.000000001");
  // The offset is in seconds and is only written after the time, which is not shifted by it,
  // unlike in format_datetime. Zero becomes Z, and offset seconds appear only when they are not
  // zero: -3661 is -01:01:01.
  EXPECT_EQ(text_of(format_time, TimeValue{hms(10, 30, 0), 5 * 3600 + 30 * 60}), "10:30:00+05:30");
  EXPECT_EQ(text_of(format_time, TimeValue{hms(10, 30, 0), 0}), "10:30:00Z");
  EXPECT_EQ(text_of(format_time, TimeValue{hms(10, 30, 0), -(3600 + 61)}), "10:30:00-01:01:01");
  EXPECT_EQ(text_of(format_time, TimeValue{hms(1, 2, 3, 4000000), -86399}),
            "01:02:03.004-23:59:59");
}

TEST(TemporalFormatTest, LeapSecondsShowSecondSixtyAndTheirOwnFraction) {
  // From 1000000000 nanoseconds on, the second is shown as 60 and only the remainder forms the
  // fraction, so 1500000000 ends in 60.5 and exactly 1000000000 has no fraction.
  EXPECT_EQ(text_of(format_local_time, LocalTimeValue{hms(23, 59, 59, 1500000000)}), "23:59:60.5");
  EXPECT_EQ(text_of(format_local_time, LocalTimeValue{hms(23, 59, 59, 1000000000)}), "23:59:60");
  EXPECT_EQ(text_of(format_local_datetime,
                    LocalDateTimeValue{ymd(2016, 12, 31), hms(23, 59, 59, 1250000000)}),
            "2016-12-31T23:59:60.25");
  EXPECT_EQ(
      text_of(format_datetime, utc_datetime(ymd(2016, 12, 31), hms(23, 59, 59, 1000000000), 0)),
      "2016-12-31T23:59:60Z");
  // This type keeps hour, minute and second as separate fields, but marks a leap second in the
  // same way.
  EXPECT_EQ(text_of(format_extended_local_datetime,
                    ExtendedLocalDateTimeValue{ext(300000, 1, 1), 23, 59, 59, 1500000000}),
            "300000-01-01T23:59:60.5");
}

TEST(TemporalFormatTest, LocalDateTimes) {
  // Local date-times keep zero seconds, where format_datetime leaves them out.
  EXPECT_EQ(text_of(format_local_datetime, LocalDateTimeValue{ymd(2024, 5, 1), hms(10, 30, 0)}),
            "2024-05-01T10:30:00");
  EXPECT_EQ(
      text_of(format_local_datetime, LocalDateTimeValue{ymd(-5, 3, 9), hms(0, 0, 1, 123000000)}),
      "-0005-03-09T00:00:01.123");
}

TEST(TemporalFormatTest, DateTimesDropOnlyZeroSeconds) {
  const DateValue day = ymd(2024, 5, 1);
  // The seconds are left out only when both they and the fraction are zero; 10:30:00.5 must keep
  // its 00 to carry the fraction.
  EXPECT_EQ(text_of(format_datetime, utc_datetime(day, hms(10, 30, 0), 0)), "2024-05-01T10:30Z");
  EXPECT_EQ(text_of(format_datetime, utc_datetime(day, hms(10, 30, 5), 0)), "2024-05-01T10:30:05Z");
  EXPECT_EQ(text_of(format_datetime, utc_datetime(day, hms(10, 30, 0, 500000000), 0)),
            "2024-05-01T10:30:00.5Z");
  // The wall-clock time is the UTC time plus the offset, across midnight in both directions.
  EXPECT_EQ(text_of(format_datetime, utc_datetime(day, hms(23, 0, 0), 2 * 3600)),
            "2024-05-02T01:00+02:00");
  // 00:30 minus one hour is 23:30 on the day before. The stored offset is what gets printed: New
  // York is at -04:00 in May, yet -01:00 appears, so the zone name is merely appended and not
  // looked up.
  EXPECT_EQ(text_of(format_datetime,
                    utc_datetime(day, hms(0, 30, 0), -3600, std::string("America/New_York"))),
            "2024-04-30T23:30-01:00[America/New_York]");
  EXPECT_EQ(
      text_of(format_datetime, utc_datetime(day, hms(8, 0, 0), 7200, std::string("Europe/Berlin"))),
      "2024-05-01T10:00+02:00[Europe/Berlin]");
  EXPECT_EQ(text_of(format_datetime, utc_datetime(day, hms(0, 0, 0), 0, std::string("UTC"))),
            "2024-05-01T00:00Z[UTC]");
}

TEST(TemporalFormatTest, Durations) {
  // Months split into years and months, and seconds into hours, minutes and seconds, but nothing
  // moves between the groups: 86400 seconds stay T24H. Each part carries its own minus sign.
  // Seconds and nanoseconds are added before writing, so 1 s and -1000000000 ns cancel to PT0S,
  // though beside a month they still leave T0S.
  const std::pair<DurationValue, std::string> cases[] = {
      {{0, 0, 0, 0}, "PT0S"},
      {{14, 0, 0, 0}, "P1Y2M"},
      {{-14, 0, 0, 0}, "P-1Y-2M"},
      {{12, 0, 0, 0}, "P1Y"},
      {{-3, 0, 0, 0}, "P-3M"},
      {{0, 0, 90, 0}, "PT1M30S"},
      {{0, 0, 3600, 0}, "PT1H"},
      {{0, 0, -1, -500000000}, "PT-1.5S"},
      {{0, 0, -2, 500000000}, "PT-1.5S"},
      {{0, 1, 0, 0}, "P1D"},
      {{0, 0, 1, -1000000000}, "PT0S"},
      {{1, 0, 1, -1000000000}, "P1MT0S"},
      {{0, -3, 0, 0}, "P-3D"},
      {{0, 0, 3661, 1}, "PT1H1M1.000000001S"},
      {{0, 0, -3661, 0}, "PT-1H-1M-1S"},
      {{0, 0, 0, 120000}, "PT0.00012S"},
      {{13, -2, 86400, 0}, "P1Y1M-2DT24H"},
      {{INT64_MIN, INT64_MIN, 0, 0}, "P-768614336404564650Y-8M-9223372036854775808D"},
      {{INT64_MAX, 0, INT64_MAX, 999999999},
       "P768614336404564650Y7MT2562047788015215H30M7.999999999S"},
      {{0, 0, INT64_MIN, INT32_MIN}, "PT-2562047788015215H-30M-10.147483648S"},
  };
  // The extreme rows need care with overflow. INT64_MIN seconds end in -30M-8S, and INT32_MIN
  // nanoseconds add -2.147483648, giving -10.147483648S, although the total in whole seconds would
  // not fit 64 bits.
  for (const auto& [duration, expected] : cases) {
    EXPECT_EQ(text_of(format_duration, duration), expected)
        << duration.months << " " << duration.days << " " << duration.seconds << " "
        << duration.nanos;
  }
}

TEST(TemporalFormatTest, ExtendedDates) {
  struct Case {
    ExtendedDateValue date;
    std::string display;
    std::string dump;
  };
  // The two forms differ in the year: the signed one puts a plus before years above 9999 and
  // writes -5 without padding, while the display form pads it to -0005 and uses no plus. Year 0 is
  // 0000 in both.
  const Case cases[] = {
      {ext(-5, 3, 9), "-0005-03-09", "-5-03-09"},
      {ext(300000, 1, 2), "300000-01-02", "+300000-01-02"},
      {ext(-12345, 1, 2), "-12345-01-02", "-12345-01-02"},
      {ext(0, 1, 1), "0000-01-01", "0000-01-01"},
      {ext(9999, 12, 31), "9999-12-31", "9999-12-31"},
      {ext(10000, 1, 1), "10000-01-01", "+10000-01-01"},
      {ext(-999999999, 12, 31), "-999999999-12-31", "-999999999-12-31"},
      {ext(INT64_MIN, 1, 1), "-9223372036854775808-01-01", "-9223372036854775808-01-01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(format_extended_date, c.date), c.display);
    EXPECT_EQ(text_of(format_extended_date_signed, c.date), c.dump);
  }
}

TEST(TemporalFormatTest, ExtendedLocalDateTimes) {
  const ExtendedLocalDateTimeValue datetime{ext(-300000, 6, 7), 8, 9, 10, 120000};
  EXPECT_EQ(text_of(format_extended_local_datetime, datetime), "-300000-06-07T08:09:10.00012");
  EXPECT_EQ(text_of(format_extended_local_datetime_signed, datetime),
            "-300000-06-07T08:09:10.00012");
  // Zero seconds are kept in both forms, and only the plus sign tells them apart.
  const ExtendedLocalDateTimeValue whole{ext(300000, 1, 1), 0, 0, 0, 0};
  EXPECT_EQ(text_of(format_extended_local_datetime, whole), "300000-01-01T00:00:00");
  EXPECT_EQ(text_of(format_extended_local_datetime_signed, whole), "+300000-01-01T00:00:00");
}

TEST(TemporalFormatTest, BuildingBlocks) {
  // INT64_MIN is the hard case, since its magnitude does not fit a signed 64-bit integer and it
  // cannot simply be negated.
  const std::pair<std::int64_t, std::string> years[] = {
      {0, "0000"},
      {42, "0042"},
      {9999, "9999"},
      {10000, "+10000"},
      {-1, "-0001"},
      {-12345, "-12345"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const auto& [year, expected] : years) EXPECT_EQ(text_of(append_year, year), expected);
  // Zero is written +00:00 here, so the Z seen in times and date-times is not this function's
  // work. The sign covers the whole offset, which matters for -1800, where the hour is 00. For
  // INT32_MIN, 2147483648 seconds are 596523 hours, 14 minutes and 8 seconds.
  const std::pair<std::int32_t, std::string> offsets[] = {
      {0, "+00:00"},
      {3600, "+01:00"},
      {-1800, "-00:30"},
      {45296, "+12:34:56"},
      {INT32_MIN, "-596523:14:08"},
  };
  for (const auto& [offset, expected] : offsets) {
    EXPECT_EQ(text_of(append_utc_offset, offset), expected);
  }
}

}  // namespace
}  // namespace kestrin
