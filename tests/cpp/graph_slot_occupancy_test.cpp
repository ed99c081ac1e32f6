// SlotOccupancy and SlotRange: the marks of occupied slots against a plain vector of flags, over
// random histories whose slots span several summary words, and the walk they give.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <random>
#include <vector>

#include "failing_allocator.hpp"
#include "kestrin/graph/slot_occupancy.hpp"
#include "kestrin/graph/slot_range.hpp"

namespace kestrin {
namespace {

struct TestSlot {
  bool occupied() const noexcept { return live; }

  std::size_t record;
  bool live;
};

// The first slot at or after `from` whose flag is set; kNone when there is none.
std::size_t model_next(const std::vector<bool>& flags, std::size_t from) {
  for (std::size_t slot = from; slot < flags.size(); ++slot) {
    if (flags[slot]) return slot;
  }
  return SlotOccupancy::kNone;
}

// model_next for every `from` below `end` at once, by one sweep from the back.
std::vector<std::size_t> model_next_below(const std::vector<bool>& flags, std::size_t end) {
  std::vector<std::size_t> next(end);
  std::size_t following = SlotOccupancy::kNone;
  for (std::size_t slot = end; slot-- > 0;) {
    if (slot < flags.size() && flags[slot]) following = slot;
    next[slot] = following;
  }
  return next;
}

// The walk over slots whose flags are `flags`, each holding its number.
std::vector<std::size_t> walk(const std::vector<bool>& flags, const SlotOccupancy& occupancy) {
  std::vector<TestSlot> slots;
  for (std::size_t slot = 0; slot < flags.size(); ++slot)
    slots.push_back(TestSlot{slot, flags[slot]});
  std::vector<std::size_t> records;
  const SlotRange<TestSlot, std::size_t> range(slots.data(), slots.data() + slots.size(),
                                               occupancy);
  for (const std::size_t record : range) records.push_back(record);
  return records;
}

std::vector<std::size_t> model_walk(const std::vector<bool>& flags) {
  std::vector<std::size_t> records;
  for (std::size_t slot = 0; slot < flags.size(); ++slot) {
    if (flags[slot]) records.push_back(slot);
  }
  return records;
}

TEST(SlotOccupancyTest, NextOccupiedAtWordAndSummaryBoundaries) {
  // Slots on either side of a word's end (64) and of a summary word's end (4,096).
  const std::vector<std::size_t> marked = {0, 63, 64, 4095, 4096, 4097, 12287, 12288};
  SlotOccupancy occupancy;
  EXPECT_EQ(occupancy.next_occupied(0), SlotOccupancy::kNone);
  occupancy.make_room(20000);
  EXPECT_EQ(occupancy.next_occupied(0), SlotOccupancy::kNone);
  std::vector<bool> flags(20000);
  for (const std::size_t slot : marked) {
    occupancy.occupy(slot);
    flags[slot] = true;
  }
  const std::vector<std::size_t> expected = model_next_below(flags, 20100);
  for (std::size_t from = 0; from < expected.size(); ++from) {
    ASSERT_EQ(occupancy.next_occupied(from), expected[from]) << from;
    ASSERT_EQ(occupancy.occupied(from), from < flags.size() && flags[from]) << from;
  }
  // Vacating a word's last mark clears its summary bit: the walk goes on past it.
  occupancy.vacate(4095);
  occupancy.vacate(4096);
  occupancy.vacate(4097);
  EXPECT_EQ(occupancy.next_occupied(65), 12287u);
  occupancy.vacate(12287);
  occupancy.vacate(12288);
  EXPECT_EQ(occupancy.next_occupied(65), SlotOccupancy::kNone);
  EXPECT_EQ(occupancy.next_occupied(0), 0u);
}

TEST(SlotOccupancyTest, RandomHistoriesMatchAVectorOfFlags) {
  std::mt19937_64 random(61);
  for (int round = 0; round < 40; ++round) {
    SlotOccupancy occupancy;
    std::vector<bool> flags;
    // Runs of slots filled and vacated together, as bulk creations and undone calls leave them.
    for (int step = 0; step < 60; ++step) {
      const std::size_t length = random() % 700 + 1;
      if (random() % 3 == 0 || flags.empty()) {
        occupancy.make_room(flags.size() + length);
        for (std::size_t i = 0; i < length; ++i) {
          flags.push_back(true);
          occupancy.occupy(flags.size() - 1);
        }
      } else {
        const bool fill = random() % 2 == 0;
        const std::size_t first = random() % flags.size();
        for (std::size_t slot = first; slot < std::min(flags.size(), first + length); ++slot) {
          if (random() % 8 == 0) continue;  // a few slots of the run stay as they were
          flags[slot] = fill;
          if (fill) {
            occupancy.occupy(slot);
          } else {
            occupancy.vacate(slot);
          }
        }
      }
      for (int probe = 0; probe < 20; ++probe) {
        const std::size_t from = random() % (flags.size() + 200);
        ASSERT_EQ(occupancy.next_occupied(from), model_next(flags, from));
      }
    }
    ASSERT_EQ(walk(flags, occupancy), model_walk(flags));
  }
}

TEST(SlotOccupancyTest, FailedGrowthKeepsEveryMark) {
  SlotOccupancy occupancy;
  occupancy.make_room(100);
  occupancy.occupy(3);
  occupancy.occupy(99);
  // The first allocation (the summary) or the second (the words) fails.
  for (long failing = 0; failing < 2; ++failing) {
    testing::fail_allocation_after(failing);
    EXPECT_THROW(occupancy.make_room(1'000'000), std::bad_alloc);
    testing::fail_allocation_after(-1);
    EXPECT_EQ(occupancy.next_occupied(0), 3u);
    EXPECT_EQ(occupancy.next_occupied(4), 99u);
    EXPECT_EQ(occupancy.next_occupied(100), SlotOccupancy::kNone);
  }
  occupancy.make_room(1'000'000);
  occupancy.occupy(999'999);
  EXPECT_EQ(occupancy.next_occupied(100), 999'999u);
}

}  // namespace
}  // namespace kestrin
