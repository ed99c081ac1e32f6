// Every temporal function, operator and component answers any input with a value or an Error:
// extreme integers, NaN and infinities, malformed texts, maps of hostile fields and temporal values
// at the very ends of their ranges. Run under the sanitizers, this proves no overflow or bad read.
#include <cmath>
#include <limits>
#include <random>

#include "kestrin/eval/temporal_ops.hpp"
#include "kestrin/temporal/calendar.hpp"
#include "temporal_test_support.hpp"

namespace kestrin::testing {
namespace {

std::vector<Value> scalar_pool() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // 4294967297 is 2^32 + 1 and -4294967296 is -2^32. Cut to 32 bits they would turn into the
  // harmless 1 and 0, so they exercise range checks made before narrowing.
  std::vector<Value> pool = {
      N(),          I(0),          I(1),           I(-1),           I(59),   I(INT64_MIN),
      I(INT64_MAX), I(4294967297), I(-4294967296), F(std::nan("")), F(kInf), F(-kInf),
      F(-1e300),    F(0.5),        F(1.0),         F(-0.0),         B(true)};
  // The texts mix bare designators, numbers too large for 64 bits, fields out of range, bytes that
  // are not UTF-8, and well-formed dates, zone names and unit names. The valid ones matter too,
  // because they let a call get past parsing into the calculation.
  for (const char* text : {"",
                           "P",
                           "PT",
                           "+",
                           "-",
                           "Z",
                           "W",
                           "T",
                           "[",
                           "]",
                           "[]",
                           "2015-W53-7",
                           "+-1-01-01",
                           "+999999999999999999-12-31",
                           "-9223372036854775808-01-01",
                           "99999999",
                           "9999W999",
                           "x[Europe/Berlin]",
                           "2024-01-01T[",
                           "2024-01-01T10:00[UTC]",
                           "2024-01-01T10:00-99:99",
                           "P9999999999999999999Y",
                           "PT-9223372036854775808S",
                           "P1e400D",
                           "PT99999999999999999999H",
                           "P-.5Y-.5M-.5W-.5DT-.5H-.5M-.5S",
                           "23:59:60.999999999",
                           "+99:99",
                           "+12:34:56:78",
                           "\xff\xfe",
                           "2024-01-01T10:00:00+01:00[Europe/Berlin]",
                           "-262143-01-01",
                           "+262142-12-31T23:59:59.999999999-23:59",
                           "Europe/Berlin",
                           "+999999999-12-31T23:59:59",
                           "localtime",
                           "../zoneinfo/UTC",
                           "Etc/GMT+12",
                           "year",
                           "weekYear",
                           "MILLENNIUM",
                           "fortnight"}) {
    pool.push_back(S(text));
  }
  const DateValue first{static_cast<std::int32_t>(kMinOrdinaryDays)};
  const DateValue last{static_cast<std::int32_t>(kMaxOrdinaryDays)};
  // This is the latest time a day can hold, 23:59:60.999999999, so adding almost any positive
  // amount carries into the next day.
  const TimeOfDay leap{86399, 1'999'999'999};
  // On the first and last ordinary days, an offset of 86399 seconds either way can push the
  // wall-clock date outside the ordinary range, while day 0 gives the same shapes well inside it.
  for (const DateValue day : {first, last, DateValue{0}}) {
    pool.push_back(Value::date(day));
    pool.push_back(local_datetime(day, leap));
    pool.push_back(local_datetime(day, TimeOfDay{}));
    for (std::int32_t offset : {-86399, 0, 86399}) {
      // The offset is set directly and need not be one that the named zone ever uses.
      pool.push_back(Value::datetime(DateTimeValue{LocalDateTimeValue{day, TimeOfDay{}}, offset,
                                                   std::string("Europe/Berlin")}));
      pool.push_back(Value::datetime(DateTimeValue{LocalDateTimeValue{day, leap}, offset, {}}));
    }
  }
  pool.push_back(time_at(leap, -86399));
  pool.push_back(local_time(leap));
  // All parts at their minimum, so negating the duration or adding it to itself cannot be done in
  // plain 64-bit arithmetic.
  pool.push_back(duration(INT64_MIN, INT64_MIN, INT64_MIN, 0));
  pool.push_back(duration(INT64_MAX, INT64_MAX, INT64_MAX, 999'999'999));
  // The nanoseconds exceed a whole second in size: -1 s and -2147483648 ns together are
  // -3.147483648 s, which needs a carry into the seconds.
  pool.push_back(duration(0, 0, -1, std::numeric_limits<std::int32_t>::min()));
  pool.push_back(extended_date(999999999, 12, 31));
  pool.push_back(extended_date(-999999999, 1, 1));
  pool.push_back(extended_date(INT64_MIN, 13, 0));  // no valid value is like this
  pool.push_back(extended_local_datetime(-999999999, 1, 1, 23, 59, 59, 999'999'999));
  // February 31 in the largest 64-bit year is likewise no real date, and adding even one year to
  // it would overflow.
  pool.push_back(extended_local_datetime(INT64_MAX, 2, 31, 0, 0, 0));
  return pool;
}

// Singular names of date and time fields stand beside the plural names of duration fields, so one
// random map can mix both kinds.
constexpr std::string_view kMapKeys[] = {
    "year",         "month", "day",     "week",     "dayOfWeek",    "ordinalDay",   "quarter",
    "dayOfQuarter", "hour",  "minute",  "second",   "millisecond",  "microsecond",  "nanosecond",
    "timezone",     "date",  "time",    "datetime", "years",        "months",       "weeks",
    "days",         "hours", "minutes", "seconds",  "milliseconds", "microseconds", "nanoseconds"};

TEST(TemporalRobustness, AnyInputGivesAValueOrAnError) {
  const std::vector<Value> pool = scalar_pool();
  // The fixed seed makes the same calls come in the same order, so a failing run can be repeated.
  std::mt19937_64 random(20261212);
  const auto pick = [&] {
    // Three draws in four give a plain pool value and the rest a map of one to four fields. Keys
    // and values are paired blindly, so a year may be NaN or a timezone a duration, and the same
    // key can be drawn twice.
    if (random() % 4 != 0) return pool[random() % pool.size()];
    ValueMap map;
    const int fields = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < fields; ++i) {
      map.insert(kMapKeys[random() % std::size(kMapKeys)], pool[random() % pool.size()]);
    }
    return Value::map(map);
  };
  const std::span<const FunctionEntry> functions = temporal_functions();
  for (int round = 0; round < 60000; ++round) {
    const FunctionEntry& entry = functions[random() % functions.size()];
    std::vector<Value> arguments;
    // Between zero and three arguments are passed without regard to what the function expects, so
    // wrong counts are tried as well as wrong types.
    const int count = static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) arguments.push_back(pick());
    try {
      // The result is dropped, since only the way the call ends matters. An Error is an accepted
      // answer; an exception of another type is not caught here and fails the test.
      entry.function(arguments);
    } catch (const Error&) {
    }
  }
  // Every ordered pair is tried, so each two values meet in both orders, which matters for
  // subtraction and division.
  for (const Value& left : pool) {
    for (const Value& right : pool) {
      for (BinaryOperator op : {BinaryOperator::Add, BinaryOperator::Subtract,
                                BinaryOperator::Multiply, BinaryOperator::Divide}) {
        // Null operands are left out, so this loop says nothing about how temporal_arithmetic
        // treats them.
        if (left.is_null() || right.is_null()) continue;
        try {
          temporal_arithmetic(op, left, right);
        } catch (const Error&) {
        }
      }
    }
    // Each name is asked of every pool value, including nulls, numbers and texts, so most requests
    // name a component that the value does not have.
    for (std::string_view key :
         {"year", "week", "weekYear", "dayOfQuarter", "ordinalDay", "epochMillis", "timezone",
          "offsetMinutes", "nanosecond", "milliseconds", "nanoseconds", "quartersOfYear"}) {
      try {
        temporal_component(left, key);
      } catch (const Error&) {
      }
    }
  }
}

}  // namespace
}  // namespace kestrin::testing
