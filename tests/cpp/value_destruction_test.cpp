// Freeing values in bulk: a run of values destroyed at once (Value::destroy_run) and a list built
// of values that hold no payload (ValueList::of_inline_values) release every payload they hold
// once, nested ones too, and lose none once such a list is changed in place.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "kestrin/value/value.hpp"
#include "value_builders.hpp"

namespace kestrin {
namespace {

using namespace kestrin::testing;

// A text long enough to live in a payload, whose count of references the tests read.
Str shared_text() { return Str("a text too long to be held inline"); }

std::uint32_t references(const Str& text) { return text.payload()->refs; }

TEST(ValueDestructionTest, ARunReleasesEveryPayloadItHoldsOnce) {
  const Str text = shared_text();
  const TextList labels(std::vector<Str>{Str("Person")});
  const auto node = [&] { return Value::node(NodeValue{7, labels, ValueMap()}); };
  const Value kept = node();  // a payload the run shares with a value outside it
  Value deep = Value::string(text);
  for (int i = 0; i < 100'000; ++i) deep = L({deep, I(i)});
  std::vector<Value> made = {I(1),
                             Value::string(text),
                             S("short"),
                             node(),
                             kept,
                             L({Value::string(text), node(), L({Value::string(text)})}),
                             M({{"k", Value::string(text)}}),
                             N(),
                             std::move(deep)};
  Value* run = std::allocator<Value>().allocate(made.size());
  std::uninitialized_move(made.begin(), made.end(), run);
  Value::destroy_run(run, made.size());
  std::allocator<Value>().deallocate(run, made.size());
  EXPECT_EQ(references(text), 1u);
  EXPECT_EQ(labels.payload()->refs, 2u);  // `labels` and `kept`
  EXPECT_EQ(kept.as_node().id, 7u);
}

TEST(ValueDestructionTest, AListOfInlineValuesHoldsThemAndLosesNoneChangedInPlace) {
  std::int64_t next = 0;
  const auto counting = [&] { return I(next++); };
  ValueList list = ValueList::of_inline_values(5, counting);
  ASSERT_EQ(list.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(list[i].as_integer(), static_cast<std::int64_t>(i));
  EXPECT_EQ(ValueList::of_inline_values(0, counting).size(), 0u);

  // A copy that shares the items, then each changed in place to hold a payload: the shared one is
  // copied first, the other changed where it is; freed, each lets its payload go.
  const Str text = shared_text();
  const std::uint32_t alone = references(text);
  {
    ValueList shared = list;
    shared.mutate().push_back(Value::string(text));
    list.mutate().push_back(Value::string(text));
    EXPECT_EQ(references(text), alone + 2);
  }
  list = ValueList();
  EXPECT_EQ(references(text), alone);
}

TEST(ValueDestructionTest, AListOfInlineValuesWhoseMakingFailsFreesWhatItMade) {
  std::int64_t next = 0;
  const auto failing = [&] {
    if (next == 1000) throw std::runtime_error("stop");
    return I(next++);
  };
  EXPECT_THROW((void)ValueList::of_inline_values(2000, failing), std::runtime_error);
  EXPECT_THROW((void)ValueList::of_inline_values(std::size_t{1} << 40, failing), std::bad_alloc);
}

}  // namespace
}  // namespace kestrin
