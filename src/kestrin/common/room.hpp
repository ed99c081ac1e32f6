// Room made ahead of a change: a container given room for its next entries before anything changes,
// so that adding them afterwards cannot fail. Growth is geometric, as a plain push_back's.
//
// Growing moves every entry into a larger buffer: for the arrays of a large store, a gigabyte or
// more, a loop as long as any other. A container of more than kMovedAtOnce entries moves them (and
// destroys what they leave behind) in steps charged to the work budget (common/interrupt.hpp):
// entries copied as bytes by their bytes, others a unit each. So growing may throw Interrupted, as
// it may throw std::bad_alloc, and either way the container holds the entries it held.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "kestrin/common/interrupt.hpp"

namespace kestrin {

namespace room_detail {

// The entries moved between two charges; a container of no more grows in one step.
inline constexpr std::size_t kMovedAtOnce = 4096;

// Moves the entries of `items` into a buffer with room for `capacity`, in charged steps.
// REQUIRES: capacity >= items.size().
template <typename Items>
void move_to_larger(Items& items, std::size_t capacity) {
  using Entry = typename Items::value_type;
  Items larger(items.get_allocator());
  larger.reserve(capacity);
  if constexpr (std::is_trivially_copyable_v<Entry>) {
    // Copies: `items` stays whole until the swap.
    for (std::size_t at = 0; at < items.size(); at += kMovedAtOnce) {
      const std::size_t end = std::min(items.size(), at + kMovedAtOnce);
      charge_bytes((end - at) * sizeof(Entry));
      larger.insert(larger.end(), items.begin() + at, items.begin() + end);
    }
  } else {
    static_assert(std::is_nothrow_move_constructible_v<Entry>);
    try {
      for (std::size_t at = 0; at < items.size(); ++at) {
        if (at % kMovedAtOnce == 0) charge_work(std::min(kMovedAtOnce, items.size() - at));
        larger.emplace_back(std::move(items[at]));  // cannot fail: there is room
      }
    } catch (...) {
      // Interrupted: the entries moved so far go back.
      for (std::size_t at = 0; at < larger.size(); ++at) {
        std::destroy_at(&items[at]);
        std::construct_at(&items[at], std::move(larger[at]));
      }
      throw;
    }
  }
  items.swap(larger);
  // The moved-from entries go in charged steps too; when this is interrupted, `items` has grown.
  if constexpr (!std::is_trivially_destructible_v<Entry>) {
    for (; !larger.empty(); larger.pop_back()) {
      if (larger.size() % kMovedAtOnce == 0) charge_work(kMovedAtOnce);
    }
  }
}

}  // namespace room_detail

// Makes sure `items` (a std::vector or alike) holds `size` entries without reallocating. The
// capacity at least doubles when it grows, so growing one entry at a time costs constant amortised
// time. May throw Interrupted (see the file comment).
template <typename Items>
void reserve_size(Items& items, std::size_t size) {
  if (size <= items.capacity()) return;
  const std::size_t capacity = std::max(size, 2 * items.capacity());
  if (items.size() <= room_detail::kMovedAtOnce) {
    items.reserve(capacity);
  } else {
    room_detail::move_to_larger(items, capacity);
  }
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
