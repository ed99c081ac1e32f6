// An array-based binary heap whose order among equal entries is fixed by its sift rules.
//
// Several results (which of equally cheap A* paths is found, which of equally heavy edges a greedy
// matching takes first) are defined by exactly how a binary heap moves entries, so this heap
// follows one set of rules to the letter:
//   - push appends and lifts the entry while it ranks strictly above its parent;
//   - pop moves the last entry into the root, lets that hole sink to the bottom (to the right child
//     unless the left one ranks strictly above it; into a lone last child), then lifts it again;
//   - building from a list sinks every parent position from the last down to 0, stopping as soon as
//     the sinking entry does not rank strictly below the chosen child.
// `Above(a, b)` answers whether a ranks strictly above b.
//
// The heap charges its work to the interrupt budget (common/interrupt.hpp): building one unit per
// entry, a push or a pop one per level of the heap. Each may throw `Interrupted`; a push or pop
// then changes nothing.
#pragma once

#include <bit>
#include <cstddef>
#include <utility>
#include <vector>

#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo {

template <typename T, typename Above>
class TieOrderedHeap {
 public:
  TieOrderedHeap() = default;
  // Builds a heap of `entries`.
  explicit TieOrderedHeap(std::vector<T> entries) : data_(std::move(entries)) {
    for (std::size_t i = data_.size() / 2; i-- > 0;) {
      charge_work(2);  // one unit per entry: there is a parent for every two
      sift_down(i);
    }
  }

  bool empty() const noexcept { return data_.empty(); }
  std::size_t size() const noexcept { return data_.size(); }

  void push(T entry) {
    charge_levels();
    data_.push_back(std::move(entry));
    sift_up(data_.size() - 1);
  }

  // REQUIRES: !empty().
  T pop() {
    charge_levels();
    T top = std::move(data_.back());
    data_.pop_back();
    if (!data_.empty()) {
      std::swap(top, data_[0]);
      sift_down_to_bottom();
    }
    return top;
  }

 private:
  void charge_levels() const { charge_work(std::bit_width(data_.size() + 1)); }

  void sift_up(std::size_t hole) {
    T entry = std::move(data_[hole]);
    while (hole > 0) {
      const std::size_t parent = (hole - 1) / 2;
      if (!above_(entry, data_[parent])) break;
      data_[hole] = std::move(data_[parent]);
      hole = parent;
    }
    data_[hole] = std::move(entry);
  }

  // Index of the child to follow from `child` (the left one) when both exist.
  std::size_t pick(std::size_t child) const {
    return above_(data_[child], data_[child + 1]) ? child : child + 1;
  }

  void sift_down(std::size_t hole) {
    const std::size_t end = data_.size();
    T entry = std::move(data_[hole]);
    std::size_t child = 2 * hole + 1;
    while (child + 1 < end) {
      child = pick(child);
      if (!above_(data_[child], entry)) {
        data_[hole] = std::move(entry);
        return;
      }
      data_[hole] = std::move(data_[child]);
      hole = child;
      child = 2 * hole + 1;
    }
    if (child + 1 == end && above_(data_[child], entry)) {
      data_[hole] = std::move(data_[child]);
      hole = child;
    }
    data_[hole] = std::move(entry);
  }

  void sift_down_to_bottom() {
    const std::size_t end = data_.size();
    T entry = std::move(data_[0]);
    std::size_t hole = 0;
    std::size_t child = 1;
    while (child + 1 < end) {
      child = pick(child);
      data_[hole] = std::move(data_[child]);
      hole = child;
      child = 2 * hole + 1;
    }
    if (child + 1 == end) {
      data_[hole] = std::move(data_[child]);
      hole = child;
    }
    data_[hole] = std::move(entry);
    sift_up(hole);
  }

  std::vector<T> data_;
  [[no_unique_address]] Above above_;
};

}  // namespace kestrin::algo
