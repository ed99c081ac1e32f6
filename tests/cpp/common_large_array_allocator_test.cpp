// LargeArrayAllocator: an array of a huge page or more is a mapping of its own, aligned to a huge
// page, zeroed, and handed back on free; a smaller one is the heap's. A vector that grows across
// the threshold, and one that shrinks back under it, keep their elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "kestrin/common/large_array_allocator.hpp"

namespace kestrin {
namespace {

using Allocator = LargeArrayAllocator<std::uint64_t>;
constexpr std::size_t kPerHugePage = Allocator::kHugePage / sizeof(std::uint64_t);

TEST(LargeArrayAllocator, LargeArraysAreAlignedZeroedAndWritable) {
  Allocator allocator;
  for (const std::size_t count : {kPerHugePage, kPerHugePage + 1, 3 * kPerHugePage - 7}) {
    std::uint64_t* array = allocator.allocate(count);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array) % Allocator::kHugePage, 0u) << count;
    EXPECT_EQ(array[0], 0u);
    EXPECT_EQ(array[count - 1], 0u);
    array[0] = 1;
    array[count - 1] = 2;
    EXPECT_EQ(array[0] + array[count - 1], 3u);
    allocator.deallocate(array, count);
  }
}

TEST(LargeArrayAllocator, VectorsKeepTheirElementsAcrossTheThreshold) {
  std::vector<std::uint64_t, Allocator> values;
  for (std::uint64_t i = 0; i < 3 * kPerHugePage; ++i) values.push_back(i);
  std::vector<std::uint64_t> expected(values.size());
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_TRUE(std::equal(values.begin(), values.end(), expected.begin(), expected.end()));

  values.resize(5);
  values.shrink_to_fit();
  EXPECT_EQ(values, (std::vector<std::uint64_t, Allocator>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace kestrin
