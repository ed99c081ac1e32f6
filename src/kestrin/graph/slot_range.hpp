// SlotRange: the walk over the occupied slots of a store's slot vector.
//
// A store that keeps its records in a vector of slots, some of them vacant, and marks the occupied
// ones in a SlotOccupancy (slot_occupancy.hpp) hands out this forward range over the records of the
// occupied slots, in ascending slot order. It steps from one occupied slot to the next by the
// marks, so vacant slots cost next to nothing. A slot type offers the stored `record`.
#pragma once

#include <cstddef>
#include <iterator>

#include "kestrin/graph/slot_occupancy.hpp"

namespace kestrin {

template <typename SlotType, typename Record>
class SlotRange {
 public:
  class iterator {
   public:
    using value_type = Record;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::forward_iterator_tag;

    iterator() = default;
    iterator(const SlotType* slots, const SlotOccupancy* occupancy) noexcept
        : slots_(slots), occupancy_(occupancy), at_(occupancy->next_occupied(0)) {}

    const Record& operator*() const noexcept { return slots_[at_].record; }
    const Record* operator->() const noexcept { return &slots_[at_].record; }
    iterator& operator++() noexcept {
      at_ = occupancy_->next_occupied(at_ + 1);
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.at_ == b.at_; }
    friend bool operator==(const iterator& a, std::default_sentinel_t) noexcept {
      return a.at_ == SlotOccupancy::kNone;
    }

   private:
    const SlotType* slots_ = nullptr;
    const SlotOccupancy* occupancy_ = nullptr;
    std::size_t at_ = SlotOccupancy::kNone;
  };

  // REQUIRES: every slot `occupancy` marks is in `slots`.
  SlotRange(const SlotType* slots, const SlotOccupancy& occupancy) noexcept
      : slots_(slots), occupancy_(&occupancy) {}
  iterator begin() const noexcept { return iterator(slots_, occupancy_); }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  const SlotType* slots_;
  const SlotOccupancy* occupancy_;
};

}  // namespace kestrin
