// A search of a sequence from both ends in turn, for an item that is usually near one end or the
// other: a label removed to undo the latest addition is a node's last, REMOVE n:A:B:... takes the
// first ones. Either is found in a few steps, and no item costs more than twice what a search from
// the nearer end alone would.
#pragma once

#include <cstddef>

namespace kestrin {

// The index of an item at which `is(index)` holds, checking indices 0, count - 1, 1, count - 2, ...
// in that order; `count` when it holds at none.
template <typename Is>
std::size_t find_from_both_ends(std::size_t count, const Is& is) {
  for (std::size_t front = 0, back = count; front < back; ++front) {
    if (is(front)) return front;
    if (--back > front && is(back)) return back;
  }
  return count;
}

}  // namespace kestrin
