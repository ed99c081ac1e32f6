// Boxed: an optional value on the heap with optional's value semantics. A copy owns a value of
// its own, a move hands the value over (same address) and leaves the source empty, and a box is
// set and emptied from a value, an optional, std::nullopt, emplace and reset.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/common/boxed.hpp"

namespace kestrin {
namespace {

using Words = std::vector<std::string>;

TEST(Boxed, SetFromEachSourceAndEmptied) {
  const Words words{"a", "b"};
  std::vector<Boxed<Words>> boxes;
  boxes.emplace_back(words);
  boxes.emplace_back(std::optional<Words>(words));
  boxes.emplace_back().emplace(words);
  for (Boxed<Words>& box : boxes) {
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(*box, words);
    EXPECT_EQ(box->size(), 2u);
    box.reset();
    EXPECT_FALSE(box);
  }
  for (Boxed<Words> empty :
       {Boxed<Words>(), Boxed<Words>(std::nullopt), Boxed<Words>(std::optional<Words>())}) {
    EXPECT_FALSE(empty.has_value());
  }
}

TEST(Boxed, CopiesOwnTheirValueAndMovesHandItOver) {
  Boxed<Words> original(Words{"x"});
  Boxed<Words> copy = original;
  copy->push_back("y");
  EXPECT_EQ(*original, Words{"x"});
  EXPECT_EQ(*copy, (Words{"x", "y"}));

  const Words* address = &*original;
  Boxed<Words> moved = std::move(original);
  EXPECT_FALSE(original.has_value());  // NOLINT: a moved-from box is empty
  EXPECT_EQ(&*moved, address);

  copy = moved;  // assigning over a held value
  EXPECT_EQ(*copy, Words{"x"});
  EXPECT_NE(&*copy, &*moved);
  copy = Boxed<Words>();
  EXPECT_FALSE(copy.has_value());
  const Boxed<Words>& same_empty = copy;
  const Boxed<Words>& same_held = moved;
  copy = same_empty;  // self-assignment keeps the box as it is
  moved = same_held;
  EXPECT_FALSE(copy.has_value());
  EXPECT_EQ(*moved, Words{"x"});
}

}  // namespace
}  // namespace kestrin
