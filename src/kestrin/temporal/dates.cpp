// Date building from calendar, ordinal and week fields, ISO week numbering, instants from epoch
// seconds and offsets, and month and day arithmetic on extended dates.
#include "kestrin/temporal/dates.hpp"

#include <algorithm>

namespace kestrin {

namespace {

// Widest day count an extended date can have, with margin: 10^9 years of about 366 days.
constexpr std::int64_t kMaxExtendedDays = 400'000'000'000;

}  // namespace

// The range test runs on the full 64-bit count before the cast narrows it to 32 bits, so an
// oversized count is refused instead of being cut down to some other valid-looking date.
std::optional<DateValue> date_from_days(std::int64_t days) {
  if (days < kMinOrdinaryDays || days > kMaxOrdinaryDays) return std::nullopt;
  return DateValue{static_cast<std::int32_t>(days)};
}

std::optional<DateValue> make_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  // The order of the tests matters: days_in_month is reached only once the month is known to be 1
  // to 12, so the casts to unsigned lose nothing.
  if (!is_ordinary_year(year) || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, static_cast<unsigned>(month))) {
    return std::nullopt;
  }
  return DateValue{static_cast<std::int32_t>(
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)))};
}

std::optional<DateValue> date_from_ordinal(std::int64_t year, std::int64_t ordinal_day) {
  if (!is_ordinary_year(year) || ordinal_day < 1 ||
      ordinal_day > (is_leap_year(year) ? 366 : 365)) {
    return std::nullopt;
  }
  // Day 1 is January 1 itself, hence the minus one. Ordinal 60 therefore lands on February 29 in a
  // leap year and on March 1 in any other.
  return date_from_days(days_from_civil(year, 1, 1) + ordinal_day - 1);
}

// January 4 lies in ISO week 1 of every year, so stepping back by its weekday minus one reaches
// that week's Monday. If January 4 is a Thursday (4), the step is three days and week 1 starts on
// January 1.
std::int64_t iso_week_year_start(std::int64_t week_year) {
  const std::int64_t january_fourth = days_from_civil(week_year, 1, 4);
  return january_fourth - (iso_weekday(january_fourth) - 1);
}

std::optional<DateValue> date_from_iso_week(std::int64_t week_year, std::int64_t week,
                                            std::int64_t weekday) {
  if (!is_ordinary_year(week_year) || week < 1 || week > 53 || weekday < 1 || weekday > 7) {
    return std::nullopt;
  }
  const std::int64_t days = iso_week_year_start(week_year) + (week - 1) * 7 + (weekday - 1);
  // Week 53 of a year with 52 weeks falls into week 1 of the next year.
  if (week == 53 && iso_week_year_start(week_year + 1) <= days) return std::nullopt;
  // An ordinary week year does not guarantee an ordinary date: week 1 can begin in the previous
  // calendar year and the last week can end in the next one, so the range is checked again here.
  return date_from_days(days);
}

CivilDate civil(DateValue date) { return civil_from_days(date.days); }

IsoWeek iso_week(DateValue date) {
  // A week belongs to the year that holds its Thursday. For Friday 2021-01-01 the weekday is 5, so
  // the Thursday is 2020-12-31; it lies 365 days after 2020-01-01, and 365 / 7 + 1 gives week 53
  // of 2020.
  const std::int64_t thursday = std::int64_t{date.days} - weekday(date) + 4;
  const std::int64_t year = civil_from_days(thursday).year;
  return IsoWeek{year, static_cast<unsigned>((thursday - days_from_civil(year, 1, 1)) / 7 + 1)};
}

std::optional<DateValue> add_months_clamped(DateValue date, std::int64_t months,
                                            std::int64_t* year_out, unsigned* month_out) {
  const CivilDate from = civil(date);
  // |months| may be any 64-bit count: the month index is computed in 128 bits.
  const __int128 total = static_cast<__int128>(from.year) * 12 + (from.month - 1) + months;
  // Division truncates toward zero, so a negative total needs a correction to keep the month index
  // in 0..11. A total of -1 gives year 0 and index -1, which becomes index 11 of year -1, that is
  // December.
  __int128 year = total / 12;
  __int128 month_index = total % 12;
  if (month_index < 0) {
    month_index += 12;
    --year;
  }
  const unsigned month = static_cast<unsigned>(month_index) + 1;
  // Both outputs are written before the range check below, so a caller has them even when the
  // result is nullopt. Either pointer may be null.
  if (year_out != nullptr) {
    *year_out = year > INT64_MAX   ? INT64_MAX
                : year < INT64_MIN ? INT64_MIN
                                   : static_cast<std::int64_t>(year);
  }
  if (month_out != nullptr) *month_out = month;
  // The year is tested while still 128 bits wide, which makes the narrowing on the next line
  // lossless.
  if (year < kMinOrdinaryYear || year > kMaxOrdinaryYear) return std::nullopt;
  const auto new_year = static_cast<std::int64_t>(year);
  // January 31, 2023 plus one month becomes February 28, because the day is cut to the length of
  // the target month, not carried into March.
  const unsigned day = std::min(from.day, days_in_month(new_year, month));
  return make_date(new_year, month, day);
}

std::optional<LocalDateTimeValue> datetime_from_seconds(std::int64_t seconds, std::uint32_t nanos) {
  // Splits with the second of day kept in 0..86,399 for times before the epoch too: -1 second
  // gives day 0 and second -1, corrected to day -1 and second 86,399.
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t second_of_day = seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  const std::optional<DateValue> date = date_from_days(days);
  if (!date) return std::nullopt;
  return LocalDateTimeValue{*date, TimeOfDay{static_cast<std::uint32_t>(second_of_day), nanos}};
}

// UTC is the wall time minus the offset: 01:00 at +7200 is stored as 23:00 of the previous day,
// with the offset kept beside it. The nanoseconds pass through unchanged because an offset is
// whole seconds. The zone name is left empty.
std::optional<DateTimeValue> instant_at_offset(LocalDateTimeValue wall, std::int32_t offset) {
  const std::optional<LocalDateTimeValue> utc =
      datetime_from_seconds(epoch_seconds(wall) - offset, wall.time.nanos);
  if (!utc) return std::nullopt;
  return DateTimeValue{*utc, offset, std::nullopt};
}

std::optional<ExtendedDateValue> make_extended_date(std::int64_t year, std::int64_t month,
                                                    std::int64_t day) {
  if (!is_extended_year(year) || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, static_cast<unsigned>(month))) {
    return std::nullopt;
  }
  return ExtendedDateValue{year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
}

std::optional<ExtendedDateValue> extended_add_months(ExtendedDateValue date, std::int64_t months) {
  const __int128 total = static_cast<__int128>(date.year) * 12 + (date.month - 1) + months;
  __int128 year = total / 12;
  __int128 month_index = total % 12;
  if (month_index < 0) {
    month_index += 12;
    --year;
  }
  // Unlike add_months_clamped, the result is built directly below, without another existence
  // check: the year is tested here, the index is in 0..11, and the day is clamped to the month.
  if (year < kMinExtendedYear || year > kMaxExtendedYear) return std::nullopt;
  const auto new_year = static_cast<std::int64_t>(year);
  const unsigned month = static_cast<unsigned>(month_index) + 1;
  const unsigned day = std::min<unsigned>(date.day, days_in_month(new_year, month));
  return ExtendedDateValue{new_year, static_cast<std::uint8_t>(month),
                           static_cast<std::uint8_t>(day)};
}

std::optional<ExtendedDateValue> extended_add_days(ExtendedDateValue date, std::int64_t days) {
  // Any count that moves the date out of the extended range is refused before the sum, so the
  // sum stays far inside 64 bits and inside civil_from_days's domain.
  if (days > kMaxExtendedDays || days < -kMaxExtendedDays) return std::nullopt;
  const CivilDate moved = civil_from_days(extended_epoch_days(date) + days);
  // The first bound is wider than the year range, so a small count can still step over the edge:
  // December 31 of year 999,999,999 plus one day is refused here.
  if (!is_extended_year(moved.year)) return std::nullopt;
  return ExtendedDateValue{moved.year, static_cast<std::uint8_t>(moved.month),
                           static_cast<std::uint8_t>(moved.day)};
}

}  // namespace kestrin
