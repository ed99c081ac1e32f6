// The entity and conversion functions, as tables of (function, arguments, expected value or error
// text): entity readers, coalesce and between, the numeric conversions, toString and timestamp.
#include <chrono>
#include <cmath>
#include <limits>

#include "eval_functions_test_util.hpp"

namespace kestrin::testing {
namespace {

// Calls the functions by their lower-case names and compares the outcome with a literal value or,
// in a row marked Fails, with the full error text. Almost everything is a row for check_cases;
// call_function and outcome_of are used directly where a row cannot say what is wanted, such as a
// text's length or a lower bound on a clock reading. The node and relationship that several rows
// read are built anew by two helpers. Error texts spell the names in mixed case, as in
// startNode(), whatever the lookup name looks like.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Property b is null on purpose: it separates keys, which leaves it out, from properties, which
// returns it.
Value person() {
  return Value::node(
      node_of(3, {"Person", "Admin"}, map_of({{"a", I(1)}, {"b", N()}, {"c", I(2)}})));
}
// The one property is null, so keys must give an empty list for this relationship. Its ends are
// node 4 at the start and node 7 at the end.
Value knows() { return Value::relationship(rel_of(9, "KNOWS", 4, 7, map_of({{"since", N()}}))); }

TEST(EntityFunctions, ReadEntitiesAsTheValuesCarryThem) {
  // Null properties of a node or relationship are left out by keys, but a plain map keeps its null
  // entries: the node gives a and c, while the map with a null b gives a and b. A null argument
  // gives null, yet the number of arguments is still checked, so two nulls fail.
  check_cases({
      {"id", {person()}, I(3)},
      {"id", {knows()}, I(9)},
      {"id", {N()}, N()},
      {"id", {S("x")}, Fails{"Type error: id() requires a node or relationship, got STRING"}},
      {"type", {knows()}, S("KNOWS")},
      {"type", {person()}, Fails{"Type error: type() requires a relationship, got NODE"}},
      {"labels", {person()}, L({S("Person"), S("Admin")})},
      {"labels", {knows()}, Fails{"Type error: labels() requires a node, got RELATIONSHIP"}},
      {"keys", {person()}, L({S("a"), S("c")})},
      {"keys", {knows()}, L({})},
      {"keys", {M({{"a", I(1)}, {"b", N()}})}, L({S("a"), S("b")})},
      {"keys",
       {I(1)},
       Fails{"Type error: keys() requires a node, relationship, or map, got INTEGER"}},
      {"properties", {person()}, M({{"a", I(1)}, {"b", N()}, {"c", I(2)}})},
      {"properties", {M({{"x", L({})}})}, M({{"x", L({})}})},
      {"properties",
       {L({})},
       Fails{"Type error: properties() requires a node, relationship, or map, got LIST"}},
      {"startnode", {knows()}, Value::node(node_of(4))},
      {"endnode", {knows()}, Value::node(node_of(7))},
      {"endnode", {N()}, N()},
      {"startnode", {person()}, Fails{"Type error: startNode() requires a relationship, got NODE"}},
      {"id", {}, Fails{"Invalid argument: id() requires exactly 1 argument"}},
      {"endnode", {N(), N()}, Fails{"Invalid argument: endNode() requires exactly 1 argument"}},
  });
  // startNode gives a bare node: no labels, no properties.
  const Value start = call_function("startnode", {knows()});
  // The relationship was built with the id of its start node alone, so there is nothing to fill
  // the labels or properties from.
  EXPECT_TRUE(start.as_node().labels.empty());
  EXPECT_TRUE(start.as_node().properties.empty());
}

// For coalesce only null is passed over: false and an empty list are results, and no arguments at
// all give null. For between both bounds are included, and bounds in the wrong order give false
// without being swapped. Null is looked at before the kinds, so null with a string and an integer
// gives null, not an error. Booleans are refused even when all three match.
TEST(EntityFunctions, CoalesceAndBetween) {
  // The time row tells the two readings apart: 12:00 lies between 11:00 and 12:00 on the clock,
  // but with the offsets applied it is 11:00 UTC against a lower bound of 13:00 UTC. The datetime
  // row works the other way round: 12:00 at one hour ahead is 11:00 UTC and so equals both bounds,
  // although its clock time is later.
  check_cases({
      {"coalesce", {}, N()},
      {"coalesce", {N(), B(false), I(1)}, B(false)},
      {"coalesce", {N(), L({})}, L({})},
      {"between", {I(5), I(1), I(10)}, B(true)},
      {"between", {I(10), I(1), I(10)}, B(true)},
      {"between", {I(5), I(10), I(1)}, B(false)},
      {"between", {I(5), F(1.5), F(9.5)}, B(true)},
      {"between", {F(kNaN), I(1), I(10)}, B(false)},
      {"between", {S("b"), S("a"), S("c")}, B(true)},
      {"between", {S("ab"), S("a"), S("ab")}, B(true)},
      {"between", {date(2024, 1, 5), date(2024, 1, 1), date(2024, 2, 1)}, B(true)},
      // Times by time of day alone; datetimes by instant.
      {"between",
       {time_at(hms(12, 0, 0), 3600), time_at(hms(11, 0, 0), -7200), time_at(hms(12, 0, 0), 0)},
       B(true)},
      {"between",
       {datetime(ymd(2024, 1, 1), hms(12, 0, 0), 3600), datetime(ymd(2024, 1, 1), hms(11, 0, 0), 0),
        datetime(ymd(2024, 1, 1), hms(11, 0, 0), 0)},
       B(true)},
      {"between", {N(), S("a"), I(1)}, N()},
      {"between",
       {B(true), B(false), B(true)},
       Fails{"Type error: between() requires comparable values of the same type, got BOOLEAN, "
             "BOOLEAN, BOOLEAN"}},
      {"between",
       {I(1), S("a"), I(2)},
       Fails{"Type error: between() requires comparable values of the same type, got INTEGER, "
             "STRING, INTEGER"}},
      {"between",
       {I(1), I(2)},
       Fails{"Invalid argument: between() requires 3 arguments: value, min, max"}},
  });
}

// Text that is not a number gives null, while an argument of an unsupported kind fails. The two
// conversions differ in what they take: toInteger accepts a boolean and toFloat does not, and
// toBoolean accepts an integer but no float.
TEST(EntityFunctions, NumericConversions) {
  // Floats are cut towards zero and held at the integer limits, with NaN giving 0. Text with a
  // fraction or exponent takes the same path, so "1.9e2" becomes 190 and 9223372036854775808, one
  // above the maximum, becomes the maximum. The whole text must match: leading blanks, hexadecimal
  // digits and "nan(1)", which strtod would take, give null here. For toFloat, too large a number
  // becomes infinity and too small a one 0.
  check_cases({
      {"tointeger", {B(true)}, I(1)},
      {"tointeger", {F(-2.7)}, I(-2)},
      {"tointeger", {F(1e30)}, I(kMax)},
      {"tointeger", {F(-1e30)}, I(kMin)},
      {"tointeger", {F(kNaN)}, I(0)},
      {"tointeger", {S("42")}, I(42)},
      {"tointeger", {S("+7")}, I(7)},
      {"tointeger", {S("-0012")}, I(-12)},
      {"tointeger", {S("-9223372036854775808")}, I(kMin)},
      {"tointeger", {S("3.99")}, I(3)},
      {"tointeger", {S("-3.99")}, I(-3)},
      {"tointeger", {S("1e3")}, I(1000)},
      {"tointeger", {S("1.9e2")}, I(190)},
      {"tointeger", {S("9223372036854775808")}, I(kMax)},
      {"tointeger", {S("nan")}, I(0)},
      {"tointeger", {S("inf")}, I(kMax)},
      {"tointeger", {S("-Infinity")}, I(kMin)},
      {"tointeger", {S("")}, N()},
      {"tointeger", {S(" 42")}, N()},
      {"tointeger", {S("0x10")}, N()},
      {"tointeger", {S("-")}, N()},
      {"tointeger", {S("12abc")}, N()},
      {"tointeger", {S("+-1")}, N()},
      {"tointeger", {S("1e")}, N()},
      {"tointeger", {S("nan(1)")}, N()},
      {"tointeger", {L({})}, Fails{"Type error: Cannot convert LIST to integer"}},
      {"tofloat", {I(3)}, F(3.0)},
      {"tofloat", {S("1.5")}, F(1.5)},
      {"tofloat", {S(".5")}, F(0.5)},
      {"tofloat", {S("5.")}, F(5.0)},
      {"tofloat", {S("1e400")}, F(kInf)},
      {"tofloat", {S("-1e400")}, F(-kInf)},
      {"tofloat", {S("1e-400")}, F(0.0)},
      {"tofloat", {S("NaN")}, F(kNaN)},
      {"tofloat", {S("1,5")}, N()},
      {"tofloat", {S(".")}, N()},
      {"tofloat", {B(true)}, Fails{"Type error: Cannot convert BOOLEAN to float"}},
      {"tofloat", {}, Fails{"Invalid argument: toFloat() requires exactly 1 argument"}},
      {"toboolean", {I(0)}, B(false)},
      {"toboolean", {I(-5)}, B(true)},
      {"toboolean", {S("TRUE")}, B(true)},
      {"toboolean", {S("fAlSe")}, B(false)},
      {"toboolean", {S("yes")}, N()},
      {"toboolean", {S(" true")}, N()},
      {"toboolean", {S("")}, N()},
      {"toboolean", {F(1.0)}, Fails{"Type error: Cannot convert FLOAT to boolean"}},
  });
}

TEST(EntityFunctions, ToString) {
  // Floats print with the fewest digits that read back as the same value, without an exponent and
  // without ".0" for whole numbers, so 1e20 is written out in full. The sign of -0.0 is kept. In
  // the duration, 14 months become 1Y2M and 3661 seconds become 1H1M1S. Years beyond four digits
  // print as they are, with no plus sign.
  check_cases({
      {"tostring", {B(false)}, S("false")},
      {"tostring", {I(kMin)}, S("-9223372036854775808")},
      {"tostring", {F(1.0)}, S("1")},
      {"tostring", {F(100.0)}, S("100")},
      {"tostring", {F(2.5)}, S("2.5")},
      {"tostring", {F(0.1 + 0.2)}, S("0.30000000000000004")},
      {"tostring", {F(1e20)}, S("100000000000000000000")},
      {"tostring", {F(1e-7)}, S("0.0000001")},
      {"tostring", {F(-0.0)}, S("-0")},
      {"tostring", {F(kNaN)}, S("NaN")},
      {"tostring", {F(-kInf)}, S("-inf")},
      {"tostring", {S("x")}, S("x")},
      {"tostring", {date(2024, 1, 5)}, S("2024-01-05")},
      {"tostring", {local_time(hms(1, 2, 3, 500000000))}, S("01:02:03.5")},
      {"tostring", {duration(14, 3, 3661, 0)}, S("P1Y2M3DT1H1M1S")},
      {"tostring", {extended_date(300000, 1, 5)}, S("300000-01-05")},
      {"tostring", {extended_date(-300000, 1, 5)}, S("-300000-01-05")},
      {"tostring", {N()}, N()},
      {"tostring", {L({I(1)})}, Fails{"Type error: toString() cannot convert LIST to string"}},
      {"tostring", {M({})}, Fails{"Type error: toString() cannot convert MAP to string"}},
  });
  // The largest double prints all 309 digits; the smallest subnormal all of its decimals.
  EXPECT_EQ(call_function("tostring", {F(std::numeric_limits<double>::max())}).as_string().size(),
            309u);
  // The smallest subnormal is about 4.94e-324, and its shortest form is a single 5 after a long
  // run of zeros. The ending shows that the text goes down to that digit and is not cut off to
  // zero.
  EXPECT_TRUE(call_function("tostring", {F(std::numeric_limits<double>::denorm_min())})
                  .as_string()
                  .ends_with("0000005"));
}

TEST(EntityFunctions, TimestampReadsTheClock) {
  // The clock is read before the call and cut to whole milliseconds, the unit of the function's
  // result. That makes it a lower bound, and equality is allowed because both readings can fall in
  // the same millisecond.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const Value stamp = call_function("timestamp", {});
  // Checked with ASSERT so that as_integer() is not called on a value of another kind.
  ASSERT_TRUE(stamp.is(ValueKind::Integer));
  EXPECT_GE(stamp.as_integer(), now);
  // outcome_of turns a failure into text that starts with "fails: ", which is why the expected
  // string has it before the message.
  EXPECT_EQ(outcome_of("timestamp", {I(1)}),
            "fails: Invalid argument: timestamp() takes no arguments");
}

}  // namespace
}  // namespace kestrin::testing
