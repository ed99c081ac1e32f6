// The operator kernels: tables of (operands, expected value or error text). Expected values are
// compared by grouping identity, so Integer 1 and Float 1.0 differ and NaN matches NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "graph_test_support.hpp"
#include "kestrin/common/error.hpp"
#include "kestrin/eval/list_members.hpp"
#include "kestrin/eval/operators.hpp"
#include "kestrin/eval/text_search.hpp"
#include "value_builders.hpp"

namespace kestrin {
namespace {

using namespace kestrin::testing;
using graph_test::error_of;
using Op = BinaryOperator;

// kMin has no positive counterpart: 2^63 is one more than kMax, so negating it, or dividing or
// multiplying it by -1, must fail.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::string show(const Value& value) { return Value::debug_text(value); }

// Uses key_equals because values_equal can't confirm these results: it answers null for null =
// null and false for NaN = NaN. EXPECT lets the rest of a table run after a bad row.
void expect_same(const Value& actual, const Value& expected, const std::string& what) {
  EXPECT_TRUE(Value::key_equals(actual, expected))
      << what << ": got " << show(actual) << ", expected " << show(expected);
}

struct BinaryCase {
  Op op;
  Value left;
  Value right;
  Value expected;
};

// The operator appears as its number in BinaryOperator, so "1 op0 2" in a failure means the
// enumerator with value 0.
std::string describe(const BinaryCase& c) {
  return show(c.left) + " op" + std::to_string(static_cast<int>(c.op)) + " " + show(c.right);
}

// An Error thrown by a row is not caught here and ends the whole test, so rows that should fail
// belong in run_binary_error_cases.
void run_binary_cases(const std::vector<BinaryCase>& cases) {
  for (const BinaryCase& c : cases) {
    expect_same(binary_operation(c.op, c.left, c.right), c.expected, describe(c));
  }
}

struct BinaryErrorCase {
  Op op;
  Value left;
  Value right;
  std::string message;
};

// Compares the whole message, so the wording and the order in which the operand kinds are named
// are fixed by these tables.
void run_binary_error_cases(const std::vector<BinaryErrorCase>& cases) {
  for (const BinaryErrorCase& c : cases) {
    EXPECT_EQ(error_of([&] { binary_operation(c.op, c.left, c.right); }), c.message)
        << show(c.left) << " op" << static_cast<int>(c.op) << " " << show(c.right);
  }
}

// Null, false, a zero number and an empty string, list or map are falsy. Contents don't matter:
// [null] is truthy. NaN is truthy since it is not zero, and so are a duration of all zeros and an
// empty path, which have no falsy form here.
TEST(OperatorsTest, Truthiness) {
  const std::vector<std::pair<Value, bool>> cases = {
      {N(), false},
      {B(true), true},
      {B(false), false},
      {I(0), false},
      {I(-3), true},
      {F(0.0), false},
      {F(-0.0), false},
      {F(kNaN), true},
      {F(0.5), true},
      {S(""), false},
      {S(" "), true},
      {L({}), false},
      {L({N()}), true},
      {M({}), false},
      {M({{"a", N()}}), true},
      {Value::node(node_of(1)), true},
      {Value::path(PathValue{}), true},
      {duration(0, 0, 0, 0), true},
      {date(2024, 1, 1), true},
  };
  for (const auto& [value, truthy] : cases) EXPECT_EQ(is_truthy(value), truthy) << show(value);
}

// Division truncates toward zero and the remainder takes the sign of the left operand, so that a =
// (a / b) * b + a % b holds: -7 / 2 is -3 and -7 % 2 is -1. kMin % kMax is -1 because kMin equals
// -kMax - 1. Power gives a Float even for two Integers. The factor 4611686018427387904 is 2^62:
// times -2 it just fits as kMin, times 2 it is one past kMax.
TEST(OperatorsTest, IntegerArithmeticIsExactOrFails) {
  run_binary_cases({
      {Op::Add, I(1), I(2), I(3)},
      {Op::Add, I(kMax), I(kMin), I(-1)},
      {Op::Subtract, I(kMin + 1), I(1), I(kMin)},
      {Op::Multiply, I(-4611686018427387904), I(2), I(kMin)},
      {Op::Divide, I(7), I(2), I(3)},
      {Op::Divide, I(-7), I(2), I(-3)},
      {Op::Divide, I(kMin), I(1), I(kMin)},
      {Op::Modulo, I(-7), I(2), I(-1)},
      {Op::Modulo, I(7), I(-2), I(1)},
      {Op::Modulo, I(kMin), I(kMax), I(-1)},
      {Op::Power, I(2), I(3), F(8.0)},
      {Op::Power, I(2), I(-1), F(0.5)},
  });
  const std::string overflow = "Invalid argument: Integer overflow";
  // kMin % -1 would be 0 in exact arithmetic, but it fails with the others: its quotient doesn't
  // fit, and in C++ that makes % undefined too, so the kernel has to catch the pair before
  // dividing.
  run_binary_error_cases({
      {Op::Add, I(kMax), I(1), overflow},
      {Op::Add, I(kMin), I(-1), overflow},
      {Op::Subtract, I(kMin), I(1), overflow},
      {Op::Subtract, I(0), I(kMin), overflow},
      {Op::Multiply, I(4611686018427387904), I(2), overflow},
      {Op::Multiply, I(kMin), I(-1), overflow},
      {Op::Divide, I(kMin), I(-1), overflow},
      {Op::Modulo, I(kMin), I(-1), overflow},
  });
  EXPECT_EQ(error_of([] { unary_operation(UnaryOperator::Negate, I(kMin)); }), overflow);
}

TEST(OperatorsTest, FloatArithmeticAndZeroDivisors) {
  run_binary_cases({
      {Op::Add, I(1), F(0.5), F(1.5)},
      {Op::Subtract, F(0.5), I(1), F(-0.5)},
      {Op::Multiply, F(kInf), I(0), F(kNaN)},
      {Op::Divide, I(7), F(2.0), F(3.5)},
      {Op::Divide, I(1), F(0.0), F(kInf)},
      {Op::Divide, I(-1), F(0.0), F(-kInf)},
      {Op::Divide, F(0.0), F(0.0), F(kNaN)},
      {Op::Divide, F(1.0), I(0), N()},
      {Op::Divide, I(1), I(0), N()},
      {Op::Divide, S("a"), I(0), N()},
      {Op::Modulo, F(5.5), I(2), F(1.5)},
      {Op::Modulo, F(-5.5), I(2), F(-1.5)},
      {Op::Modulo, I(5), F(0.0), N()},
      {Op::Modulo, I(5), F(-0.0), N()},
      {Op::Modulo, F(1.5), I(0), N()},
      {Op::Modulo, S("a"), I(0), N()},
      {Op::Add, F(kNaN), I(1), F(kNaN)},
      {Op::Power, F(kNaN), I(0), F(1.0)},
  });
}

TEST(OperatorsTest, NullOperandsGiveNull) {
  // Walks the operators by number up to RegexMatch; an enumerator placed after it would not be
  // reached. Null has to win over the kind check, since pairs such as "a" - null would otherwise
  // be type errors.
  for (int op = 0; op <= static_cast<int>(Op::RegexMatch); ++op) {
    const Op o = static_cast<Op>(op);
    if (o == Op::And || o == Op::Or) continue;  // three-valued below
    expect_same(binary_operation(o, N(), L({I(1)})), N(), "null op [1]");
    expect_same(binary_operation(o, S("a"), N()), N(), "'a' op null");
  }
  expect_same(unary_operation(UnaryOperator::Not, N()), N(), "NOT null");
  expect_same(unary_operation(UnaryOperator::Negate, N()), N(), "-null");
  expect_same(unary_operation(UnaryOperator::Positive, N()), N(), "+null");
}

// Two lists are joined at their outer level, so [1] + [[2]] is [1, [2]], which is how a list is
// added as one element. A value that is not a list becomes an element on its own side: [1] + "a"
// puts it last, 0 + [1] puts it first.
TEST(OperatorsTest, ConcatenationAndAddition) {
  run_binary_cases({
      {Op::Add, S("a"), S("b"), S("ab")},
      {Op::Add, S(""), S("b"), S("b")},
      {Op::Add, S("héllo "), S("wörld"), S("héllo wörld")},
      {Op::Add, L({I(1), I(2)}), L({I(3)}), L({I(1), I(2), I(3)})},
      {Op::Add, L({I(1)}), L({L({I(2)})}), L({I(1), L({I(2)})})},
      {Op::Add, L({}), L({}), L({})},
      {Op::Add, L({I(1)}), S("a"), L({I(1), S("a")})},
      {Op::Add, I(0), L({I(1)}), L({I(0), I(1)})},
      {Op::Add, S("a"), L({}), L({S("a")})},
  });
  // Numbers are not turned into text when added to a string, and maps are not merged.
  run_binary_error_cases({
      {Op::Add, S("a"), I(1), "Type error: Cannot add STRING and INTEGER"},
      {Op::Add, I(1), S("a"), "Type error: Cannot add INTEGER and STRING"},
      {Op::Add, B(true), B(true), "Type error: Cannot add BOOLEAN and BOOLEAN"},
      {Op::Add, M({{"a", I(1)}}), M({{"b", I(2)}}), "Type error: Cannot add MAP and MAP"},
      {Op::Add, Value::node(node_of(1)), I(1), "Type error: Cannot add NODE and INTEGER"},
  });
}

// Both operands are still held by name after the additions, so a kernel that appended to or
// inserted into an operand's own storage would show up in the checks after each result. The right
// operand is used twice, once appended and once prefixed.
TEST(OperatorsTest, ConcatenationLeavesSharedOperandsAlone) {
  const Value left = L({I(1)});
  const Value right = L({I(2)});
  const Value joined = binary_operation(Op::Add, left, right);
  expect_same(joined, L({I(1), I(2)}), "[1] + [2]");
  expect_same(left, L({I(1)}), "left operand");
  expect_same(right, L({I(2)}), "right operand");
  const Value prefixed = binary_operation(Op::Add, I(0), right);
  expect_same(prefixed, L({I(0), I(2)}), "0 + [2]");
  expect_same(right, L({I(2)}), "right operand after prefixing");
}

// Subtract names the right operand first, as its sentence demands: 1 - "a" reads "subtract STRING
// from INTEGER". The others name the left one first.
TEST(OperatorsTest, UnsupportedArithmeticPairs) {
  run_binary_error_cases({
      {Op::Subtract, I(1), S("a"), "Type error: Cannot subtract STRING from INTEGER"},
      {Op::Multiply, S("a"), I(2), "Type error: Cannot multiply STRING and INTEGER"},
      {Op::Divide, S("a"), I(1), "Type error: Cannot divide STRING by INTEGER"},
      {Op::Divide, I(1), S("a"), "Type error: Cannot divide INTEGER by STRING"},
      {Op::Modulo, S("a"), I(2), "Type error: Cannot compute STRING % INTEGER"},
      {Op::Power, S("a"), I(2), "Type error: Cannot compute STRING ^ INTEGER"},
      {Op::Modulo, duration(1, 0, 0, 0), I(2), "Type error: Cannot compute DURATION % INTEGER"},
      {Op::Power, L({}), F(1.0), "Type error: Cannot compute LIST ^ FLOAT"},
  });
}

// Not works on truthiness and gives a Boolean for any kind in the table: NOT 0 is true, and NOT
// NaN is false because NaN is truthy. Negating kMax gives kMin + 1, so only kMin itself overflows;
// + returns even kMin unchanged.
TEST(OperatorsTest, UnaryOperators) {
  const std::vector<std::tuple<UnaryOperator, Value, Value>> cases = {
      {UnaryOperator::Not, I(0), B(true)},       {UnaryOperator::Not, S(""), B(true)},
      {UnaryOperator::Not, L({}), B(true)},      {UnaryOperator::Not, M({}), B(true)},
      {UnaryOperator::Not, S("abc"), B(false)},  {UnaryOperator::Not, F(0.5), B(false)},
      {UnaryOperator::Not, F(kNaN), B(false)},   {UnaryOperator::Negate, I(kMax), I(kMin + 1)},
      {UnaryOperator::Negate, F(0.0), F(-0.0)},  {UnaryOperator::Negate, F(-kInf), F(kInf)},
      {UnaryOperator::Positive, F(1.5), F(1.5)}, {UnaryOperator::Positive, I(kMin), I(kMin)},
  };
  for (const auto& [op, operand, expected] : cases) {
    expect_same(unary_operation(op, operand), expected, "unary " + show(operand));
  }
  EXPECT_EQ(error_of([] { unary_operation(UnaryOperator::Negate, S("a")); }),
            "Type error: Cannot negate STRING");
  EXPECT_EQ(error_of([] { unary_operation(UnaryOperator::Positive, S("a")); }),
            "Type error: Cannot apply + to STRING");
  EXPECT_EQ(error_of([] { unary_operation(UnaryOperator::Negate, duration(1, 0, 0, 0)); }),
            "Type error: Cannot negate DURATION");
}

// A pair that surely differs makes the answer false, even after an unknown pair: [null, 1] =
// [null, 2] is false, so the comparison can't stop at the first null. Only if no pair differs does
// a null make the answer null. Maps compare by key, whatever the order of entries.
// 9007199254740993 is 2^53 + 1, which rounds to 2^53 as a double, so Integer and Float must be
// compared without that conversion. Nodes with the same id are equal though their labels differ.
TEST(OperatorsTest, ThreeValuedEquality) {
  const std::vector<std::tuple<Value, Value, Value>> cases = {
      {L({I(1), I(2)}), L({I(1), I(2)}), B(true)},
      {L({I(1), I(2)}), L({I(1), I(2), I(3)}), B(false)},
      {L({}), L({}), B(true)},
      {L({I(1), N()}), L({I(1), N()}), N()},
      {L({I(1), N()}), L({I(2), N()}), B(false)},
      {L({N(), I(1)}), L({N(), I(2)}), B(false)},
      {L({L({I(1), N()})}), L({L({I(1), I(2)})}), N()},
      {L({L({I(1), N()})}), L({L({I(2), I(2)})}), B(false)},
      {M({{"a", I(1)}, {"b", I(2)}}), M({{"b", I(2)}, {"a", I(1)}}), B(true)},
      {M({{"a", I(1)}}), M({{"b", I(1)}}), B(false)},
      {M({{"a", N()}}), M({{"a", N()}}), N()},
      {M({{"a", N()}, {"b", I(1)}}), M({{"a", N()}, {"b", I(2)}}), B(false)},
      {M({{"b", I(1)}, {"a", N()}}), M({{"a", N()}, {"b", I(2)}}), B(false)},
      {M({}), M({}), B(true)},
      {L({I(1)}), L({F(1.0)}), B(true)},
      {L({F(kNaN)}), L({F(kNaN)}), B(false)},
      {L({I(1)}), M({{"a", I(1)}}), B(false)},
      {S("1"), I(1), B(false)},
      {I(1), F(1.0), B(true)},
      {I(3), I(3), B(true)},
      {I(kMin), I(kMax), B(false)},
      {I(9007199254740993), F(9007199254740992.0), B(false)},
      {F(kNaN), F(kNaN), B(false)},
      {F(kNaN), S("a"), B(false)},
      {F(0.0), F(-0.0), B(true)},
      {Value::node(node_of(1, {"A"})), Value::node(node_of(1, {"B"})), B(true)},
      {N(), N(), N()},
  };
  for (const auto& [left, right, expected] : cases) {
    const std::string what = show(left) + " = " + show(right);
    expect_same(values_equal(left, right), expected, what);
    expect_same(binary_operation(Op::Equal, left, right), expected, what);
    // A null answer stays null under NotEqual, while false flips: NaN <> NaN is true.
    const Value negated = expected.is_null() ? N() : B(!expected.as_boolean());
    expect_same(binary_operation(Op::NotEqual, left, right), negated, "NOT " + what);
  }
}

// Kinds that have no common order give null, not an error, and this is settled before NaN is: NaN
// < 1 is false but NaN < "a" is null. Lists compare element by element: [1] comes before [1, 0] as
// its prefix, and [1, "a"] against [1, 2] is null because the deciding pair can't be ordered. Two
// nulls at the same place count as a tie, so [null] <= [null] is true. Maps have no order, so even
// equal ones give null for <=.
TEST(OperatorsTest, Comparisons) {
  run_binary_cases({
      {Op::LessThan, I(1), S("a"), N()},
      {Op::LessThan, I(kMin), I(kMax), B(true)},
      {Op::LessThanOrEqual, I(3), I(3), B(true)},
      {Op::GreaterThan, I(3), I(3), B(false)},
      {Op::GreaterThanOrEqual, I(-1), I(0), B(false)},
      {Op::LessThan, B(false), B(true), B(true)},
      {Op::LessThan, S("B"), S("a"), B(true)},
      {Op::LessThan, L({I(1), I(2)}), L({I(1), I(3)}), B(true)},
      {Op::LessThan, L({I(1)}), L({I(1), I(0)}), B(true)},
      {Op::LessThan, L({I(1), S("a")}), L({I(1), I(2)}), N()},
      {Op::LessThanOrEqual, M({{"a", I(1)}}), M({{"a", I(1)}}), N()},
      {Op::LessThanOrEqual, L({N()}), L({N()}), B(true)},
      {Op::LessThan, L({N()}), L({N()}), B(false)},
      {Op::LessThan, L({N()}), L({I(1)}), N()},
      {Op::LessThan, F(kNaN), I(1), B(false)},
      {Op::GreaterThanOrEqual, F(kNaN), F(kNaN), B(false)},
      {Op::GreaterThan, I(1), F(kNaN), B(false)},
      {Op::LessThan, F(kNaN), S("a"), N()},
      {Op::GreaterThan, S("a"), F(kNaN), N()},
      {Op::GreaterThan, I(9007199254740993), F(9007199254740992.0), B(true)},
      {Op::LessThanOrEqual, I(2), F(2.0), B(true)},
      {Op::GreaterThanOrEqual, F(-kInf), I(kMin), B(false)},
      {Op::LessThan, date(2024, 1, 1), date(2024, 1, 2), B(true)},
      {Op::LessThan, date(2024, 1, 1), local_time(hms(1, 0, 0)), N()},
      {Op::LessThan, Value::node(node_of(1)), Value::node(node_of(2)), N()},
  });
}

// Non-null operands count by truthiness, so 1 AND "a" is true and "a" XOR true is false. Against
// null only a Boolean decides: null AND false is false, but null AND 0 stays null; likewise null
// OR true is true and null OR 1 is null. Xor needs both sides, so a null there gives null.
TEST(OperatorsTest, LogicalOperators) {
  // (op, left, right, expected); And and Or as the evaluator sees them when the left operand does
  // not decide alone.
  run_binary_cases({
      {Op::And, N(), B(false), B(false)},
      {Op::And, N(), B(true), N()},
      {Op::And, N(), N(), N()},
      {Op::And, N(), I(0), N()},
      {Op::And, B(true), N(), N()},
      {Op::And, I(1), S("a"), B(true)},
      {Op::And, F(kNaN), B(false), B(false)},
      {Op::Or, N(), B(true), B(true)},
      {Op::Or, N(), B(false), N()},
      {Op::Or, N(), I(1), N()},
      {Op::Or, I(0), N(), N()},
      {Op::Or, S(""), L({I(0)}), B(true)},
      {Op::Xor, N(), B(true), N()},
      {Op::Xor, B(true), B(false), B(true)},
      {Op::Xor, I(1), I(0), B(true)},
      {Op::Xor, S("a"), B(true), B(false)},
  });
}

// An operand that is not a string gives null here, unlike the functions startsWith() and
// contains(), which report a type error for it.
TEST(OperatorsTest, StringPredicates) {
  using SO = StringOperator;
  const std::vector<std::tuple<SO, Value, Value, Value>> cases = {
      {SO::StartsWith, S("abc"), N(), N()},          {SO::Contains, I(1), S("a"), N()},
      {SO::Contains, S("abc"), S(""), B(true)},      {SO::EndsWith, S("abc"), S(""), B(true)},
      {SO::StartsWith, S("ab"), S("abc"), B(false)}, {SO::StartsWith, S("abc"), S("ab"), B(true)},
      {SO::EndsWith, S("abc"), S("bc"), B(true)},    {SO::Contains, S("héllo"), S("él"), B(true)},
      {SO::Contains, S("ABC"), S("b"), B(false)},    {SO::EndsWith, L({}), S(""), N()},
  };
  for (const auto& [op, left, right, expected] : cases) {
    expect_same(string_operation(op, left, right), expected, show(left) + " ~ " + show(right));
  }
}

// A text of up to `longest` bytes over 'a' to `last_letter`, one byte in `odds` other than 'a':
// parts occur, almost occur and overlap often.
std::string random_text(std::mt19937& random, std::size_t longest, char last_letter, int odds) {
  // Both ends can be drawn, so an empty text is among the results.
  std::uniform_int_distribution<std::size_t> length(0, longest);
  // Drawn as int because the standard doesn't define this distribution for char. last_letter must
  // be 'b' or later, or the range would be inverted.
  std::uniform_int_distribution<int> other('b', last_letter);
  std::uniform_int_distribution<int> die(1, odds);
  std::string text(length(random), 'a');
  for (char& c : text) c = static_cast<char>(die(random) == 1 ? other(random) : 'a');
  return text;
}

// The places of `part` in `text`, left to right without overlap, as std::string_view::find finds
// them one after another. REQUIRES: part is not empty.
std::vector<std::size_t> places_by_find(std::string_view text, std::string_view part) {
  std::vector<std::size_t> places;
  // Going on from the end of each match keeps matches from overlapping. An empty part would be
  // found again at the same place without end, hence the requirement.
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    places.push_back(at);
  }
  return places;
}

// The places that one search_text of `part` in `text` reports.
std::vector<std::size_t> places_by_search(std::string_view text, std::string_view part) {
  std::vector<std::size_t> places;
  // Returning true lets the search go on to the next place, so a single call has to yield what
  // places_by_find gathers by restarting.
  search_text(text, part, 0, [&](std::size_t at) {
    places.push_back(at);
    return true;
  });
  return places;
}

// std::string_view::find serves as the reference throughout, and the fixed seed makes a failing
// round come back on the next run.
TEST(OperatorsTest, FindTextAgreesWithFindEverywhere) {
  // From every place of a short text; from each place after a find in a long one. search_text
  // reports every place in one search, left to right without overlap.
  const auto agree = [](std::string_view text, std::string_view part) {
    const bool long_text = text.size() > 100;
    // A short text is tried from each start up to and including its size, where a search must cope
    // with nothing left to read.
    for (std::size_t from = 0; from <= text.size();) {
      const std::size_t expected = text.find(part, from);
      // ASSERT returns from the lambda alone, so a mismatch ends this pair and the rounds go on.
      ASSERT_EQ(find_text(text, part, from), expected)
          << '"' << text << "\" find \"" << part << "\" from " << from;
      // npos + 1 wraps to 0, so without this break a long text would be searched from the start
      // again without end.
      if (long_text && expected == std::string_view::npos) break;
      from = long_text ? expected + 1 : from + 1;
    }
    // places_by_find would not end on an empty part, so find_text is the only one checked with it.
    if (part.empty()) return;
    ASSERT_EQ(places_by_search(text, part), places_by_find(text, part))
        << '"' << text << "\" every \"" << part << '"';
  };
  // Long texts mostly of one letter make the quick search give way to the two-way search.
  std::mt19937 random(20261214);
  for (int round = 0; round < 3000; ++round) {
    const bool long_text = round % 10 == 0;
    const char last_letter = round % 3 == 0 ? 'c' : 'b';
    // Gives 2, 6, 10 or 14 as round % 4 goes from 0 to 3: from texts with every second byte other
    // than 'a' to texts of long runs.
    const int odds = 2 + round % 4 * 4;
    const std::string text = random_text(random, long_text ? 3000 : 40, last_letter, odds);
    // Half the parts are cut from the text, often changed in one place.
    std::string part = random_text(random, long_text ? 60 : 12, last_letter, odds);
    if (round % 4 < 2 && !text.empty()) {
      std::uniform_int_distribution<std::size_t> start(0, text.size() - 1);
      // substr clips at the end of the text, so a part cut near the end may be shorter than drawn.
      part = text.substr(start(random), part.size());
      // Flips the lowest bit of the middle byte: 'b' and 'c' change places, and 'a' becomes a
      // backquote, which the text lacks.
      if (round % 4 == 1 && !part.empty()) part[part.size() / 2] ^= 1;
    }
    agree(text, part);
  }
  // Parts of a period that recurs all through the text.
  std::string periodic;
  while (periodic.size() < 1500) periodic += "aab";
  for (const std::size_t length : {2, 9, 255, 600}) {
    const std::string run(length, 'a');
    std::string runs;  // where the two-way search finds place after place
    for (int i = 0; i < 20; ++i) runs += run + "b";
    // The part is a run one short, then 'b', so it sits one byte into each of the 20 runs. For
    // length 2 the part is "ab", found at 1, 4, 7 and so on.
    agree(runs, run.substr(1) + "b");
    // The part occurs twice, the second time starting right where the first ends: for length 2,
    // "aabaa" is at 0 and at 5 in "aabaaaabaa".
    agree(run + "b" + run + run + "b" + run, run + "b" + run);
    // For length 2 the part is "aab" and recurs all through the text. The other lengths are
    // multiples of 3, so the part ends in "bb", which the text has only where the extra 'b'
    // follows the first periodic half: a near match at each period before it.
    agree(periodic + "b" + periodic, periodic.substr(0, length) + "b");
    // For multiples of 3 the added "ab" continues the period, so matches follow one another from
    // place 1. For length 2 the part is "abab", which breaks the period and occurs nowhere.
    agree(periodic + "b" + periodic, periodic.substr(1, length) + "ab");
  }
}

// Where find_text finds `part` from a few places of `text` and the places search_text reports one
// after another, checked against std::string_view::find.
void expect_found_as_by_find(std::string_view text, std::string_view part, std::mt19937& random) {
  // Starts at both extremes and at four random places, since trying every start of a long text
  // would cost too much.
  std::vector<std::size_t> froms = {0, text.size()};
  std::uniform_int_distribution<std::size_t> anywhere(0, text.size());
  for (int i = 0; i < 4; ++i) froms.push_back(anywhere(random));
  for (const std::size_t from : froms) {
    // The message gives sizes, not contents: texts run to tens of thousands of bytes and may hold
    // NUL and bytes that are not valid UTF-8.
    ASSERT_EQ(find_text(text, part, from), text.find(part, from))
        << "find " << part.size() << " bytes in " << text.size() << " from " << from;
  }
  ASSERT_EQ(places_by_search(text, part), places_by_find(text, part))
      << "every place of " << part.size() << " bytes in " << text.size();
}

TEST(OperatorsTest, FindTextAgreesWithFindForLongParts) {
  // Parts of text_search_detail::kLongPart bytes or more, in texts of pieces that make each way of
  // skipping alignments the one that moves on: runs of one byte (the part's last, or a byte that
  // it lacks), periodic texts, texts mostly of one letter, random text over many letters, over
  // four letters and over bytes past ASCII, runs of a two-byte character ended by a three-byte
  // one. Parts occur, occur but for a byte, are runs with or without another byte, periodic or
  // random.
  std::mt19937 random(20261215);
  // Both bounds can be drawn, so picks of an index pass size - 1.
  const auto pick = [&](std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random);
  };
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  // The length is passed because the constructor would otherwise stop at the NUL, the fifth byte.
  const std::string bytes("ab\xe9\xff\x00\x80\n ", 8);  // NUL too
  const std::string e_acute = "\xc3\xa9";
  const auto random_over = [&](std::string_view alphabet, std::size_t length) {
    std::string text(length, ' ');
    for (char& c : text) c = alphabet[pick(0, alphabet.size() - 1)];
    return text;
  };
  // A text of a few pieces: runs of one byte, random letters, a periodic piece, random bytes,
  // random "acgt", runs of 'é' ended by '€'.
  const auto pieces = [&](std::size_t length) {
    std::string text;
    // Pieces are added whole, so the text may run past `length` but is not shorter; callers must
    // use its real size.
    while (text.size() < length) {
      switch (pick(0, 6)) {
        case 0: text += std::string(pick(1, 3000), "abqx"[pick(0, 3)]); break;
        case 1: text += random_over(letters, pick(1, 2000)); break;
        case 2: {
          const std::string unit = random_over("ab", pick(1, 7));
          // Subtracting no more than n keeps the unsigned count from wrapping below zero. With n =
          // 5 and a unit of 3 bytes, n goes 5, 2, 0 and two units are added.
          for (std::size_t n = pick(1, 2000); n > 0; n -= std::min(n, unit.size())) text += unit;
          break;
        }
        case 3: text += random_text(random, 2000, 'c', 1 + static_cast<int>(pick(1, 20))); break;
        case 4: text += random_over(bytes, pick(1, 500)); break;
        case 5: text += random_over("acgt", pick(1, 2000)); break;
        default:
          for (std::size_t n = pick(1, 600); n > 0; --n) text += e_acute;
          text += "\xe2\x82\xac";
          break;
      }
    }
    return text;
  };
  for (int round = 0; round < 1500; ++round) {
    const std::string text = pieces(pick(300, round % 10 == 0 ? 60'000 : 6'000));
    // The lower bound must not exceed the upper: a text has at least 300 bytes, so this holds
    // while kLongPart is at most 300. Parts reach 2148 bytes at the longest.
    const std::size_t length =
        pick(text_search_detail::kLongPart, std::min<std::size_t>(text.size(), 2 * 1024 + 100));
    std::string part;
    // round % 7 chooses the sort of part and round % 14 < 7 one of its two variants, so a sort
    // takes them in turn: round 2 puts the odd byte last in the run, round 9 puts it anywhere.
    switch (round % 7) {
      case 0:  // occurs
        part = text.substr(pick(0, text.size() - length), length);
        break;
      case 1:  // occurs but for a byte
        part = text.substr(pick(0, text.size() - length), length);
        // Flipping one bit is sure to change the byte. The part may still occur elsewhere, which
        // find decides.
        part[pick(0, length - 1)] ^= static_cast<char>(1 << pick(0, 7));
        break;
      case 2:  // a run with another byte in it: almost occurs all through a run
        part = std::string(length, "abq"[pick(0, 2)]);
        // The byte written is 'b' or 'c'. If the run is of 'b' and 'b' is drawn, the part stays an
        // unbroken run.
        part[round % 14 < 7 ? length - 1 : pick(0, length - 1)] =
            'b' + static_cast<char>(pick(0, 1));
        break;
      case 6:  // a run of one byte, or of 'é': occurs in runs of the text as long, or almost
        if (round % 14 < 7) {
          part = std::string(length, "abqx"[pick(0, 3)]);
        } else {
          // Each 'é' takes two bytes, so an odd length is rounded down: 301 gives a part of 300
          // bytes.
          for (std::size_t n = length / 2; n > 0; --n) part += e_acute;
        }
        break;
      case 3:  // its first byte everywhere in a run, the others nowhere
        part = "abq"[pick(0, 2)] + std::string(length - 1, 'x');
        break;
      case 4: part = random_over(round % 14 < 7 ? letters : bytes, length); break;
      default:  // a periodic part with its period broken, or not
        part = random_over("ab", pick(1, 5));
        while (part.size() < length) part += part;
        // Doubling kept the period but overshot; the cut to `length` may end inside a unit.
        part.resize(length);
        // The unit has only 'a' and 'b', so a 'c' is certain to break the period, wherever it
        // lands.
        if (round % 14 < 7) part[pick(0, length - 1)] = 'c';
        break;
    }
    expect_found_as_by_find(text, part, random);
    // The ASSERTs in expect_found_as_by_find return from that function only. Without this check
    // the loop would go on and report failure after failure.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(OperatorsTest, FindTextFindsALongPartAtEveryStrideFromTheFirstAlignment) {
  // A part that occurs `at` bytes after the text's start, after bytes the part lacks: the first
  // alignment's last bytes are the part's own `at` bytes before its end (or hang off its start),
  // so whatever the stride the search takes from there, it must not pass over the place. Every
  // `at` up to past the longest stride, for parts of lengths about the bytes the strides look at.
  namespace detail = text_search_detail;
  std::mt19937 random(20261216);
  // The lengths straddle kLongestStride by a byte and by kGramBytes, where an error of one in the
  // stride arithmetic would show.
  for (const std::size_t length :
       {detail::kLongPart, std::size_t{300}, detail::kLongestStride - 1, detail::kLongestStride,
        detail::kLongestStride + 1, detail::kLongestStride + detail::kGramBytes,
        2 * detail::kLongestStride + 5}) {
    std::string part(length, ' ');
    // The part uses only 'a' to 'd', so no match can begin in the 'x' bytes before it, and the
    // first place is exactly `at`.
    for (char& c : part) c = static_cast<char>('a' + random() % 4);
    for (std::size_t at = 0; at <= detail::kLongestStride + 2 * detail::kGramBytes; ++at) {
      const std::string text = std::string(at, 'x') + part + "xyz";
      ASSERT_EQ(find_text(text, part), at) << length << " bytes at " << at;
    }
  }
}

// A pattern is searched for, not matched against the whole text: "abc" =~ "b" is true. The '.'
// takes a whole character, so "^h.llo$" matches "héllo", and '^' holds at the start of the text
// but not after a newline. Each row goes through regex_match, the operator and a CompiledRegex,
// which must agree.
TEST(OperatorsTest, RegularExpressions) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"abc", "b", true},         {"abc", "a.c", true},   {"abc", "^b", false},
      {"ABC", "abc", false},      {"", "", true},         {"abc", "^abc$", true},
      {"héllo", "^h.llo$", true}, {"abc", "(?i)B", true}, {"a\nb", "^b", false},
  };
  for (const auto& [text, pattern, expected] : cases) {
    expect_same(regex_match(S(text), S(pattern)), B(expected), text + " =~ " + pattern);
    expect_same(binary_operation(Op::RegexMatch, S(text), S(pattern)), B(expected), pattern);
    expect_same(CompiledRegex(pattern).match(S(text)), B(expected), "compiled " + pattern);
  }
  // The dynamic cache keeps answering right when more patterns pass through it than it holds.
  for (int round = 0; round < 3; ++round) {
    // Each pattern is asked about a text it matches and one it doesn't: "^x3$" takes "x3" and
    // refuses "x4". A cache that returned a neighbour's pattern would get one of them wrong.
    for (int i = 0; i < 20; ++i) {
      const std::string pattern = "^x" + std::to_string(i) + "$";
      expect_same(regex_match(S("x" + std::to_string(i)), S(pattern)), B(true), pattern);
      expect_same(regex_match(S("x" + std::to_string(i + 1)), S(pattern)), B(false), pattern);
    }
  }
  expect_same(CompiledRegex("a").match(N()), N(), "null =~ constant");
  // Null decides before the pattern is compiled, so the unclosed group goes unnoticed here, though
  // it fails with a string on the left.
  expect_same(regex_match(N(), S("(")), N(), "null =~ '('");

  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(error_of([] { regex_match(S("abc"), S("(")); }).rfind("Invalid regex pattern: ", 0),
            0u);
  // A constant pattern fails when the object is built, before any match is asked for.
  EXPECT_EQ(error_of([] { CompiledRegex bad("a)"); }).rfind("Invalid regex pattern: ", 0), 0u);
  EXPECT_EQ(error_of([] { regex_match(I(1), S("1")); }),
            "Type error: Cannot regex match INTEGER with STRING");
  EXPECT_EQ(error_of([] { regex_match(S("a"), I(1)); }),
            "Type error: Cannot regex match STRING with INTEGER");
  EXPECT_EQ(error_of([] { CompiledRegex("a").match(L({})); }),
            "Type error: Cannot regex match LIST with STRING");
  // A failed compile must not disturb later matches.
  expect_same(regex_match(S("abc"), S("b")), B(true), "after a failure");
}

// Covers a move into a new object and a move onto one that already holds a pattern. Both
// moved-from objects are still destroyed at the end of the test, so they must be left in a state
// that allows it.
TEST(OperatorsTest, CompiledRegexMoves) {
  CompiledRegex first("^a");
  CompiledRegex second(std::move(first));
  CompiledRegex third("b");
  third = std::move(second);
  expect_same(third.match(S("abc")), B(true), "moved pattern");
}

// A negative index counts from the end: in a list of three, -1 is the last element, -3 the first,
// and -4 is outside. An index outside the list, or a key that a map, node or relationship lacks,
// gives null. Null on either side wins over the kinds: "abc"[null] is null, though "abc"[0] is a
// type error.
TEST(OperatorsTest, Indexing) {
  const Value list = L({I(10), I(20), I(30)});
  const Value node = Value::node(node_of(1, {}, map_of({{"age", I(42)}})));
  const Value rel = Value::relationship(rel_of(2, "KNOWS", 1, 1, map_of({{"since", I(2000)}})));
  const std::vector<std::tuple<Value, Value, Value>> cases = {
      {list, I(0), I(10)},
      {list, I(-1), I(30)},
      {list, I(-3), I(10)},
      {list, I(3), N()},
      {list, I(-4), N()},
      {list, I(kMin), N()},
      {list, I(kMax), N()},
      {L({I(10), I(20)}), N(), N()},
      {N(), I(0), N()},
      {N(), S("a"), N()},
      {M({{"a", I(1)}}), S("a"), I(1)},
      {M({{"a", I(1)}}), S("b"), N()},
      {node, S("age"), I(42)},
      {node, S("name"), N()},
      {rel, S("since"), I(2000)},
      {S("abc"), N(), N()},
  };
  for (const auto& [container, index, expected] : cases) {
    expect_same(index_value(container, index), expected, show(container) + "[" + show(index) + "]");
  }
  // A Float is refused as an index even when it is whole, as 1.0 is.
  const std::vector<std::tuple<Value, Value, std::string>> errors = {
      {L({I(10), I(20)}), F(1.0), "Type error: Cannot index LIST with FLOAT"},
      {S("abc"), I(0), "Type error: Cannot index STRING with INTEGER"},
      {M({{"a", I(1)}}), I(0), "Type error: Cannot index MAP with INTEGER"},
      {list, S("a"), "Type error: Cannot index LIST with STRING"},
      {Value::path(PathValue{}), S("a"), "Type error: Cannot index PATH with STRING"},
  };
  for (const auto& [container, index, message] : errors) {
    EXPECT_EQ(error_of([&] { index_value(container, index); }), message);
  }
}

// The start is included and the end is not. A negative bound counts from the end and is then
// clamped: for three elements -10 becomes -7 and then 0. A start past the end, or past the list,
// gives an empty result. Strings are cut by characters, so "héllo" up to -4 ends at 5 - 4 = 1 and
// gives "h".
TEST(OperatorsTest, Slicing) {
  const Value list = L({I(1), I(2), I(3)});
  using Bound = std::optional<Value>;
  // An empty optional means the bound was left out and the slice runs to that side; an optional
  // holding Null makes the whole result null.
  const Bound open;
  const std::vector<std::tuple<Value, Bound, Bound, Value>> cases = {
      {list, I(1), open, L({I(2), I(3)})},
      {list, open, I(-1), L({I(1), I(2)})},
      {list, I(-2), open, L({I(2), I(3)})},
      {list, I(2), I(1), L({})},
      {list, I(5), open, L({})},
      {list, I(-10), I(2), L({I(1), I(2)})},
      {list, I(0), I(10), list},
      {list, I(kMin), I(kMax), list},
      {list, open, open, list},
      {S("héllo"), I(1), I(3), S("él")},
      {S("héllo"), I(-2), open, S("lo")},
      {S("héllo"), open, I(-4), S("h")},
      {S("abc"), I(1), I(1), S("")},
      {S("abc"), N(), I(1), N()},
      {L({I(1), I(2)}), I(0), N(), N()},
      {list, N(), F(1.5), N()},  // a Null start decides before the end is looked at
      {N(), F(1.5), open, N()},
  };
  for (const auto& [target, start, end, expected] : cases) {
    expect_same(slice_value(target, start, end), expected, "slice of " + show(target));
  }
  EXPECT_EQ(error_of([] { slice_value(L({I(1)}), F(1.5), std::nullopt); }),
            "Type error: Slice start must be integer, got FLOAT");
  EXPECT_EQ(error_of([] { slice_value(L({I(1)}), I(0), S("2")); }),
            "Type error: Slice end must be integer, got STRING");
  // The counterpart of the row with a Null start: the start is judged first, so its type error
  // comes before the Null end can give null.
  EXPECT_EQ(error_of([] { slice_value(L({I(1)}), F(1.5), N()); }),
            "Type error: Slice start must be integer, got FLOAT");
  EXPECT_EQ(error_of([] { slice_value(I(5), I(0), I(1)); }),
            "Type error: Cannot slice INTEGER, expected list or string");
  EXPECT_EQ(error_of([] { slice_bounds_needed(M({})); }),
            "Type error: Cannot slice MAP, expected list or string");
  // A null target needs no bounds because the slice is null whatever they are; an empty string or
  // list still does, since a bad or null bound changes the outcome.
  EXPECT_FALSE(slice_bounds_needed(N()));
  EXPECT_TRUE(slice_bounds_needed(S("")));
  EXPECT_TRUE(slice_bounds_needed(L({})));
}

// An equal element gives true even if others are unknown. Failing that, one unknown comparison
// gives null: 3 IN [1, 2, null]. With nothing to compare the answer is false, so null IN [] is
// false. A string container is searched for a substring, and there an element that is not a string
// gives false, or null if it is null.
TEST(OperatorsTest, InIsThreeValued) {
  const std::vector<std::tuple<Value, Value, Value>> cases = {
      {I(2), L({I(1), I(2), N()}), B(true)},
      {I(3), L({I(1), I(2), N()}), N()},
      {I(3), L({I(1), I(2)}), B(false)},
      {N(), L({I(1)}), N()},
      {N(), L({}), B(false)},
      {L({I(1)}), L({L({I(1)}), I(2)}), B(true)},
      {L({I(1), N()}), L({L({I(1), N()})}), N()},
      {L({I(1), N()}), L({L({I(2), N()}), L({I(1), N()})}), N()},
      {I(1), L({F(1.0)}), B(true)},
      {F(kNaN), L({F(kNaN)}), B(false)},
      {S("b"), S("abc"), B(true)},
      {S(""), S("abc"), B(true)},
      {S("d"), S("abc"), B(false)},
      {I(1), S("1"), B(false)},
      {N(), S("abc"), N()},
      {S("a"), N(), N()},
  };
  for (const auto& [element, container, expected] : cases) {
    expect_same(in_operation(element, container), expected,
                show(element) + " IN " + show(container));
  }
  EXPECT_EQ(error_of([] { in_operation(I(1), M({{"a", I(1)}})); }),
            "Type error: IN requires a list or string, got MAP");
}

// A long constant list's hashed items answer IN exactly as the search of the list does, null
// included: random lists of values that are equal across kinds (3 and 3.0), unequal to anything
// (NaN), unknown against others (null, lists and maps holding null) or not hashed at all.
TEST(OperatorsTest, HashedListMembersAnswerAsTheSearch) {
  // As a double kBig would round to kBigFloat, so a hash table that compared them as doubles would
  // take one for the other.
  constexpr std::int64_t kBig = (std::int64_t{1} << 53) + 1;  // no Float equals it
  constexpr double kBigFloat = 9007199254740992.0;            // 2^53
  std::vector<Value> pool = {N(),    I(3),    F(3.0),  I(0),         F(-0.0),
                             F(2.5), F(kNaN), I(kBig), F(kBigFloat), S(""),
                             S("3"), S("a"),  B(true), B(false),     date(2020, 1, 1)};
  // [1, 2] and [1.0, 2] are equal, so they must find each other, while [1, null] is unknown
  // against both itself and [1, 2].
  for (const Value& list : {L({}), L({I(1), I(2)}), L({F(1.0), I(2)}), L({I(1), N()}), L({N()}),
                            L({L({I(1)})}), L({S("a"), I(1)}), L({date(2020, 1, 1)})}) {
    pool.push_back(list);
  }
  for (const Value& map : {M({}), M({{"k", I(1)}}), M({{"k", N()}})}) pool.push_back(map);
  std::mt19937 rng(63);
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  // Needs kMinItems to be at most 40. With up to 40 draws from a pool of 26 values, duplicates are
  // common.
  std::uniform_int_distribution<std::size_t> length(eval::ListMembers::kMinItems, 40);
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<Value> items;
    // The first trial takes an empty list, which the drawn lengths might miss and where even null
    // gets false.
    const std::size_t n = trial == 0 ? 0 : length(rng);
    for (std::size_t i = 0; i < n; ++i) items.push_back(pool[pick(rng)]);
    const Value list = Value::list(std::move(items));
    const eval::ListMembers members(list);
    // Asks for the whole pool, not just the items drawn, so absent and unknown elements are
    // covered: 26 questions in each of 500 trials.
    for (const Value& element : pool) {
      expect_same(members.contains(element), in_operation(element, list),
                  show(element) + " IN " + show(list));
    }
  }
  // An element nested too deep to compare fails as the search does.
  const Value deep = nested_list(kMaxValueDepth + 5);
  std::vector<Value> items(eval::ListMembers::kMinItems, deep);
  // Building from items that are too deep has to succeed, as it stands outside error_of; the
  // failure belongs to the question.
  const eval::ListMembers members(Value::list(std::move(items)));
  EXPECT_FALSE(error_of([&] { members.contains(deep); }).empty());
}

// Nesting past kMaxValueDepth must end in an Error, not in exhausted stack. Passing the same value
// on both sides shows that identity is not taken as a shortcut to true.
TEST(OperatorsTest, DeepValuesFailCleanly) {
  const Value deep = nested_list(kMaxValueDepth + 5);
  EXPECT_FALSE(error_of([&] { values_equal(deep, deep); }).empty());
  EXPECT_FALSE(error_of([&] { in_operation(deep, L({deep})); }).empty());
}

}  // namespace
}  // namespace kestrin
