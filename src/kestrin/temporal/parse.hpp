// Text forms read by the temporal constructors: dates (calendar, week, ordinal and year-month
// forms, signed extended years), times of day (with compact forms), UTC offsets and zone names,
// date-times with offsets or bracketed zones, local date-times and durations.
//
// Every reader takes the whole text and fails with Error (InvalidArgument) carrying the message of
// the form it was asked to read. Lengths and positions count bytes, so a text with non-ASCII
// characters never matches a form that needs ASCII digits in fixed places; no reader splits a
// character in a message.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "kestrin/temporal/payloads.hpp"

namespace kestrin {

// A date of the ordinary range or, for a signed year outside it, an extended date (always a valid
// one: the month has the day and the year lies within +-999,999,999).
using ParsedDate = std::variant<DateValue, ExtendedDateValue>;
using ParsedLocalDateTime = std::variant<LocalDateTimeValue, ExtendedLocalDateTimeValue>;

// "Invalid date string '<text>'" when no form matches.
ParsedDate parse_date_string(std::string_view text);
// "HH:MM:SS.fff", "HH:MM:SS", "HH:MM" and the compact forms; "Invalid time string '<text>'".
TimeOfDay parse_time_string(std::string_view text);
// "Z", +HH, +HHMM, +HH:MM[:SS] (either sign) or a zone name, whose offset is taken at the
// statement's instant. Fails with the offset messages.
std::int32_t parse_timezone_offset(std::string_view text);
// True for a "timezone" text that is an offset rather than a zone name: "Z" or a leading sign.
constexpr bool is_offset_text(std::string_view text) {
  return text == "Z" || (!text.empty() && (text[0] == '+' || text[0] == '-'));
}

// The text form of datetime(): RFC 3339, a wall-clock time with a bracketed zone name, or a date
// and time followed by an offset.
DateTimeValue parse_datetime_string(std::string_view text);
// The text form of localdatetime().
ParsedLocalDateTime parse_local_datetime_string(std::string_view text);
// The text form of duration(): "P" and designated or alternative-form components; malformed
// pieces count zero.
DurationValue parse_duration_string(std::string_view text);

}  // namespace kestrin
