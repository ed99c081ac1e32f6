// SlotOccupancy: which slots of a store's slot vector hold a record, one bit per slot.
//
// A store whose slots fall vacant (deletions, undone creations) marks each slot it fills and
// clears each one it vacates. Beside the bits, a summary keeps one bit per word of 64 slots that
// has any slot marked, so `next_occupied` skips 4,096 vacant slots per word of the summary it
// reads: a walk over the occupied slots costs time in proportion to them plus the slots ever used
// / 4,096, not to the slots ever used. Memory: a bit per slot and a bit per 64 slots.
//
// make_room is the one operation that allocates; when it throws std::bad_alloc, every slot's mark
// is as it was. Slots beyond the room are vacant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrin {

class SlotOccupancy {
 public:
  // What next_occupied answers when no slot at or after the one asked is occupied.
  static constexpr std::size_t kNone = ~std::size_t{0};

  // Makes room for the marks of the slots below `count` (growing geometrically, as a vector does).
  void make_room(std::size_t count) {
    const std::size_t words = words_for(count);
    if (words <= words_.size()) return;
    // The summary first: should the words then fail to grow, a longer summary of clear bits
    // changes no mark.
    summary_.resize(words_for(words));
    words_.resize(words);
  }

  // REQUIRES: room for `slot`.
  void occupy(std::size_t slot) noexcept {
    const std::size_t word = slot / kBits;
    words_[word] |= bit(slot);
    summary_[word / kBits] |= bit(word);
  }
  // REQUIRES: room for `slot`.
  void vacate(std::size_t slot) noexcept {
    const std::size_t word = slot / kBits;
    words_[word] &= ~bit(slot);
    if (words_[word] == 0) summary_[word / kBits] &= ~bit(word);
  }

  bool occupied(std::size_t slot) const noexcept {
    const std::size_t word = slot / kBits;
    return word < words_.size() && (words_[word] & bit(slot)) != 0;
  }

  // The first occupied slot at or after `from`; kNone when there is none.
  std::size_t next_occupied(std::size_t from) const noexcept {
    std::size_t word = from / kBits;
    if (word >= words_.size()) return kNone;
    const std::uint64_t here = words_[word] & (~std::uint64_t{0} << (from % kBits));
    if (here != 0) return word * kBits + lowest(here);
    // The summary finds the next word with a mark.
    ++word;
    std::size_t group = word / kBits;
    if (group >= summary_.size()) return kNone;
    std::uint64_t marked = summary_[group] & (~std::uint64_t{0} << (word % kBits));
    while (marked == 0) {
      if (++group == summary_.size()) return kNone;
      marked = summary_[group];
    }
    word = group * kBits + lowest(marked);
    return word * kBits + lowest(words_[word]);
  }

 private:
  static constexpr std::size_t kBits = 64;

  static std::size_t words_for(std::size_t count) noexcept {
    return count / kBits + (count % kBits != 0);
  }
  static std::uint64_t bit(std::size_t index) noexcept {
    return std::uint64_t{1} << (index % kBits);
  }
  static std::size_t lowest(std::uint64_t bits) noexcept {
    return static_cast<std::size_t>(__builtin_ctzll(bits));
  }

  std::vector<std::uint64_t> words_;    // bit s % 64 of word s / 64: slot s is occupied
  std::vector<std::uint64_t> summary_;  // bit w % 64 of entry w / 64: word w is not zero
};

}  // namespace kestrin
