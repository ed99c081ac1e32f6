// Values nest without bound at run time; every recursive operation stops at kMaxValueDepth with
// an error instead of exhausting the native stack.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/value/property.hpp"
#include "kestrin/value/value.hpp"
#include "value_builders.hpp"

namespace kestrin {
namespace {

using namespace kestrin::testing;

Value nested_map(int depth) {
  Value value = I(1);
  for (int i = 0; i < depth; ++i) value = M({{"k", value}});
  return value;
}

// Every operation that walks a value, applied to `a` and, for the comparisons, to an equal
// value `b` built separately (comparisons may stop early at a payload both sides share).
// partial_cmp does not look into maps, which are incomparable whatever they hold.
using Walk = std::function<void(const Value& a, const Value& b)>;
std::vector<std::pair<std::string, Walk>> walks(bool lists) {
  std::vector<std::pair<std::string, Walk>> result = {
      {"order_cmp", [](const Value& a, const Value& b) { (void)Value::order_cmp(a, b); }},
      {"equals", [](const Value& a, const Value& b) { (void)Value::equals(a, b); }},
      {"key_equals", [](const Value& a, const Value& b) { (void)Value::key_equals(a, b); }},
      {"key_hash", [](const Value& a, const Value&) { (void)Value::key_hash(a); }},
      {"debug_text", [](const Value& a, const Value&) { (void)Value::debug_text(a); }},
      {"to_property", [](const Value& a, const Value&) { (void)to_property(a); }},
      {"from_property", [](const Value& a, const Value&) { (void)from_property(a); }},
  };
  if (lists) {
    result.emplace_back("partial_cmp",
                        [](const Value& a, const Value& b) { (void)Value::partial_cmp(a, b); });
  }
  return result;
}

TEST(ValueNestingTest, DeepestAllowedValuesWork) {
  for (bool lists : {true, false}) {
    const auto build = lists ? nested_list : nested_map;
    const Value a = build(kMaxValueDepth);
    const Value b = build(kMaxValueDepth);
    for (const auto& [name, walk] : walks(lists)) EXPECT_NO_THROW(walk(a, b)) << name;
    EXPECT_TRUE(Value::equals(a, b));
    EXPECT_TRUE(Value::key_equals(a, b));
  }
  // Distinct deep values still compare by content.
  const Value a = nested_list(kMaxValueDepth);
  Value b = I(2);
  for (int i = 0; i < kMaxValueDepth; ++i) b = L({b});
  EXPECT_TRUE(Value::order_cmp(a, b) < 0);
  EXPECT_FALSE(Value::equals(a, b));
  EXPECT_FALSE(Value::key_equals(a, b));
}

TEST(ValueNestingTest, DeeperValuesFailWithAnError) {
  for (int depth : {kMaxValueDepth + 1, 200000}) {
    for (bool lists : {true, false}) {
      const auto build = lists ? nested_list : nested_map;
      const Value a = build(depth);
      const Value b = build(depth);
      for (const auto& [name, walk] : walks(lists)) {
        try {
          walk(a, b);
          ADD_FAILURE() << name << " accepted depth " << depth;
        } catch (const Error& error) {
          EXPECT_EQ(error.kind(), ErrorKind::InvalidArgument);
          EXPECT_EQ(error.message(), "Invalid argument: value nested more than 1000 levels deep");
        }
      }
    }
  }
}

TEST(ValueNestingTest, DeepEntitiesCount) {
  Value value = Value::node(node_of(1));
  for (int i = 0; i <= kMaxValueDepth; ++i) {
    value = Value::node(node_of(1, {}, map_of({{"p", value}})));
  }
  EXPECT_THROW((void)Value::debug_text(value), Error);
  EXPECT_THROW((void)Value::key_hash(value), Error);
  EXPECT_THROW((void)to_property(value), Error);
}

}  // namespace
}  // namespace kestrin
