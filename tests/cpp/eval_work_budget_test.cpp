// Comparisons, hashing, operators and functions whose work grows with their values charge the work
// budget (common/interrupt.hpp) in proportion to it, so that a hook is consulted while a large
// value is compared, copied or scanned, not only once the whole operation is over.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eval_functions_test_util.hpp"
#include "interrupt_counter.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/operators.hpp"

namespace kestrin {
namespace {

using namespace kestrin::testing;

// Ten intervals of elements.
constexpr std::size_t kItems = 10 * kInterruptInterval;
// One and a half intervals of bytes: charged at once, they consult the hook once.
constexpr std::size_t kTextBytes = kInterruptInterval * kBytesPerWorkUnit * 3 / 2;

// The integers [0, count), in a list of its own.
Value integers(std::size_t count) {
  std::vector<Value> items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) items.push_back(I(static_cast<std::int64_t>(i)));
  return Value::list(std::move(items));
}

// A map of `count` entries k0: 0, k1: 1, ...
Value numbered_map(std::size_t count) {
  ValueMap map;
  map.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string key = "k" + std::to_string(i);
    map.insert(std::string_view(key), I(static_cast<std::int64_t>(i)));
  }
  return Value::map(std::move(map));
}

// Lines of ASCII letters, kTextBytes in all: "abcdefgz" occurs nowhere, its first seven letters
// everywhere.
Value long_text() {
  std::string text;
  text.reserve(kTextBytes);
  while (text.size() < kTextBytes) text += "abcdefghabcdefghabcdefghabcdefgh\n";
  return Value::string(text);
}

struct ChargedCase {
  const char* name;
  std::function<void()> run;
  int consultations;  // at least
};

// A call of the function registered under `function` with `arguments`.
std::function<void()> whole(std::string_view function, std::vector<Value> arguments) {
  return [function, arguments] { call_function(function, arguments); };
}

TEST(EvalWorkBudget, LargeValuesConsultTheHookInProportionToTheirWork) {
  const Value list = integers(kItems);
  const Value same_list = integers(kItems);  // equal, sharing nothing
  const Value map = numbered_map(kItems / 5);
  const Value same_map = numbered_map(kItems / 5);
  const Value text = long_text();
  const Value same_text = long_text();
  const Value absent = S("abcdefgz");
  // maps of one entry whose key is the long text
  const Value keyed = Value::map(map_of({{text.as_string(), I(1)}}));
  const Value same_keyed = Value::map(map_of({{same_text.as_string(), I(1)}}));
  // a node with the map's entries and an interval of labels
  const std::vector<std::string_view> labels(kInterruptInterval, "L");
  const Value wide_node = Value::node(node_of(1, labels, map.as_map()));
  const int per_element = kItems / kInterruptInterval;
  const Value most = I(static_cast<std::int64_t>(kTextBytes - 1));
  const ChargedCase cases[] = {
      // element by element, as the comparison goes
      {"order_cmp of lists", [&] { Value::order_cmp(list, same_list); }, per_element},
      {"partial_cmp of lists", [&] { Value::partial_cmp(list, same_list); }, per_element},
      {"equals of lists", [&] { Value::equals(list, same_list); }, per_element},
      {"key_equals of lists", [&] { Value::key_equals(list, same_list); }, per_element},
      {"order_cmp of maps", [&] { Value::order_cmp(map, same_map); }, per_element / 5},
      {"equals of maps", [&] { Value::equals(map, same_map); }, per_element / 5},
      {"= of lists", [&] { binary_operation(BinaryOperator::Equal, list, same_list); },
       per_element},
      {"= of maps", [&] { binary_operation(BinaryOperator::Equal, map, same_map); },
       per_element / 5},
      {"< of lists", [&] { binary_operation(BinaryOperator::LessThan, list, same_list); },
       per_element},
      // byte by byte, as the comparison goes
      {"order_cmp of texts", [&] { Value::order_cmp(text, same_text); }, 1},
      {"partial_cmp of texts", [&] { Value::partial_cmp(text, same_text); }, 1},
      {"equals of texts", [&] { Value::equals(text, same_text); }, 1},
      {"key_equals of texts", [&] { Value::key_equals(text, same_text); }, 1},
      {"= of texts", [&] { binary_operation(BinaryOperator::Equal, text, same_text); }, 1},
      {"< of texts", [&] { binary_operation(BinaryOperator::LessThan, text, same_text); }, 1},
      {"IN a list of texts", [&] { in_operation(text, L({absent, same_text})); }, 1},
      {"order_cmp of maps with a long key", [&] { Value::order_cmp(keyed, same_keyed); }, 1},
      {"equals of maps with a long key", [&] { Value::equals(keyed, same_keyed); }, 1},
      {"key_equals of maps with a long key", [&] { Value::key_equals(keyed, same_keyed); }, 1},
      {"= of maps with a long key",
       [&] { binary_operation(BinaryOperator::Equal, keyed, same_keyed); }, 1},
      // elements copied, charged before they are
      {"tail", whole("tail", {list}), 1},
      {"reverse of a list", whole("reverse", {list}), 1},
      {"slice of a list", [&] { slice_value(list, I(1), std::nullopt); }, 1},
      {"keys of a map", whole("keys", {map}), 1},
      {"keys of a node", whole("keys", {wide_node}), 1},
      {"labels", whole("labels", {wide_node}), 1},
      // bytes scanned or copied
      {"=~", [&] { binary_operation(BinaryOperator::RegexMatch, text, S("z+")); }, 1},
      {"=~ of a constant pattern", [&] { CompiledRegex("z+").match(text); }, 1},
      {"CONTAINS", [&] { string_operation(StringOperator::Contains, text, absent); }, 1},
      {"IN of a string", [&] { in_operation(absent, text); }, 1},
      {"slice of a string", [&] { slice_value(text, I(1), std::nullopt); }, 1},
      {"size", whole("size", {text}), 1},
      {"toUpper", whole("toupper", {text}), 1},
      {"toLower", whole("tolower", {text}), 1},
      {"replace", whole("replace", {text, S("h"), S("x")}), 1},
      {"replace of nothing found", whole("replace", {text, absent, S("x")}), 1},
      {"split", whole("split", {text, S("h")}), 1},
      {"contains", whole("contains", {text, absent}), 1},
      {"reverse of a string", whole("reverse", {text}), 1},
      {"left", whole("left", {text, most}), 1},
      {"right", whole("right", {text, most}), 1},
      {"substring", whole("substring", {text, I(1)}), 1},
      {"trim", whole("trim", {text}), 1},
  };
  for (const ChargedCase& c : cases) {
    const CountingInterruptHook hook;
    c.run();
    EXPECT_GE(hook.consultations(), c.consultations) << c.name;
  }
}

bool stop() noexcept { return true; }

TEST(EvalWorkBudget, HashingChargesWithoutConsultingTheHook) {
  // Hash tables hash their elements again while they grow, where nothing may throw: the hash
  // leaves the hook to the next charge, however much it did.
  const Value text = long_text();
  const Value values[] = {integers(kItems), text, Value::map(map_of({{text.as_string(), I(1)}}))};
  for (const Value& value : values) {
    SCOPED_TRACE(Value::type_name(value));
    const CountingInterruptHook hook;
    const std::size_t hash = Value::key_hash(value);
    EXPECT_EQ(hook.consultations(), 0);
    charge_work(1);
    EXPECT_EQ(hook.consultations(), 1);

    const InterruptHook counting = set_interrupt_hook(&stop);
    EXPECT_EQ(Value::key_hash(value), hash);
    EXPECT_THROW(charge_work(1), Interrupted);
    set_interrupt_hook(counting);
  }
}

TEST(EvalWorkBudget, SearchesChargeTheBytesTheyCompare) {
  // A run of one letter, and parts that almost occur at every place of it: a search that compared
  // such a part wherever its first byte occurs would compare hundreds of bytes per byte of the
  // run. Each search compares a byte of the run at most about twice and charges what it compares
  // as it goes: the hook is consulted about once per interval of the run's bytes. So too for
  // parts of 256 bytes or more, whose search skips alignments: the alignments it skips count as
  // passed over, whether it reads a byte of each (memchr) or a few bytes in hundreds (the bytes
  // under the part's last rule them out: "a" followed by 'x' only, or 100 'b' after the 'a').
  constexpr int kIntervals = 4;
  const Value run = S(std::string(kIntervals * kInterruptInterval * kBytesPerWorkUnit, 'a'));
  const std::string half(127, 'a');
  const std::string long_half(200, 'a');
  for (const std::string& part :
       {half + half + "b", "b" + half + half, half + "b" + half, long_half + long_half + "b",
        "b" + long_half + long_half, long_half + "b" + long_half, "a" + std::string(400, 'x'),
        long_half + std::string(100, 'b')}) {
    const Value almost = S(part);
    const ChargedCase cases[] = {
        {"CONTAINS", [&] { string_operation(StringOperator::Contains, run, almost); },
         kIntervals - 1},
        {"IN of a string", [&] { in_operation(almost, run); }, kIntervals - 1},
        {"contains", whole("contains", {run, almost}), kIntervals - 1},
        {"split", whole("split", {run, almost}), kIntervals - 1},
        {"replace", whole("replace", {run, almost, S("x")}), kIntervals - 1},
    };
    for (const ChargedCase& c : cases) {
      const CountingInterruptHook hook;
      c.run();
      EXPECT_GE(hook.consultations(), c.consultations) << c.name << " of " << part;
      // split and replace also charge the run once as they copy it
      EXPECT_LE(hook.consultations(), 2 * kIntervals + 2) << c.name << " of " << part;
    }
  }
}

TEST(EvalWorkBudget, SearchesChargeTheNearMissesTheyCompare) {
  // Each place of the part's first byte starts a near miss of 201 bytes, one per 300 bytes of the
  // text: the quick search, which compares fewer bytes than it passes over and so keeps the search,
  // compares two thirds as many bytes again as the text holds, and charges them all. The hook is
  // consulted about five times per three intervals of the text's bytes; three would mean that the
  // near misses went uncharged.
  constexpr int kIntervals = 6;
  const std::string unit = "a" + std::string(299, 'x');
  std::string text;
  while (text.size() < kIntervals * kInterruptInterval * kBytesPerWorkUnit) text += unit;
  const Value units = S(text);
  const Value near_miss = S("a" + std::string(200, 'x') + "b");
  constexpr int kAtLeast = 4 * kIntervals / 3;
  const ChargedCase cases[] = {
      {"CONTAINS", [&] { string_operation(StringOperator::Contains, units, near_miss); }, kAtLeast},
      {"IN of a string", [&] { in_operation(near_miss, units); }, kAtLeast},
      {"contains", whole("contains", {units, near_miss}), kAtLeast},
      {"split", whole("split", {units, near_miss}), kAtLeast},
      {"replace", whole("replace", {units, near_miss, S("x")}), kAtLeast},
  };
  for (const ChargedCase& c : cases) {
    const CountingInterruptHook hook;
    c.run();
    EXPECT_GE(hook.consultations(), c.consultations) << c.name;
    EXPECT_LE(hook.consultations(), 2 * kIntervals + 2) << c.name;
  }
}

}  // namespace
}  // namespace kestrin
