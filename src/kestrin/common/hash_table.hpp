// Open-addressing hash containers, `HashSet` and `HashMap`, that keep the strong exception
// guarantee when memory runs out: growing allocates the new table aside and only then moves the
// elements over, so an insert whose allocation fails (std::bad_alloc) leaves the container exactly
// as it was, still usable and safely destructible. Growing charges the slots it visits to the work
// budget (common/interrupt.hpp), so an insert or a reserve may also throw Interrupted, and then
// too the container holds what it held.
//
// Layout: one allocation holding a control byte per slot followed by the slots. A control byte is
// kEmpty, kDeleted (a tombstone left by erase) or, for a full slot, the low 7 bits of the element's
// hash. Slots are grouped sixteen at a time (eight where SSE2 is missing); a probe reads one
// group's control bytes at once, matches the 7-bit tag against all of them in one step, and moves
// to the next group on a triangular sequence (which visits every group of a power-of-two table). A
// lookup ends at the first group that holds an empty slot; at most 7/8 of the slots are ever used
// or tombstoned, so every probe ends.
//
// Element types must be nothrow-move-constructible (rehashing moves them), and the hasher must not
// throw for an element already in the table (rehashing hashes it again). Iteration order is
// unspecified. Any insert may invalidate iterators and references; erase invalidates only those to
// the erased element.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "absl/hash/hash.h"
#include "absl/strings/string_view.h"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/mapped_blocks.hpp"

namespace kestrin {

// Hashes and compares text keys by their characters, so a table of std::string can be searched
// with a string_view (either kind) without building a string. Every text is hashed as absl's own
// string_view: this build's absl keeps that type apart from std::string_view, which it hashes
// through std::hash, an out-of-line call several times dearer for the short texts names and most
// keys are.
struct TextHash {
  using is_transparent = void;
  static absl::string_view view(absl::string_view text) noexcept { return text; }
  static absl::string_view view(std::string_view text) noexcept {
    return {text.data(), text.size()};
  }
  static absl::string_view view(const std::string& text) noexcept { return text; }
  static absl::string_view view(const char* text) noexcept { return text; }

  template <typename Text>
  std::size_t operator()(const Text& text) const noexcept {
    return absl::Hash<absl::string_view>{}(view(text));
  }
};

struct TextEqual {
  using is_transparent = void;
  template <typename Left, typename Right>
  bool operator()(const Left& left, const Right& right) const noexcept {
    return TextHash::view(left) == TextHash::view(right);
  }
};

namespace hash_table_internal {

template <typename Key>
inline constexpr bool kIsText =
    std::is_same_v<Key, std::string> || std::is_same_v<Key, std::string_view> ||
    std::is_same_v<Key, absl::string_view>;

template <typename Key>
using DefaultHash = std::conditional_t<kIsText<Key>, TextHash, absl::Hash<Key>>;
template <typename Key>
using DefaultEqual = std::conditional_t<kIsText<Key>, TextEqual, std::equal_to<Key>>;

using Control = std::uint8_t;
inline constexpr Control kEmpty = 0x80;
inline constexpr Control kDeleted = 0xFE;

#if defined(__SSE2__)
inline constexpr std::size_t kGroupWidth = 16;

// The sixteen control bytes of one group. A mask has bit i set for each matching slot i.
struct Group {
  explicit Group(const Control* controls) noexcept
      : bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(controls))) {}

  // Full slots whose tag is `tag`.
  std::uint32_t match(Control tag) const noexcept {
    return mask_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(tag))));
  }
  std::uint32_t match_empty() const noexcept {
    return mask_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kEmpty))));
  }
  std::uint32_t match_free() const noexcept { return mask_of(bytes); }  // empty or deleted

  static std::size_t first(std::uint32_t mask) noexcept {
    return static_cast<std::size_t>(std::countr_zero(mask));
  }

 private:
  static std::uint32_t mask_of(__m128i bytes) noexcept {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(bytes));
  }

  __m128i bytes;
};
#else
static_assert(std::endian::native == std::endian::little, "group masks assume little endian");

inline constexpr std::size_t kGroupWidth = 8;

// The eight control bytes of one group. A mask has bit 7 of byte i set for each matching slot i.
struct Group {
  static constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
  static constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

  explicit Group(const Control* controls) noexcept { std::memcpy(&word, controls, sizeof word); }

  // Full slots whose tag is `tag`, plus rarely a false match (the key comparison rules it out).
  std::uint64_t match(Control tag) const noexcept {
    const std::uint64_t x = word ^ (kLowBits * tag);
    return (x - kLowBits) & ~x & kHighBits;
  }
  std::uint64_t match_empty() const noexcept { return word & (~word << 6) & kHighBits; }
  std::uint64_t match_free() const noexcept { return word & kHighBits; }  // empty or deleted

  static std::size_t first(std::uint64_t mask) noexcept {
    return static_cast<std::size_t>(std::countr_zero(mask)) >> 3;
  }

 private:
  std::uint64_t word;
};
#endif

inline bool is_full(Control control) noexcept { return (control & 0x80) == 0; }
inline Control tag_of(std::size_t hash) noexcept { return static_cast<Control>(hash & 0x7F); }
inline std::size_t home_of(std::size_t hash) noexcept { return hash >> 7; }

// Lookups take any type the hasher accepts when hasher and equality are transparent, else the key
// type. (A member alias, so that the lookup functions can deduce the type they are called with.)
template <bool kTransparent>
struct LookupKey {
  template <typename Query, typename Key>
  using type = Query;
};
template <>
struct LookupKey<false> {
  template <typename Query, typename Key>
  using type = Key;
};

// Elements a table of `capacity` slots holds before it grows.
inline std::size_t growth_limit(std::size_t capacity) noexcept { return capacity - capacity / 8; }

// The table shared by HashSet and HashMap. `Slot` is the stored element; `KeyOf` gives its key.
template <typename Slot, typename KeyOf, typename Hash, typename Equal>
class HashTable {
  static_assert(std::is_nothrow_move_constructible_v<Slot>, "rehashing must not throw");
  static_assert(alignof(Slot) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  static constexpr bool kTransparent = requires {
    typename Hash::is_transparent;
    typename Equal::is_transparent;
  };

 public:
  using key_type = std::remove_cvref_t<decltype(KeyOf{}(std::declval<const Slot&>()))>;
  template <typename Query>
  using key_arg = typename LookupKey<kTransparent>::template type<Query, key_type>;

  template <bool kConst>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Slot;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<kConst, const Slot&, Slot&>;
    using pointer = std::conditional_t<kConst, const Slot*, Slot*>;

    Iterator() noexcept = default;
    // An iterator converts to its const form.
    operator Iterator<true>() const noexcept { return Iterator<true>(control_, end_, slot_); }

    reference operator*() const noexcept { return *slot_; }
    pointer operator->() const noexcept { return slot_; }
    Iterator& operator++() noexcept {
      ++control_;
      ++slot_;
      skip_free();
      return *this;
    }
    Iterator operator++(int) noexcept {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept {
      return a.control_ == b.control_;
    }

   private:
    friend class HashTable;
    friend class Iterator<!kConst>;
    Iterator(const Control* control, const Control* end, pointer slot) noexcept
        : control_(control), end_(end), slot_(slot) {}
    void skip_free() noexcept {
      while (control_ != end_ && !is_full(*control_)) {
        ++control_;
        ++slot_;
      }
    }

    const Control* control_ = nullptr;
    const Control* end_ = nullptr;
    pointer slot_ = nullptr;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;
  using size_type = std::size_t;
  using hasher = Hash;
  using key_equal = Equal;

  HashTable() = default;
  explicit HashTable(std::size_t expected, const Hash& hash = Hash(), const Equal& equal = Equal())
      : hash_(hash), equal_(equal) {
    reserve(expected);
  }
  HashTable(const HashTable& other) : hash_(other.hash_), equal_(other.equal_) { copy_from(other); }
  HashTable(HashTable&& other) noexcept
      : controls_(std::exchange(other.controls_, nullptr)),
        slots_(std::exchange(other.slots_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        size_(std::exchange(other.size_, 0)),
        growth_left_(std::exchange(other.growth_left_, 0)),
        hash_(std::move(other.hash_)),
        equal_(std::move(other.equal_)) {}
  HashTable& operator=(const HashTable& other) {
    if (this != &other) {
      HashTable copy(other);
      swap(copy);
    }
    return *this;
  }
  HashTable& operator=(HashTable&& other) noexcept {
    if (this != &other) {
      HashTable taken(std::move(other));
      swap(taken);
    }
    return *this;
  }
  ~HashTable() { release(); }

  void swap(HashTable& other) noexcept {
    using std::swap;
    swap(controls_, other.controls_);
    swap(slots_, other.slots_);
    swap(capacity_, other.capacity_);
    swap(size_, other.size_);
    swap(growth_left_, other.growth_left_);
    swap(hash_, other.hash_);
    swap(equal_, other.equal_);
  }

  iterator begin() noexcept { return at_or_after(0); }
  iterator end() noexcept { return at(capacity_); }
  const_iterator begin() const noexcept { return const_cast<HashTable*>(this)->begin(); }
  const_iterator end() const noexcept { return const_cast<HashTable*>(this)->end(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return capacity_; }

  // Makes room for `count` elements without further growth. Strong guarantee.
  void reserve(std::size_t count) {
    if (count > growth_left_ + size_) rehash(capacity_for(count));
  }

  // Destroys every element. A large table gives its memory back; a small one keeps it for reuse.
  void clear() noexcept {
    if (capacity_ > 128) {
      release();
      return;
    }
    destroy_elements();
    if (capacity_ > 0) std::memset(controls_, kEmpty, capacity_);
    size_ = 0;
    growth_left_ = growth_limit(capacity_);
  }

  template <typename Query = key_type>
  iterator find(const key_arg<Query>& key) {
    return at(find_index(key));
  }
  template <typename Query = key_type>
  const_iterator find(const key_arg<Query>& key) const {
    return const_cast<HashTable*>(this)->find<Query>(key);
  }
  template <typename Query = key_type>
  bool contains(const key_arg<Query>& key) const {
    return find_index(key) != capacity_;
  }

  // Starts fetching the part of the table where a key of hash `hash` is looked up first, for a
  // caller that hashes many keys before it looks them up. Changes nothing.
  void prefetch(std::size_t hash) const noexcept {
    if (capacity_ == 0) return;
    const std::size_t base = (home_of(hash) & (capacity_ / kGroupWidth - 1)) * kGroupWidth;
    __builtin_prefetch(controls_ + base);
    __builtin_prefetch(slots_ + base);
  }

  // Removes the element with `key`; returns how many were removed (0 or 1).
  template <typename Query = key_type>
  std::size_t erase(const key_arg<Query>& key) {
    const std::size_t index = find_index(key);
    if (index == capacity_) return 0;
    erase_at(index);
    return 1;
  }
  // REQUIRES: `position` refers to an element of this table.
  void erase(const_iterator position) noexcept {
    erase_at(static_cast<std::size_t>(position.control_ - controls_));
  }
  void erase(iterator position) noexcept { erase(const_iterator(position)); }

 protected:
  // Finds the element with `key`, or else constructs one in a free slot with `make(slot)` (which
  // placement-constructs it). Strong guarantee: when growing or `make` throws, nothing changed.
  template <typename Key, typename Make>
  std::pair<iterator, bool> find_or_make(const Key& key, Make&& make) {
    const std::size_t hash = hash_(key);
    std::size_t free = capacity_;
    if (capacity_ > 0) {
      const auto [index, found] = probe<true>(key, hash);
      if (found) return {at(index), false};
      free = index;
    }
    if (growth_left_ == 0 && (free == capacity_ || controls_[free] != kDeleted)) {
      rehash(size_ < growth_limit(capacity_) / 2 ? capacity_ : capacity_for(size_ + 1));
      free = first_free(hash);
    }
    make(slots_ + free);
    growth_left_ -= controls_[free] == kEmpty ? 1 : 0;
    controls_[free] = tag_of(hash);
    ++size_;
    return {at(free), true};
  }

  // The slot of the element with `key`, or capacity_ when there is none.
  template <typename Key>
  std::size_t find_index(const Key& key) const {
    if (capacity_ == 0) return 0;
    const auto [index, found] = probe<false>(key, hash_(key));
    return found ? index : capacity_;
  }

  iterator at(std::size_t index) noexcept {
    return iterator(controls_ + index, controls_ + capacity_, slots_ + index);
  }

 private:
  static std::size_t capacity_for(std::size_t count) {
    std::size_t capacity = kGroupWidth;
    while (growth_limit(capacity) < count) {
      if (capacity > max_capacity() / 2) throw std::bad_alloc();
      capacity *= 2;
    }
    return capacity;
  }
  static constexpr std::size_t max_capacity() noexcept {
    return (std::size_t{1} << (sizeof(std::size_t) * 8 - 2)) / (sizeof(Slot) + 1);
  }
  static std::size_t slots_offset(std::size_t capacity) noexcept {
    return (capacity + alignof(Slot) - 1) / alignof(Slot) * alignof(Slot);
  }
  // Tables of this size or more are mapped on their own (mapped_blocks.hpp): a query that makes a
  // large table makes it again on its next run, and finds the memory kept from this one.
  static constexpr std::size_t kMappedTableBytes = std::size_t{1} << 20;

  static std::size_t allocation_size(std::size_t capacity) noexcept {
    return slots_offset(capacity) + capacity * sizeof(Slot);
  }

  iterator at_or_after(std::size_t index) noexcept {
    iterator it = at(index);
    it.skip_free();
    return it;
  }

  // {the slot of the element with `key`, true}, or when there is none {the first empty or deleted
  // slot on the probe sequence of `hash` if `kFindFree`, false}. REQUIRES: capacity_ > 0 and
  // hash == hash_(key).
  template <bool kFindFree, typename Key>
  std::pair<std::size_t, bool> probe(const Key& key, std::size_t hash) const {
    const Control tag = tag_of(hash);
    const std::size_t group_mask = capacity_ / kGroupWidth - 1;
    std::size_t group = home_of(hash) & group_mask;
    std::size_t free = capacity_;
    for (std::size_t step = 1;; ++step) {
      const std::size_t base = group * kGroupWidth;
      const Group controls(controls_ + base);
      for (auto mask = controls.match(tag); mask != 0; mask &= mask - 1) {
        const std::size_t index = base + Group::first(mask);
        if (equal_(KeyOf{}(slots_[index]), key)) return {index, true};
      }
      if constexpr (kFindFree) {
        if (free == capacity_) {
          if (const auto mask = controls.match_free()) free = base + Group::first(mask);
        }
      }
      if (controls.match_empty() != 0) return {free, false};
      group = (group + step) & group_mask;
    }
  }

  // The first empty or deleted slot on `hash`'s probe sequence. REQUIRES: capacity_ > 0.
  std::size_t first_free(std::size_t hash) const noexcept {
    const std::size_t group_mask = capacity_ / kGroupWidth - 1;
    std::size_t group = home_of(hash) & group_mask;
    for (std::size_t step = 1;; ++step) {
      const std::size_t base = group * kGroupWidth;
      if (const auto mask = Group(controls_ + base).match_free()) {
        return base + Group::first(mask);
      }
      group = (group + step) & group_mask;
    }
  }

  // Moves every element into a fresh table of `capacity` slots. The allocation comes first: when
  // it fails, the table is untouched.
  [[gnu::noinline]] void rehash(std::size_t capacity) {
    HashTable fresh(0, hash_, equal_);
    fresh.allocate(capacity);
    move_elements_into(fresh);
    swap(fresh);
  }

  // The slots visited between two charges to the work budget.
  static constexpr std::size_t kSlotsPerCharge = 4096;

  // Moves the elements into `fresh`, its slots charged to the work budget a group at a time: the
  // rehash of a large table is as long as any loop. When that is interrupted, the elements are put
  // back where they were (copied ones never left) and Interrupted goes on.
  void move_elements_into(HashTable& fresh) {
    constexpr bool kCopied = std::is_trivially_copyable_v<Slot>;
    // A moved element's place in `fresh` is noted in the slot it left, for the way back.
    static_assert(kCopied || sizeof(Slot) >= sizeof(std::size_t));
    // The slots moved from so far: a group is charged before its first move.
    std::size_t moved = 0;
    try {
      while (moved < capacity_) {
        const std::size_t end = std::min(capacity_, moved + kSlotsPerCharge);
        charge_work(end - moved);
        for (std::size_t i = moved; i < end; ++i) {
          if (!is_full(controls_[i])) continue;
          const std::size_t hash = hash_(KeyOf{}(slots_[i]));
          const std::size_t target = fresh.first_free(hash);
          ::new (static_cast<void*>(fresh.slots_ + target)) Slot(std::move(slots_[i]));
          if constexpr (!kCopied) {
            slots_[i].~Slot();
            std::memcpy(static_cast<void*>(slots_ + i), &target, sizeof target);
          }
          fresh.controls_[target] = tag_of(hash);
        }
        moved = end;
      }
    } catch (...) {
      if constexpr (!kCopied) {
        for (std::size_t i = 0; i < moved; ++i) {
          if (!is_full(controls_[i])) continue;
          std::size_t target = 0;
          std::memcpy(&target, static_cast<const void*>(slots_ + i), sizeof target);
          ::new (static_cast<void*>(slots_ + i)) Slot(std::move(fresh.slots_[target]));
          fresh.slots_[target].~Slot();
        }
      }
      throw;  // `fresh`, holding no element, goes
    }
    fresh.size_ = size_;
    fresh.growth_left_ -= size_;
    size_ = 0;
  }

  // REQUIRES: the table holds no allocation.
  void allocate(std::size_t capacity) {
    const std::size_t bytes = allocation_size(capacity);
    void* memory = bytes >= kMappedTableBytes ? map_block(bytes) : ::operator new(bytes);
    controls_ = static_cast<Control*>(memory);
    slots_ = reinterpret_cast<Slot*>(static_cast<char*>(memory) + slots_offset(capacity));
    capacity_ = capacity;
    growth_left_ = growth_limit(capacity);
    std::memset(controls_, kEmpty, capacity);
  }

  // Copies `other` slot for slot, tombstones included (they keep probes going). When a copy
  // throws, what was copied is destroyed and freed.
  void copy_from(const HashTable& other) {
    if (other.size_ == 0) return;
    allocate(other.capacity_);
    for (std::size_t i = 0; i < capacity_; ++i) {
      if (!is_full(other.controls_[i])) continue;
      try {
        ::new (static_cast<void*>(slots_ + i)) Slot(other.slots_[i]);
      } catch (...) {
        release();
        throw;
      }
      controls_[i] = other.controls_[i];
      ++size_;
    }
    std::memcpy(controls_, other.controls_, capacity_);
    growth_left_ = other.growth_left_;
  }

  void erase_at(std::size_t index) noexcept {
    slots_[index].~Slot();
    --size_;
    const std::size_t base = index / kGroupWidth * kGroupWidth;
    // A group that already has an empty slot ends every probe that reaches it, so no other key's
    // probe passes through it and the slot can become empty; otherwise it must stay a tombstone.
    if (Group(controls_ + base).match_empty() != 0) {
      controls_[index] = kEmpty;
      ++growth_left_;
    } else {
      controls_[index] = kDeleted;
    }
  }

  void destroy_elements() noexcept {
    if constexpr (!std::is_trivially_destructible_v<Slot>) {
      for (std::size_t i = 0; i < capacity_; ++i) {
        if (is_full(controls_[i])) slots_[i].~Slot();
      }
    }
  }

  void release() noexcept {
    if (capacity_ == 0) return;
    if (size_ > 0) destroy_elements();
    const std::size_t bytes = allocation_size(capacity_);
    if (bytes >= kMappedTableBytes) {
      unmap_block(controls_, bytes);
    } else {
      ::operator delete(controls_);
    }
    controls_ = nullptr;
    slots_ = nullptr;
    capacity_ = 0;
    size_ = 0;
    growth_left_ = 0;
  }

  Control* controls_ = nullptr;
  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0;  // 0 or a power of two, at least kGroupWidth
  std::size_t size_ = 0;
  std::size_t growth_left_ = 0;  // inserts into empty slots left before the table must grow
  [[no_unique_address]] Hash hash_;
  [[no_unique_address]] Equal equal_;
};

struct SetKey {
  template <typename Slot>
  const Slot& operator()(const Slot& slot) const noexcept {
    return slot;
  }
};

struct MapKey {
  template <typename Slot>
  const auto& operator()(const Slot& slot) const noexcept {
    return slot.first;
  }
};

}  // namespace hash_table_internal

// A set of unique keys. Iterating gives the keys, which must not be changed in place.
template <typename Key, typename Hash = hash_table_internal::DefaultHash<Key>,
          typename Equal = hash_table_internal::DefaultEqual<Key>>
class HashSet
    : public hash_table_internal::HashTable<Key, hash_table_internal::SetKey, Hash, Equal> {
  using Base = hash_table_internal::HashTable<Key, hash_table_internal::SetKey, Hash, Equal>;

 public:
  using Base::Base;
  using typename Base::iterator;
  using value_type = Key;

  // Adds `key` unless an equal key is present; returns the element and whether it was added.
  std::pair<iterator, bool> insert(const Key& key) { return emplace_key(key, key); }
  std::pair<iterator, bool> insert(Key&& key) { return emplace_key(key, std::move(key)); }
  template <typename Iterator>
  void insert(Iterator first, Iterator last) {
    for (; first != last; ++first) insert(*first);
  }
  // Builds a key from `args`, then adds it as insert() does.
  template <typename... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    return insert(Key(std::forward<Args>(args)...));
  }
  // Finds the key equal to `query` (of any type the hasher and equality take), or else adds the
  // key `make()` returns, which must equal `query` and hash alike: no key is built for a query
  // that finds one. Returns the element and whether it was added. Strong guarantee.
  template <typename Query, typename Make>
  std::pair<iterator, bool> find_or_add(const Query& query, Make&& make) {
    return this->find_or_make(query,
                              [&](Key* slot) { ::new (static_cast<void*>(slot)) Key(make()); });
  }

 private:
  template <typename Made>
  std::pair<iterator, bool> emplace_key(const Key& key, Made&& made) {
    return this->find_or_make(
        key, [&](Key* slot) { ::new (static_cast<void*>(slot)) Key(std::forward<Made>(made)); });
  }
};

// A map from unique keys to values. Iterating gives std::pair<Key, Value> elements whose `first`
// must not be changed in place.
template <typename Key, typename Value, typename Hash = hash_table_internal::DefaultHash<Key>,
          typename Equal = hash_table_internal::DefaultEqual<Key>>
class HashMap : public hash_table_internal::HashTable<std::pair<Key, Value>,
                                                      hash_table_internal::MapKey, Hash, Equal> {
  using Base = hash_table_internal::HashTable<std::pair<Key, Value>, hash_table_internal::MapKey,
                                              Hash, Equal>;

 public:
  using Base::Base;
  using typename Base::const_iterator;
  using typename Base::iterator;
  using mapped_type = Value;
  using value_type = std::pair<Key, Value>;

  // Adds `key` with a value built from `args` unless the key is present (then `args` are not
  // used); returns the element and whether it was added.
  template <typename KeyArg, typename... Args>
  std::pair<iterator, bool> try_emplace(KeyArg&& key, Args&&... args) {
    return this->find_or_make(key, [&](value_type* slot) {
      ::new (static_cast<void*>(slot))
          value_type(std::piecewise_construct, std::forward_as_tuple(std::forward<KeyArg>(key)),
                     std::forward_as_tuple(std::forward<Args>(args)...));
    });
  }
  template <typename KeyArg, typename... Args>
  std::pair<iterator, bool> emplace(KeyArg&& key, Args&&... args) {
    return try_emplace(std::forward<KeyArg>(key), std::forward<Args>(args)...);
  }
  std::pair<iterator, bool> insert(const value_type& element) {
    return try_emplace(element.first, element.second);
  }
  std::pair<iterator, bool> insert(value_type&& element) {
    return try_emplace(std::move(element.first), std::move(element.second));
  }
  template <typename KeyArg, typename ValueArg>
  std::pair<iterator, bool> insert_or_assign(KeyArg&& key, ValueArg&& value) {
    auto [it, added] = try_emplace(std::forward<KeyArg>(key), std::forward<ValueArg>(value));
    if (!added) it->second = std::forward<ValueArg>(value);
    return {it, added};
  }

  // The value of `key`, added value-initialised when missing.
  template <typename KeyArg>
  Value& operator[](KeyArg&& key) {
    return try_emplace(std::forward<KeyArg>(key)).first->second;
  }

  // The value of `key`; std::out_of_range when missing.
  template <typename Query = Key>
  Value& at(const typename Base::template key_arg<Query>& key) {
    const iterator found = this->template find<Query>(key);
    if (found == this->end()) throw std::out_of_range("HashMap::at: missing key");
    return found->second;
  }
  template <typename Query = Key>
  const Value& at(const typename Base::template key_arg<Query>& key) const {
    return const_cast<HashMap*>(this)->template at<Query>(key);
  }
};

}  // namespace kestrin
