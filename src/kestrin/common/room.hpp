// Room made ahead of a change: a container given room for its next entries before anything changes,
// so that adding them afterwards cannot fail. Growth is geometric, as a plain push_back's.
#pragma once

#include <algorithm>
#include <cstddef>

namespace kestrin {

// Makes sure `items` (a std::vector or alike) holds `size` entries without reallocating. The
// capacity at least doubles when it grows, so growing one entry at a time costs constant amortised
// time.
template <typename Items>
void reserve_size(Items& items, std::size_t size) {
  if (size > items.capacity()) items.reserve(std::max(size, 2 * items.capacity()));
}

// Makes sure `count` more entries fit in `items` without reallocating.
template <typename Items>
void reserve_more(Items& items, std::size_t count) {
  reserve_size(items, items.size() + count);
}

// Makes sure the next push_back cannot throw.
template <typename Items>
void reserve_one_more(Items& items) {
  reserve_more(items, 1);
}

}  // namespace kestrin
