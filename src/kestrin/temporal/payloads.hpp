// Temporal payloads carried by values and stored properties.
//
// Plain value types: no heap memory except the optional zone name of DateTimeValue. Dates of the
// ordinary range (years -262,143 to 262,142) are day counts from 1970-01-01; dates outside it use
// ExtendedDateValue. A time of day's nanosecond field reaches 1,000,000,000 to 1,999,999,999 only
// for a leap second (second of the minute 59, shown as 60).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrin {

// Smallest and largest year of the ordinary date range.
inline constexpr std::int64_t kMinOrdinaryYear = -262143;
inline constexpr std::int64_t kMaxOrdinaryYear = 262142;
// Limits of the extended year range.
inline constexpr std::int64_t kMinExtendedYear = -999999999;
inline constexpr std::int64_t kMaxExtendedYear = 999999999;

inline constexpr std::uint32_t kSecondsPerDay = 86400;
inline constexpr std::uint32_t kNanosPerSecond = 1000000000;

// A time of day: second of the day (0 to 86,399) and nanosecond (see the leap second note above).
struct TimeOfDay {
  std::uint32_t seconds = 0;
  std::uint32_t nanos = 0;

  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// A calendar date of the ordinary range, as days since 1970-01-01.
struct DateValue {
  std::int32_t days = 0;

  friend bool operator==(const DateValue&, const DateValue&) = default;
};

struct TimeValue {
  TimeOfDay time;           // wall-clock time at `offset`
  std::int32_t offset = 0;  // seconds east of UTC

  friend bool operator==(const TimeValue&, const TimeValue&) = default;
};

struct LocalTimeValue {
  TimeOfDay time;

  friend bool operator==(const LocalTimeValue&, const LocalTimeValue&) = default;
};

// A date and time of day without zone.
struct LocalDateTimeValue {
  DateValue date;
  TimeOfDay time;

  friend bool operator==(const LocalDateTimeValue&, const LocalDateTimeValue&) = default;
};

// An instant (its UTC date and time of day) paired with a fixed offset; the wall-clock time is
// `utc` plus `offset`. `timezone_name` is the IANA zone name the user gave, absent for offsets.
struct DateTimeValue {
  LocalDateTimeValue utc;
  std::int32_t offset = 0;
  std::optional<std::string> timezone_name;

  friend bool operator==(const DateTimeValue&, const DateTimeValue&) = default;
};

// The wall-clock date and time of `value`: its UTC date-time plus its offset.
inline LocalDateTimeValue wall_clock(const DateTimeValue& value) {
  const std::int64_t total =
      std::int64_t{value.utc.date.days} * kSecondsPerDay + value.utc.time.seconds + value.offset;
  std::int64_t days = total / kSecondsPerDay;
  std::int64_t seconds = total % kSecondsPerDay;
  if (seconds < 0) {
    seconds += kSecondsPerDay;
    --days;
  }
  return LocalDateTimeValue{DateValue{static_cast<std::int32_t>(days)},
                            TimeOfDay{static_cast<std::uint32_t>(seconds), value.utc.time.nanos}};
}

// Four independent components, never normalised into each other.
struct DurationValue {
  std::int64_t months = 0;
  std::int64_t days = 0;
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;

  friend bool operator==(const DurationValue&, const DurationValue&) = default;
};

// A date outside the ordinary range (or any date, when built as extended).
struct ExtendedDateValue {
  std::int64_t year = 0;
  std::uint8_t month = 1;
  std::uint8_t day = 1;

  friend bool operator==(const ExtendedDateValue&, const ExtendedDateValue&) = default;
};

struct ExtendedLocalDateTimeValue {
  ExtendedDateValue date;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;

  friend bool operator==(const ExtendedLocalDateTimeValue&,
                         const ExtendedLocalDateTimeValue&) = default;
};

}  // namespace kestrin
