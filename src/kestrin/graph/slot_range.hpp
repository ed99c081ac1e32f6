// SlotRange: the walk over the occupied slots of a store's slot vector.
//
// A store that keeps its records in a vector of slots, some of them vacant, hands out this forward
// range over the records of the occupied ones, in ascending slot order. A slot type offers
// `occupied()` and the stored `record`.
#pragma once

#include <cstddef>
#include <iterator>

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
    iterator(const SlotType* at, const SlotType* end) noexcept : at_(at), end_(end) { skip(); }

    const Record& operator*() const noexcept { return at_->record; }
    const Record* operator->() const noexcept { return &at_->record; }
    iterator& operator++() noexcept {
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
    void skip() noexcept {
      while (at_ != end_ && !at_->occupied()) ++at_;
    }
    const SlotType* at_ = nullptr;
    const SlotType* end_ = nullptr;
  };

  SlotRange(const SlotType* begin, const SlotType* end) noexcept : begin_(begin), end_(end) {}
  iterator begin() const noexcept { return iterator(begin_, end_); }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  const SlotType* begin_;
  const SlotType* end_;
};

}  // namespace kestrin
