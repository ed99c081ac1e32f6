// The aggregate accumulators: every aggregate over tables of inputs, with and without DISTINCT,
// each case run through an accumulator of its own and through a column of accumulators by group.
// Expected values are compared by grouping identity (Integer 6 and Float 6.0 differ).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "graph_test_support.hpp"
#include "kestrin/common/error.hpp"
#include "kestrin/eval/aggregate.hpp"
#include "value_builders.hpp"

namespace kestrin {
namespace {

using namespace kestrin::testing;
using graph_test::error_of;

// Feeds lists of values to the aggregates and checks either the finished value or the error text.
// For a table row, run_cases computes the result twice, once with a single AggregateState and once
// with an AggregateColumn, and holds both against the same expected value. Either way the order is
// fixed: create the state or add the group, update once per input, then finish. The error and
// overflow tests drive these steps by hand, because they need to know which step fails and what is
// left afterwards.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string show(const Value& value) { return Value::debug_text(value); }

// The name is passed twice because create takes the lookup name first and the spelling used in its
// error text second; here they are the same. The extra values are arguments that stay fixed for
// the whole group, such as the percentile.
Value aggregate(std::string_view name, bool distinct, const std::vector<Value>& inputs,
                const std::vector<Value>& extra = {}) {
  AggregateState state = AggregateState::create(name, name, distinct, extra);
  for (const Value& input : inputs) state.update(input);
  return state.finish();
}

// The same through an AggregateColumn: the inputs fed to the middle of three groups, the other two
// fed other values between them.
Value aggregate_in_column(std::string_view name, bool distinct, const std::vector<Value>& inputs,
                          const std::vector<Value>& extra = {}) {
  AggregateColumn column(name, distinct);
  for (int group = 0; group < 3; ++group) {
    // A column that keeps states needs a ready state for each group, and this is the one way the
    // extra values reach it. Other columns open a group without one.
    if (column.keeps_states()) {
      column.add_group(AggregateState::create(name, name, distinct, extra));
    } else {
      column.add_group();
    }
  }
  for (const Value& input : inputs) {
    // Group 0 gets integers only and group 2 floats only, so a leak between groups shows up. The
    // sum of 1, 2 and 3 in the middle group must stay Integer 6 although its neighbour turns to
    // Float. Both fillers are numeric because sum and its like would reject other kinds.
    column.update(0, I(7));
    column.update(1, input);
    column.update(2, F(0.5));
  }
  return column.finish(1);
}

// The extra arguments come last and default to none, so that rows for aggregates without a
// percentile can leave them out.
struct Case {
  std::string name;
  bool distinct;
  std::vector<Value> inputs;
  Value expected;
  std::vector<Value> extra = {};
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The bracket is left open here and closed only when a failure is printed, after the inputs
    // have been added.
    std::string what = c.name + (c.distinct ? "(DISTINCT" : "(");
    for (const Value& input : c.inputs) what += " " + show(input);
    for (const Value& result : {aggregate(c.name, c.distinct, c.inputs, c.extra),
                                aggregate_in_column(c.name, c.distinct, c.inputs, c.extra)}) {
      // Grouping identity also makes NaN equal to NaN, which the rows expecting NaN rely on; a
      // plain comparison of doubles would fail them.
      EXPECT_TRUE(Value::key_equals(result, c.expected))
          << what << "): got " << show(result) << ", expected " << show(c.expected);
    }
  }
}

const std::vector<Value> kHalf = {F(0.5)};

TEST(AggregateTest, EmptyAndAllNullInputs) {
  for (bool distinct : {false, true}) {
    // Nulls are skipped, so two nulls must give the same as no input at all: zero for count and
    // sum, an empty list for collect, and null for the others.
    for (const std::vector<Value>& inputs : std::vector<std::vector<Value>>{{}, {N(), N()}}) {
      run_cases({
          {"count", distinct, inputs, I(0)},
          {"sum", distinct, inputs, I(0)},
          {"avg", distinct, inputs, N()},
          {"min", distinct, inputs, N()},
          {"max", distinct, inputs, N()},
          {"collect", distinct, inputs, L({})},
          {"stdev", distinct, inputs, N()},
          {"stdevp", distinct, inputs, N()},
          {"percentilecont", distinct, inputs, N(), kHalf},
          {"percentiledisc", distinct, inputs, N(), kHalf},
      });
    }
  }
}

// Sums of integers must not pass through double: 9007199254740993 is 2^53 + 1, which a double
// cannot hold, and adding 1 has to give 9007199254740994. One float in the input makes the result
// a Float. Twice kMin is -2^64, beyond 64 bits, and adding 0.5 to it rounds back to -2^64.
TEST(AggregateTest, WithoutDistinct) {
  // On a tie between 1 and 1.0, min and max keep the value seen first. Numbers rank above strings,
  // and NaN above the other numbers. For 2 and 4 the mean is 3 and the squared deviations add up
  // to 2: stdev divides by n - 1 and gives the root of 2, stdevp divides by n and gives 1. That is
  // why a single value has no stdev but a stdevp of 0.
  run_cases({
      {"count", false, {I(1), F(1.0), I(1), N()}, I(3)},
      {"sum", false, {I(1), I(2), I(3)}, I(6)},
      {"sum", false, {I(1), F(2.5)}, F(3.5)},
      {"sum", false, {F(1.5), F(1.5)}, F(3.0)},
      {"sum", false, {I(kMax), I(1), I(-1)}, I(kMax)},  // exact: no overflow on the way
      {"sum", false, {I(kMin), I(kMin), F(0.5)}, F(-18446744073709551616.0)},
      {"sum", false, {I(9007199254740993), I(1)}, I(9007199254740994)},
      {"avg", false, {I(1), I(2)}, F(1.5)},
      {"avg", false, {I(1), F(kNaN)}, F(kNaN)},
      {"min", false, {I(1), F(1.0)}, I(1)},
      {"max", false, {F(1.0), I(1)}, F(1.0)},
      {"max", false, {S("a"), I(1)}, I(1)},
      {"min", false, {S("b"), N(), S("a")}, S("a")},
      {"max", false, {I(3), F(kNaN), I(5)}, F(kNaN)},
      {"collect", false, {I(1), N(), I(1)}, L({I(1), I(1)})},
      {"stdev", false, {I(2), I(4)}, F(std::sqrt(2.0))},
      {"stdevp", false, {I(2), I(4)}, F(1.0)},
      {"stdev", false, {I(7)}, N()},
      {"stdevp", false, {I(7)}, F(0.0)},
      {"stdev", false, {I(1), F(kNaN)}, F(kNaN)},
  });
}

TEST(AggregateTest, Percentiles) {
  // The values are out of order on purpose, since the percentile is taken from the sorted list 1,
  // 2, 3, 4. At 0.5 the continuous form lands at position 0.5 * 3 = 1.5 and interpolates to 2.5,
  // while the discrete form picks an existing value, here the upper of the middle two. Integers
  // come back as Float.
  const std::vector<Value> four = {I(4), I(2), I(3), I(1)};
  run_cases({
      {"percentilecont", false, four, F(2.5), kHalf},
      {"percentiledisc", false, four, F(3.0), kHalf},
      {"percentiledisc", false, {I(1), I(2), I(3)}, F(2.0), kHalf},
      {"percentilecont", false, {I(10), I(20)}, F(12.5), {F(0.25)}},
      {"percentilecont", false, four, F(4.0), {I(1)}},
  });
  // A percentile outside 0 to 1 is not an error but is pulled to the nearer end, and NaN counts as
  // 0. So -0.5 gives the smallest value, while 2 and even 1e300, far too large for an index, give
  // the largest.
  for (const char* name : {"percentilecont", "percentiledisc"}) {
    run_cases({
        {name, false, four, F(1.0), {I(0)}},
        {name, false, four, F(1.0), {F(-0.5)}},
        {name, false, four, F(1.0), {F(kNaN)}},
        {name, false, four, F(4.0), {I(2)}},
        {name, false, four, F(4.0), {F(1e300)}},
        {name, false, {F(kNaN), I(2), F(kNaN), I(1)}, F(1.0), {I(0)}},  // NaN sorts last
        {name, false, {I(5)}, F(5.0), kHalf},
    });
  }
}

TEST(AggregateTest, DistinctUsesValueIdentity) {
  // Integer 1 and Float 1.0 are two values, as are 0.0 and -0.0, whereas NaN of either sign is
  // one. Maps with the same entries in another order count as different. In the percentile rows
  // duplicates go before the position is worked out: 1, 1, 1, 3 shrinks to 1, 3 and gives 2.0,
  // where the full list would give 1.0.
  run_cases({
      {"count", true, {I(1), F(1.0), I(1), N()}, I(2)},
      {"count", true, {F(kNaN), F(-kNaN), F(0.0), F(-0.0)}, I(3)},
      {"count", true, {M({{"a", I(1)}, {"b", I(2)}}), M({{"b", I(2)}, {"a", I(1)}})}, I(2)},
      {"collect", true, {I(1), I(2), I(1), N()}, L({I(1), I(2)})},
      {"collect", true, {L({I(1)}), L({I(1)}), L({F(1.0)})}, L({L({I(1)}), L({F(1.0)})})},
      {"sum", true, {I(1), I(1), I(2)}, I(3)},
      {"sum", true, {I(1), F(1.0)}, F(2.0)},
      {"avg", true, {I(1), I(1), I(4)}, F(2.5)},
      {"min", true, {I(2), I(1), I(1)}, I(1)},
      {"max", true, {I(2), I(3), I(3)}, I(3)},
      {"stdevp", true, {I(2), I(2), I(4)}, F(1.0)},
      {"stdev", true, {I(2), I(4), I(4), I(2)}, F(std::sqrt(2.0))},
      {"percentilecont", true, {I(1), I(1), I(1), I(3)}, F(2.0), kHalf},
      {"percentiledisc", true, {I(1), I(1), I(1), I(3), I(3)}, F(3.0), kHalf},
  });
}

TEST(AggregateTest, Errors) {
  // The unknown name is reported in the second spelling, "Cnt". The percentile errors below use a
  // fixed spelling instead, so "PERCENTILEDISC" still reads percentileDisc.
  EXPECT_EQ(error_of([] { AggregateState::create("cnt", "Cnt", false, {}); }),
            "Unknown function: Cnt");
  // A missing, a string and a null percentile are all refused by create, before any input is seen.
  for (const std::vector<Value>& extra : std::vector<std::vector<Value>>{{}, {S("0.5")}, {N()}}) {
    EXPECT_EQ(
        error_of([&] { AggregateState::create("percentilecont", "percentileCont", false, extra); }),
        "Invalid argument: percentileCont requires a percentile argument");
    EXPECT_EQ(
        error_of([&] { AggregateState::create("percentiledisc", "PERCENTILEDISC", true, extra); }),
        "Invalid argument: percentileDisc requires a percentile argument");
  }
  const std::vector<std::tuple<std::string, Value, std::string>> wrong_kinds = {
      {"sum", S("a"), "Type error: sum() requires numeric values, got STRING"},
      {"avg", date(2024, 1, 1), "Type error: avg() requires numeric values, got DATE"},
      {"stdev", B(true), "Type error: stdev() requires numeric values, got BOOLEAN"},
      {"stdevp", B(true), "Type error: stdev() requires numeric values, got BOOLEAN"},
      {"percentilecont", L({}),
       "Type error: percentile functions require numeric values, got LIST"},
      {"percentiledisc", M({}), "Type error: percentile functions require numeric values, got MAP"},
  };
  for (bool distinct : {false, true}) {
    for (const auto& [name, value, message] : wrong_kinds) {
      // The same extra argument is passed for each name; the aggregates that take no percentile
      // accept it without complaint.
      AggregateState state = AggregateState::create(name, name, distinct, kHalf);
      state.update(I(2));
      EXPECT_EQ(error_of([&] { state.update(value); }), message);
      // The failed update changed nothing, and DISTINCT did not remember the bad value.
      state.update(I(4));
      const Value result = state.finish();
      // For stdev this check has weight: it is null for fewer than two values, so a result shows
      // that both 2 and 4 were counted around the failed update.
      EXPECT_FALSE(result.is_null()) << name;
    }
    // sum and avg held in arrays fail alike and keep their total.
    for (std::size_t k = 0; k < 2; ++k) {
      // Relies on sum and avg being the first two rows of the table; rows added before them would
      // change what is tested here.
      const auto& [name, value, message] = wrong_kinds[k];
      AggregateColumn column(name, distinct);
      if (column.keeps_states()) continue;
      column.add_group();
      column.update(0, I(2));
      EXPECT_EQ(error_of([&] { column.update(0, value); }), message);
      column.update(0, I(4));
      // Only 2 and 4 may have been counted, giving a sum of 6 and an average of 3.0.
      EXPECT_TRUE(Value::key_equals(column.finish(0), name == "sum" ? I(6) : F(3.0))) << name;
    }
  }
}

TEST(AggregateTest, IntegerSumOverflowFails) {
  const std::string overflow = "Invalid argument: Integer overflow";
  const std::vector<std::vector<Value>> overflowing = {
      {I(kMax), I(1)}, {I(kMin), I(-1)}, {I(kMin), I(kMin), I(kMax)}};
  for (const std::vector<Value>& inputs : overflowing) {
    AggregateState state = AggregateState::create("sum", "sum", false, {});
    AggregateColumn column("sum", false);
    column.add_group();
    for (const Value& v : inputs) {
      // The updates are not expected to fail even when the running total leaves the 64-bit range,
      // since later inputs may bring it back. Only finish checks the range. In the third list the
      // total ends at kMin - 1, just one too low.
      state.update(v);
      column.update(0, v);
    }
    EXPECT_EQ(error_of([&] { state.finish(); }), overflow);
    EXPECT_EQ(error_of([&] { column.finish(0); }), overflow);
  }
  // kMin + kMax is -1, so adding 1 gives exactly 0.
  run_cases({{"sum", false, {I(kMin), I(kMax), I(1)}, I(0)}});
}

}  // namespace
}  // namespace kestrin
