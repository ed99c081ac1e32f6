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

void expect_found(const ValueMap& map, const Entries& model, const std::string& trace) {
  for (const auto& [k, v] : model) ASSERT_EQ(map.find(k)->as_integer(), v) << trace << " " << k;
}

// What the undo log relies on: entries taken out at their positions and put back there, and a
// write handing back the value it replaced, give back the map exactly, lookups included, in every
// form of the map and with or without its index.
TEST(ValueMap, EntriesPutBackAtTheirPositionsAndExchangedValues) {
  const std::vector<std::vector<std::size_t>> taken_positions = {
      {0},     {4},       {8},
      {19},    {0, 1},    {18, 19},
      {0, 19}, {2, 3, 7}, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19},
  };
  for (int size : {1, 2, 8, 9, 20}) {
    for (std::size_t room : {0, 8, 40}) {
      for (bool indexed : {false, true}) {
        for (const std::vector<std::size_t>& positions : taken_positions) {
          if (positions.back() >= std::size_t(size)) continue;
          const std::string trace = "size " + std::to_string(size) + " room " +
                                    std::to_string(room) + (indexed ? " indexed" : "") +
                                    " taking " + std::to_string(positions.size()) + " from " +
                                    std::to_string(positions.front());
          ValueMap map;
          map.reserve(room);
          Entries model;
          for (int i = 0; i < size; ++i) insert(map, model, "k" + std::to_string(i), i);
          if (indexed) map.find("k0");
          std::vector<PlacedEntry> taken;
          for (std::size_t position : positions) taken.push_back({position, {}});
          map.take_at(taken);
          Entries kept;
          for (std::size_t i = 0, next = 0; i < model.size(); ++i) {
            if (next < positions.size() && positions[next] == i) {
              EXPECT_EQ(taken[next].entry.key, model[i].first) << trace;
              EXPECT_EQ(taken[next++].entry.value.as_integer(), model[i].second) << trace;
            } else {
              kept.push_back(model[i]);
            }
          }
          ASSERT_EQ(entries_of(map), kept) << trace;
          expect_found(map, kept, trace);
          for (const PlacedEntry& placed : taken)
            EXPECT_FALSE(map.contains(placed.entry.key.view()));
          map.put_back(taken);
          ASSERT_EQ(entries_of(map), model) << trace;
          expect_found(map, model, trace);
          for (std::size_t i = 0; i < positions.size(); ++i)
            EXPECT_EQ(taken[i].position, positions[i]);
        }
      }
    }
  }
  for (int size : {1, 2, 8, 9, 20}) {
    ValueMap map;
    for (int i = 0; i < size; ++i) map.insert("k" + std::to_string(i), Value::integer(i));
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

// Positions beyond the entries before them are clamped: those entries go right after them, in
// their order.
TEST(ValueMap, EntriesPutBackBeyondTheEndGoAfterTheRest) {
  for (std::size_t room : {0, 8, 40}) {
    ValueMap map;
    map.reserve(room);
    Entries model;
    for (int i = 0; i < 3; ++i) insert(map, model, "k" + std::to_string(i), i);
    std::vector<PlacedEntry> back;
    back.push_back({1, {Str("x"), Value::integer(10)}});
    back.push_back({7, {Str("y"), Value::integer(11)}});
    back.push_back({9, {Str("z"), Value::integer(12)}});
    map.put_back(back);
    const Entries expected = {{"k0", 0}, {"x", 10}, {"k1", 1}, {"k2", 2}, {"y", 11}, {"z", 12}};
    EXPECT_EQ(entries_of(map), expected) << room;
    EXPECT_EQ(back[0].position, 1u);
    EXPECT_EQ(back[1].position, 4u);
    EXPECT_EQ(back[2].position, 5u);
  }
}

// Entries that only go from or come to the end move no other entry: a large map keeps its index,
// so taking its keys off the end one by one, and putting them back there, builds it no more.
TEST(ValueMap, EntriesGoingAndComingAtTheEndKeepTheIndex) {
  constexpr int kKeys = 2000;
  ValueMap map;
  Entries model;
  std::vector<Str> keys;
  for (int i = 0; i < kKeys; ++i) {
    keys.emplace_back("k" + std::to_string(i));
    insert(map, model, "k" + std::to_string(i), i);
  }
  map.find("k0");  // builds the index
  std::vector<PlacedEntry> taken;
  taken.reserve(kKeys);
  const long before = testing::allocations_made();
  for (int i = kKeys - 1; i >= kKeys / 2; --i) {
    taken.push_back({std::size_t(i), {keys[i], *map.take(keys[i].view())}});
  }
  for (auto placed = taken.rbegin(); placed != taken.rend(); ++placed) map.put_back({&*placed, 1});
  EXPECT_EQ(testing::allocations_made() - before, 0);
  EXPECT_EQ(entries_of(map), model);
  expect_found(map, model, "");
}

}  // namespace
}  // namespace kestrin
