// ValueMap across its forms: one entry held inside the map, up to eight in room allocated with the
// map when it is made for them, or in a separate buffer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "failing_allocator.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin {
namespace {

using Entries = std::vector<std::pair<std::string, std::int64_t>>;

Entries entries_of(const ValueMap& map) {
  Entries out;
  for (const MapEntry& entry : map) {
    out.emplace_back(std::string(entry.key.view()), entry.value.as_integer());
  }
  return out;
}

// The same change made on a map and on a plain model of it.
void insert(ValueMap& map, Entries& model, const std::string& key, std::int64_t value) {
  map.insert(key, Value::integer(value));
  for (auto& [k, v] : model) {
    if (k == key) {
      v = value;
      return;
    }
  }
  model.emplace_back(key, value);
}

void erase(ValueMap& map, Entries& model, const std::string& key) {
  const bool present = std::erase_if(model, [&](const auto& e) { return e.first == key; }) > 0;
  EXPECT_EQ(map.erase(key), present) << key;
}

void grow_and_shrink(std::size_t room) {
  ValueMap map;
  map.reserve(room);
  Entries model;
  // Up past the index threshold, then back down to nothing, with replacements on the way.
  for (int i = 0; i < 12; ++i) {
    insert(map, model, "k" + std::to_string(i), i);
    insert(map, model, "k0", 100 + i);
    ASSERT_EQ(entries_of(map), model) << "after " << i;
  }
  for (int i : {5, 0, 11, 3, 1, 2, 4, 6, 7, 8, 9, 10, 10}) {
    erase(map, model, "k" + std::to_string(i));
    ASSERT_EQ(entries_of(map), model) << "without k" << i;
    for (const auto& [key, value] : model) ASSERT_EQ(map.find(key)->as_integer(), value) << key;
    EXPECT_EQ(map.find("k" + std::to_string(i)), nullptr);
  }
  EXPECT_TRUE(map.empty());
  insert(map, model, "again", 1);
  EXPECT_EQ(entries_of(map), model);
}

TEST(ValueMap, GrowsAndShrinksAcrossItsFormsKeepingOrderAndLookups) {
  for (std::size_t room : {0, 1, 3, 8, 9, 20}) {
    SCOPED_TRACE(room);
    grow_and_shrink(room);
  }
}

TEST(ValueMap, ChangingACopyLeavesTheOriginalInEitherForm) {
  for (int size : {0, 1, 2, 9}) {
    ValueMap original;
    if (size % 2 == 0) original.reserve(size);
    Entries model;
    for (int i = 0; i < size; ++i) insert(original, model, "k" + std::to_string(i), i);
    ValueMap grown = original;
    grown.insert("new", Value::integer(-1));
    ValueMap shrunk = original;
    shrunk.erase("k0");
    ValueMap replaced = original;
    replaced.insert("k0", Value::integer(-2));
    EXPECT_EQ(entries_of(original), model) << size;
    EXPECT_EQ(grown.size(), model.size() + 1) << size;
    EXPECT_EQ(shrunk.size(), size == 0 ? 0u : model.size() - 1) << size;
    EXPECT_EQ(replaced.find("k0")->as_integer(), -2) << size;
  }
}

// What the undo log relies on: a removed key put back at its old position, and a write handing
// back the value it replaced, give back the map exactly, lookups included.
TEST(ValueMap, RemovedKeyPutBackAtItsPositionAndExchangedValues) {
  for (int size : {1, 2, 8, 9, 20}) {
    ValueMap map;
    Entries model;
    for (int i = 0; i < size; ++i) insert(map, model, "k" + std::to_string(i), i);
    for (int i = 0; i < size; ++i) {
      const std::string key = "k" + std::to_string(i);
      map.find("k0");  // a large map builds its index
      const std::optional<std::size_t> position = map.position(key);
      ASSERT_EQ(position, std::size_t(i)) << size;
      const std::optional<Value> taken = map.take(key);
      map.insert_at(*position, Str(key), *taken);
      ASSERT_EQ(entries_of(map), model) << size << " " << key;
      for (const auto& [k, v] : model) ASSERT_EQ(map.find(k)->as_integer(), v) << size << " " << k;
    }
    ValueMap::Exchanged replaced = map.exchange(Str("k0"), Value::integer(-1));
    EXPECT_EQ(replaced.replaced->as_integer(), 0);
    EXPECT_EQ(replaced.position, 0u);
    ValueMap::Exchanged added = map.exchange(Str("new"), Value::integer(-2));
    EXPECT_FALSE(added.replaced.has_value());
    EXPECT_EQ(added.position, std::size_t(size));
    EXPECT_EQ(map.find("new")->as_integer(), -2);
    EXPECT_FALSE(map.position("absent").has_value());
  }
}

// An entry that goes from the end moves no other: a large map keeps its index, so taking its keys
// off the end one by one (the undo of keys added) builds it no more.
TEST(ValueMap, EntriesTakenFromTheEndKeepTheIndex) {
  constexpr int kKeys = 2000;
  ValueMap map;
  Entries model;
  for (int i = 0; i < kKeys; ++i) insert(map, model, "k" + std::to_string(i), i);
  map.find("k0");  // builds the index
  const long before = testing::allocations_made();
  for (int i = kKeys - 1; i >= kKeys / 2; --i) {
    ASSERT_EQ(map.take(model[i].first)->as_integer(), i);
  }
  EXPECT_EQ(testing::allocations_made() - before, 0);
  model.resize(kKeys / 2);
  EXPECT_EQ(entries_of(map), model);
  for (const auto& [key, value] : model) ASSERT_EQ(map.find(key)->as_integer(), value) << key;
  EXPECT_EQ(map.find("k" + std::to_string(kKeys - 1)), nullptr);
}

}  // namespace
}  // namespace kestrin
