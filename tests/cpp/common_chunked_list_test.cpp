// ChunkedList: elements keep their index and their address as the list grows, shrinks and is
// reserved for, across the first chunk's growth and the chunk boundaries.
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

TEST(ChunkedList, HoldsMoveOnlyElementsAndClears) {
  ChunkedList<std::unique_ptr<int>> list(2);
  for (int i = 0; i < 5; ++i) list.push_back(std::make_unique<int>(i));
  EXPECT_EQ(*list[4], 4);
  list.clear();
  EXPECT_TRUE(list.empty());
  list.push_back(std::make_unique<int>(7));
  EXPECT_EQ(*list[0], 7);
}

}  // namespace
}  // namespace kestrin
