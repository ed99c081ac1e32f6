// Truncation of temporal values to the start of a calendar or clock unit, with field overrides
// from a map: truncate() and the five <kind>.truncate() functions.
#include <algorithm>

#include "kestrin/common/unicode.hpp"
#include "kestrin/eval/functions/temporal_internal.hpp"
#include "kestrin/temporal/dates.hpp"

namespace kestrin::temporal_detail {

namespace {

// The order carries meaning, since is_date_unit and is_time_unit compare positions. Units run from
// coarse to fine, Day belongs to both groups, and Unknown comes last so that it falls in neither.
// A new unit has to go on the correct side of Day.
enum class Unit : std::uint8_t {
  Millennium,
  Century,
  Decade,
  Year,
  WeekYear,
  Quarter,
  Month,
  Week,
  Day,
  Hour,
  Minute,
  Second,
  Millisecond,
  Microsecond,
  Unknown,
};

// Folds `text` alone, so `lower` must already be in lower case. Bytes outside A to Z are compared
// as they are.
bool equals_ignoring_ascii_case(std::string_view lower, std::string_view text) {
  if (lower.size() != text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
  }
  return true;
}

// Returns Unknown instead of failing, because the message depends on the kind of value being
// truncated, which the callers know. Empty text matches no name and is Unknown too.
Unit unit_named(std::string_view written) {
  static constexpr std::pair<std::string_view, Unit> kUnits[] = {
      {"millennium", Unit::Millennium},
      {"century", Unit::Century},
      {"decade", Unit::Decade},
      {"year", Unit::Year},
      {"weekyear", Unit::WeekYear},
      {"quarter", Unit::Quarter},
      {"month", Unit::Month},
      {"week", Unit::Week},
      {"day", Unit::Day},
      {"hour", Unit::Hour},
      {"minute", Unit::Minute},
      {"second", Unit::Second},
      {"millisecond", Unit::Millisecond},
      {"microsecond", Unit::Microsecond},
  };
  // Plain ASCII units (nearly every call) are compared without building a lowered copy.
  const bool ascii = std::all_of(written.begin(), written.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Text with other characters can still name a unit once lowered: the lower case of the Kelvin
  // sign, for one, is a plain k. Such text needs the full Unicode lowering, and the result is
  // compared exactly.
  const std::string lowered = ascii ? std::string() : unicode_lower(written);
  for (const auto& [name, unit] : kUnits) {
    if (ascii ? equals_ignoring_ascii_case(name, written) : name == lowered) return unit;
  }
  return Unit::Unknown;
}

// Day and everything coarser. Unknown is excluded by its place at the end.
bool is_date_unit(Unit unit) { return unit <= Unit::Day; }
bool is_time_unit(Unit unit) { return unit >= Unit::Day && unit <= Unit::Microsecond; }

[[noreturn]] void fail_unit(std::string_view written, const char* kind) {
  fail("Invalid truncate unit '" + std::string(written) + "' for " + kind);
}

// Turns a nullopt from the date builders into the error for the caller. The start of a unit can
// lie before the earliest date a DateValue holds even when the date itself does not.
DateValue in_range(std::optional<DateValue> date) {
  if (!date) fail("Truncated date out of range");
  return *date;
}

// REQUIRES: is_date_unit(unit).
DateValue truncate_date_to(DateValue date, Unit unit) {
  // Integer division drops the position within the unit: 2024 gives 2000 for a millennium or
  // century and 2020 for a decade. Centuries thus begin in years ending in 00, and 2000 opens one.
  const CivilDate c = civil(date);
  switch (unit) {
    case Unit::Millennium: return in_range(make_date(c.year / 1000 * 1000, 1, 1));
    case Unit::Century: return in_range(make_date(c.year / 100 * 100, 1, 1));
    case Unit::Decade: return in_range(make_date(c.year / 10 * 10, 1, 1));
    case Unit::Year: return in_range(make_date(c.year, 1, 1));
    // The ISO week year need not be the calendar year: 2024-12-30 is in week 1 of 2025 and so is
    // already the start of its week year.
    case Unit::WeekYear: return in_range(date_from_days(iso_week_year_start(iso_week(date).year)));
    // August gives (8 - 1) / 3 * 3 + 1 = 7, so its quarter starts on July 1.
    case Unit::Quarter: return in_range(make_date(c.year, (c.month - 1) / 3 * 3 + 1, 1));
    case Unit::Month: return in_range(make_date(c.year, c.month, 1));
    // Weekdays count from 1 on Monday, so subtracting weekday - 1 lands on Monday: Wednesday
    // 2024-05-15 goes back two days to 2024-05-13. The day count is widened first so the
    // subtraction cannot wrap near the lower limit.
    case Unit::Week: return in_range(date_from_days(std::int64_t{date.days} - (weekday(date) - 1)));
    default: return date;
  }
}

// REQUIRES: is_time_unit(unit).
TimeOfDay truncate_time_to(TimeOfDay time, Unit unit) {
  // For a second or coarser, the nanoseconds are cleared, which also turns a leap second into the
  // plain 59th second or earlier. The finer units keep it: 1'234'567'890 ns becomes 1'234'000'000
  // at millisecond.
  switch (unit) {
    case Unit::Day: return TimeOfDay{};
    case Unit::Hour: return TimeOfDay{time.seconds - time.seconds % 3600, 0};
    case Unit::Minute: return TimeOfDay{time.seconds - time.seconds % 60, 0};
    case Unit::Second: return TimeOfDay{time.seconds, 0};
    case Unit::Millisecond: return TimeOfDay{time.seconds, time.nanos / 1'000'000 * 1'000'000};
    default: return TimeOfDay{time.seconds, time.nanos / 1'000 * 1'000};
  }
}

// The Integer override under `key`, "<key> must be integer" for another kind.
std::optional<std::int64_t> override_field(const ValueMap& map, std::string_view key) {
  // Stricter than integer_field, which treats a value of another kind as absent.
  const Value* value = map.find(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is(ValueKind::Integer)) fail(std::string(key) + " must be integer");
  return value->as_integer();
}

DateValue apply_date_overrides(DateValue date, const ValueMap& map) {
  if (map.empty()) return date;
  const CivilDate c = civil(date);
  const std::int64_t year = override_field(map, "year").value_or(c.year);
  const std::int64_t month = override_field(map, "month").value_or(c.month);
  const std::int64_t day = override_field(map, "day").value_or(c.day);
  // "dayOfWeek" wins over year, month and day, though those must still be Integers. It picks a day
  // in the Monday-based week of the truncated date, which may lie before the unit's start:
  // 2024-05-01 is a Wednesday, so truncating to month with {dayOfWeek: 1} gives 2024-04-29.
  if (const auto day_of_week = override_field(map, "dayOfWeek")) {
    if (*day_of_week < 1 || *day_of_week > 7) fail("dayOfWeek must be 1-7");
    return in_range(
        date_from_days(std::int64_t{date.days} - (weekday(date) - 1) + (*day_of_week - 1)));
  }
  if (auto result = make_date(year, month, day)) return *result;
  fail("Invalid date: " + std::to_string(year) + "-" + std::to_string(month) + "-" +
       std::to_string(day));
}

// The overrides replace the hour, minute and second left by truncation, and the result is checked
// as a whole. "millisecond" and "microsecond" are not read here, unlike in the constructors' maps.
TimeOfDay apply_time_overrides(TimeOfDay time, const ValueMap& map) {
  if (map.empty()) return time;
  const std::int64_t hour = override_field(map, "hour").value_or(time.seconds / 3600);
  const std::int64_t minute = override_field(map, "minute").value_or(time.seconds / 60 % 60);
  const std::int64_t second = override_field(map, "second").value_or(time.seconds % 60);
  // "nanosecond" is added to what truncation kept, not put in its place: 789'000'000 ns left at
  // millisecond with {nanosecond: 5} gives 789'000'005. The 128-bit sum holds any 64-bit override
  // without overflow, so the range test sees the true total.
  const Int128 nanos = Int128{time.nanos} + override_field(map, "nanosecond").value_or(0);
  const bool valid =
      hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
      nanos >= 0 &&
      (nanos < kNanosPerSecond || (nanos < 2 * Int128{kNanosPerSecond} && second == 59));
  if (!valid) {
    fail("Invalid time: " + std::to_string(hour) + ":" + std::to_string(minute) + ":" +
         std::to_string(second) + "." + decimal(nanos));
  }
  return TimeOfDay{static_cast<std::uint32_t>(hour * 3600 + minute * 60 + second),
                   static_cast<std::uint32_t>(nanos)};
}

// ---- cores ----

DateValue truncate_date(std::string_view written, Unit unit, DateValue date, const ValueMap& map) {
  // This check meets the precondition of truncate_date_to and also rejects Unknown. The unit is
  // passed along as written so that the message can quote it.
  if (!is_date_unit(unit)) fail_unit(written, "date");
  return apply_date_overrides(truncate_date_to(date, unit), map);
}

TimeOfDay truncate_time_of_day(std::string_view written, Unit unit, TimeOfDay time,
                               const ValueMap& map, const char* kind) {
  // Rejects the units coarser than a day, which mean nothing for a time of day. Day itself is
  // accepted and gives midnight before the overrides.
  if (!is_time_unit(unit)) fail_unit(written, kind);
  return apply_time_overrides(truncate_time_to(time, unit), map);
}

LocalDateTimeValue truncate_local_datetime(std::string_view written, Unit unit,
                                           LocalDateTimeValue value, const ValueMap& map,
                                           const char* kind) {
  if (unit == Unit::Unknown) fail_unit(written, kind);
  // A unit coarser than a day moves the date and clears the time. Day needs no change to the date,
  // so it shares the other branch, where truncate_time_to returns midnight for it.
  if (is_date_unit(unit) && unit != Unit::Day) {
    value = LocalDateTimeValue{truncate_date_to(value.date, unit), TimeOfDay{}};
  } else {
    value.time = truncate_time_to(value.time, unit);
  }
  // Both halves read the same map, each taking its own keys. Nothing carries from the time to the
  // date, so {hour: 24} is an error and not the next day.
  return LocalDateTimeValue{apply_date_overrides(value.date, map),
                            apply_time_overrides(value.time, map)};
}

// Truncates the local reading, not the UTC instant, then finds the offset again. For a value in a
// named zone the start of the unit may have another offset: a July time in New York is at -04:00,
// but its year starts at -05:00. A value without a zone name keeps its offset.
DateTimeValue truncate_datetime(std::string_view written, Unit unit, const DateTimeValue& value,
                                const ValueMap& map) {
  const LocalDateTimeValue wall =
      truncate_local_datetime(written, unit, wall_clock(value), map, "datetime");
  return place_by_timezone_field(wall, map, value.offset, value.timezone_name);
}

// ---- entry functions ----

struct TruncateCall {
  // The text and the value pointer borrow from the argument list, so a TruncateCall must not
  // outlive the arguments it was read from.
  std::string_view unit_text;
  Unit unit;
  const Value* value;
  ValueMap map;
};

struct EntryMessages {
  const char* count;
  const char* unit;
  const char* map;
  const char* kind;  // followed by the value's type name
};

// The checks run in order: count, unit, map. They come before the entry functions look for a null
// value, so a null unit or a null third argument is an error even when the value is null. An
// unrecognised unit name passes here, and with a null value the result is still null.
TruncateCall read_call(std::span<Value> arguments, const EntryMessages& messages) {
  if (arguments.size() != 2 && arguments.size() != 3) fail(messages.count);
  if (!arguments[0].is(ValueKind::String)) fail(messages.unit);
  ValueMap map;
  if (arguments.size() == 3) {
    if (!arguments[2].is(ValueKind::Map)) fail(messages.map);
    map = arguments[2].as_map();
  }
  const std::string_view unit_text = arguments[0].as_string();
  return TruncateCall{unit_text, unit_named(unit_text), &arguments[1], std::move(map)};
}

[[noreturn]] void fail_kind(const EntryMessages& messages, const Value& value) {
  fail(messages.kind + std::string(Value::type_name(value)));
}

constexpr const char* kUnitNotString = "First argument must be a string unit";
constexpr const char* kMapNotMap = "Third argument must be a map";

// A Date at midnight, after date truncation, placed by the zone step (UTC without "timezone").
Value datetime_of_date(const TruncateCall& call, DateValue date) {
  // The time fields are laid over midnight, so {hour: 9} places the truncated date at 09:00. A
  // unit finer than a day fails in truncate_date.
  const LocalDateTimeValue wall{truncate_date(call.unit_text, call.unit, date, call.map),
                                apply_time_overrides(TimeOfDay{}, call.map)};
  return Value::datetime(place_by_timezone_field(wall, call.map, 0, std::nullopt));
}

}  // namespace

// The result has the same kind as the value, and each kind accepts its own units. A Time keeps its
// offset whatever the map holds, as "timezone" is read here for a DateTime alone.
Value truncate_function(std::span<Value> arguments) {
  static constexpr EntryMessages kMessages{
      "truncate() requires 2 or 3 arguments: unit, temporal value, and optional map",
      "truncate() first argument must be a string unit", "truncate() third argument must be a map",
      "truncate() requires a temporal value, got "};
  const TruncateCall call = read_call(arguments, kMessages);
  const Value& value = *call.value;
  switch (value.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::Date:
      return Value::date(truncate_date(call.unit_text, call.unit, value.as_date(), call.map));
    case ValueKind::Time: {
      const TimeValue time = value.as_time();
      return Value::time(
          TimeValue{truncate_time_of_day(call.unit_text, call.unit, time.time, call.map, "time"),
                    time.offset});
    }
    case ValueKind::LocalTime:
      return Value::local_time(LocalTimeValue{truncate_time_of_day(
          call.unit_text, call.unit, value.as_local_time().time, call.map, "localtime")});
    case ValueKind::DateTime:
      return Value::datetime(
          truncate_datetime(call.unit_text, call.unit, value.as_datetime(), call.map));
    case ValueKind::LocalDateTime:
      return Value::local_datetime(truncate_local_datetime(
          call.unit_text, call.unit, value.as_local_datetime(), call.map, "localdatetime"));
    default: fail_kind(kMessages, value);
  }
}

Value date_truncate_function(std::span<Value> arguments) {
  static constexpr EntryMessages kMessages{"date.truncate() requires 2 or 3 arguments",
                                           kUnitNotString, kMapNotMap,
                                           "date.truncate() requires a temporal value, got "};
  const TruncateCall call = read_call(arguments, kMessages);
  if (call.value->is_null()) return Value::null();
  // The value is reduced to its date before truncation, so a unit such as hour is refused even for
  // a DateTime.
  const std::optional<DateValue> date = date_part(*call.value);
  if (!date) fail_kind(kMessages, *call.value);
  return Value::date(truncate_date(call.unit_text, call.unit, *date, call.map));
}

Value time_truncate_function(std::span<Value> arguments) {
  static constexpr EntryMessages kMessages{"time.truncate() requires 2 or 3 arguments",
                                           kUnitNotString, kMapNotMap,
                                           "time.truncate() requires a temporal value, got "};
  const TruncateCall call = read_call(arguments, kMessages);
  const Value& value = *call.value;
  TimeValue time;
  switch (value.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::Time: time = value.as_time(); break;
    case ValueKind::LocalTime: time = TimeValue{value.as_local_time().time, 0}; break;
    case ValueKind::LocalDateTime: time = TimeValue{value.as_local_datetime().time, 0}; break;
    case ValueKind::DateTime:
      time = TimeValue{wall_clock(value.as_datetime()).time, value.as_datetime().offset};
      break;
    default: fail_kind(kMessages, value);
  }
  // The new offset replaces the old one without moving the clock: 12:34+01:00 truncated to hour
  // with "timezone" +03:00 is 12:00+03:00. time_from_map, by contrast, converts its base to the
  // new offset.
  if (const Value* timezone = call.map.find("timezone")) {
    if (!timezone->is(ValueKind::String)) fail("timezone must be a string");
    time.offset = parse_timezone_offset(timezone->as_string());
  }
  time.time = truncate_time_of_day(call.unit_text, call.unit, time.time, call.map, "time");
  return Value::time(time);
}

// Like time.truncate, but offsets are dropped, the clock reading stays as it is and the map's
// "timezone" is not looked at.
Value localtime_truncate_function(std::span<Value> arguments) {
  static constexpr EntryMessages kMessages{"localtime.truncate() requires 2 or 3 arguments",
                                           kUnitNotString, kMapNotMap,
                                           "localtime.truncate() requires a temporal value, got "};
  const TruncateCall call = read_call(arguments, kMessages);
  const Value& value = *call.value;
  TimeOfDay time;
  switch (value.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::Time: time = value.as_time().time; break;
    case ValueKind::LocalTime: time = value.as_local_time().time; break;
    case ValueKind::LocalDateTime: time = value.as_local_datetime().time; break;
    case ValueKind::DateTime: time = wall_clock(value.as_datetime()).time; break;
    default: fail_kind(kMessages, value);
  }
  return Value::local_time(
      LocalTimeValue{truncate_time_of_day(call.unit_text, call.unit, time, call.map, "localtime")});
}

Value datetime_truncate_function(std::span<Value> arguments) {
  static constexpr EntryMessages kMessages{"datetime.truncate() requires 2 or 3 arguments",
                                           kUnitNotString, kMapNotMap,
                                           "datetime.truncate() requires a temporal value, got "};
  const TruncateCall call = read_call(arguments, kMessages);
  const Value& value = *call.value;
  switch (value.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::DateTime:
      return Value::datetime(
          truncate_datetime(call.unit_text, call.unit, value.as_datetime(), call.map));
    case ValueKind::Date: return datetime_of_date(call, value.as_date());
    case ValueKind::LocalDateTime: {
      const LocalDateTimeValue local = value.as_local_datetime();
      // For these units the time of day would be cleared anyway, so the value takes the same path
      // as a Date. An unknown unit is not a date unit and is refused by truncate_local_datetime
      // below.
      if (is_date_unit(call.unit)) return datetime_of_date(call, local.date);
      const LocalDateTimeValue wall =
          truncate_local_datetime(call.unit_text, call.unit, local, call.map, "localdatetime");
      // A LocalDateTime has no zone of its own to keep, so without "timezone" in the map it is
      // placed at offset 0.
      return Value::datetime(place_by_timezone_field(wall, call.map, 0, std::nullopt));
    }
    default: fail_kind(kMessages, value);
  }
}

Value localdatetime_truncate_function(std::span<Value> arguments) {
  static constexpr EntryMessages kMessages{
      "localdatetime.truncate() requires 2 or 3 arguments", kUnitNotString, kMapNotMap,
      "localdatetime.truncate() requires a temporal value, got "};
  const TruncateCall call = read_call(arguments, kMessages);
  const Value& value = *call.value;
  LocalDateTimeValue local;
  switch (value.kind()) {
    case ValueKind::Null: return Value::null();
    // A Date counts as midnight and may therefore be truncated to clock units too, which
    // datetime.truncate refuses for it. The time overrides then apply to that midnight.
    case ValueKind::Date: local = LocalDateTimeValue{value.as_date(), TimeOfDay{}}; break;
    case ValueKind::LocalDateTime: local = value.as_local_datetime(); break;
    case ValueKind::DateTime: local = wall_clock(value.as_datetime()); break;
    default: fail_kind(kMessages, value);
  }
  return Value::local_datetime(
      truncate_local_datetime(call.unit_text, call.unit, local, call.map, "localdatetime"));
}

}  // namespace kestrin::temporal_detail
