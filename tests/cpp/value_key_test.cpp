// Grouping keys: key_equals must hold exactly when the debug texts are equal, and equal keys must
// hash alike. Values are drawn from small domains so that equal and near-equal pairs are common.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kestrin/value/grouping_key.hpp"
#include "kestrin/value/value.hpp"
#include "value_builders.hpp"

namespace kestrin {
namespace {

using namespace kestrin::testing;

// Checks grouping keys against their definition, the debug text, in two ways. ValueGenerator draws
// random nested values from one seeded engine, and the first test compares every pair of them
// through both the Value functions and the table functors. The second test lists chosen pairs
// where a looser comparison would go wrong, such as one instant at two offsets. The generator's
// domains must stay small: with wide ranges, equal pairs would become rare and the hash checks
// would hardly run.
class ValueGenerator {
 public:
  explicit ValueGenerator(unsigned seed) : random_(seed) {}

  Value value(int depth) {
    // Kinds 14 to 17 are the ones that can hold other values. Beyond depth 2 only kinds 0 to 13
    // can be drawn, which ends the recursion: containers open at depths 0, 1 and 2, and depth 3
    // yields plain values.
    const int kind = pick(depth > 2 ? 14 : 18);
    switch (kind) {
      case 0: return N();
      case 1: return B(pick(2) == 1);
      case 2: return I(pick(3) - 1);
      case 3: {
        const double floats[] = {0.0,
                                 -0.0,
                                 1.0,
                                 -1.0,
                                 1e16,
                                 0.1,
                                 std::numeric_limits<double>::quiet_NaN(),
                                 -std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity()};
        // The bound must match the length of the array above.
        return F(floats[pick(9)]);
      }
      case 4: return S(text());
      case 5: return date(2024, 1, 1 + pick(2));
      case 6: return time_at(clock(), offset());
      case 7: return local_time(clock());
      case 8: {
        std::optional<std::string> zone;
        if (pick(3) == 0) zone = pick(2) == 0 ? "Europe/Paris" : "UTC";
        return datetime(ymd(2024, 1, 1 + pick(2)), clock(), offset(), zone);
      }
      case 9: return local_datetime(ymd(2024, 1, 1 + pick(2)), clock());
      // Seconds are 0, 43200 or 86400, so one day and 86400 seconds both occur; they are different
      // keys.
      case 10: return duration(pick(2), pick(2), pick(3) * 43200, pick(2) * 5);
      case 11: return extended_date(pick(2) == 0 ? 2024 : 300000, 1, 1 + pick(2));
      case 12: return extended_local_datetime(2024, 1, 1, pick(2), 0, 59, pick(2) * 1000000000);
      // Marked values repeat dates and times that the unmarked cases also draw, so pairs differing
      // only in the mark turn up and must count as equal.
      case 13: {
        Value marked = pick(2) == 0 ? date(2024, 1, 1) : local_datetime(ymd(2024, 1, 1), clock());
        marked.set_stored_as_extended(true);
        return marked;
      }
      case 14: {
        std::vector<Value> items;
        for (int i = pick(3); i > 0; --i) items.push_back(value(depth + 1));
        return Value::list(std::move(items));
      }
      case 15: return Value::map(map(depth));
      case 16: return Value::node(node(depth));
      case 17: {
        PathValue path;
        for (int i = pick(2) + 1; i > 0; --i) path.nodes.push_back(node(depth));
        // Starting at 1 gives one relationship fewer than nodes, as a path needs: none for a
        // single node.
        for (std::size_t i = 1; i < path.nodes.size(); ++i) {
          path.relationships.push_back(rel(depth));
        }
        if (pick(2) == 0) return Value::relationship(rel(depth));
        return Value::path(std::move(path));
      }
    }
    // Not reached for the kinds drawn, 0 to 17, as each case returns; it gives the function a
    // result on every path.
    return N();
  }

 private:
  // Both bounds are inclusive, so the result is 0 to n - 1 and n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::string text() {
    const char* texts[] = {"", "a", "b", "\"", "\\", "e\xcc\x81", "\xc3\xa9", "\x80", "\n", "a, b"};
    return texts[pick(10)];
  }
  TimeOfDay clock() {
    // Includes a leap second, and one shown time reached in two ways (a leap-second nanosecond
    // count outside second 59 shows as the next second).
    switch (pick(5)) {
      case 0: return hms(10, 0, 0);
      case 1: return hms(9, 0, 0);
      case 2: return hms(23, 59, 59, 1500000000);
      // Shows as 10:00:30.500, the same as the default case, though the stored fields differ.
      // Equality and hash must therefore follow the shown time, not the raw fields.
      case 3: return hms(10, 0, 29, 1500000000);
      default: return hms(10, 0, 30, 500000000);
    }
  }
  std::int32_t offset() { return (pick(3) - 1) * 3600; }

  ValueMap map(int depth) {
    const char* keys[] = {"a", "b", "c"};
    ValueMap result;
    // A key drawn twice replaces its value, so the map may end up smaller than the number of
    // draws. Insertion order varies too, giving maps with the same entries but different keys.
    for (int i = pick(3); i > 0; --i) result.insert(keys[pick(3)], value(depth + 1));
    return result;
  }
  NodeValue node(int depth) {
    std::vector<std::string_view> labels;
    if (pick(2) == 0) labels.push_back("A");
    if (pick(2) == 0) labels.push_back("B");
    return node_of(1 + pick(2), labels, pick(2) == 0 ? ValueMap() : map(depth));
  }
  RelationshipValue rel(int depth) {
    return rel_of(1 + pick(2), pick(2) == 0 ? "T" : "U", 1, 1 + pick(2),
                  pick(2) == 0 ? ValueMap() : map(depth));
  }

  // One engine serves all draws, so adding or removing a draw changes the values that follow it
  // for the same seed.
  std::mt19937 random_;
};

TEST(ValueKeyTest, KeyEqualsAndTheTableFunctorsMatchDebugTextEquality) {
  ValueGenerator generator(12345);
  std::vector<Value> values;
  std::vector<std::string> texts;
  for (int i = 0; i < 2500; ++i) {
    values.push_back(generator.value(0));
    texts.push_back(Value::debug_text(values.back()));
  }
  std::size_t equal_pairs = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t hash = Value::key_hash(values[i]);
    const std::size_t table_hash = GroupingKeyHash{}(values[i]);
    // Runs over all ordered pairs, including each value with itself, so symmetry and reflexivity
    // are covered as well.
    for (std::size_t j = 0; j < values.size(); ++j) {
      const bool same_text = texts[i] == texts[j];
      ASSERT_EQ(Value::key_equals(values[i], values[j]), same_text) << texts[i] << "\n" << texts[j];
      ASSERT_EQ(GroupingKeyEqual{}(values[i], values[j]), same_text) << texts[i] << "\n"
                                                                     << texts[j];
      // Hashes are compared only for equal keys, since different keys may collide. Each hash
      // function is held against itself; the two need not agree with each other.
      if (same_text) {
        ASSERT_EQ(hash, Value::key_hash(values[j])) << texts[i];
        ASSERT_EQ(table_hash, GroupingKeyHash{}(values[j])) << texts[i];
        // The 2500 self-pairs are counted too, so the final check for more than 5000 needs over
        // 2500 matches between separate draws.
        ++equal_pairs;
      }
    }
  }
  // The domains are small enough that many distinct values share a key.
  EXPECT_GT(equal_pairs, values.size() * 2);
}

TEST(ValueKeyTest, KeysFromTheTextRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Value a;
    Value b;
    bool same;
  };
  // In the row with one instant at two offsets, 10:00 at 3600 is stored as 36000 - 3600 = 32400
  // seconds, the same as 09:00 at 0, so only the offset separates the keys.
  const std::vector<Case> cases = {
      {I(1), F(1.0), false},
      {F(0.0), F(-0.0), false},
      {F(nan), F(-nan), true},
      {M({{"a", I(1)}, {"b", I(2)}}), M({{"b", I(2)}, {"a", I(1)}}), false},
      {L({I(1), I(2)}), L({I(2), I(1)}), false},
      {Value::node(node_of(1, {"A"})), Value::node(node_of(1, {"A"}, map_of({{"x", I(1)}}))),
       false},
      {Value::node(node_of(1, {"A", "B"})), Value::node(node_of(1, {"B", "A"})), false},
      // The same instant at two offsets, and the same local time at two offsets.
      {datetime(ymd(2024, 1, 1), hms(10, 0, 0), 3600), datetime(ymd(2024, 1, 1), hms(9, 0, 0), 0),
       false},
      {time_at(hms(10, 0, 0), 3600), time_at(hms(10, 0, 0), 0), false},
      {duration(0, 1, 0, 0), duration(0, 0, 86400, 0), false},
      {date(2024, 1, 1), extended_date(2024, 1, 1), false},
      {local_datetime(ymd(2024, 1, 1), hms(0, 0, 0)), extended_local_datetime(2024, 1, 1, 0, 0, 0),
       false},
      {datetime(ymd(2024, 1, 1), hms(10, 0, 0), 3600, "Europe/Paris"),
       datetime(ymd(2024, 1, 1), hms(10, 0, 0), 3600, "Europe/Paris"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Value::key_equals(c.a, c.b), c.same)
        << Value::debug_text(c.a) << " " << Value::debug_text(c.b);
    // Holds the expected column itself to the text rule, so a row with a wrong expectation fails
    // too.
    EXPECT_EQ(Value::debug_text(c.a) == Value::debug_text(c.b), c.same);
  }
}

}  // namespace
}  // namespace kestrin
