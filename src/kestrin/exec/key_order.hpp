// The order of rows by their sort values (Value::order_cmp per key, each key ascending or
// descending), for sorting and selecting rows where each key's values are known before the first
// comparison.
//
// Each key column is looked at once and gives every row a 64-bit word that orders as its value
// does: a column whose values other than null are all Integers, all numbers a double holds exactly
// (Floats, with Integers of at most 2^53 in magnitude), or all Booleans has words that tell its
// values apart entirely; a column of Strings has, as a row's word, the eight bytes of its text
// after the prefix every text of the column shares, and order_cmp settles ties of those words; any
// other column leaves every comparison to order_cmp. Rows are compared by their first key's word,
// held beside the row's number, and further only where those words tie. Where ties keep the
// rows' numbers' order, a sort of much of the rows is a radix sort of the keys' words, and then,
// where those do not decide, a sort of each run of rows with equal words.
//
// Sorts and selections charge their work to the interrupt budget (common/charged_sort.hpp) and may
// throw Interrupted; the keys are only read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "kestrin/common/charged_sort.hpp"
#include "kestrin/exec/plan.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::exec {

// Breaks ties between rows by their numbers: row a comes before row b where a < b.
struct ByRowNumber {
  bool operator()(std::uint32_t a, std::uint32_t b) const { return a < b; }
};

class KeyOrder {
 public:
  // The order of the rows whose sort values are `keys`, `order_by.size()` per row, by `order_by`'s
  // directions. REQUIRES: `order_by` is not empty; `keys` and `order_by` outlive this.
  KeyOrder(std::span<const Value> keys, std::span<const ProjectionPlan::SortKey> order_by);

  // Negative when the sort values of row `a` sort before those of row `b`, positive when after,
  // zero when they tie.
  int compare(std::uint32_t a, std::uint32_t b) const;

  // The rows at places [from, to) of the order of all rows by their sort values, ties broken by
  // `tie_before(a, b)` (a strict total order of the rows), in that order.
  template <typename TieBefore>
  std::vector<std::uint32_t> rows_between(std::uint64_t from, std::uint64_t to,
                                          TieBefore tie_before) const {
    std::vector<Entry> entries = make_entries();
    to = std::min<std::uint64_t>(to, entries.size());
    if (from >= to) return {};
    if constexpr (std::is_same_v<TieBefore, ByRowNumber>) {
      if ((to - from) * kRadixShare >= entries.size()) {
        sort_by_words(entries);
        return rows_of({entries.begin() + static_cast<std::ptrdiff_t>(from),
                        entries.begin() + static_cast<std::ptrdiff_t>(to)});
      }
    }
    const auto before = entry_order(tie_before);
    if (to < entries.size()) {
      std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(to),
                       entries.end(), charged_order(before));
      entries.resize(to);
    }
    if (from > 0) {
      std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(from),
                       entries.end(), charged_order(before));
      entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(from));
    }
    charged_sort(entries.begin(), entries.end(), before);
    return rows_of(entries);
  }

  // The first `count` rows of that order (all rows where they are fewer), in no order but that the
  // last of them sorts last. REQUIRES: `count` is not zero.
  template <typename TieBefore>
  std::vector<std::uint32_t> first_rows(std::uint64_t count, TieBefore tie_before) const {
    std::vector<Entry> entries = make_entries();
    count = std::min<std::uint64_t>(count, entries.size());
    if (count == 0) return {};
    std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(count - 1),
                     entries.end(), charged_order(entry_order(tie_before)));
    entries.resize(count);
    return rows_of(entries);
  }

 private:
  // A row and the word of its first key.
  struct Entry {
    std::uint64_t lead;
    std::uint32_t row;
  };

  struct Column {
    bool descending;
    // Whether rows whose words are equal have equal values; else order_cmp settles their order.
    bool words_decide;
  };

  // Decides the kind of key `k`'s column from its values and fills in its words.
  void add_words(std::size_t k);

  // The share of the rows, one in kRadixShare, from which a sort of rows tied by their numbers
  // sorts them all by their words (sort_by_words) rather than select them first.
  static constexpr std::uint64_t kRadixShare = 16;

  std::vector<Entry> make_entries() const;
  static std::vector<std::uint32_t> rows_of(std::span<const Entry> entries);
  // Sorts `entries` by their rows' sort values, rows whose values tie in the order of `entries`:
  // by the words of the keys up to the first whose words do not decide, the last key first, each
  // a byte at a time from the lowest (every pass keeps the order of entries whose bytes tie); then
  // each run of entries with those words equal by the values (sort_tied_words).
  void sort_by_words(std::vector<Entry>& entries) const;
  // The word of key `k` of the row of `entry`.
  std::uint64_t word(const Entry& entry, std::size_t k) const {
    return k == 0 ? entry.lead : words_[entry.row * width_ + k];
  }
  // Sorts each run of `entries` whose words of the first `radix_keys_` keys are equal by the rows'
  // sort values, keeping the order of rows whose values tie.
  void sort_tied_words(std::vector<Entry>& entries) const;

  template <typename TieBefore>
  auto entry_order(TieBefore& tie_before) const {
    return [this, &tie_before](const Entry& x, const Entry& y) {
      if (x.lead != y.lead) return x.lead < y.lead;
      if (!lead_decides_) {
        const int c = compare(x.row, y.row);
        if (c != 0) return c < 0;
      }
      return tie_before(x.row, y.row);
    };
  }

  std::span<const Value> keys_;
  std::size_t width_;
  std::size_t rows_;
  std::vector<std::uint64_t> words_;  // width_ per row, each already turned for its direction
  std::vector<Column> columns_;
  // Whether the first key's words alone order the rows' sort values: the one key, and its words
  // decide.
  bool lead_decides_ = false;
  // The keys up to the first whose words do not decide, that one included; all where every key's
  // words decide.
  std::size_t radix_keys_ = 0;
};

}  // namespace kestrin::exec
