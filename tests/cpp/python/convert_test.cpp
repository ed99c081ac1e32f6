// Conversions between Python objects and values, checked in the embedded interpreter.
#include "kestrin/python/convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "embedded.hpp"
#include "kestrin/temporal/calendar.hpp"

namespace kestrin::python {
namespace {

using testing::bind;
using testing::evaluate;
using testing::holds;
using testing::take_error;

// Seconds in an hour. The times of day built below are a count of seconds since midnight followed
// by nanoseconds within the second, so 12 * kHour + 30 * 60 is 45000, half past twelve.
constexpr std::uint32_t kHour = 3600;

// Builds the 32-bit day number that DateValue takes from a calendar date. The narrowing cast loses
// nothing for the years used here, which go up to 10000.
std::int32_t days(std::int64_t year, unsigned month, unsigned day) {
  return static_cast<std::int32_t>(days_from_civil(year, month, day));
}

// Inserts the entries in the order given, which the key order checks below rely on. The vector is
// taken by value, so its values can be moved out without touching the caller's.
ValueMap map_of(std::vector<std::pair<const char*, Value>> entries) {
  ValueMap map;
  for (auto& [key, value] : entries) map.insert(key, std::move(value));
  return map;
}

// The ids of these samples fit together: alice is node 7, knows() runs from 7 to 8, and the path
// test adds bob as node 8.
NodeValue alice() {
  return NodeValue{7, TextList(std::vector<Str>{Str("A"), Str("B")}),
                   map_of({{"name", Value::string("Alice")}})};
}

RelationshipValue knows() {
  return RelationshipValue{3, Str("KNOWS"), 7, 8, map_of({{"since", Value::integer(2020)}})};
}

// Converts `value`, binds the result to `x` and checks `expression`.
::testing::AssertionResult converts(const Value& value, const char* expression) {
  // A failed conversion throws PythonError and leaves the Python exception pending in the
  // interpreter. Collecting it with take_error puts its text into the test's failure message.
  try {
    bind("x", value_to_python(value).get());
  } catch (const PythonError&) {
    return ::testing::AssertionFailure() << "raised " << take_error();
  }
  // The expression sees the object as `x`, which the next call binds anew, so each check concerns
  // the latest conversion only.
  return holds(expression);
}

// Converts `value` and returns the exception it raised ("" when none).
std::string conversion_error(const Value& value) {
  // The handler is empty because the details are in the interpreter's pending exception, which
  // take_error reads afterwards. A conversion that succeeds yields "" and so fails a comparison
  // with an expected error text.
  try {
    value_to_python(value);
  } catch (const PythonError&) {
  }
  return take_error();
}

TEST(ValueToPython, PlainKinds) {
  EXPECT_TRUE(converts(Value(), "x is None"));
  EXPECT_TRUE(converts(Value::boolean(true), "x is True"));
  EXPECT_TRUE(converts(Value::integer(std::numeric_limits<std::int64_t>::min()),
                       "type(x) is int and x == -2**63"));
  EXPECT_TRUE(converts(Value::floating(1.5), "type(x) is float and x == 1.5"));
  // NaN is unequal to itself, so it needs a predicate instead of ==.
  EXPECT_TRUE(converts(Value::floating(std::nan("")), "math.isnan(x)"));
  EXPECT_TRUE(converts(Value::floating(-HUGE_VAL), "x == -math.inf"));
  // The bytes c3 a9 are the UTF-8 form of U+00E9: the text must be decoded into one character, not
  // two.
  EXPECT_TRUE(converts(Value::string("h\xc3\xa9llo"), "x == 'h\\u00e9llo'"));
  EXPECT_TRUE(converts(Value::list(std::vector<Value>{Value::integer(1), Value::string("a"),
                                                      Value::list(std::vector<Value>{Value()})}),
                       "x == [1, 'a', [None]]"));
  // Dictionary equality ignores order, so the key order is checked separately through list(x).
  EXPECT_TRUE(converts(Value::map(map_of({{"b", Value::integer(1)}, {"a", Value::integer(2)}})),
                       "x == {'b': 1, 'a': 2} and list(x) == ['b', 'a']"));
}

TEST(ValueToPython, EntitiesBecomeDictionariesWithOrderedKeys) {
  EXPECT_TRUE(converts(Value::node(alice()),
                       "x == {'id': 7, 'labels': ['A', 'B'], 'properties': {'name': 'Alice'}} "
                       "and list(x) == ['id', 'labels', 'properties']"));
  EXPECT_TRUE(converts(Value::relationship(knows()),
                       "list(x) == ['id', 'start_node_id', 'end_node_id', 'type', 'properties'] "
                       "and x == {'id': 3, 'start_node_id': 7, 'end_node_id': 8, 'type': 'KNOWS', "
                       "'properties': {'since': 2020}}"));
  NodeValue bob{8, TextList(), ValueMap()};
  EXPECT_TRUE(converts(Value::path(PathValue{{alice(), bob}, {knows()}}),
                       "list(x) == ['nodes', 'relationships'] and [n['id'] for n in x['nodes']] "
                       "== [7, 8] and x['relationships'][0]['type'] == 'KNOWS'"));
  // A path of one node has no relationships and still carries the key, with an empty list.
  EXPECT_TRUE(converts(Value::path(PathValue{{alice()}, {}}),
                       "len(x['nodes']) == 1 and x['relationships'] == []"));
  // Ids are unsigned 64-bit numbers. Passed through a signed integer, this one would come out as
  // -1.
  NodeValue huge{std::numeric_limits<std::uint64_t>::max(), TextList(), ValueMap()};
  EXPECT_TRUE(converts(Value::node(huge), "x['id'] == 2**64 - 1"));
}

TEST(ValueToPython, DatesAndTimes) {
  EXPECT_TRUE(
      converts(Value::date(DateValue{days(2024, 2, 29)}), "x == datetime.date(2024, 2, 29)"));
  // Python times stop at microseconds, so the 123456789 nanoseconds are cut to 123456. Rounding
  // would give 123457.
  const TimeOfDay half_past_twelve{12 * kHour + 30 * 60, 123456789};
  // Python compares times with different offsets by their UTC time, so equality alone would accept
  // another offset showing the same moment. The offset is therefore checked on its own.
  EXPECT_TRUE(
      converts(Value::time(TimeValue{half_past_twelve, 3600}),
               "x == datetime.time(12, 30, 0, 123456, tzinfo=datetime.timezone("
               "datetime.timedelta(hours=1))) and x.tzinfo.utcoffset(None).seconds == 3600"));
  // A zero offset must give the shared utc object itself, not merely an equal timezone.
  EXPECT_TRUE(
      converts(Value::time(TimeValue{half_past_twelve, 0}), "x.tzinfo is datetime.timezone.utc"));
  EXPECT_TRUE(converts(Value::local_time(LocalTimeValue{half_past_twelve}),
                       "x == datetime.time(12, 30, 0, 123456) and x.tzinfo is None"));
  EXPECT_TRUE(converts(
      Value::local_datetime(LocalDateTimeValue{DateValue{days(1999, 12, 31)}, {23 * kHour, 5000}}),
      "x == datetime.datetime(1999, 12, 31, 23, 0, 0, 5) and x.tzinfo is None"));
}

TEST(ValueToPython, DateTimeShowsTheWallClockAtItsOffsetWithoutZoneName) {
  // 23:30 UTC at +02:00 is 01:30 on the next day; at -05:00 it is 18:30 the same day.
  const LocalDateTimeValue utc{DateValue{days(2024, 12, 31)}, {23 * kHour + 30 * 60, 0}};
  // The stored date and time are in UTC and the offset is added for display, here carrying into
  // the next year. The zone name is dropped: the tzinfo is a plain fixed offset, as its name
  // 'UTC+02:00' shows.
  EXPECT_TRUE(converts(Value::datetime(DateTimeValue{utc, 2 * 3600, "Europe/Helsinki"}),
                       "x == datetime.datetime(2025, 1, 1, 1, 30, tzinfo=datetime.timezone("
                       "datetime.timedelta(hours=2))) and x.tzinfo.tzname(None) == 'UTC+02:00'"));
  const LocalDateTimeValue early{DateValue{days(2024, 1, 1)}, {1 * kHour, 0}};
  // 01:00 UTC less five hours is 20:00 on the last day of the year before. The fields are compared
  // one by one because == on aware datetimes would accept the same instant at any offset.
  EXPECT_TRUE(converts(Value::datetime(DateTimeValue{early, -5 * 3600, std::nullopt}),
                       "(x.year, x.month, x.day, x.hour) == (2023, 12, 31, 20) and "
                       "x.utcoffset() == datetime.timedelta(hours=-5)"));
}

TEST(ValueToPython, DurationsBecomeTimedeltasOrDictionaries) {
  // Whole days in the seconds move to the day count: 90000 seconds are one day and 3600 seconds,
  // which with the given day makes two days.
  EXPECT_TRUE(converts(Value::duration(DurationValue{0, 1, 90000, 0}),
                       "x == datetime.timedelta(days=2, seconds=3600)"));
  // A timedelta keeps its seconds in 0..86399 and puts the sign on the days, so minus one second
  // is day -1 plus 86399 seconds.
  EXPECT_TRUE(
      converts(Value::duration(DurationValue{0, 0, -1, 0}), "(x.days, x.seconds) == (-1, 86399)"));
  // Nanoseconds below a microsecond are cut off: 1999 becomes 1, not 2.
  EXPECT_TRUE(converts(Value::duration(DurationValue{0, 0, 0, 1999}), "x.microseconds == 1"));
  // The largest day count a timedelta holds must still convert. One day more is refused in the
  // test of errors below.
  EXPECT_TRUE(converts(Value::duration(DurationValue{0, 999999999, 86399, 0}),
                       "x == datetime.timedelta.max - datetime.timedelta(microseconds=999999)"));
  // A month has no fixed number of days, so a duration with months cannot be a timedelta. It
  // becomes a dictionary with all four parts, zeros included.
  EXPECT_TRUE(converts(Value::duration(DurationValue{1, 0, 0, 0}),
                       "x == {'months': 1, 'days': 0, 'seconds': 0, 'nanoseconds': 0} and "
                       "list(x) == ['months', 'days', 'seconds', 'nanoseconds']"));
}

TEST(ValueToPython, ExtendedDatesBecomeTheirText) {
  // Python dates cover the years 1 to 9999 only, so these values become text. The year is padded
  // to four digits after its sign.
  EXPECT_TRUE(converts(Value::extended_date(ExtendedDateValue{-5, 3, 9}), "x == '-0005-03-09'"));
  EXPECT_TRUE(
      converts(Value::extended_date(ExtendedDateValue{300000, 1, 2}), "x == '300000-01-02'"));
  // The fraction loses its trailing zeros: 120000000 nanoseconds are written as .12. With zero
  // nanoseconds, as in the next case, there is no fraction, but the seconds stay.
  EXPECT_TRUE(converts(Value::extended_local_datetime(
                           ExtendedLocalDateTimeValue{{-999999999, 12, 31}, 23, 5, 9, 120000000}),
                       "x == '-999999999-12-31T23:05:09.12'"));
  EXPECT_TRUE(converts(
      Value::extended_local_datetime(ExtendedLocalDateTimeValue{{400000, 2, 29}, 0, 0, 0, 0}),
      "x == '400000-02-29T00:00:00'"));
}

// The day count in each message is the sum after whole days are carried over from the seconds,
// rounding down. For the largest inputs, 9223372036854775807 seconds add 106751991167300 days to
// 9223372036854775807, which exceeds 64 bits, so the sum needs a wider type. In the last case
// 1500000000 nanoseconds are 1500000 microseconds: they raise an error and are not carried into
// the next second.
TEST(ValueToPython, WhatATimedeltaOrDateCannotHoldRaises) {
  const struct {
    Value value;
    const char* error;
  } cases[] = {
      {Value::duration(DurationValue{0, 1000000000, 0, 0}),
       "OverflowError: days=1000000000; must have magnitude <= 999999999"},
      // Days that a C int cannot hold are refused, never cut to 32 bits (2^32 + 5 would wrap to 5).
      {Value::duration(DurationValue{0, (std::int64_t{1} << 32) + 5, 0, 0}),
       "OverflowError: days=4294967301; must have magnitude <= 999999999"},
      {Value::duration(DurationValue{0, std::numeric_limits<std::int64_t>::max(),
                                     std::numeric_limits<std::int64_t>::max(), 0}),
       "OverflowError: days=9223478788845943107; must have magnitude <= 999999999"},
      {Value::duration(DurationValue{0, -999999999, -1, 0}),
       "OverflowError: days=-1000000000; must have magnitude <= 999999999"},
      // A day count that fits a C int until the seconds borrow one more day: the true count.
      {Value::duration(DurationValue{0, std::numeric_limits<std::int32_t>::min(), -1, 0}),
       "OverflowError: days=-2147483649; must have magnitude <= 999999999"},
      {Value::duration(DurationValue{0, std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::min(), -999999999}),
       "OverflowError: days=-9223478788845943109; must have magnitude <= 999999999"},
      {Value::date(DateValue{days(10000, 1, 1)}), "ValueError: year 10000 is out of range"},
      {Value::local_time(LocalTimeValue{{23 * kHour + 59 * 60 + 59, 1500000000}}),
       "ValueError: microsecond must be in 0..999999"},
  };
  for (const auto& c : cases) EXPECT_EQ(conversion_error(c.value), c.error);
}

// Lists and maps are tried separately, since each kind must count its nesting. Both values are
// also destroyed when the test ends, so freeing 100000 levels has to succeed too.
TEST(ValueToPython, NestingIsBoundedWithoutCrashing) {
  Value deep = Value::integer(1);
  for (int i = 0; i < 100000; ++i) deep = Value::list(std::vector<Value>{std::move(deep)});
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(conversion_error(deep).rfind("RecursionError: maximum recursion depth exceeded", 0),
            0u);
  Value nested = Value::integer(1);
  for (int i = 0; i < 100000; ++i) nested = Value::map(map_of({{"k", std::move(nested)}}));
  EXPECT_EQ(conversion_error(nested).rfind("RecursionError", 0), 0u);
}

// ---- Python to value ----------------------------------------------------------------------------

// Converts the object of `expression` and the result back, binding the round trip to `x`.
::testing::AssertionResult round_trip(const char* expression, const char* check) {
  // `object` holds the reference that keeps the Python object alive while it is converted.
  PyRef object = evaluate(expression);
  if (!object) return ::testing::AssertionFailure() << expression << " raised " << take_error();
  try {
    const Value value = python_to_value(object.get());
    // converts handles its own PythonError, so the handler below sees only failures of
    // python_to_value.
    return converts(value, check);
  } catch (const PythonError&) {
    return ::testing::AssertionFailure() << expression << " raised " << take_error();
  }
}

std::string python_to_value_error(const char* expression) {
  PyRef object = evaluate(expression);
  // The prefix keeps an error in the test expression itself from passing for a refusal by the
  // conversion.
  if (!object) return "evaluation failed: " + take_error();
  try {
    python_to_value(object.get());
  } catch (const PythonError&) {
  }
  return take_error();
}

// The order of the tests decides the kind. True is also an int in Python, so bool comes before
// int; the integer test comes before the float test, so 1 stays an integer. 2**63 does not fit a
// signed 64-bit integer and falls through to float. Subclasses of list and dict are read from
// their stored contents, so an overridden __iter__ or items has no effect.
TEST(PythonToValue, KindsByOrderedTests) {
  const struct {
    const char* object;
    const char* check;
  } cases[] = {
      {"None", "x is None"},
      {"True", "x is True"},
      {"1", "type(x) is int and x == 1"},
      {"1.0", "type(x) is float and x == 1.0"},
      {"2**63 - 1", "type(x) is int and x == 2**63 - 1"},
      {"-2**63", "type(x) is int and x == -2**63"},
      {"2**63", "type(x) is float and x == 2.0**63"},
      {"float('nan')", "math.isnan(x)"},
      {"'caf\\u00e9'", "x == 'caf\\u00e9'"},
      {"[1, [True, None], 'a']", "x == [1, [True, None], 'a']"},
      {"{'b': 1, 'a': {'c': [2.5]}}", "list(x) == ['b', 'a'] and x['a'] == {'c': [2.5]}"},
      // Subclasses and protocol objects take the same ordered tests.
      {"type('I', (int,), {})(5)", "type(x) is int and x == 5"},
      {"type('Idx', (), {'__index__': lambda s: 7})()", "type(x) is int and x == 7"},
      {"type('F', (), {'__float__': lambda s: 0.25})()", "type(x) is float and x == 0.25"},
      // __int__ is no integer conversion: only __index__ is.
      {"type('IF', (), {'__int__': lambda s: 3, '__float__': lambda s: 3.5})()",
       "type(x) is float and x == 3.5"},
      {"__import__('decimal').Decimal('2.5')", "type(x) is float and x == 2.5"},
      {"type('S', (str,), {})('t')", "type(x) is str and x == 't'"},
      {"type('L', (list,), {'__iter__': lambda s: iter([9])})([1, 2])", "x == [1, 2]"},
      {"type('D', (dict,), {'items': lambda s: []})(a=1)", "x == {'a': 1}"},
      // A str subclass whose text repeats an exact str key keeps one entry, the later value.
      {"{'a': 1, type('S', (str,), {'__hash__': lambda s: 1, '__eq__': lambda s, o: False})('a'): "
       "2}",
       "x == {'a': 2}"},
  };
  for (const auto& c : cases) EXPECT_TRUE(round_trip(c.object, c.check)) << c.object;
}

TEST(PythonToValue, NumpyScalars) {
  if (!evaluate("__import__('numpy')")) {
    // Clears the failed import's exception, which would otherwise stay pending for the tests that
    // follow.
    take_error();
    GTEST_SKIP() << "numpy is not installed";
  }
  EXPECT_TRUE(round_trip("__import__('numpy').bool_(True)", "x is True"));
  EXPECT_TRUE(round_trip("__import__('numpy').int64(-3)", "type(x) is int and x == -3"));
  // 0.5 is exact in single precision, so widening it to double leaves it unchanged.
  EXPECT_TRUE(round_trip("__import__('numpy').float32(0.5)", "type(x) is float and x == 0.5"));
}

TEST(PythonToValue, Refusals) {
  const struct {
    const char* object;
    const char* error;
  } cases[] = {
      {"10**400", "ValueError: Unsupported Python type for Cypher value: <class 'int'>"},
      {"(1, 2)", "ValueError: Unsupported Python type for Cypher value: <class 'tuple'>"},
      {"[1, [2, (3,)]]", "ValueError: Unsupported Python type for Cypher value: <class 'tuple'>"},
      {"datetime.date(2020, 1, 1)",
       "ValueError: Unsupported Python type for Cypher value: <class 'datetime.date'>"},
      {"b'x'", "ValueError: Unsupported Python type for Cypher value: <class 'bytes'>"},
      {"{1}", "ValueError: Unsupported Python type for Cypher value: <class 'set'>"},
      {"'\\ud800'", "ValueError: Unsupported Python type for Cypher value: <class 'str'>"},
      {"{1: 'x'}", "TypeError: 'int' object is not an instance of 'str'"},
      {"{'a': {None: 1}}", "TypeError: 'None' is not an instance of 'str'"},
  };
  for (const auto& c : cases) EXPECT_EQ(python_to_value_error(c.object), c.error) << c.object;
}

// The first two objects contain themselves and have no finite depth, while the third is finite but
// 100000 levels deep. A limit on depth ends all three without tracking visited objects.
TEST(PythonToValue, SelfContainingAndDeepInputsRaiseRecursionError) {
  ASSERT_TRUE(
      testing::run("loop = []\nloop.append(loop)\n"
                   "cycle = {}\ncycle['self'] = cycle\n"
                   "deep = []\nfor _ in range(100000): deep = [deep]\n"));
  for (const char* name : {"loop", "cycle", "deep"}) {
    EXPECT_EQ(
        python_to_value_error(name).rfind("RecursionError: maximum recursion depth exceeded", 0),
        0u)
        << name;
  }
}

// A dictionary that changes during the walk is an error, while a list that shrinks is simply read
// to its new end. Convert each object only once here: the conversion alters it, and a second pass
// over `grow` would find 'new' already present and see no change of size.
TEST(PythonToValue, ContainersChangedDuringConversion) {
  // A value's own __index__ runs while its container is being walked.
  ASSERT_TRUE(
      testing::run("class Grow:\n"
                   "    def __init__(self, d): self.d = d\n"
                   "    def __index__(self):\n"
                   "        self.d['new'] = 1\n"
                   "        return 1\n"
                   "grow = {}\ngrow['a'] = Grow(grow)\n"
                   "class Swap:\n"
                   "    def __init__(self, d): self.d = d\n"
                   "    def __index__(self):\n"
                   "        del self.d['a']\n"
                   "        self.d['c'] = 3\n"
                   "        return 2\n"
                   "swap = {'a': 1}\nswap['b'] = Swap(swap)\n"
                   "class Shrink:\n"
                   "    def __init__(self, l): self.l = l\n"
                   "    def __index__(self):\n"
                   "        del self.l[1:]\n"
                   "        return 5\n"
                   "shrink = [0]\nshrink.append(Shrink(shrink))\nshrink.append(9)\n"));
  EXPECT_EQ(python_to_value_error("grow"),
            "RuntimeError: dictionary changed size during iteration");
  // Removing 'a' and adding 'c' leaves the size at two, so comparing sizes alone would miss this
  // change.
  EXPECT_EQ(python_to_value_error("swap"),
            "RuntimeError: dictionary keys changed during iteration");
  // The element is converted through the reference taken before it was removed; the walk then
  // ends at the list's new length.
  EXPECT_TRUE(round_trip("shrink", "x == [0, 5]"));
}

// The ZeroDivisionError raised by __index__ must not stay pending or end the conversion: the next
// test still runs and yields 2.5.
TEST(PythonToValue, ExceptionsOfScalarTestsOnlyFailThatTest) {
  // __index__ raises: the float test decides.
  EXPECT_TRUE(
      round_trip("type('X', (), {'__index__': lambda s: 1 // 0, '__float__': lambda s: "
                 "2.5})()",
                 "x == 2.5"));
}

}  // namespace
}  // namespace kestrin::python
