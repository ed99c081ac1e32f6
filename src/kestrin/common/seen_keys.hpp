// SeenKeys: tells the first occurrence of each key in a run of keys met one after another, as when
// the labels given for one node collapse into a set (first occurrence kept).
//
// A few keys (up to kFew) are kept in place and compared one with another, which costs nothing to
// set up and no allocation; beyond them a HashSet (hash_table.hpp) takes over, so that n keys cost
// O(n) expected, not the O(n²) of comparing each key with every earlier one. `reserve` makes the
// set's room up front, for callers that must allocate before they change anything: after
// `reserve(n)`, adding up to n keys allocates nothing. Keys are small values (ids, pointers,
// string_views); a string_view key must view text that outlives the SeenKeys.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "kestrin/common/hash_table.hpp"

namespace kestrin {

template <typename Key>
class SeenKeys {
 public:
  // Keys compared one with another before the hash set takes over.
  static constexpr std::size_t kFew = 8;

  // Makes room for `count` keys in all, so that adding them allocates nothing. Strong guarantee.
  void reserve(std::size_t count) {
    if (count <= kFew) return;
    if (set_.capacity() > 0) {
      set_.reserve(count);
      return;
    }
    HashSet<Key> set(count);
    set.insert(few_.begin(), few_.begin() + few_count_);
    set_ = std::move(set);
  }

  // Adds `key`; answers whether it was new (false: an equal key was added before). Allocates
  // when the keys outgrow the room made; strong guarantee (std::bad_alloc changes nothing).
  bool add(const Key& key) {
    if (set_.capacity() > 0) return set_.insert(key).second;
    for (std::size_t i = 0; i < few_count_; ++i) {
      if (few_[i] == key) return false;
    }
    if (few_count_ < kFew) {
      few_[few_count_++] = key;
      return true;
    }
    reserve(2 * kFew);
    set_.insert(key);
    return true;
  }

 private:
  std::array<Key, kFew> few_{};
  std::size_t few_count_ = 0;
  HashSet<Key> set_;  // every key once it has room (then `few_` is not read)
};

}  // namespace kestrin
