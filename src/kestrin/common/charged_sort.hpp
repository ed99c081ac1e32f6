// Sorts and selections that charge their work to the interrupt budget (common/interrupt.hpp) as
// they go, so that one over any length consults the hook every so often and may throw
// `Interrupted` part-way.
//
// `charged_sort` and `charged_stable_sort` sort the range in pieces of up to kSortPiece entries,
// each charged before it is sorted, and then merge the sorted pieces pairwise, each merge charged
// by its length; an interrupted one leaves its range holding the same entries in some other order.
// `charged_order` charges every comparison instead, for the standard algorithms that take an order
// (partial_sort, nth_element); one of those stopped part-way may leave an entry lost or doubled
// (the one it held aside), so it serves for indices or plain numbers that nothing reads after a
// failure.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>

#include "kestrin/common/interrupt.hpp"

namespace kestrin {

namespace charged_sort_detail {

inline constexpr std::size_t kSortPiece = std::size_t{1} << 12;

template <typename Iterator, typename Less, typename SortPiece>
void sort_in_pieces(Iterator first, Iterator last, Less less, SortPiece sort_piece) {
  const auto size = static_cast<std::size_t>(last - first);
  for (std::size_t begin = 0; begin < size; begin += kSortPiece) {
    const std::size_t length = std::min(kSortPiece, size - begin);
    charge_work(length * std::bit_width(length));
    sort_piece(first + begin, first + begin + length, less);
  }
  for (std::size_t width = kSortPiece; width < size; width *= 2) {
    for (std::size_t begin = 0; begin + width < size; begin += 2 * width) {
      const std::size_t end = std::min(begin + 2 * width, size);
      charge_work(end - begin);
      std::inplace_merge(first + begin, first + begin + width, first + end, less);
    }
  }
}

}  // namespace charged_sort_detail

// std::sort's result (the order of equal entries unspecified).
template <typename Iterator, typename Less>
void charged_sort(Iterator first, Iterator last, Less less) {
  charged_sort_detail::sort_in_pieces(
      first, last, less, [](Iterator from, Iterator to, Less by) { std::sort(from, to, by); });
}

// std::stable_sort's result: the merges keep equal entries in the order of their pieces.
template <typename Iterator, typename Less>
void charged_stable_sort(Iterator first, Iterator last, Less less) {
  charged_sort_detail::sort_in_pieces(first, last, less, [](Iterator from, Iterator to, Less by) {
    std::stable_sort(from, to, by);
  });
}

// The order `before`, charging one unit per comparison.
template <typename Before>
auto charged_order(Before before) {
  return [before](const auto& a, const auto& b) {
    charge_work(1);
    return before(a, b);
  };
}

}  // namespace kestrin
