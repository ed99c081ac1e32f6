// Room made ahead of a change: a container given room for its next entries before anything changes,
// so that adding them afterwards cannot fail. Growth is geometric, as a plain push_back's.
#pragma once

#include <algorithm>
#include <cstddef>

namespace kestrin {

// Makes sure `count` more entries fit in `items` (a std::vector or alike) without reallocating.
template <typename Items>
void reserve_more(Items& items, std::size_t count) {
  const std::size_t needed = items.size() + count;
  if (needed > items.capacity()) items.reserve(std::max(needed, 2 * items.size()));
}

// Makes sure the next push_back cannot throw.
template <typename Items>
void reserve_one_more(Items& items) {
  reserve_more(items, 1);
}

}  // namespace kestrin
