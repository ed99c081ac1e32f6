// The temporal entries of the function registry, and the date, time and local time constructors,
// the clock functions and the epoch constructors, with the helpers the other temporal function
// files share (temporal_internal.hpp).
#include <array>

#include "kestrin/eval/functions/registry.hpp"
#include "kestrin/eval/functions/temporal_internal.hpp"
#include "kestrin/temporal/clock.hpp"
#include "kestrin/temporal/dates.hpp"

namespace kestrin {

namespace temporal_detail {

// Builds the text one digit at a time from the low end, inserting each at the front. It serves the
// messages that report an Int128, which std::to_string has no overload for.
std::string decimal(Int128 value) {
  const bool negative = value < 0;
  // The conversion to unsigned comes before the negation, so the most negative value wraps to its
  // true magnitude of 2^127. Negating it as a signed value would overflow.
  unsigned __int128 magnitude =
      negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  std::string digits;
  // The body runs before the test, so 0 yields "0" and not an empty string.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? "-" + digits : digits;
}

// A value of another kind reads the same as a missing key. Callers that must tell the two apart
// look the key up themselves, as date_with_base does for "week", "ordinalDay" and "quarter".
std::optional<std::int64_t> integer_field(const ValueMap& map, std::string_view key) {
  const Value* value = map.find(key);
  if (value == nullptr || !value->is(ValueKind::Integer)) return std::nullopt;
  return value->as_integer();
}

std::int64_t integer_field_or(const ValueMap& map, std::string_view key, std::int64_t fallback) {
  return integer_field(map, key).value_or(fallback);
}

// The three keys act as one group: naming one of them replaces the whole fraction. Over a fallback
// of 123'456'789, {millisecond: 5, nanosecond: 7} gives 5'000'007, with nothing kept from the
// fallback. A saturated result lies outside the nanosecond range, so checked_time refuses it.
std::int64_t fraction_from_map(const ValueMap& map, std::int64_t fallback) {
  if (!map.contains("millisecond") && !map.contains("microsecond") && !map.contains("nanosecond")) {
    return fallback;
  }
  // The sum is formed in 128 bits because a 64-bit millisecond count times 10^6 can exceed 64
  // bits. The fields may be negative or larger than their usual range, as it is the total that
  // checked_time judges: {millisecond: 1, microsecond: -1} is 999'000 ns.
  const Int128 total = static_cast<Int128>(integer_field_or(map, "millisecond", 0)) * 1'000'000 +
                       static_cast<Int128>(integer_field_or(map, "microsecond", 0)) * 1'000 +
                       integer_field_or(map, "nanosecond", 0);
  if (total > INT64_MAX) return INT64_MAX;
  if (total < INT64_MIN) return INT64_MIN;
  return static_cast<std::int64_t>(total);
}

// Takes 64-bit fields so that a value far out of range is reported as it was written. Each range
// is tested before any narrowing.
TimeOfDay checked_time(std::int64_t hour, std::int64_t minute, std::int64_t second,
                       std::int64_t nanosecond) {
  const bool valid = hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 &&
                     second <= 59 && nanosecond >= 0 &&
                     (nanosecond < kNanosPerSecond ||
                      (nanosecond < 2 * std::int64_t{kNanosPerSecond} && second == 59));
  if (!valid) {
    fail("Invalid time: hour=" + std::to_string(hour) + ", minute=" + std::to_string(minute) +
         ", second=" + std::to_string(second) + ", nanosecond=" + std::to_string(nanosecond));
  }
  // After the check the second count is at most 86'399 and the nanoseconds at most 1'999'999'999,
  // so both casts to 32 bits keep their value. A leap second stays in `nanos`: 23:59:59 with
  // 1'500'000'000 ns is stored as seconds 86'399 and that same count.
  return TimeOfDay{static_cast<std::uint32_t>(hour * 3600 + minute * 60 + second),
                   static_cast<std::uint32_t>(nanosecond)};
}

Value date_value(const ParsedDate& date) {
  if (const auto* ordinary = std::get_if<DateValue>(&date)) return Value::date(*ordinary);
  return Value::extended_date(std::get<ExtendedDateValue>(date));
}

// The year picks the representation. For an ordinary year make_date judges the month and day
// together, and a refusal ends in the general message at the bottom. Other years get separate
// month and day messages first, then go to make_extended_date.
ParsedDate date_from_calendar_fields(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (is_ordinary_year(year)) {
    if (auto date = make_date(year, month, day)) return *date;
  } else {
    // The month has to be checked before the day, because days_in_month takes it narrowed to
    // unsigned, and a value such as -1 must not get that far.
    if (month < 1 || month > 12) fail("Invalid month: " + std::to_string(month));
    if (day < 1 || day > days_in_month(year, static_cast<unsigned>(month))) {
      fail("Invalid day " + std::to_string(day) + " for year " + std::to_string(year) + " month " +
           std::to_string(month));
    }
    if (auto date = make_extended_date(year, month, day)) return *date;
  }
  fail("Invalid date: year=" + std::to_string(year) + ", month=" + std::to_string(month) +
       ", day=" + std::to_string(day));
}

// "year" and "week" must be Integers: a value of another kind gives the same message as a missing
// key. The range checks here catch plain mistakes with a specific message, and any combination
// date_from_iso_week refuses falls to the last one.
DateValue week_date_from_map(const ValueMap& map) {
  const auto year = integer_field(map, "year");
  if (!year) fail("week date requires 'year'");
  const auto week = integer_field(map, "week");
  if (!week) fail("week date requires 'week'");
  const std::int64_t weekday = integer_field_or(map, "dayOfWeek", 1);
  if (*week < 1 || *week > 53) fail("week must be 1-53, got " + std::to_string(*week));
  if (weekday < 1 || weekday > 7) fail("dayOfWeek must be 1-7, got " + std::to_string(weekday));
  if (auto date = date_from_iso_week(*year, *week, weekday)) return *date;
  fail("Invalid ISO week date: year=" + std::to_string(*year) + ", week=" + std::to_string(*week) +
       ", dayOfWeek=" + std::to_string(weekday));
}

// No range is tested here. Whether the year has such a day is left to date_from_ordinal, whose
// nullopt becomes the final message.
DateValue ordinal_date_from_map(const ValueMap& map) {
  const auto year = integer_field(map, "year");
  if (!year) fail("ordinal date requires 'year'");
  const auto day = integer_field(map, "ordinalDay");
  if (!day) fail("ordinal date requires 'ordinalDay'");
  if (auto date = date_from_ordinal(*year, *day)) return *date;
  fail("Invalid ordinal date: year=" + std::to_string(*year) +
       ", ordinalDay=" + std::to_string(*day));
}

DateValue quarter_date_from_map(const ValueMap& map) {
  const auto year = integer_field(map, "year");
  if (!year) fail("quarter date requires 'year'");
  const auto quarter = integer_field(map, "quarter");
  if (!quarter) fail("quarter date requires 'quarter'");
  if (*quarter < 1 || *quarter > 4) fail("quarter must be 1-4, got " + std::to_string(*quarter));
  const std::int64_t day = integer_field_or(map, "dayOfQuarter", 1);
  // The first month of the quarter: 3 * 1 - 2 = 1 for quarter 1 and 3 * 4 - 2 = 10 for quarter 4.
  // The quarter was checked above, so the product stays small.
  const std::optional<DateValue> start = make_date(*year, 3 * *quarter - 2, 1);
  if (!start) throw Error::internal_error("Invalid quarter start date");
  // A quarter has at most 92 days, so any count beyond that is out of range before any sum.
  std::optional<DateValue> date;
  // Quarters have 90 to 92 days, so a count within the bound can still run into the next quarter.
  // The test below recomputes the quarter from the resulting month: day 90 of quarter 1 of 2023 is
  // March 31 and passes, while day 91 is April 1, in quarter 2, and fails.
  if (day >= 1 && day <= 92) date = date_from_days(std::int64_t{start->days} + day - 1);
  if (!date || (civil(*date).month - 1) / 3 + 1 != static_cast<unsigned>(*quarter)) {
    fail("dayOfQuarter " + std::to_string(day) + " is out of range for quarter " +
         std::to_string(*quarter));
  }
  return *date;
}

// Each part missing from the map comes from `base`. With 45'296 seconds (12:34:56) as the base,
// {minute: 5} gives 12:05:56. The merged fields are checked as a whole, so a leap second in the
// base fails when the map moves the second away from 59 and gives no new fraction.
TimeOfDay time_fields(const ValueMap& map, TimeOfDay base) {
  return checked_time(integer_field_or(map, "hour", base.seconds / 3600),
                      integer_field_or(map, "minute", base.seconds / 60 % 60),
                      integer_field_or(map, "second", base.seconds % 60),
                      fraction_from_map(map, base.nanos));
}

std::optional<DateValue> date_from_form_fields(const ValueMap& map) {
  if (map.contains("week")) return week_date_from_map(map);
  if (map.contains("ordinalDay")) return ordinal_date_from_map(map);
  if (map.contains("quarter")) return quarter_date_from_map(map);
  return std::nullopt;
}

std::optional<DateValue> date_part(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Date: return value.as_date();
    case ValueKind::LocalDateTime: return value.as_local_datetime().date;
    case ValueKind::DateTime: return wall_clock(value.as_datetime()).date;
    default: return std::nullopt;
  }
}

std::int64_t current_year() { return civil(statement_clock_now().date).year; }

namespace {

// ---- date ----

Value date_with_base(const ValueMap& map, const Value& base_value) {
  const std::optional<DateValue> base = date_part(base_value);
  if (!base) fail("date parameter must be a Date, DateTime, or LocalDateTime");
  const CivilDate base_civil = civil(*base);
  // The forms are tried in the order week, ordinal day, quarter, then plain calendar fields, and
  // the first key present decides. Unlike the forms without a base, a selector key of another kind
  // is an error here.
  if (const Value* week = map.find("week")) {
    if (!week->is(ValueKind::Integer)) fail("week must be an integer");
    // The default is the ISO week year, which can differ from the calendar year near January 1.
    // The base 2024-12-30 belongs to week 1 of 2025, so {week: 2} gives 2025-01-06. Taking the
    // calendar year 2024 would land about a year earlier. The weekday also carries over from the
    // base.
    const std::int64_t year = integer_field_or(map, "year", iso_week(*base).year);
    const std::int64_t weekday = integer_field_or(map, "dayOfWeek", kestrin::weekday(*base));
    if (weekday < 1 || weekday > 7) fail("dayOfWeek must be 1-7, got " + std::to_string(weekday));
    if (auto date = date_from_iso_week(year, week->as_integer(), weekday)) {
      return Value::date(*date);
    }
    fail("Invalid ISO week date: year=" + std::to_string(year) +
         ", week=" + std::to_string(week->as_integer()) + ", dayOfWeek=" + std::to_string(weekday));
  }
  if (const Value* ordinal = map.find("ordinalDay")) {
    if (!ordinal->is(ValueKind::Integer)) fail("ordinalDay must be an integer");
    const std::int64_t year = integer_field_or(map, "year", base_civil.year);
    if (auto date = date_from_ordinal(year, ordinal->as_integer())) return Value::date(*date);
    fail("Invalid ordinal date: year=" + std::to_string(year) +
         ", ordinalDay=" + std::to_string(ordinal->as_integer()));
  }
  // The base 2024-05-15 lies in the second month of its quarter, as (5 - 1) % 3 = 1. With
  // {quarter: 4} the month becomes 3 * 3 + 1 + 1 = 11, giving 2024-11-15. The arithmetic is
  // 128-bit because the quarter can be any 64-bit number, and the month is narrowed after it is
  // known to be 1 to 12. In this form "day" is the day of the month.
  if (const Value* quarter = map.find("quarter")) {
    if (!quarter->is(ValueKind::Integer)) fail("quarter must be an integer");
    const std::int64_t year = integer_field_or(map, "year", base_civil.year);
    const std::int64_t day = integer_field_or(map, "day", base_civil.day);
    // The date keeps its position within the quarter.
    const Int128 month =
        (static_cast<Int128>(quarter->as_integer()) - 1) * 3 + 1 + (base_civil.month - 1) % 3;
    std::optional<DateValue> date;
    if (month >= 1 && month <= 12) date = make_date(year, static_cast<std::int64_t>(month), day);
    if (date) return Value::date(*date);
    fail("Invalid date: year=" + std::to_string(year) + ", month=" + decimal(month) +
         ", day=" + std::to_string(day));
  }
  // A "year" outside the ordinary range gives an ExtendedDate here, even though the base was an
  // ordinary date.
  return date_value(date_from_calendar_fields(integer_field_or(map, "year", base_civil.year),
                                              integer_field_or(map, "month", base_civil.month),
                                              integer_field_or(map, "day", base_civil.day)));
}

// A "date" key hands the whole map to date_with_base, so the week, ordinal and quarter keys are
// then read against that base. Without it, those forms are tried before the calendar fields.
Value date_from_map(const ValueMap& map) {
  if (const Value* base = map.find("date")) return date_with_base(map, *base);
  if (auto date = date_from_form_fields(map)) return Value::date(*date);
  const auto year = integer_field(map, "year");
  // The clock is read when the map gives no Integer "year". Month and day default to 1, so {month:
  // 3} is March 1 of the current year and an empty map is January 1.
  return date_value(date_from_calendar_fields(year ? *year : current_year(),
                                              integer_field_or(map, "month", 1),
                                              integer_field_or(map, "day", 1)));
}

// ---- time and local time ----

struct BaseTime {
  TimeOfDay time;
  std::optional<std::int32_t> offset;  // set for a base that carries one
};

// `time` moved by `shift` seconds around the clock; a leap second stays where it is unless it
// lands on a 59th second.
TimeOfDay shift_time_of_day(TimeOfDay time, std::int64_t shift) {
  // The remainder takes the sign of the dividend in C++, so a shift back past midnight leaves a
  // negative number that one day brings into range: 01:00 moved by -7'200 seconds is -3'600, then
  // 82'800, which is 23:00.
  std::int64_t seconds = (std::int64_t{time.seconds} + shift) % kSecondsPerDay;
  if (seconds < 0) seconds += kSecondsPerDay;
  // A shift of whole minutes keeps the 59th second, so a leap second normally moves like any other
  // time. An offset change with odd seconds would put it at another second, which checked_time
  // refuses later.
  if (time.nanos >= kNanosPerSecond && seconds % 60 != 59) return time;
  return TimeOfDay{static_cast<std::uint32_t>(seconds), time.nanos};
}

// Works in four steps: take the base time and its offset, settle the target offset, convert the
// base to that offset, then lay the map's fields over the result. The conversion must precede the
// fields, as they are given in the target offset.
Value time_from_map(const ValueMap& map) {
  BaseTime base;
  const Value* base_value = map.find("time");
  if (base_value != nullptr) {
    switch (base_value->kind()) {
      case ValueKind::Time:
        base = {base_value->as_time().time, base_value->as_time().offset};
        break;
      case ValueKind::DateTime:
        base = {wall_clock(base_value->as_datetime()).time, base_value->as_datetime().offset};
        break;
      case ValueKind::LocalDateTime: base = {base_value->as_local_datetime().time, {}}; break;
      case ValueKind::LocalTime: base = {base_value->as_local_time().time, {}}; break;
      default: fail("time parameter must be a Time, DateTime, LocalTime, or LocalDateTime");
    }
  }
  // Without "timezone" the base's own offset stays, and a base that has none, or no base at all,
  // gets offset 0.
  std::int32_t target = base.offset.value_or(0);
  if (const Value* zone = map.find("timezone")) {
    if (!zone->is(ValueKind::String)) fail("timezone must be a string");
    target = parse_timezone_offset(zone->as_string());
  }
  // A base with an offset keeps its instant: 12:00+01:00 with "timezone" +03:00 becomes
  // 14:00+03:00. An explicit "hour" turns this off, so adding {hour: 9} gives 09:00+03:00, with
  // the minutes and seconds of the unshifted base. A base without an offset has no instant to
  // keep, so its clock reading is just labelled with the target.
  if (base.offset && target != *base.offset && !map.contains("hour")) {
    base.time = shift_time_of_day(base.time, std::int64_t{target} - *base.offset);
  }
  return Value::time(TimeValue{time_fields(map, base.time), target});
}

// The base gives its clock reading as it stands and any offset it has is dropped. The map's
// "timezone" is not read here.
Value localtime_from_map(const ValueMap& map) {
  TimeOfDay base;
  if (const Value* base_value = map.find("time")) {
    switch (base_value->kind()) {
      case ValueKind::LocalTime: base = base_value->as_local_time().time; break;
      case ValueKind::Time: base = base_value->as_time().time; break;
      case ValueKind::DateTime: base = wall_clock(base_value->as_datetime()).time; break;
      case ValueKind::LocalDateTime: base = base_value->as_local_datetime().time; break;
      default: fail("time parameter must be a LocalTime, Time, DateTime, or LocalDateTime");
    }
  }
  return Value::local_time(LocalTimeValue{time_fields(map, base)});
}

Value time_from_text(std::string_view text) {
  // Searching from the end finds the sign or Z that begins the offset: "10:15-05:00" splits at
  // index 5 into "10:15" and "-05:00".
  const std::size_t split = text.find_last_of("+-Z");
  std::string_view time_part = text;
  std::string_view offset_text = "+00:00";
  // A sign in the first two characters does not count as the start of an offset. The text then
  // goes whole to parse_time_string, with offset +00:00.
  if (split != std::string_view::npos && split >= 2) {
    time_part = text.substr(0, split);
    offset_text = text[split] == 'Z' ? std::string_view("Z") : text.substr(split);
  }
  const TimeOfDay time = parse_time_string(time_part);
  return Value::time(TimeValue{time, parse_timezone_offset(offset_text)});
}

// ---- clock functions ----

template <ScalarFunction Constructor, const std::string_view& Key>
Value clock_function(std::span<Value> arguments) {
  // Constructor gets the empty list and so takes its own path for a call without arguments. Key is
  // used for the message alone.
  if (arguments.empty()) return Constructor(arguments);
  // A single null gives null, as in the plain constructors. Any other argument is an error.
  if (arguments.size() == 1 && arguments[0].is_null()) return Value::null();
  fail(std::string(Key) + "() takes no arguments");
}

// ---- epoch constructors ----

// The DateTime `seconds` after the epoch plus `nanos`, or nullopt when that instant is not valid.
std::optional<Value> epoch_instant(std::int64_t seconds, std::int64_t nanos) {
  // Checked before the cast, which would otherwise fold a large count into 32 bits and name a
  // different instant.
  if (nanos < 0 || nanos >= 2 * std::int64_t{kNanosPerSecond}) return std::nullopt;
  const std::optional<LocalDateTimeValue> utc =
      datetime_from_seconds(seconds, static_cast<std::uint32_t>(nanos));
  // A count of 10^9 or more is a leap second and needs a UTC time at second 59 of its minute. With
  // 1'500'000'000 ns, epoch second 59 passes this test and epoch second 60 does not.
  if (!utc || (nanos >= kNanosPerSecond && utc->time.seconds % 60 != 59)) return std::nullopt;
  return Value::datetime(DateTimeValue{*utc, 0, std::nullopt});
}

// Arguments are judged from left to right. A null for seconds returns null before the second
// argument is looked at, while seconds of a wrong kind fail even if the second argument is null.
Value datetime_from_epoch(std::span<Value> arguments) {
  if (arguments.empty() || arguments.size() > 2) {
    fail("datetime.fromepoch() requires 1 or 2 arguments (seconds, [nanoseconds])");
  }
  if (arguments[0].is_null()) return Value::null();
  if (!arguments[0].is(ValueKind::Integer)) {
    fail("datetime.fromepoch() requires an integer for seconds");
  }
  std::int64_t nanos = 0;
  if (arguments.size() == 2) {
    if (arguments[1].is_null()) return Value::null();
    if (!arguments[1].is(ValueKind::Integer)) {
      fail("datetime.fromepoch() requires an integer for nanoseconds");
    }
    nanos = arguments[1].as_integer();
  }
  // A nanosecond count beyond 32 bits is refused as it stands, not narrowed.
  if (nanos < 0 || nanos > std::int64_t{UINT32_MAX}) {
    fail("Invalid epoch nanoseconds: " + std::to_string(nanos));
  }
  const std::int64_t seconds = arguments[0].as_integer();
  if (auto value = epoch_instant(seconds, nanos)) return std::move(*value);
  fail("Invalid epoch seconds: " + std::to_string(seconds));
}

Value datetime_from_epoch_millis(std::span<Value> arguments) {
  if (arguments.size() != 1) {
    fail("datetime.fromepochmillis() requires exactly 1 argument (milliseconds)");
  }
  if (arguments[0].is_null()) return Value::null();
  if (!arguments[0].is(ValueKind::Integer)) fail("datetime.fromepochmillis() requires an integer");
  const std::int64_t millis = arguments[0].as_integer();
  // Floor division: instants before 1970 keep a non-negative millisecond part.
  std::int64_t seconds = millis / 1000;
  std::int64_t rest = millis % 1000;
  // Division rounds toward zero, so -1 ms gives quotient 0 and rest -1. The correction makes that
  // second -1 plus 999 ms, which is 1969-12-31T23:59:59.999.
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  // The rest is at most 999, so the nanoseconds stay below 10^9 and this path cannot produce a
  // leap second.
  if (auto value = epoch_instant(seconds, rest * 1'000'000)) return std::move(*value);
  fail("Invalid epoch milliseconds: " + std::to_string(millis));
}

}  // namespace

// Calls without an argument read the statement clock, whereas an explicit null gives null. Strings
// and maps can yield an ExtendedDate, but the three temporal kinds always give a Date.
Value date_function(std::span<Value> arguments) {
  if (arguments.size() > 1) fail("date() takes 0 or 1 arguments");
  if (arguments.empty()) return Value::date(statement_clock_now().date);
  const Value& argument = arguments[0];
  switch (argument.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::String: return date_value(parse_date_string(argument.as_string()));
    case ValueKind::Map: return date_from_map(argument.as_map());
    case ValueKind::Date:
    case ValueKind::LocalDateTime:
    // date_part has a value for exactly these three kinds, so the dereference never meets nullopt.
    // A kind added to this group must be added there too.
    case ValueKind::DateTime: return Value::date(*date_part(argument));
    default: fail("date() requires a string, map, Date, DateTime, or LocalDateTime");
  }
}

// A source with an offset keeps it, and the local kinds get offset 0 with their clock reading
// unchanged. The statement clock is in UTC, which is why the call without arguments also uses 0.
Value time_function(std::span<Value> arguments) {
  if (arguments.size() > 1) fail("time() takes 0 or 1 arguments");
  if (arguments.empty()) return Value::time(TimeValue{statement_clock_now().time, 0});
  const Value& argument = arguments[0];
  switch (argument.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::String: return time_from_text(argument.as_string());
    case ValueKind::Map: return time_from_map(argument.as_map());
    case ValueKind::Time: return argument;
    case ValueKind::LocalTime: return Value::time(TimeValue{argument.as_local_time().time, 0});
    case ValueKind::DateTime: {
      const DateTimeValue& datetime = argument.as_datetime();
      return Value::time(TimeValue{wall_clock(datetime).time, datetime.offset});
    }
    case ValueKind::LocalDateTime:
      return Value::time(TimeValue{argument.as_local_datetime().time, 0});
    default: fail("time() requires a string, map, Time, DateTime, LocalTime, or LocalDateTime");
  }
}

// Offsets are dropped without conversion: the Time 10:00+02:00 becomes 10:00, not 08:00.
Value localtime_function(std::span<Value> arguments) {
  if (arguments.size() > 1) fail("localtime() takes 0 or 1 arguments");
  if (arguments.empty()) return Value::local_time(LocalTimeValue{statement_clock_now().time});
  const Value& argument = arguments[0];
  switch (argument.kind()) {
    case ValueKind::Null: return Value::null();
    case ValueKind::String:
      // The text goes whole to parse_time_string. Unlike time_from_text, no offset is split off
      // first.
      return Value::local_time(LocalTimeValue{parse_time_string(argument.as_string())});
    case ValueKind::Map: return localtime_from_map(argument.as_map());
    case ValueKind::LocalTime: return argument;
    case ValueKind::Time: return Value::local_time(LocalTimeValue{argument.as_time().time});
    case ValueKind::DateTime:
      return Value::local_time(LocalTimeValue{wall_clock(argument.as_datetime()).time});
    case ValueKind::LocalDateTime:
      return Value::local_time(LocalTimeValue{argument.as_local_datetime().time});
    default:
      fail("localtime() requires a string, map, LocalTime, Time, DateTime, or LocalDateTime");
  }
}

namespace {

// These are named constants because clock_function takes its key as a reference template argument,
// which must refer to an object with static storage and cannot bind to a string literal.
constexpr std::string_view kDateTransaction = "date.transaction";
constexpr std::string_view kDateStatement = "date.statement";
constexpr std::string_view kDateRealtime = "date.realtime";
constexpr std::string_view kTimeTransaction = "time.transaction";
constexpr std::string_view kTimeStatement = "time.statement";
constexpr std::string_view kTimeRealtime = "time.realtime";
constexpr std::string_view kLocalTimeTransaction = "localtime.transaction";
constexpr std::string_view kLocalTimeStatement = "localtime.statement";
constexpr std::string_view kLocalTimeRealtime = "localtime.realtime";
constexpr std::string_view kDateTimeTransaction = "datetime.transaction";
constexpr std::string_view kDateTimeStatement = "datetime.statement";
constexpr std::string_view kDateTimeRealtime = "datetime.realtime";
constexpr std::string_view kLocalDateTimeTransaction = "localdatetime.transaction";
constexpr std::string_view kLocalDateTimeStatement = "localdatetime.statement";
constexpr std::string_view kLocalDateTimeRealtime = "localdatetime.realtime";

template <ScalarFunction Constructor, const std::string_view& Key>
constexpr FunctionEntry clock_entry() {
  // The same Key gives both the registered name and the name in the error message, so the two
  // cannot drift apart.
  return FunctionEntry{Key, &clock_function<Constructor, Key>};
}

// The size is written out and has to follow the list: an extra entry does not compile, and a
// missing one leaves an empty entry at the end. Some functions stand under two names, such as
// "inseconds" and "duration.inseconds".
constexpr std::array<FunctionEntry, 36> kTemporalFunctions = {{
    {"date", &date_function},
    {"time", &time_function},
    {"localtime", &localtime_function},
    {"datetime", &datetime_function},
    {"localdatetime", &localdatetime_function},
    {"duration", &duration_function},
    {"truncate", &truncate_function},
    {"inseconds", &duration_in_seconds_function},
    {"inmonths", &duration_in_months_function},
    {"indays", &duration_in_days_function},
    {"date.truncate", &date_truncate_function},
    {"datetime.truncate", &datetime_truncate_function},
    {"localdatetime.truncate", &localdatetime_truncate_function},
    {"time.truncate", &time_truncate_function},
    {"localtime.truncate", &localtime_truncate_function},
    {"duration.inseconds", &duration_in_seconds_function},
    {"duration.inmonths", &duration_in_months_function},
    {"duration.indays", &duration_in_days_function},
    {"duration.between", &duration_between_function},
    clock_entry<&date_function, kDateTransaction>(),
    clock_entry<&date_function, kDateStatement>(),
    clock_entry<&date_function, kDateRealtime>(),
    clock_entry<&time_function, kTimeTransaction>(),
    clock_entry<&time_function, kTimeStatement>(),
    clock_entry<&time_function, kTimeRealtime>(),
    clock_entry<&localtime_function, kLocalTimeTransaction>(),
    clock_entry<&localtime_function, kLocalTimeStatement>(),
    clock_entry<&localtime_function, kLocalTimeRealtime>(),
    clock_entry<&datetime_function, kDateTimeTransaction>(),
    clock_entry<&datetime_function, kDateTimeStatement>(),
    clock_entry<&datetime_function, kDateTimeRealtime>(),
    {"datetime.fromepoch", &datetime_from_epoch},
    {"datetime.fromepochmillis", &datetime_from_epoch_millis},
    clock_entry<&localdatetime_function, kLocalDateTimeTransaction>(),
    clock_entry<&localdatetime_function, kLocalDateTimeStatement>(),
    clock_entry<&localdatetime_function, kLocalDateTimeRealtime>(),
}};

}  // namespace

}  // namespace temporal_detail

// The span views a constant array with static storage, so it stays valid for the whole run and
// callers need not copy it.
std::span<const FunctionEntry> temporal_functions() { return temporal_detail::kTemporalFunctions; }

}  // namespace kestrin
