// Pieces shared by the temporal functions (temporal_*.cpp): argument and map-field reading, the
// date and time builders with their messages, and the constructors the clock functions and
// truncation call. Internal to the function files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "kestrin/common/error.hpp"
#include "kestrin/temporal/duration.hpp"
#include "kestrin/temporal/parse.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::temporal_detail {

[[noreturn]] inline void fail(std::string message) {
  throw Error::invalid_argument(std::move(message));
}

// Decimal text of a 128-bit count.
std::string decimal(Int128 value);

// The Integer under `key`; nullopt when absent or of another kind.
std::optional<std::int64_t> integer_field(const ValueMap& map, std::string_view key);
// The value of an Integer map field, the whole 64 bits (no field is narrowed).
std::int64_t integer_field_or(const ValueMap& map, std::string_view key, std::int64_t fallback);

// millisecond·10^6 + microsecond·10^3 + nanosecond when any of the three keys is present (other
// kinds count 0), else `fallback`. Exact; saturates at the 64-bit limits, which no valid time
// reaches.
std::int64_t fraction_from_map(const ValueMap& map, std::int64_t fallback);

// The time of day of the fields, or "Invalid time: hour=..., minute=..., second=...,
// nanosecond=...". A nanosecond of 10^9 or more is a leap second, allowed at second 59 only.
TimeOfDay checked_time(std::int64_t hour, std::int64_t minute, std::int64_t second,
                       std::int64_t nanosecond);

// The time of day of the map's "hour", "minute", "second" and sub-second fields over `base`.
TimeOfDay time_fields(const ValueMap& map, TimeOfDay base);

// A Date or ExtendedDate Value.
Value date_value(const ParsedDate& date);
// A Date, or an ExtendedDate for a year outside the ordinary range, with their messages.
ParsedDate date_from_calendar_fields(std::int64_t year, std::int64_t month, std::int64_t day);
// Map forms without a base date.
DateValue week_date_from_map(const ValueMap& map);
DateValue ordinal_date_from_map(const ValueMap& map);
DateValue quarter_date_from_map(const ValueMap& map);
// The week ("week"), ordinal ("ordinalDay") or quarter ("quarter") form, chosen by the first of
// those keys present (whatever its value); nullopt when none is.
std::optional<DateValue> date_from_form_fields(const ValueMap& map);

// The date of a Date, LocalDateTime or the wall-clock date of a DateTime; nullopt for others.
std::optional<DateValue> date_part(const Value& value);

// The statement instant's UTC year.
std::int64_t current_year();

// The constructors with their argument lists (registry functions).
Value date_function(std::span<Value> arguments);
Value time_function(std::span<Value> arguments);
Value localtime_function(std::span<Value> arguments);
Value datetime_function(std::span<Value> arguments);
Value localdatetime_function(std::span<Value> arguments);
Value duration_function(std::span<Value> arguments);
Value duration_between_function(std::span<Value> arguments);
Value duration_in_months_function(std::span<Value> arguments);
Value duration_in_days_function(std::span<Value> arguments);
Value duration_in_seconds_function(std::span<Value> arguments);
Value truncate_function(std::span<Value> arguments);
Value date_truncate_function(std::span<Value> arguments);
Value time_truncate_function(std::span<Value> arguments);
Value localtime_truncate_function(std::span<Value> arguments);
Value datetime_truncate_function(std::span<Value> arguments);
Value localdatetime_truncate_function(std::span<Value> arguments);

// Messages for a placed date-time whose instant leaves the ordinary range.
struct PlacementMessages {
  const char* single;   // one instant, or a fixed offset
  const char* overlap;  // the earlier instant of an overlap
};
// The DateTime whose wall-clock time in `zone` is `wall`: the single instant, or the earlier of
// an overlap, named `name`; "Invalid datetime for timezone (DST gap)" in a gap.
DateTimeValue place_in_named_zone(LocalDateTimeValue wall, const absl::TimeZone& zone,
                                  std::string_view name, const PlacementMessages& messages);

// The zone step of truncation: `wall` placed by the "timezone" of `map` (an offset text, or a zone
// name: "Unknown timezone: " when the database lacks it). Without "timezone", `kept_zone` names
// the zone to place it in (the zone the value had) and otherwise `kept_offset` is used.
DateTimeValue place_by_timezone_field(LocalDateTimeValue wall, const ValueMap& map,
                                      std::int32_t kept_offset,
                                      const std::optional<std::string>& kept_zone);

}  // namespace kestrin::temporal_detail
