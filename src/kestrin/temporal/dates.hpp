// Calendar rules over the date payloads: building ordinary dates from calendar, ordinal and ISO
// week fields with range checks, ISO week numbering, month arithmetic, and the extended-range date
// operations. Pure functions over integers; a date that does not exist or leaves its range is
// answered with nullopt, never wrapped.
#pragma once

#include <cstdint>
#include <optional>

#include "kestrin/temporal/calendar.hpp"
#include "kestrin/temporal/payloads.hpp"

namespace kestrin {

constexpr bool is_ordinary_year(std::int64_t year) {
  return year >= kMinOrdinaryYear && year <= kMaxOrdinaryYear;
}
constexpr bool is_extended_year(std::int64_t year) {
  return year >= kMinExtendedYear && year <= kMaxExtendedYear;
}

// The ordinary date of a day count since 1970-01-01; nullopt outside the ordinary range.
std::optional<DateValue> date_from_days(std::int64_t days);
// The ordinary date (year, month, day); nullopt when it does not exist or leaves the range.
std::optional<DateValue> make_date(std::int64_t year, std::int64_t month, std::int64_t day);
// Day `ordinal_day` (1-based) of `year`; nullopt when the year has no such day.
std::optional<DateValue> date_from_ordinal(std::int64_t year, std::int64_t ordinal_day);
// The ISO week date (week-based year, week 1..53, day of week 1..7); nullopt when it does not
// exist (week 53 of a year with 52 weeks) or leaves the range.
std::optional<DateValue> date_from_iso_week(std::int64_t week_year, std::int64_t week,
                                            std::int64_t weekday);

CivilDate civil(DateValue date);
constexpr unsigned weekday(DateValue date) { return iso_weekday(date.days); }

struct IsoWeek {
  std::int64_t year = 0;  // the ISO week-based year
  unsigned week = 1;      // 1..53
};
IsoWeek iso_week(DateValue date);
// The Monday of week 1 of `week_year`, as a day count (may lie outside the ordinary range).
std::int64_t iso_week_year_start(std::int64_t week_year);

// `date` moved by `months`, the day clamped to the new month's length. Its year is reported
// through `year` so a caller can name it in a range error; nullopt when it leaves the range.
std::optional<DateValue> add_months_clamped(DateValue date, std::int64_t months,
                                            std::int64_t* year = nullptr,
                                            unsigned* month = nullptr);

// ---- date-times ----

// Seconds since 1970-01-01T00:00:00 of a date and time of day (the nanoseconds aside).
constexpr std::int64_t epoch_seconds(LocalDateTimeValue datetime) {
  return std::int64_t{datetime.date.days} * kSecondsPerDay + datetime.time.seconds;
}
// The date-time `seconds` after 1970-01-01T00:00:00 with `nanos` as its nanosecond; nullopt
// outside the ordinary range.
std::optional<LocalDateTimeValue> datetime_from_seconds(std::int64_t seconds, std::uint32_t nanos);
// The instant whose wall-clock time at `offset` is `wall`; nullopt when its UTC date-time leaves
// the ordinary range.
std::optional<DateTimeValue> instant_at_offset(LocalDateTimeValue wall, std::int32_t offset);

// ---- extended-range dates ----

// The extended date (year, month, day) when the year lies within +-999,999,999 and the day exists.
std::optional<ExtendedDateValue> make_extended_date(std::int64_t year, std::int64_t month,
                                                    std::int64_t day);
constexpr bool is_valid_extended(ExtendedDateValue date) {
  return is_extended_year(date.year) && date.month >= 1 && date.month <= 12 && date.day >= 1 &&
         date.day <= days_in_month(date.year, date.month);
}
// Days since 1970-01-01. REQUIRES: is_valid_extended(date).
constexpr std::int64_t extended_epoch_days(ExtendedDateValue date) {
  return days_from_civil(date.year, date.month, date.day);
}
// REQUIRES: is_valid_extended(date). Nullopt when the result's year leaves +-999,999,999.
std::optional<ExtendedDateValue> extended_add_months(ExtendedDateValue date, std::int64_t months);
std::optional<ExtendedDateValue> extended_add_days(ExtendedDateValue date, std::int64_t days);

}  // namespace kestrin
