// SlotRange: the walk over the occupied slots of a store's slot vector.
//
// A store that keeps its records in a vector of slots, some of them vacant, hands out this forward
// range over the records of the occupied ones, in ascending slot order. A slot type offers
// `occupied()` and the stored `record`; the store also marks its occupied slots in a SlotOccupancy
// (slot_occupancy.hpp). The walk goes from slot to slot while they are occupied, and from a vacant
// slot jumps by the marks to the next occupied one, so a run of vacant slots costs next to nothing.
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
    iterator(const SlotType* slots, const SlotType* end, const SlotOccupancy* occupancy) noexcept
        : slots_(slots), at_(slots), end_(end), occupancy_(occupancy) {
      skip();
    }

    const Record& operator*() const noexcept { return at_->record; }
    const Record* operator->() const noexcept { return &at_->record; }
    // The slot of the record at hand.
    std::size_t slot() const noexcept { return static_cast<std::size_t>(at_ - slots_); }
    // Inlined into the walk: called out of line, the step costs a full-store scan a third more.
    [[gnu::always_inline]] iterator& operator++() noexcept {
      ++at_;
      skip();
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.at_ == b.at_; }
    friend bool operator==(const iterator& a, std::default_sentinel_t) noexcept {
      return a.at_ == a.end_;
    }

   private:
    // On a vacant slot, moves to the next occupied one by the marks, or to the end.
    [[gnu::always_inline]] void skip() noexcept {
      if (at_ != end_ && !at_->occupied()) jump();
    }
    // Kept out of the walk's loop, which then stays as small as a walk of occupied slots needs.
    [[gnu::noinline, gnu::cold]] void jump() noexcept {
      const std::size_t next = occupancy_->next_occupied(static_cast<std::size_t>(at_ - slots_));
      at_ = next == SlotOccupancy::kNone ? end_ : slots_ + next;
    }

    const SlotType* slots_ = nullptr;
    const SlotType* at_ = nullptr;
    const SlotType* end_ = nullptr;
    const SlotOccupancy* occupancy_ = nullptr;
  };

  // REQUIRES: `occupancy` marks exactly the slots of [begin, end) that are occupied().
  SlotRange(const SlotType* begin, const SlotType* end, const SlotOccupancy& occupancy) noexcept
      : begin_(begin), end_(end), occupancy_(&occupancy) {}
  iterator begin() const noexcept { return iterator(begin_, end_, occupancy_); }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  const SlotType* begin_;
  const SlotType* end_;
  const SlotOccupancy* occupancy_;
};

}  // namespace kestrin
