// ChunkedList: elements keep their index and their address as the list grows, shrinks, is reserved
// for and frees its leading chunks, across the first chunk's growth and the chunk boundaries, in
// chunks mapped or from the heap; their destructors run unless the list is told they need not.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "kestrin/common/chunked_list.hpp"

namespace kestrin {
namespace {

// The list holds 0..size-1 in order.
void expect_counting(const ChunkedList<std::size_t>& list, std::size_t size) {
  ASSERT_EQ(list.size(), size);
  for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(list[i], i) << "at " << i;
}

TEST(ChunkedList, ElementsStayInPlaceWhileTheListGrows) {
  for (std::size_t chunk_size : {1, 3, 4, 7}) {
    for (std::size_t reserved : {0, 2, 5, 20}) {
      SCOPED_TRACE(testing::Message()
                   << "chunks of " << chunk_size << ", " << reserved << " reserved");
      ChunkedList<std::size_t> list(chunk_size);
      list.reserve(reserved);
      // Where each element lies once the first chunk is full, from when nothing moves any more.
      std::vector<const std::size_t*> addresses;
      for (std::size_t i = 0; i < 30; ++i) {
        list.push_back(i);
        if (i + 1 == chunk_size) {
          for (std::size_t j = 0; j <= i; ++j) addresses.push_back(&list[j]);
        } else if (i >= chunk_size) {
          addresses.push_back(&list[i]);
        }
      }
      expect_counting(list, 30);
      for (std::size_t j = 0; j < 30; ++j) EXPECT_EQ(&list[j], addresses[j]) << "at " << j;
    }
  }
}

TEST(ChunkedList, RunsThatDivideTheChunkSizeAreContiguous) {
  ChunkedList<std::size_t> list(6);
  for (std::size_t i = 0; i < 40; ++i) list.push_back(i);
  for (std::size_t run : {1, 2, 3, 6}) {
    for (std::size_t first = 0; first + run <= 40; first += run) {
      for (std::size_t k = 0; k < run; ++k) ASSERT_EQ((&list[first])[k], first + k);
    }
  }
}

TEST(ChunkedList, TruncateKeepsTheFirstElementsAndGrowsOnFromThere) {
  for (std::size_t kept : {0, 1, 3, 4, 5, 9, 10}) {
    ChunkedList<std::size_t> list(4);
    for (std::size_t i = 0; i < 10; ++i) list.push_back(i);
    list.truncate(kept);
    expect_counting(list, kept);
    for (std::size_t i = kept; i < 13; ++i) list.push_back(i);
    expect_counting(list, 13);
  }
}

TEST(ChunkedList, ReleaseFreesTheWholeChunksBeforeAnIndexAndKeepsTheRest) {
  // (end, elements freed): only chunks wholly before `end` go, each once.
  struct Step {
    std::size_t end;
    std::size_t freed;
  };
  const std::vector<Step> steps = {{0, 0}, {3, 0}, {4, 4}, {4, 0}, {11, 4}, {12, 4}, {13, 0}};
  ChunkedList<std::unique_ptr<std::size_t>> list(4);
  for (std::size_t i = 0; i < 14; ++i) list.push_back(std::make_unique<std::size_t>(i));
  std::vector<const std::size_t*> addresses;
  for (std::size_t i = 0; i < 14; ++i) addresses.push_back(list[i].get());
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "released before " << step.end);
    EXPECT_EQ(list.release_before(step.end), step.freed);
    const std::size_t first_kept = step.end / 4 * 4;
    EXPECT_EQ(list.size(), 14u);
    for (std::size_t i = first_kept; i < 14; ++i) {
      ASSERT_EQ(list[i].get(), addresses[i]) << "at " << i;
      ASSERT_EQ(*list[i], i);
    }
  }
  // The list grows on after its leading chunks, and truncates down to the released ones.
  for (std::size_t i = 14; i < 21; ++i) list.push_back(std::make_unique<std::size_t>(i));
  for (std::size_t i = 12; i < 21; ++i) ASSERT_EQ(*list[i], i) << "at " << i;
  list.truncate(12);
  for (std::size_t i = 12; i < 17; ++i) list.push_back(std::make_unique<std::size_t>(i));
  for (std::size_t i = 12; i < 17; ++i) ASSERT_EQ(*list[i], i) << "at " << i;
  EXPECT_EQ(list.release_before(17), 4u);
  list.clear();
  list.push_back(std::make_unique<std::size_t>(7));
  EXPECT_EQ(*list[0], 7u);
  EXPECT_EQ(list.release_before(1), 0u);
}

TEST(ChunkedList, HoldsMoveOnlyElementsAndClears) {
  ChunkedList<std::unique_ptr<int>> list(2);
  for (int i = 0; i < 5; ++i) list.push_back(std::make_unique<int>(i));
  EXPECT_EQ(*list[4], 4);
  list.clear();
  EXPECT_TRUE(list.empty());
  list.push_back(std::make_unique<int>(7));
  EXPECT_EQ(*list[0], 7);
}

// An element that counts the destructor calls of its kind.
struct Counted {
  static inline std::size_t destroyed = 0;
  std::size_t value;
  explicit Counted(std::size_t v) : value(v) {}
  Counted(Counted&& other) noexcept = default;
  ~Counted() { ++destroyed; }
};

TEST(ChunkedList, DestroysElementsUnlessToldTheyNeedNot) {
  for (bool destroys : {true, false}) {
    SCOPED_TRACE(destroys ? "destroys" : "needs no destroying");
    // Runs `step`, which destroys `count` elements where the list destroys them.
    const auto expect_destroyed = [&](std::size_t count, auto&& step) {
      Counted::destroyed = 0;
      step();
      EXPECT_EQ(Counted::destroyed, destroys ? count : 0);
    };
    ChunkedList<Counted> list(4);
    list.set_destroys_elements(destroys);
    for (std::size_t i = 0; i < 14; ++i) list.emplace_back(i);
    expect_destroyed(3, [&] { list.truncate(11); });
    expect_destroyed(8, [&] { list.release_before(9); });
    for (std::size_t i = 8; i < 11; ++i) EXPECT_EQ(list[i].value, i);
    ChunkedList<Counted> other(4);
    other.set_destroys_elements(destroys);
    for (std::size_t i = 0; i < 5; ++i) other.emplace_back(i);
    expect_destroyed(3, [&] { list = std::move(other); });
    EXPECT_EQ(list.destroys_elements(), destroys);
    expect_destroyed(5, [&] { list.clear(); });
  }
}

// Chunks of 64 KiB or more, mapped on their own or taken from the heap: a list may change where
// its next chunks come from after some were made, and then frees both kinds.
TEST(ChunkedList, LargeChunksFromEitherPlaceHoldAndFreeTheirElements) {
  constexpr std::size_t kChunk = kChunkBytes / sizeof(std::size_t);
  for (bool mapped_first : {true, false}) {
    SCOPED_TRACE(mapped_first ? "mapped first" : "from the heap first");
    ChunkedList<std::size_t> list(kChunk);
    list.set_maps_chunks(mapped_first);
    for (std::size_t i = 0; i < 2 * kChunk + 5; ++i) list.push_back(i);
    list.set_maps_chunks(!mapped_first);
    for (std::size_t i = 2 * kChunk + 5; i < 4 * kChunk; ++i) list.push_back(i);
    expect_counting(list, 4 * kChunk);
    EXPECT_EQ(list.release_before(kChunk + 1), kChunk);
    list.truncate(3 * kChunk - 1);
    for (std::size_t i = 3 * kChunk - 1; i < 5 * kChunk; ++i) list.push_back(i);
    for (std::size_t i = kChunk; i < 5 * kChunk; ++i) ASSERT_EQ(list[i], i) << "at " << i;
    list.clear();
    // Two lists at once in the chunks just freed (mapped ones are kept for reuse).
    ChunkedList<std::size_t> other(kChunk);
    for (ChunkedList<std::size_t>* each : {&list, &other}) each->set_maps_chunks(mapped_first);
    for (std::size_t i = 0; i < 3 * kChunk; ++i) {
      list.push_back(i);
      other.push_back(~i);
    }
    expect_counting(list, 3 * kChunk);
    for (std::size_t i = 0; i < 3 * kChunk; ++i) ASSERT_EQ(other[i], ~i) << "at " << i;
  }
}

}  // namespace
}  // namespace kestrin
