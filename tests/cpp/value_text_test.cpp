// Texts: a short one is held inside the value, a longer one (and any text made from a Str) in a
// shared payload. Both forms must read, compare, hash, copy and move alike.
#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/value/value.hpp"

namespace kestrin {
namespace {

// Lengths around the inline capacity, with bytes that are easy to get wrong: NULs and UTF-8.
std::vector<std::string> texts() {
  std::vector<std::string> out = {"", "a", std::string("a\0b", 3), "\xc3\xa9t\xc3\xa9"};
  for (std::size_t length :
       {std::size_t{4}, std::size_t{7}, std::size_t{8}, Value::kInlineTextCapacity - 1,
        Value::kInlineTextCapacity, Value::kInlineTextCapacity + 1, std::size_t{40}}) {
    std::string text(length, 'x');
    text.back() = 'y';
    out.push_back(text);
  }
  return out;
}

TEST(ValueText, BothFormsReadCompareAndHashAlike) {
  for (const std::string& text : texts()) {
    SCOPED_TRACE(text.size());
    const Value by_view = Value::string(std::string_view(text));
    const Value by_str = Value::string(Str(text));
    EXPECT_EQ(by_view.as_string(), text);
    EXPECT_EQ(by_str.as_string(), text);
    EXPECT_TRUE(Value::equals(by_view, by_str));
    EXPECT_TRUE(Value::key_equals(by_view, by_str));
    EXPECT_EQ(Value::key_hash(by_view), Value::key_hash(by_str));
    EXPECT_EQ(Value::order_cmp(by_view, by_str), std::weak_ordering::equivalent);
    EXPECT_EQ(Value::debug_text(by_view), Value::debug_text(by_str));
  }
}

TEST(ValueText, OrderFollowsTheBytesAcrossForms) {
  const std::string shorter(Value::kInlineTextCapacity, 'b');
  const std::string longer(Value::kInlineTextCapacity + 1, 'b');
  EXPECT_EQ(Value::order_cmp(Value::string(shorter), Value::string(longer)),
            std::weak_ordering::less);
  EXPECT_EQ(Value::order_cmp(Value::string(std::string_view("c")), Value::string(longer)),
            std::weak_ordering::greater);
  EXPECT_FALSE(Value::equals(Value::string(std::string_view("a")),
                             Value::string(std::string_view("a\0", 2))));
}

TEST(ValueText, CopiesAndMovesKeepTheText) {
  std::vector<Value> values;
  for (const std::string& text : texts()) values.push_back(Value::string(std::string_view(text)));
  std::vector<Value> copies = values;
  std::vector<Value> moved;
  for (Value& value : values) moved.push_back(std::move(value));  // grows, moving again
  const std::vector<std::string> expected = texts();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(copies[i].as_string(), expected[i]);
    EXPECT_EQ(moved[i].as_string(), expected[i]);
    EXPECT_TRUE(values[i].is_null());
  }
  Value swapped = Value::integer(7);
  swapped.swap(moved[1]);
  EXPECT_EQ(swapped.as_string(), "a");
  EXPECT_EQ(moved[1].as_integer(), 7);
}

}  // namespace
}  // namespace kestrin
