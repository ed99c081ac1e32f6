// Hash indexes of rows by the value layer's grouping identity (value/grouping_key.hpp: 1 and 1.0
// differ, every NaN is one value, maps compare in order); no text is built per row.
//
// `GroupKeys` holds the distinct keys of a grouping, numbered in order of first appearance: a key
// is looked up as it is (a row's computed values, a batch's lane), and copied in only when it is
// new, so a row of a known group costs one hash and one comparison. A key of one Integer is found
// by its value: a non-negative one in an array indexed by it while the keys are dense (no more
// than a few times as many places as keys: ids, counts, ages), one array read; any other in a table
// of Integers. A key of one value of another kind is hashed and compared as that value alone. A
// node's labels are looked up as the store holds them, their list made once.
// `RowIndex` indexes the rows of a RowSet held elsewhere, for DISTINCT and UNION de-duplication;
// where some cells are left out of their rows (`absent`, one flag per cell), a row's identity
// includes which columns it has: a left-out cell equals only a left-out cell, never a null. Both
// keep each row's hash beside it, so growing reads no row again: a row is hashed once, when it is
// looked up.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/common/hash_table.hpp"
#include "kestrin/exec/row.hpp"
#include "kestrin/value/grouping_key.hpp"

namespace kestrin::exec {

namespace row_index_internal {

// The hash of a row from its cells' hashes, in order; 32 bits of it are kept.
class RowHash {
 public:
  void add(std::size_t cell) { hash_ = (hash_ ^ cell) * 0x100000001b3ULL; }
  std::uint32_t value() const { return static_cast<std::uint32_t>(hash_ ^ (hash_ >> 32)); }

 private:
  std::size_t hash_ = 0x9e3779b97f4a7c15ULL;
};

inline std::uint32_t row_hash(std::span<const Value> cells) {
  RowHash hash;
  for (const Value& cell : cells) hash.add(GroupingKeyHash{}(cell));
  return hash.value();
}

inline bool same_cells(std::span<const Value> a, std::span<const Value> b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!GroupingKeyEqual{}(a[i], b[i])) return false;
  }
  return true;
}

// An indexed row: its number and its hash.
struct Entry {
  std::uint32_t row;
  std::uint32_t hash;
};

// Spreads the kept 32 bits over the table's whole hash.
inline std::size_t spread(std::uint32_t hash) { return hash * 0x9E3779B97F4A7C15ULL; }

}  // namespace row_index_internal

class GroupKeys {
 public:
  // Keys of `width` values each.
  explicit GroupKeys(std::size_t width) : keys_(width), set_(0, EntryHash(), EntryEqual{&keys_}) {}
  GroupKeys(const GroupKeys&) = delete;
  GroupKeys& operator=(const GroupKeys&) = delete;

  std::size_t size() const noexcept { return keys_.size(); }
  std::span<const Value> key(std::uint32_t number) const { return keys_.row(number); }
  // The keys, row k the key numbered k, taken out. REQUIRES: no key is looked up or read after.
  RowSet take_keys() { return std::move(keys_); }

  // {the number of the key equal to `key`, false}; when there is none, adds a copy of `key` as
  // number size() and returns {it, true}. REQUIRES: key.size() is the width. Strong guarantee.
  std::pair<std::uint32_t, bool> find_or_add(std::span<const Value> key) {
    if (key.size() == 1) return find_or_add(key[0]);
    return find_or_add_hashed(key);
  }
  // The same for the key whose value k is that of the scalar `cell_at(k)` (a `Cell` as
  // GroupingKeyHash::scalar_hash takes it, with its `to_value()`), made only when it is new.
  // REQUIRES: the width is more than 1 (a key of one Integer is found by its value alone).
  template <typename CellAt>
  std::pair<std::uint32_t, bool> find_or_add_cells(CellAt&& cell_at) {
    row_index_internal::RowHash hash;
    for (std::size_t k = 0; k < keys_.width(); ++k) {
      hash.add(GroupingKeyHash::scalar_hash(cell_at(k)));
    }
    const CellsProbe<CellAt> probe{cell_at, hash.value()};
    const auto number = static_cast<std::uint32_t>(keys_.size());
    const auto [entry, added] =
        set_.find_or_add(probe, [&] { return row_index_internal::Entry{number, probe.hash}; });
    if (!added) return {entry->row, false};
    try {
      keys_.append_made([&](std::size_t k) { return cell_at(k).to_value(); });
    } catch (...) {
      set_.erase(entry);
      throw;
    }
    return {number, true};
  }
  // The same for the key of the one value `key`. REQUIRES: the width is 1.
  std::pair<std::uint32_t, bool> find_or_add(const Value& key) {
    if (key.is(ValueKind::Integer)) return find_or_add(key.as_integer());
    return find_or_add(key, hash_of(key));
  }
  // The same for a key that is not an Integer, whose hash_of is `hash`.
  std::pair<std::uint32_t, bool> find_or_add(const Value& key, std::uint32_t hash) {
    return find_or_add_probed(ValueProbe{key, hash}, {&key, 1});
  }
  // The hash a key of the one value `key` is looked up by.
  static std::uint32_t hash_of(const Value& key) { return row_index_internal::row_hash({&key, 1}); }
  // Starts fetching where the key of hash `hash` (hash_of) is looked up, for a caller that hashes
  // a run of keys before it looks them up. Changes nothing.
  void prefetch(std::uint32_t hash) const noexcept {
    set_.prefetch(row_index_internal::spread(hash));
  }
  // The same for the key of the List of the Strings `texts` (labels(n), from the node's labels),
  // made only when it is new. Texts equal to the last ones looked up (nodes scanned one after
  // another mostly carry the same labels; a store's nodes made alike may share one list) are
  // their key, found with no hash. REQUIRES: the width is 1, and every List key is added this
  // way.
  std::pair<std::uint32_t, bool> find_or_add_texts(const TextList& texts) {
    if (last_texts_number_ != kNone && same_texts(texts, last_texts_)) {
      return {last_texts_number_, false};
    }
    return find_or_add_other_texts(texts);
  }
  // The List of the Strings `texts`, as labels(n) gives it.
  static Value texts_list(const TextList& texts) {
    std::vector<Value> items;
    items.reserve(texts.size());
    for (const Str& text : texts) items.push_back(Value::string(text));
    return Value::list(std::move(items));
  }

  // The same for the key of the one Integer `key`. REQUIRES: the width is 1.
  std::pair<std::uint32_t, bool> find_or_add(std::int64_t key) {
    // A negative key, cast, is past both arrays too.
    const auto place = static_cast<std::uint64_t>(key);
    const std::uint32_t entry = place < kDirectKeys     ? direct_[place]
                                : place < dense_.size() ? dense_[place]
                                                        : 0;
    if (entry != 0) return {entry - 1, false};
    return find_or_add_integer(key);
  }

 private:
  // find_or_add_texts(texts) past the last texts; out of line, so that the comparison with them
  // inlines where it is called.
  [[gnu::noinline]] std::pair<std::uint32_t, bool> find_or_add_other_texts(const TextList& texts) {
    const TextsProbe probe{texts, texts_hash(texts)};
    const auto number = static_cast<std::uint32_t>(keys_.size());
    const auto [entry, added] =
        set_.find_or_add(probe, [&] { return row_index_internal::Entry{number, probe.hash}; });
    if (added) {
      try {
        const Value key = texts_list(texts);
        keys_.append({&key, 1});
      } catch (...) {
        set_.erase(entry);
        throw;
      }
    }
    last_texts_ = texts;
    last_texts_number_ = entry->row;
    return {entry->row, added};
  }

  // The Integer keys in [0, kDirectKeys) are always found by their value, with no hash, in an array
  // held in place; larger ones in an array that grows to hold a key while it stays within
  // kDenseFactor places per key (and the first kDirectKeys). No other kind of key equals an
  // Integer, so these keys need no place in a set.
  static constexpr std::size_t kDirectKeys = 256;
  static constexpr std::size_t kDenseFactor = 4;

  // find_or_add(key) past its direct lookup; out of line, so that the lookup inlines where it is
  // called.
  [[gnu::noinline]] std::pair<std::uint32_t, bool> find_or_add_integer(std::int64_t key) {
    const auto number = static_cast<std::uint32_t>(keys_.size());
    const auto place = static_cast<std::uint64_t>(key);
    const auto append = [&] {
      keys_.append_made([&](std::size_t) { return Value::integer(key); });
    };
    if (key >= 0 && place >= kDirectKeys && place >= dense_.size() &&
        place < kDenseFactor * (std::uint64_t{number} + 1) + kDirectKeys) {
      grow_dense(std::max<std::size_t>(2 * std::max(dense_.size(), kDirectKeys), place + 1));
      // The key may have been among those the growth moved in.
      if (dense_[place] != 0) return {dense_[place] - 1, false};
    }
    if (place >= kDirectKeys && place >= dense_.size()) {
      const auto [entry, added] = integers_.try_emplace(key, number);
      if (!added) return {entry->second, false};
      try {
        append();
      } catch (...) {
        integers_.erase(entry);
        throw;
      }
      return {number, true};
    }
    // Not found above, and a key within the arrays is nowhere else.
    append();
    (place < kDirectKeys ? direct_[place] : dense_[place]) = number + 1;
    return {number, true};
  }

  // Widens `dense_` to `size` places, moving into it the keys of `integers_` it now holds. Strong
  // guarantee.
  void grow_dense(std::size_t size) {
    std::vector<std::uint32_t> grown(size);
    std::copy(dense_.begin(), dense_.end(), grown.begin());
    for (auto entry = integers_.begin(); entry != integers_.end();) {
      const auto next = std::next(entry);
      if (entry->first >= 0 && static_cast<std::uint64_t>(entry->first) < size) {
        grown[static_cast<std::size_t>(entry->first)] = entry->second + 1;
        integers_.erase(entry);
      }
      entry = next;
    }
    dense_ = std::move(grown);
  }

  std::pair<std::uint32_t, bool> find_or_add_hashed(std::span<const Value> key) {
    return find_or_add_probed(Probe{key, row_index_internal::row_hash(key)}, key);
  }
  // The same for `key` looked up as `probe`.
  template <typename KeyProbe>
  std::pair<std::uint32_t, bool> find_or_add_probed(const KeyProbe& probe,
                                                    std::span<const Value> key) {
    const auto number = static_cast<std::uint32_t>(keys_.size());
    const auto [entry, added] =
        set_.find_or_add(probe, [&] { return row_index_internal::Entry{number, probe.hash}; });
    if (!added) return {entry->row, false};
    try {
      keys_.append(key);
    } catch (...) {
      set_.erase(entry);
      throw;
    }
    return {number, true};
  }

  struct Probe {
    std::span<const Value> key;
    std::uint32_t hash;
  };
  struct ValueProbe {
    const Value& key;
    std::uint32_t hash;
  };
  struct TextsProbe {
    const TextList& texts;
    std::uint32_t hash;
  };
  template <typename CellAt>
  struct CellsProbe {
    CellAt& cell_at;
    std::uint32_t hash;
  };
  static bool same_texts(const TextList& a, const TextList& b) {
    if (a.shares_with(b)) return true;
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].payload().get() != b[i].payload().get() && a[i].view() != b[i].view()) return false;
    }
    return true;
  }
  static std::uint32_t texts_hash(const TextList& texts) {
    row_index_internal::RowHash hash;
    for (const Str& text : texts) hash.add(TextHash{}(text.view()));
    return hash.value();
  }
  struct EntryHash {
    using is_transparent = void;
    std::size_t operator()(const row_index_internal::Entry& entry) const noexcept {
      return row_index_internal::spread(entry.hash);
    }
    std::size_t operator()(const Probe& probe) const noexcept {
      return row_index_internal::spread(probe.hash);
    }
    std::size_t operator()(const ValueProbe& probe) const noexcept {
      return row_index_internal::spread(probe.hash);
    }
    std::size_t operator()(const TextsProbe& probe) const noexcept {
      return row_index_internal::spread(probe.hash);
    }
    template <typename CellAt>
    std::size_t operator()(const CellsProbe<CellAt>& probe) const noexcept {
      return row_index_internal::spread(probe.hash);
    }
  };
  struct EntryEqual {
    using is_transparent = void;
    const RowSet* keys;
    bool operator()(const row_index_internal::Entry& entry, const Probe& probe) const {
      return entry.hash == probe.hash &&
             row_index_internal::same_cells(keys->row(entry.row), probe.key);
    }
    bool operator()(const row_index_internal::Entry& entry, const ValueProbe& probe) const {
      return entry.hash == probe.hash && GroupingKeyEqual{}(keys->row(entry.row)[0], probe.key);
    }
    template <typename CellAt>
    bool operator()(const row_index_internal::Entry& entry, const CellsProbe<CellAt>& probe) const {
      if (entry.hash != probe.hash) return false;
      const auto key = keys->row(entry.row);
      for (std::size_t k = 0; k < key.size(); ++k) {
        if (!same_scalar_key(key[k], probe.cell_at(k))) return false;
      }
      return true;
    }
    bool operator()(const row_index_internal::Entry& entry, const TextsProbe& probe) const {
      if (entry.hash != probe.hash) return false;
      const Value& key = keys->row(entry.row)[0];
      if (!key.is(ValueKind::List) || key.as_list().size() != probe.texts.size()) return false;
      for (std::size_t i = 0; i < probe.texts.size(); ++i) {
        if (key.as_list()[i].as_string() != probe.texts[i].view()) return false;
      }
      return true;
    }
  };

  struct IntegerHash {
    std::size_t operator()(std::int64_t key) const noexcept {
      return GroupingKeyHash::mix(static_cast<std::uint64_t>(key), 2);
    }
  };

  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  RowSet keys_;
  // The texts find_or_add_texts looked up last, held so their items stay theirs, and their key's
  // number (kNone before any).
  TextList last_texts_;
  std::uint32_t last_texts_number_ = kNone;
  // The keys of one Integer past `direct_`, by value (no other kind of key equals an Integer), and
  // every other key.
  HashMap<std::int64_t, std::uint32_t, IntegerHash> integers_;
  HashSet<row_index_internal::Entry, EntryHash, EntryEqual> set_;
  // Per Integer key by value: its number + 1, or 0 for none; `dense_` past the first kDirectKeys
  // (its first places unused).
  std::array<std::uint32_t, kDirectKeys> direct_{};
  std::vector<std::uint32_t> dense_;
};

class RowIndex {
 public:
  // REQUIRES: `absent` is null, empty or holds one flag per cell of `rows`; both outlive the
  // index.
  explicit RowIndex(const RowSet& rows, const std::vector<bool>* absent = nullptr)
      : cells_{&rows, flags(absent)}, set_(0, EntryHash(), EntryEqual{cells_}) {}

  // The first indexed row equal to row `row`; when there is none, indexes `row` and returns it.
  std::uint32_t find_or_insert(std::uint32_t row) {
    return set_.insert(row_index_internal::Entry{row, cells_.hash(row)}).first->row;
  }

 private:
  static const std::vector<bool>* flags(const std::vector<bool>* absent) {
    return absent != nullptr && !absent->empty() ? absent : nullptr;
  }

  struct Cells {
    const RowSet* rows;
    const std::vector<bool>* absent;  // null: no cell is left out
    bool is_absent(std::uint32_t row, std::size_t column) const {
      return absent != nullptr && (*absent)[row * rows->width() + column];
    }
    std::uint32_t hash(std::uint32_t row) const {
      const auto cells = rows->row(row);
      if (absent == nullptr) return row_index_internal::row_hash(cells);
      row_index_internal::RowHash hash;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        hash.add(is_absent(row, i) ? 0x2545f4914f6cdd1dULL : GroupingKeyHash{}(cells[i]));
      }
      return hash.value();
    }
    bool equal(std::uint32_t a, std::uint32_t b) const {
      if (absent == nullptr) return row_index_internal::same_cells(rows->row(a), rows->row(b));
      auto left = rows->row(a);
      auto right = rows->row(b);
      for (std::size_t i = 0; i < left.size(); ++i) {
        const bool left_absent = is_absent(a, i);
        if (left_absent != is_absent(b, i)) return false;
        if (!left_absent && !GroupingKeyEqual{}(left[i], right[i])) return false;
      }
      return true;
    }
  };

  struct EntryHash {
    std::size_t operator()(const row_index_internal::Entry& entry) const noexcept {
      return row_index_internal::spread(entry.hash);
    }
  };
  struct EntryEqual : Cells {
    bool operator()(const row_index_internal::Entry& a, const row_index_internal::Entry& b) const {
      return a.hash == b.hash && equal(a.row, b.row);
    }
  };

  Cells cells_;
  HashSet<row_index_internal::Entry, EntryHash, EntryEqual> set_;
};

}  // namespace kestrin::exec
