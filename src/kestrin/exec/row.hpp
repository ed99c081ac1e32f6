// Rows of the query engine.
//
// Every clause of a compiled statement has a fixed output `Schema`: the names its rows bind, in
// first-binding order (the order a user sees for RETURN *). Names are resolved to slot numbers
// once, when the statement is compiled; no row ever looks a name up. A `RowSet` holds the rows of
// one clause as one list of values, `width()` values per row, so a row costs no allocation of its
// own and copying one is a run of reference-count bumps. The list is a `ChunkedList` whose chunks
// hold whole rows: a row's values are contiguous, and a growing set never moves the rows it holds
// (no step of a clause that makes millions of rows copies them all between two interrupt checks).
// Rows whose values hold no payload (numbers, booleans, short texts...) are freed without a visit
// of their values, and their chunks are mapped, so that their memory goes back to the system as
// soon as they are freed (a large block allocated later, such as a sort's keys, then adds nothing
// to the peak): the set tells its list so until a value with a payload joins it (whose chunks come
// from the heap from then on: see common/chunked_list.hpp).
//
// Every slot of every row is bound: the compile step proves, for each clause, which names exist
// after it, so an "unbound" state never reaches a row. A name that is not bound is a name the
// schema does not have, and refers to it fail when the statement is compiled (or, where the
// language defers the error, when the expression runs).
//
// Hidden sort keys of ORDER BY live beside the rows inside the projection (exec/projection.hpp),
// never in them. The name-keyed `Record` of the value layer is only the observable model.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/common/chunked_list.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::exec {

using SlotIndex = std::uint32_t;

// The names bound by the rows of one clause, in first-binding order. Immutable once built; shared
// by the plans that read it.
class Schema {
 public:
  Schema() = default;
  explicit Schema(std::vector<std::string> names) : names_(std::move(names)) {}

  std::size_t size() const noexcept { return names_.size(); }
  const std::vector<std::string>& names() const noexcept { return names_; }
  const std::string& name(SlotIndex slot) const { return names_[slot]; }
  // The names, taken out of the schema, which is left empty.
  std::vector<std::string> take_names() && noexcept { return std::move(names_); }

  // The slot of `name`, or none. Linear: schemas are short and this runs only while compiling.
  std::optional<SlotIndex> find(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == name) return static_cast<SlotIndex>(i);
    }
    return std::nullopt;
  }

  // Binds `name`: a new name is appended and its slot returned; a present name keeps its slot.
  SlotIndex bind(std::string_view name) {
    if (auto slot = find(name)) return *slot;
    names_.emplace_back(name);
    return static_cast<SlotIndex>(names_.size() - 1);
  }

 private:
  std::vector<std::string> names_;
};

// The rows of one clause: `size()` rows of `width()` values each, stored row after row.
class RowSet {
 public:
  RowSet() : RowSet(0) {}
  explicit RowSet(std::size_t width)
      : width_(width), row_shift_(row_shift(width)), cells_(chunk_size(width, row_shift_)) {
    holds_payloads(false);
  }

  // One row of width zero: the input of a query part's first clause.
  static RowSet unit() {
    RowSet rows(0);
    rows.count_ = 1;
    return rows;
  }

  std::size_t width() const noexcept { return width_; }
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }

  std::span<const Value> row(std::size_t i) const {
    if (width_ == 0) return {};
    return {cells_.chunk_data(i >> row_shift_) + row_offset(i), width_};
  }
  // Row i, for writing any values into it.
  std::span<Value> mutable_row(std::size_t i) {
    holds_payloads(true);
    return row_in_place(i);
  }

  // Appends a row. REQUIRES: values.size() == width().
  void append(std::span<const Value> values) {
    for (const Value& value : values) {
      note(value);
      cells_.push_back(value);
    }
    ++count_;
  }
  // Appends a row by moving the values out of `values`. REQUIRES: values.size() == width().
  void append_moved(std::span<Value> values) {
    for (Value& value : values) {
      note(value);
      cells_.push_back(std::move(value));
    }
    ++count_;
  }

  // Appends a row whose value c is `make(c)`, each made in its place (a value built for the row
  // is not moved there). When `make` throws, the row is not added.
  template <typename Make>
  void append_made(Make&& make) {
    try {
      for (std::size_t c = 0; c < width_; ++c)
        note(cells_.emplace_back_made([&] { return make(c); }));
    } catch (...) {
      cells_.truncate(count_ * width_);
      throw;
    }
    ++count_;
  }

  // Appends `count` rows of width zero. REQUIRES: width() == 0.
  void append_empty(std::size_t count) { count_ += count; }

  void reserve(std::size_t rows) { cells_.reserve(rows * width_); }
  // Frees the rows before `row` that fill whole chunks, charging the work budget for it (may throw
  // Interrupted). The rows from `row` on keep their index; those freed are not read again. For a
  // set read once from the front whose rows are not needed afterwards.
  void release_before(std::size_t row) { charge_freed(cells_.release_before(row * width_)); }
  // Keeps the rows [from, from + count) and drops the others, charging the work budget for the
  // rows moved and freed (may throw Interrupted, leaving the rows moved so far null and those not
  // yet freed in the set).
  void keep_range(std::size_t from, std::size_t count);
  // Reorders the rows: row i of the result is row order[i] of this set; rows not named are dropped.
  // Polls the interrupt hook; when it throws, the rows already moved are left null.
  void permute(std::span<const std::uint32_t> order);

  // Drops `rows` a chunk at a time, charging the work budget for it, where a clause or a query
  // part is done with rows that may be many: dropping millions of values takes a noticeable time,
  // and a destructor cannot consult the interrupt hook (it may throw). When Interrupted is thrown,
  // the rows not yet dropped go with the argument.
  static void drop(RowSet rows);

 private:
  // A chunk holds 2^row_shift whole rows, the fewest that fill the list's default chunk size (so
  // less than twice that), so that a row is found by a shift and a mask, not a division.
  static unsigned row_shift(std::size_t width) {
    constexpr std::size_t kValues = ChunkedList<Value>::kDefaultChunkSize;
    const std::size_t row_values = std::max<std::size_t>(width, 1);
    return static_cast<unsigned>(
        std::countr_zero(std::bit_ceil((kValues + row_values - 1) / row_values)));
  }
  static std::size_t chunk_size(std::size_t width, unsigned row_shift) {
    return std::max<std::size_t>(width, 1) << row_shift;
  }
  // Row i, for moving values between rows of the set (which leaves them what they are).
  std::span<Value> row_in_place(std::size_t i) {
    if (width_ == 0) return {};
    return {cells_.chunk_data(i >> row_shift_) + row_offset(i), width_};
  }
  // Tells the list whether its values may hold payloads (see the file comment).
  void holds_payloads(bool may) noexcept {
    cells_.set_destroys_elements(may);
    cells_.set_maps_chunks(!may);
  }
  // Tells the list that its values may hold payloads once `value`, about to join it, holds one.
  void note(const Value& value) noexcept {
    if (value.has_payload()) holds_payloads(true);
  }
  // Charges the work budget for freeing `values` values: a unit each where they are visited, else
  // the bytes of the chunks returned.
  void charge_freed(std::size_t values) const {
    if (cells_.destroys_elements()) {
      charge_work(values);
    } else {
      charge_bytes(values * sizeof(Value));
    }
  }
  // Where row i starts in its chunk.
  std::size_t row_offset(std::size_t i) const {
    return (i & ((std::size_t{1} << row_shift_) - 1)) * width_;
  }

  std::size_t width_;
  unsigned row_shift_;
  std::size_t count_ = 0;
  ChunkedList<Value> cells_;
};

inline void RowSet::keep_range(std::size_t from, std::size_t count) {
  count = from >= count_ ? 0 : std::min(count, count_ - from);
  if (from > 0) {
    InterruptCheckpoint checkpoint;
    for (std::size_t r = 0; r < count; ++r) {
      checkpoint.step();
      std::span<Value> source = row_in_place(from + r);
      std::move(source.begin(), source.end(), row_in_place(r).begin());
    }
  }
  if (width_ == 0) {
    count_ = count;
    return;
  }
  // The rows after the kept ones go a chunk at a time, from the last.
  while (count_ > count) {
    const std::size_t first = std::max(count, (count_ - 1) >> row_shift_ << row_shift_);
    cells_.truncate(first * width_);
    const std::size_t freed = count_ - first;
    count_ = first;
    charge_freed(freed * width_);
  }
}

inline void RowSet::drop(RowSet rows) {
  // From the last chunk: glibc gives the heap's memory back to the system from its top, where the
  // last chunks lie, so that going from the first would leave it all to be given back in one step
  // (a long one: some 100 ms for half a GiB) when the last chunk goes.
  rows.keep_range(0, 0);
}

inline void RowSet::permute(std::span<const std::uint32_t> order) {
  ChunkedList<Value> cells(cells_.chunk_size());
  cells.set_destroys_elements(cells_.destroys_elements());
  cells.set_maps_chunks(cells_.maps_chunks());
  cells.reserve(order.size() * width_);
  InterruptCheckpoint checkpoint;
  for (std::uint32_t index : order) {
    checkpoint.step();
    for (Value& value : row_in_place(index)) cells.push_back(std::move(value));
  }
  cells_ = std::move(cells);
  count_ = order.size();
}

}  // namespace kestrin::exec
