// Text forms of temporal values.
//
// The user-facing texts of the temporal payloads (toString, the conversion of values to Python
// strings, the dump file) and the building blocks that the debug text of values shares with them.
// Every function appends to a caller-owned buffer and cannot fail; none allocates beyond growing
// the buffer. All numbers are written through unsigned magnitudes, so any field value prints,
// including the extremes of its type.
//
// Common rules:
//   - a year is written by the "%Y" rule: four zero-padded digits for years 0 to 9999, otherwise
//     an explicit "+" or "-" and at least four zero-padded digits;
//   - month, day, hour, minute and second have two digits;
//   - a time of day whose nanoseconds reach 1,000,000,000 is a leap second: its second shows one
//     more (60) and its fraction comes from the nanoseconds modulo 1,000,000,000.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kestrin/temporal/payloads.hpp"

namespace kestrin {

// ---- building blocks ----------------------------------------------------------------------------

// The fields of a time of day as texts show them (see the leap second rule above).
struct ClockFields {
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;    // 60 for a leap second
  std::uint32_t fraction = 0;  // nanoseconds, 0 to 999,999,999
};

ClockFields clock_fields(TimeOfDay time);
ClockFields clock_fields(std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                         std::uint32_t nanos);

// `value` in decimal with at least `width` digits, zero-padded on the left.
void append_zero_padded(std::string& out, std::uint64_t value, std::size_t width);
// "%Y".
void append_year(std::string& out, std::int64_t year);
// "%Y-%m-%d" of a calendar date.
void append_civil_date(std::string& out, std::int64_t year, unsigned month, unsigned day);
// "%H:%M:%S".
void append_clock(std::string& out, const ClockFields& clock);
// A UTC offset as its sign ("+" for zero), "HH:MM" and, only when it has a seconds part, ":SS".
void append_utc_offset(std::string& out, std::int32_t offset);

// The nanoseconds modulo 1,000,000,000 as nine zero-padded digits with the trailing zeros
// stripped; nothing when that is zero. 500,000,000 gives "5", 120,000 gives "00012".
void format_fraction_digits(std::string& out, std::uint32_t nanos);

// ---- user-facing texts --------------------------------------------------------------------------

// "%Y-%m-%d".
void format_date(std::string& out, DateValue date);
// "%H:%M:%S", then "." and the fraction when there is one.
void format_local_time(std::string& out, LocalTimeValue time);
// The local time as above, then "Z" for offset zero or the offset.
void format_time(std::string& out, const TimeValue& time);
// "%Y-%m-%dT%H:%M:%S", then "." and the fraction when there is one. Also the dump text of the
// ordinary variant of a stored extended local date-time.
void format_local_datetime(std::string& out, LocalDateTimeValue datetime);
// The wall-clock date-time: with a fraction "%Y-%m-%dT%H:%M:%S.f", else with a non-zero second
// "%Y-%m-%dT%H:%M:%S", else "%Y-%m-%dT%H:%M"; then "Z" or the offset; then "[zone]" when named.
void format_datetime(std::string& out, const DateTimeValue& datetime);
// ISO 8601 with signed, never normalised components: "P", years and months split from `months`,
// days, then "T" with hours, minutes and seconds of seconds·10^9 + nanos; "PT0S" when all are 0.
void format_duration(std::string& out, const DurationValue& duration);

// The display text of an extended date: a negative year as "-" and four or more zero-padded
// digits, any other year zero-padded to four digits without a sign; then "-MM-DD".
void format_extended_date(std::string& out, ExtendedDateValue date);
// The dump text of an extended date: years 0 to 9999 zero-padded to four digits, larger years
// with "+", negative years with "-" and no padding; then "-MM-DD".
void format_extended_date_signed(std::string& out, ExtendedDateValue date);
// format_extended_date, "T", "HH:MM:SS" and the fraction when there is one.
void format_extended_local_datetime(std::string& out, const ExtendedLocalDateTimeValue& datetime);
// format_extended_date_signed, "T", "HH:MM:SS" and the fraction when there is one.
void format_extended_local_datetime_signed(std::string& out,
                                           const ExtendedLocalDateTimeValue& datetime);

}  // namespace kestrin
