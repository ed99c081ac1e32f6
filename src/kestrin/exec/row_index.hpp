// A hash index over the rows of one RowSet, by the value layer's grouping identity
// (`Value::key_equals` / `key_hash`: 1 and 1.0 differ, every NaN is one value, maps compare in
// order). Grouping, DISTINCT and UNION de-duplication use it; no text is built per row. Where some
// cells are left out of their rows (`absent`, one flag per cell), a row's identity includes which
// columns it has: a left-out cell equals only a left-out cell, never a null. Each indexed row keeps
// its hash beside it, so growing the index reads no row again: a row is hashed once, when it is
// looked up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrin/common/hash_table.hpp"
#include "kestrin/exec/row.hpp"

namespace kestrin::exec {

class RowIndex {
 public:
  // REQUIRES: `absent` is null, empty or holds one flag per cell of `rows`; both outlive the
  // index.
  explicit RowIndex(const RowSet& rows, const std::vector<bool>* absent = nullptr)
      : cells_{&rows, flags(absent)}, set_(0, EntryHash(), EntryEqual{cells_}) {}

  // The first indexed row equal to row `row`; when there is none, indexes `row` and returns it.
  std::uint32_t find_or_insert(std::uint32_t row) {
    return set_.insert(Entry{row, cells_.hash(row)}).first->row;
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
    // 32 bits of the row's hash.
    std::uint32_t hash(std::uint32_t row) const {
      std::size_t hash = 0x9e3779b97f4a7c15ULL;
      const auto cells = rows->row(row);
      for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::size_t cell =
            is_absent(row, i) ? 0x2545f4914f6cdd1dULL : Value::key_hash(cells[i]);
        hash = (hash ^ cell) * 0x100000001b3ULL;
      }
      return static_cast<std::uint32_t>(hash ^ (hash >> 32));
    }
    bool equal(std::uint32_t a, std::uint32_t b) const {
      auto left = rows->row(a);
      auto right = rows->row(b);
      for (std::size_t i = 0; i < left.size(); ++i) {
        const bool left_absent = is_absent(a, i);
        if (left_absent != is_absent(b, i)) return false;
        if (!left_absent && !Value::key_equals(left[i], right[i])) return false;
      }
      return true;
    }
  };

  struct Entry {
    std::uint32_t row;
    std::uint32_t hash;
  };
  // Spreads the kept 32 bits over the table's whole hash.
  struct EntryHash {
    std::size_t operator()(const Entry& entry) const noexcept {
      return entry.hash * 0x9E3779B97F4A7C15ULL;
    }
  };
  struct EntryEqual : Cells {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.hash == b.hash && equal(a.row, b.row);
    }
  };

  Cells cells_;
  HashSet<Entry, EntryHash, EntryEqual> set_;
};

}  // namespace kestrin::exec
