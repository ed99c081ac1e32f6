// A hash index over the rows of one RowSet, by the value layer's grouping identity
// (`Value::key_equals` / `key_hash`: 1 and 1.0 differ, every NaN is one value, maps compare in
// order). Grouping, DISTINCT and UNION de-duplication use it; no text is built per row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrin/common/hash_table.hpp"
#include "kestrin/exec/row.hpp"

namespace kestrin::exec {

class RowIndex {
 public:
  explicit RowIndex(const RowSet& rows) : set_(0, Hash{&rows}, Equal{&rows}) {}

  // The first indexed row equal to row `row`; when there is none, indexes `row` and returns it.
  std::uint32_t find_or_insert(std::uint32_t row) { return *set_.insert(row).first; }

 private:
  struct Hash {
    const RowSet* rows;
    std::size_t operator()(std::uint32_t row) const {
      std::size_t hash = 0x9e3779b97f4a7c15ULL;
      for (const Value& value : rows->row(row)) {
        hash = (hash ^ Value::key_hash(value)) * 0x100000001b3ULL;
      }
      return hash;
    }
  };
  struct Equal {
    const RowSet* rows;
    bool operator()(std::uint32_t a, std::uint32_t b) const {
      auto left = rows->row(a);
      auto right = rows->row(b);
      for (std::size_t i = 0; i < left.size(); ++i) {
        if (!Value::key_equals(left[i], right[i])) return false;
      }
      return true;
    }
  };

  HashSet<std::uint32_t, Hash, Equal> set_;
};

}  // namespace kestrin::exec
