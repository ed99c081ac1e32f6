// HashSet and HashMap: agreement with a standard container over long runs of mixed inserts and
// erases (tombstones, growth, reuse of freed slots), text keys looked up without a string, and the
// strong guarantee when an allocation fails while the table grows or an element is built; and
// SeenKeys, which tells first occurrences through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/string_view.h"
#include "failing_allocator.hpp"
#include "interrupt_counter.hpp"
#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/seen_keys.hpp"

namespace kestrin {
namespace {

template <typename Set>
std::set<std::uint64_t> contents(const Set& set) {
  std::set<std::uint64_t> out;
  for (std::uint64_t key : set) EXPECT_TRUE(out.insert(key).second) << "key seen twice: " << key;
  return out;
}

// Keys from a small range, so erases hit and inserts repeat; the table reaches every state of its
// control bytes (empty, full, tombstone) and rehashes both to grow and to drop tombstones.
TEST(HashTableTest, AgreesWithAStandardSetOverMixedInsertsAndErases) {
  for (std::uint64_t range : {5, 60, 1000}) {
    std::mt19937_64 random(range);
    HashSet<std::uint64_t> set;
    std::set<std::uint64_t> expected;
    for (int step = 0; step < 20000; ++step) {
      const std::uint64_t key = random() % range;
      if (random() % 3 == 0) {
        ASSERT_EQ(set.erase(key), expected.erase(key)) << "erase " << key;
      } else {
        ASSERT_EQ(set.insert(key).second, expected.insert(key).second) << "insert " << key;
      }
      ASSERT_EQ(set.size(), expected.size());
      if (step % 997 == 0) {
        ASSERT_EQ(contents(set), expected);
        for (std::uint64_t probe = 0; probe < range; ++probe) {
          ASSERT_EQ(set.contains(probe), expected.count(probe) == 1) << probe;
        }
      }
    }
    // A copy keeps the tombstones' probe chains; a cleared table starts over.
    const HashSet<std::uint64_t> copy = set;
    ASSERT_EQ(contents(copy), expected);
    for (std::uint64_t key : expected) ASSERT_TRUE(copy.contains(key)) << key;
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(set.begin(), set.end());
    EXPECT_FALSE(set.contains(*expected.begin()));
    set.insert(7);
    EXPECT_EQ(contents(set), std::set<std::uint64_t>{7});
  }
}

TEST(HashTableTest, EraseThroughAnIteratorAndIterateTheRest) {
  HashSet<std::uint64_t> set;
  for (std::uint64_t key = 0; key < 100; ++key) set.insert(key);
  for (std::uint64_t key = 0; key < 100; key += 2) set.erase(set.find(key));
  std::set<std::uint64_t> odd;
  for (std::uint64_t key = 1; key < 100; key += 2) odd.insert(key);
  EXPECT_EQ(contents(set), odd);
  for (std::uint64_t key = 0; key < 100; key += 2) EXPECT_TRUE(set.insert(key).second);
  EXPECT_EQ(set.size(), 100u);
}

TEST(HashTableTest, MapOperations) {
  HashMap<std::string, int> map;
  EXPECT_TRUE(map.try_emplace("one", 1).second);
  EXPECT_FALSE(map.try_emplace("one", 10).second);
  EXPECT_EQ(map.at("one"), 1);
  EXPECT_FALSE(map.insert_or_assign(std::string("one"), 11).second);
  EXPECT_EQ(map.at("one"), 11);
  map["two"] += 2;
  EXPECT_EQ(map["two"], 2);
  EXPECT_TRUE(map.emplace(std::string(40, 'x'), 3).second);
  EXPECT_THROW(map.at("missing"), std::out_of_range);
  // Text keys are found from either kind of string_view, without building a string.
  EXPECT_EQ(map.find(std::string_view("two"))->second, 2);
  EXPECT_TRUE(map.contains(absl::string_view("one")));
  EXPECT_EQ(map.erase(std::string_view("one")), 1u);
  EXPECT_EQ(map.erase(std::string_view("one")), 0u);
  EXPECT_EQ(map.size(), 2u);
  int sum = 0;
  for (const auto& [key, value] : map) sum += value;
  EXPECT_EQ(sum, 5);
}

// Runs `action` with the n-th allocation failing; true when it completed.
template <typename Action>
bool completes_with_failure_at(long n, Action&& action) {
  testing::fail_allocation_after(n);
  bool completed = true;
  try {
    action();
  } catch (const std::bad_alloc&) {
    completed = false;
  }
  testing::fail_allocation_after(-1);
  return completed;
}

// Whether the table must grow (first insert, full table, full of tombstones) or the key itself
// allocates, a failed insert leaves every element findable and the table usable.
TEST(HashTableTest, FailedInsertLeavesTheTableIntact) {
  for (int filled : {0, 7, 14, 28, 56, 57}) {
    for (bool tombstones : {false, true}) {
      HashMap<std::string, std::string> reference;
      for (int i = 0; i < filled; ++i) reference[std::string(30, 'k') + std::to_string(i)] = "v";
      if (tombstones) {
        for (int i = 0; i < filled; i += 2)
          reference.erase(std::string(30, 'k') + std::to_string(i));
      }
      const std::string key(30, 'n');
      for (long n = 0;; ++n) {
        HashMap<std::string, std::string> map = reference;
        const bool completed =
            completes_with_failure_at(n, [&] { map.try_emplace(key, std::string(30, 'v')); });
        for (const auto& [old_key, value] : reference) {
          ASSERT_TRUE(map.contains(old_key)) << filled << " " << n << " " << old_key;
        }
        ASSERT_EQ(map.size(), reference.size() + (completed ? 1 : 0));
        ASSERT_EQ(map.contains(key), completed);
        map.try_emplace(key, "again");
        ASSERT_EQ(map.size(), reference.size() + 1);
        if (completed) break;
      }
    }
  }
}

// Reserving is all or nothing as well.
TEST(HashTableTest, FailedReserveLeavesTheTableIntact) {
  HashSet<std::uint64_t> set;
  for (std::uint64_t key = 0; key < 20; ++key) set.insert(key);
  const std::size_t capacity = set.capacity();
  EXPECT_FALSE(completes_with_failure_at(0, [&] { set.reserve(1000); }));
  EXPECT_EQ(set.capacity(), capacity);
  EXPECT_EQ(contents(set).size(), 20u);
  set.reserve(1000);
  EXPECT_GE(set.capacity(), 1000u);
  EXPECT_EQ(contents(set).size(), 20u);
}

// A rehash interrupted at any point (before its first element, amid them, or not at all) leaves
// every element where it is found, of elements copied or moved.
template <typename Table, typename MakeKey>
void check_interrupted_growth(MakeKey make_key) {
  constexpr int kElements = 20'000;
  Table table;
  for (int i = 0; i < kElements; ++i) table.insert(make_key(i));
  for (double units : {0.0, 5'000.0, 10'000.0, 1e9}) {
    Table grown = table;
    bool interrupted = false;
    {
      const testing::StopAfter stop(units);
      try {
        grown.reserve(4 * kElements);
      } catch (const Interrupted&) {
        interrupted = true;
      }
    }
    EXPECT_EQ(interrupted, units < 1e9) << units;
    EXPECT_EQ(grown.capacity(), interrupted ? table.capacity() : Table(4 * kElements).capacity());
    ASSERT_EQ(grown.size(), table.size());
    for (int i = 0; i < kElements; ++i)
      ASSERT_TRUE(grown.contains(make_key(i))) << units << " " << i;
    grown.insert(make_key(kElements));
    EXPECT_EQ(grown.size(), table.size() + 1);
  }
}

TEST(HashTableTest, InterruptedGrowthLeavesTheTableIntact) {
  check_interrupted_growth<HashSet<std::uint64_t>>([](int i) { return std::uint64_t(i) * 7919; });
  check_interrupted_growth<HashSet<std::string>>(
      [](int i) { return std::string(30, 'k') + std::to_string(i); });
}

// SeenKeys answers true for the first occurrence of each key only, before and after the hash set
// takes over from the few keys compared one by one, whether its room was made first, made when
// some keys were in, or not made at all; with its room made, adding allocates nothing.
TEST(SeenKeysTest, TellsFirstOccurrencesWhateverTheirNumber) {
  constexpr std::uint64_t kFew = SeenKeys<std::uint64_t>::kFew;
  for (const std::uint64_t count :
       std::initializer_list<std::uint64_t>{0, 1, kFew, kFew + 1, 100}) {
    for (const std::uint64_t reserved_after : {std::uint64_t{0}, kFew / 2, count + 1}) {
      SeenKeys<std::uint64_t> seen;
      std::set<std::uint64_t> expected;
      // Each key k given as k, then again by 2k, 3k, ... (k % 7 + 1 times in all)
      std::vector<std::uint64_t> keys;
      for (std::uint64_t k = 0; k < count; ++k) {
        for (std::uint64_t times = 0; times <= k % 7; ++times) keys.push_back(k);
      }
      std::mt19937 shuffle(static_cast<unsigned>(count));
      std::shuffle(keys.begin(), keys.end(), shuffle);
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i == reserved_after) seen.reserve(keys.size());
        const long before = testing::allocations_made();
        const bool first = seen.add(keys[i]);
        const long allocated = testing::allocations_made() - before;
        EXPECT_EQ(first, expected.insert(keys[i]).second)
            << count << " keys, key " << keys[i] << " at " << i;
        if (i > reserved_after) {
          EXPECT_EQ(allocated, 0) << count << " keys, room made after " << reserved_after;
        }
      }
    }
  }
  SeenKeys<std::string_view> texts;
  const std::string made = "A";  // not the literal's storage
  EXPECT_TRUE(texts.add("A"));
  EXPECT_FALSE(texts.add(made));
  EXPECT_TRUE(texts.add(""));
  EXPECT_FALSE(texts.add(std::string_view()));
}

// A key whose set cannot get its room is not taken in, and the keys before stay known.
TEST(SeenKeysTest, FailedGrowthLeavesTheKeysKnown) {
  SeenKeys<std::uint64_t> seen;
  const std::uint64_t kFew = SeenKeys<std::uint64_t>::kFew;
  for (std::uint64_t k = 0; k < kFew; ++k) ASSERT_TRUE(seen.add(k));
  testing::fail_allocation_after(0);
  EXPECT_THROW(seen.add(kFew), std::bad_alloc);
  testing::fail_allocation_after(-1);
  for (std::uint64_t k = 0; k < kFew; ++k) EXPECT_FALSE(seen.add(k)) << k;
  EXPECT_TRUE(seen.add(kFew));
  EXPECT_FALSE(seen.add(kFew));
}

}  // namespace
}  // namespace kestrin
