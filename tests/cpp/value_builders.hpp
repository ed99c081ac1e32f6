// Short constructors of values for the value tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/temporal/calendar.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::testing {

// Turns plain literals into Value objects so that test tables can stay at about one line per case.
// The small scalar builders and map_of supply the parts of nodes, relationships and lists, while
// ymd and hms make the bare day and clock parts that the temporal builders combine. The builders
// check no ranges themselves, so a test can ask for odd input such as a leap second. They share no
// state and can be called in any order.
inline Value I(std::int64_t i) { return Value::integer(i); }
inline Value F(double f) { return Value::floating(f); }
inline Value B(bool b) { return Value::boolean(b); }
inline Value S(std::string_view text) { return Value::string(text); }
inline Value N() { return Value::null(); }
inline Value L(std::initializer_list<Value> items) {
  return Value::list(std::vector<Value>(items));
}

// Entries go in one at a time in the order listed, and a repeated key replaces the earlier value
// but keeps its place. That order shows in the debug text, so it also decides whether two maps are
// the same grouping key.
inline ValueMap map_of(std::initializer_list<std::pair<std::string_view, Value>> entries) {
  ValueMap map;
  for (const auto& [key, value] : entries) map.insert(key, value);
  return map;
}
inline Value M(std::initializer_list<std::pair<std::string_view, Value>> entries) {
  return Value::map(map_of(entries));
}

inline NodeValue node_of(std::uint64_t id, std::vector<std::string_view> labels = {},
                         ValueMap properties = {}) {
  std::vector<Str> texts;
  for (std::string_view label : labels) texts.emplace_back(label);
  return NodeValue{id, TextList(std::move(texts)), std::move(properties)};
}
inline RelationshipValue rel_of(std::uint64_t id, std::string_view type, std::uint64_t start,
                                std::uint64_t end, ValueMap properties = {}) {
  return RelationshipValue{id, Str(type), start, end, std::move(properties)};
}

inline DateValue ymd(std::int64_t year, unsigned month, unsigned day) {
  return DateValue{static_cast<std::int32_t>(days_from_civil(year, month, day))};
}
// 10:30:00 becomes 10 * 3600 + 30 * 60 = 37800 seconds. Nanos may pass 999999999 to express a leap
// second.
inline TimeOfDay hms(unsigned hour, unsigned minute, unsigned second, std::uint32_t nanos = 0) {
  return TimeOfDay{hour * 3600 + minute * 60 + second, nanos};
}

inline Value date(std::int64_t year, unsigned month, unsigned day) {
  return Value::date(ymd(year, month, day));
}
// The clock time is stored as given, not shifted to UTC as datetime does.
inline Value time_at(TimeOfDay time, std::int32_t offset) {
  return Value::time(TimeValue{time, offset});
}
inline Value local_time(TimeOfDay time) { return Value::local_time(LocalTimeValue{time}); }
inline Value local_datetime(DateValue day, TimeOfDay time) {
  return Value::local_datetime(LocalDateTimeValue{day, time});
}
// A DateTime given by its wall-clock date and time at `offset`.
inline Value datetime(DateValue day, TimeOfDay time, std::int32_t offset,
                      std::optional<std::string> zone = std::nullopt) {
  // Wall clock minus offset gives UTC, the form stored. Widening the day count first keeps the
  // product from overflowing 32 bits.
  const std::int64_t utc = std::int64_t{day.days} * 86400 + time.seconds - offset;
  std::int64_t days = utc / 86400;
  std::int64_t seconds = utc % 86400;
  // Division truncates toward zero, so an instant before day 0 leaves a negative remainder. Day 0
  // at 00:30 with offset 3600 gives -1800, which becomes day -1 and second 84600, or 23:30.
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  return Value::datetime(
      DateTimeValue{LocalDateTimeValue{DateValue{static_cast<std::int32_t>(days)},
                                       TimeOfDay{static_cast<std::uint32_t>(seconds), time.nanos}},
                    offset, std::move(zone)});
}
inline Value duration(std::int64_t months, std::int64_t days, std::int64_t seconds,
                      std::int32_t nanos) {
  return Value::duration(DurationValue{months, days, seconds, nanos});
}
// Year, month and day stay separate fields here, unlike the single day count of ymd. The casts
// keep the low 8 bits only.
inline Value extended_date(std::int64_t year, unsigned month, unsigned day) {
  return Value::extended_date(
      ExtendedDateValue{year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)});
}
inline Value extended_local_datetime(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                                     unsigned minute, unsigned second, std::uint32_t nanos = 0) {
  return Value::extended_local_datetime(ExtendedLocalDateTimeValue{
      ExtendedDateValue{year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)},
      static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute),
      static_cast<std::uint8_t>(second), nanos});
}

// A list nested `depth` levels deep around an integer.
inline Value nested_list(int depth) {
  Value value = I(1);
  for (int i = 0; i < depth; ++i) value = L({value});
  return value;
}

}  // namespace kestrin::testing
