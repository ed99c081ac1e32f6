// The comparisons of values: order_cmp against a table of every kind and as a total preorder,
// sorting mixed values, partial_cmp, equals, and the agreement of equality and order on numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kestrin/value/value.hpp"
#include "value_builders.hpp"

namespace kestrin {
namespace {

using namespace kestrin::testing;

// Holds the comparisons of values to tables written by hand. ordered_groups lists values from
// lowest to highest, so a group's place in it is the expected answer of order_cmp; three tests use
// it, pair by pair, for the laws of an ordering and as the goal of a sort. partial_cmp and equals
// have case lists of their own, because some pairs that order_cmp ranks or calls Equal are
// incomparable or unequal there. sign and partial_sign reduce the results to small integers for
// matching. A value added to ordered_groups must go at its exact rank, or the table test fails.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Since less is -1 and greater is 1, negating a result gives the answer expected for swapped
// operands; the preorder test relies on this.
int sign(std::weak_ordering c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

// One or more values of every kind, in ascending order_cmp order; values in one group are Equal.
std::vector<std::vector<Value>> ordered_groups() {
  // Ids 1 and 2 let the path rows tell node count from node id: the path holding only n2 precedes
  // the one holding n1 and n2, although its first id, 2, is the larger.
  const NodeValue n1 = node_of(1, {"A"});
  const NodeValue n2 = node_of(2);
  // One two-node path row holds r1 and its group mate holds no relationship, so the order of paths
  // must ignore relationships.
  const RelationshipValue r1 = rel_of(1, "T", 1, 2);
  // Several rows guard against shortcuts. Integer 9007199254740993 is 2^53 + 1, which a double
  // cannot hold; comparing it as a double would make it Equal to 2^53. The time 23:00 at offset
  // -7200 is 25:00 in UTC and ranks above 09:00, so the sum is not wrapped at midnight to 01:00.
  // The duration of 1 second and -1000000000 nanoseconds totals zero and shares a group with the
  // empty one, while 40 days stay below 1 month because months are compared first.
  return {
      // rank 0: maps
      {M({})},
      {M({{"a", I(1)}}), M({{"a", F(1.0)}})},
      {M({{"a", I(1)}, {"b", I(0)}})},
      {M({{"a", I(5)}, {"c", I(0)}})},
      {M({{"b", I(1)}})},
      // rank 1: nodes by id only
      {Value::node(n1), Value::node(node_of(1, {"B"}, map_of({{"x", I(1)}})))},
      {Value::node(n2)},
      // rank 2: relationships by id only
      {Value::relationship(r1), Value::relationship(rel_of(1, "U", 5, 6))},
      {Value::relationship(rel_of(9, "T", 1, 2))},
      // rank 3: lists
      {L({})},
      {L({I(1), I(2)})},
      {L({I(1), I(2), I(0)})},
      {L({I(1), N()})},
      {L({I(2)})},
      // rank 4: paths by node count, then node ids
      {Value::path(PathValue{{n2}, {}})},
      {Value::path(PathValue{{n1, n2}, {r1}}), Value::path(PathValue{{n1, n2}, {}})},
      {Value::path(PathValue{{n2, n1}, {r1}})},
      // rank 5: strings by bytes
      {S("")},
      {S("A")},
      {S("a")},
      {S("ab")},
      {S("\xc3\xa9")},
      // rank 6: booleans
      {B(false)},
      {B(true)},
      // rank 7: numbers, exactly
      {F(-kInf)},
      {I(INT64_MIN), F(-9223372036854775808.0)},
      {I(INT64_MIN + 1)},
      {F(-1.5)},
      {I(-1), F(-1.0)},
      {I(0), F(0.0), F(-0.0)},
      {F(0.5)},
      {I(1), F(1.0)},
      {F(9007199254740992.0), I(9007199254740992)},
      {I(9007199254740993)},
      {I(INT64_MAX)},
      {F(9223372036854775808.0)},
      {F(kInf)},
      // rank 8: NaN
      {F(kNaN), F(-kNaN)},
      // rank 9: dates of both kinds, by calendar date
      {extended_date(-300000, 1, 1)},
      {date(-262143, 1, 1), extended_date(-262143, 1, 1)},
      {date(2024, 5, 1), extended_date(2024, 5, 1)},
      {date(2024, 5, 2)},
      {extended_date(300000, 1, 1)},
      // rank 10: times (by UTC time of day) before local times
      {time_at(hms(10, 0, 0), 3600), time_at(hms(9, 0, 0), 0)},
      {time_at(hms(9, 0, 0, 1), 0)},
      {time_at(hms(23, 0, 0), -7200)},
      {local_time(hms(0, 0, 0))},
      {local_time(hms(9, 0, 0))},
      {local_time(hms(23, 59, 59, 1500000000))},
      // rank 11: datetimes (by instant) before the local date-times of both kinds
      {datetime(ymd(2024, 5, 1), hms(10, 0, 0), 3600),
       datetime(ymd(2024, 5, 1), hms(9, 0, 0), 0, "Europe/London")},
      {datetime(ymd(2024, 5, 1), hms(9, 30, 0), 0)},
      {extended_local_datetime(-300000, 1, 1, 0, 0, 0)},
      {local_datetime(ymd(2024, 5, 1), hms(9, 0, 0)), extended_local_datetime(2024, 5, 1, 9, 0, 0)},
      {extended_local_datetime(2024, 5, 1, 9, 0, 0, 1)},
      {local_datetime(ymd(2024, 5, 2), hms(0, 0, 0))},
      {extended_local_datetime(300000, 1, 1, 0, 0, 0)},
      // rank 12: durations: months, days, then the exact sub-day total
      {duration(-1, 0, 0, 0)},
      {duration(0, 0, 0, 0), duration(0, 0, 1, -1000000000)},
      {duration(0, 0, INT64_MAX, 0)},
      {duration(0, 40, 0, 0)},
      {duration(1, 0, 0, 0)},
      // rank 13: null
      {N()},
  };
}

// Keeps the table's order but loses the group limits, so the sorting test holds on to the groups
// as well.
std::vector<Value> flatten(const std::vector<std::vector<Value>>& groups) {
  std::vector<Value> all;
  for (const auto& group : groups) all.insert(all.end(), group.begin(), group.end());
  return all;
}

// Visits (i, j) as well as (j, i), so two values are compared in both operand orders. With i == j
// the inner loops also compare a value with itself and with its group mates, where the sign must
// be 0.
TEST(ValueOrderTest, OrderCmpFollowsTheTable) {
  const auto groups = ordered_groups();
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (std::size_t j = 0; j < groups.size(); ++j) {
      for (const Value& a : groups[i]) {
        for (const Value& b : groups[j]) {
          const int expected = i < j ? -1 : i > j ? 1 : 0;
          EXPECT_EQ(sign(Value::order_cmp(a, b)), expected)
              << Value::debug_text(a) << " vs " << Value::debug_text(b);
        }
      }
    }
  }
}

// Works without the expected ranks: only the answers of order_cmp are held against each other, so
// a contradiction shows up even where the table itself might be mistaken.
TEST(ValueOrderTest, OrderCmpIsATotalPreorder) {
  // Transitivity and antisymmetry over every triple, including values of the same rank and
  // different kinds, where inconsistent "Equal" answers used to break strict weak ordering.
  const std::vector<Value> all = flatten(ordered_groups());
  const std::size_t n = all.size();
  // Row i, column j, stored at i * n + j, holds the sign of all[i] against all[j]. Filling it
  // first takes n * n comparisons; calling order_cmp inside the triple loop would take on the
  // order of n cubed.
  std::vector<int> cmp(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) cmp[i * n + j] = sign(Value::order_cmp(all[i], all[j]));
  }
  for (std::size_t i = 0; i < n; ++i) {
    // NaN is in the list too and must be Equal to itself here, unlike under equals and
    // partial_cmp. ASSERT leaves the test at the first failure, which keeps one broken rule from
    // printing a message for thousands of triples.
    ASSERT_EQ(cmp[i * n + i], 0);
    for (std::size_t j = 0; j < n; ++j) {
      ASSERT_EQ(cmp[i * n + j], -cmp[j * n + i]);
      for (std::size_t k = 0; k < n; ++k) {
        // Equal counts as "not greater", so ties are covered as well: if a ties with b and b with
        // c, this triple gives a <= c and the triple read backwards gives c <= a, which together
        // force a tie between a and c.
        if (cmp[i * n + j] <= 0 && cmp[j * n + k] <= 0) {
          ASSERT_LE(cmp[i * n + k], 0)
              << Value::debug_text(all[i]) << " / " << Value::debug_text(all[j]) << " / "
              << Value::debug_text(all[k]);
        }
      }
    }
  }
}

TEST(ValueOrderTest, SortingMixedValues) {
  std::vector<Value> values = {N(), I(2), F(1.5), S("a"), B(true), M({}), L({I(1)})};
  // std::sort requires a strict weak ordering, hence "< 0": with "<= 0" a value would come before
  // itself, which is undefined behaviour. The seven values belong to different groups, so only one
  // result is possible although std::sort is not stable.
  std::sort(values.begin(), values.end(),
            [](const Value& a, const Value& b) { return Value::order_cmp(a, b) < 0; });
  std::string texts;
  // The space follows the last value too, which is why the expected text ends in one.
  for (const Value& v : values) texts += Value::debug_text(v) + " ";
  EXPECT_EQ(texts,
            "Map({}) List([Integer(1)]) String(\"a\") Boolean(true) Float(1.5) Integer(2) Null ");

  // A shuffled copy of every kind sorts back into the table's groups.
  const auto groups = ordered_groups();
  std::vector<Value> all = flatten(groups);
  // The fixed seed repeats the same shuffle on a given standard library; std::shuffle may arrange
  // the values differently on another.
  std::mt19937 random(7);
  std::shuffle(all.begin(), all.end(), random);
  // Stability only keeps the shuffled order among Equal values, not the table's order, so the loop
  // below asks for a value Equal to the group's first one rather than for a particular value.
  std::stable_sort(all.begin(), all.end(),
                   [](const Value& a, const Value& b) { return Value::order_cmp(a, b) < 0; });
  // Runs on across the groups: a group of two takes two slots, and the next group starts right
  // behind it.
  std::size_t position = 0;
  for (const auto& group : groups) {
    for (std::size_t k = 0; k < group.size(); ++k, ++position) {
      EXPECT_EQ(sign(Value::order_cmp(all[position], group[0])), 0)
          << Value::debug_text(all[position]);
    }
  }
}

TEST(ValueOrderTest, LargeMapsCompareBySortedKeys) {
  // More entries than fit the on-stack key buffer.
  ValueMap a;
  ValueMap b;
  // Both maps get the same entries in opposite order of insertion: at i = 40, a receives k40 = 40
  // and b receives k1 = 1; at i = 1 it is the other way round. The sign of 0 below therefore shows
  // that insertion order does not count.
  for (int i = 40; i > 0; --i) {
    a.insert("k" + std::to_string(i), I(i));
    b.insert("k" + std::to_string(41 - i), I(41 - i));
  }
  EXPECT_EQ(sign(Value::order_cmp(Value::map(a), Value::map(b))), 0);
  // Writes 8 under k7, where a still holds 7, so a now ranks below b.
  b.insert("k7", I(8));
  EXPECT_EQ(sign(Value::order_cmp(Value::map(a), Value::map(b))), -1);
}

// Unordered has to be tested first: it answers false to both < 0 and > 0, so it would otherwise
// fall through to 0 and pass for Equal.
int partial_sign(std::partial_ordering c) {
  if (c == std::partial_ordering::unordered) return 2;
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TEST(ValueOrderTest, PartialCmp) {
  // Must stay the same number that partial_sign returns for unordered.
  constexpr int kNone = 2;  // incomparable
  const NodeValue n = node_of(1);
  struct Case {
    Value a;
    Value b;
    int expected;
  };
  // Lists are decided at the first elements that differ: [1, "x"] against [2, null] is less
  // because 1 < 2, and the incomparable pair behind it does not matter. [1, null] against [1, 2]
  // reaches null against 2 and has no order. Maps, nodes, relationships and paths are incomparable
  // even with an equal value, and so is a date with an extended date of the same day, which
  // order_cmp calls Equal.
  const std::vector<Case> cases = {
      {N(), N(), 0},
      {N(), I(1), kNone},
      {I(1), N(), kNone},
      {I(1), F(1.0), 0},
      {F(1.5), I(1), 1},
      {I(9007199254740993), F(9007199254740992.0), 1},
      {F(9223372036854775808.0), I(INT64_MAX), 1},
      {F(-0.0), F(0.0), 0},
      {F(kNaN), F(kNaN), kNone},
      {F(kNaN), I(1), kNone},
      {I(1), F(kNaN), kNone},
      {S("a"), S("b"), -1},
      {S("a"), I(1), kNone},
      {B(false), B(true), -1},
      {L({I(1), I(2)}), L({I(1), I(2), I(0)}), -1},
      {L({I(1), N()}), L({I(1), I(2)}), kNone},
      {L({I(1), N()}), L({I(1), N()}), 0},
      {L({I(1), S("x")}), L({I(2), N()}), -1},
      {L({F(kNaN)}), L({F(kNaN)}), kNone},
      {M({}), M({}), kNone},
      {Value::node(n), Value::node(n), kNone},
      {Value::relationship(rel_of(1, "T", 1, 1)), Value::relationship(rel_of(1, "T", 1, 1)), kNone},
      {Value::path(PathValue{{n}, {}}), Value::path(PathValue{{n}, {}}), kNone},
      {date(2024, 1, 1), date(2024, 1, 2), -1},
      {date(2024, 1, 1), extended_date(2024, 1, 1), kNone},
      {time_at(hms(10, 0, 0), 3600), time_at(hms(9, 0, 0), 0), 0},
      {time_at(hms(10, 0, 0), 0), local_time(hms(10, 0, 0)), kNone},
      {datetime(ymd(2024, 1, 1), hms(10, 0, 0), 3600), datetime(ymd(2024, 1, 1), hms(9, 0, 0), 0),
       0},
      {datetime(ymd(2024, 1, 1), hms(0, 0, 0), 0), local_datetime(ymd(2024, 1, 1), hms(0, 0, 0)),
       kNone},
      {duration(1, 0, 0, 0), duration(0, 40, 0, 0), 1},
      {extended_date(-300000, 1, 1), extended_date(300000, 1, 1), -1},
      {extended_local_datetime(1, 1, 1, 0, 0, 1), extended_local_datetime(1, 1, 1, 0, 0, 0), 1},
  };
  // Only a against b is called, so pairs that should be tried from both sides, such as null and 1,
  // are listed twice.
  for (const Case& c : cases) {
    EXPECT_EQ(partial_sign(Value::partial_cmp(c.a, c.b)), c.expected)
        << Value::debug_text(c.a) << " vs " << Value::debug_text(c.b);
  }
}

TEST(ValueOrderTest, Equals) {
  const NodeValue n1 = node_of(1, {"A"}, map_of({{"x", I(1)}}));
  // Same id as n1 but another label and no properties; it must still equal n1, alone and inside a
  // path.
  const NodeValue n1_changed = node_of(1, {"B"});
  const NodeValue n2 = node_of(2);
  const RelationshipValue r1 = rel_of(1, "T", 1, 2);
  // Differs from r1 in the id alone, and that is enough to make the relationships, and paths that
  // hold them, unequal.
  const RelationshipValue r2 = rel_of(2, "T", 1, 2);
  struct Case {
    Value a;
    Value b;
    bool expected;
  };
  // Equality is stricter than the order in places. 10:00 at +3600 and 09:00 at 0 are the same UTC
  // time and tie in order_cmp, yet are unequal as times. As datetimes they are equal by instant,
  // unless just one side names a zone. One day and 86400 seconds stay different durations.
  const std::vector<Case> cases = {
      {N(), N(), true},
      {N(), I(0), false},
      {I(1), F(1.0), true},
      {I(9007199254740993), F(9007199254740992.0), false},
      {I(9007199254740992), F(9007199254740992.0), true},
      {I(INT64_MAX), F(9223372036854775808.0), false},
      {I(INT64_MIN), F(-9223372036854775808.0), true},
      {F(0.0), F(-0.0), true},
      {F(kNaN), F(kNaN), false},
      {I(1), F(kNaN), false},
      {B(true), B(true), true},
      {B(true), I(1), false},
      {S("a"), S("a"), true},
      {S("a"), S("A"), false},
      {L({I(1), F(2.0)}), L({F(1.0), I(2)}), true},
      {L({I(1)}), L({I(1), I(1)}), false},
      {L({F(kNaN)}), L({F(kNaN)}), false},
      {M({{"a", I(1)}, {"b", I(2)}}), M({{"b", F(2.0)}, {"a", I(1)}}), true},
      {M({{"a", I(1)}}), M({{"a", I(1)}, {"b", I(2)}}), false},
      {M({{"a", N()}}), M({{"b", N()}}), false},
      {Value::node(n1), Value::node(n1_changed), true},
      {Value::node(n1), Value::node(n2), false},
      {Value::relationship(r1), Value::relationship(rel_of(1, "U", 3, 4)), true},
      {Value::relationship(r1), Value::relationship(r2), false},
      {Value::path(PathValue{{n1, n2}, {r1}}), Value::path(PathValue{{n1_changed, n2}, {r1}}),
       true},
      {Value::path(PathValue{{n1, n2}, {r1}}), Value::path(PathValue{{n1, n2}, {r2}}), false},
      {Value::path(PathValue{{n1}, {}}), Value::path(PathValue{{n1, n2}, {}}), false},
      {date(2024, 1, 1), date(2024, 1, 1), true},
      {date(2024, 1, 1), extended_date(2024, 1, 1), false},
      {time_at(hms(10, 0, 0), 3600), time_at(hms(9, 0, 0), 0), false},
      {time_at(hms(10, 0, 0, 5), 3600), time_at(hms(10, 0, 0, 5), 3600), true},
      {local_time(hms(10, 0, 0)), local_time(hms(10, 0, 0)), true},
      {local_time(hms(10, 0, 0)), time_at(hms(10, 0, 0), 0), false},
      {datetime(ymd(2024, 1, 1), hms(10, 0, 0), 3600), datetime(ymd(2024, 1, 1), hms(9, 0, 0), 0),
       true},
      {datetime(ymd(2024, 1, 1), hms(10, 0, 0), 3600, "Europe/Paris"),
       datetime(ymd(2024, 1, 1), hms(9, 0, 0), 0), false},
      {datetime(ymd(2024, 1, 1), hms(10, 0, 0), 3600, "Europe/Paris"),
       datetime(ymd(2024, 1, 1), hms(9, 0, 0), 0, "Europe/Paris"), true},
      {local_datetime(ymd(2024, 1, 1), hms(1, 0, 0)), extended_local_datetime(2024, 1, 1, 1, 0, 0),
       false},
      {duration(0, 1, 0, 0), duration(0, 0, 86400, 0), false},
      {duration(1, 2, 3, 4), duration(1, 2, 3, 4), true},
      {extended_date(300000, 1, 2), extended_date(300000, 1, 2), true},
      {extended_local_datetime(300000, 1, 2, 3, 4, 5, 6),
       extended_local_datetime(300000, 1, 2, 3, 4, 5, 7), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Value::equals(c.a, c.b), c.expected)
        << Value::debug_text(c.a) << " vs " << Value::debug_text(c.b);
    // Each row gives one operand order; the swapped call checks that equals is symmetric.
    EXPECT_EQ(Value::equals(c.b, c.a), c.expected);
  }
}

TEST(ValueOrderTest, EqualityAndOrderAgreeOnNumbers) {
  // Around 2^53, 2^63 and zero, equals and partial_cmp agree with order_cmp.
  const std::vector<Value> numbers = {I(0),
                                      F(0.0),
                                      F(-0.0),
                                      I(9007199254740991),
                                      I(9007199254740992),
                                      I(9007199254740993),
                                      F(9007199254740992.0),
                                      F(9007199254740994.0),
                                      I(INT64_MAX),
                                      I(INT64_MIN),
                                      F(9223372036854775808.0),
                                      F(-9223372036854775808.0),
                                      F(9223372036854774784.0),
                                      I(9223372036854774784),
                                      F(0.5),
                                      I(-1),
                                      F(-1.0)};
  // NaN is left out of the list on purpose: order_cmp ties it with itself, while equals answers
  // false and partial_cmp unordered, so the agreement tested here does not extend to it.
  for (const Value& a : numbers) {
    for (const Value& b : numbers) {
      const bool equal = sign(Value::order_cmp(a, b)) == 0;
      EXPECT_EQ(Value::equals(a, b), equal) << Value::debug_text(a) << " " << Value::debug_text(b);
      // An unordered answer would be 2, which sign does not return, so this also demands that each
      // pair of these numbers has an order.
      EXPECT_EQ(partial_sign(Value::partial_cmp(a, b)), sign(Value::order_cmp(a, b)));
    }
  }
}

}  // namespace
}  // namespace kestrin
