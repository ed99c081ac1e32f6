// find_from_both_ends: indices are probed from both ends in turn, each once, up to the one found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "kestrin/common/find_from_both_ends.hpp"

namespace kestrin {
namespace {

TEST(FindFromBothEnds, ProbesTheEndsInTurn) {
  const std::vector<std::vector<std::size_t>> orders = {
      {}, {0}, {0, 1}, {0, 2, 1}, {0, 3, 1, 2}, {0, 4, 1, 3, 2}, {0, 5, 1, 4, 2, 3}};
  for (std::size_t count = 0; count < orders.size(); ++count) {
    const std::vector<std::size_t>& order = orders[count];
    for (std::size_t wanted = 0; wanted <= count; ++wanted) {  // count: none matches
      std::vector<std::size_t> probed;
      const std::size_t found = find_from_both_ends(count, [&](std::size_t i) {
        probed.push_back(i);
        return i == wanted;
      });
      EXPECT_EQ(found, wanted) << count;
      const auto end = std::find(order.begin(), order.end(), wanted);
      const std::vector<std::size_t> expected(order.begin(), end == order.end() ? end : end + 1);
      EXPECT_EQ(probed, expected) << count << " items, looking for " << wanted;
    }
  }
}

}  // namespace
}  // namespace kestrin
