// Aggregate accumulators: count, sum, avg, min, max, collect, stDev, stDevP, percentileCont and
// percentileDisc, each honouring DISTINCT.
//
// `AggregateState` is one accumulator, owned by the caller. `AggregateColumn` holds the
// accumulators of one aggregate call for every group of a grouping, numbered from 0 in the order
// the groups open: count, sum, avg, min, max and collect, with or without DISTINCT, keep their
// states in arrays indexed by group number (no record per group; the values a DISTINCT call has
// seen in one set for all groups, small Integers in a bit set per group); the others keep an
// `AggregateState` per group. Both give the same results and throw the same errors for the same
// values. Values are fed one at a
// time in row order; Null is skipped. With DISTINCT a value is folded in only the first time it is
// fed, sameness being the grouping identity of `Value::key_equals` (1 and 1.0 differ, every NaN is
// the same). A failed update leaves the accumulator as it was. Failures throw Error with the
// language's texts.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "kestrin/value/value.hpp"

namespace kestrin {

// The running total of sum and avg: in floating point, and exactly while every number fed is an
// Integer (128 bits cannot overflow from 64-bit addends in any feasible number of rows).
struct NumericTotal {
  double float_total = 0.0;
  __int128 integer_total = 0;
  bool all_integers = true;

  // REQUIRES: `number` is an Integer or a Float.
  void add(const Value& number) {
    if (number.is(ValueKind::Integer)) {
      add(number.as_integer());
    } else {
      add(number.as_float());
    }
  }
  void add(std::int64_t number) {
    integer_total += number;
    float_total += static_cast<double>(number);
  }
  void add(double number) {
    all_integers = false;
    float_total += number;
  }
  // sum's result: an Integer over Integers alone (InvalidArgument "Integer overflow" past the
  // 64-bit range), else a Float.
  Value sum() const;
};

class AggregateState {
 public:
  // `lowered_name` is one of the ten aggregate names (lower case); `extra_arguments` are the
  // evaluated second and later arguments (the percentile). Throws UnknownFunction for any other
  // name (shown with `written_name`) and InvalidArgument for a missing or non-numeric percentile.
  static AggregateState create(std::string_view lowered_name, std::string_view written_name,
                               bool distinct, std::span<const Value> extra_arguments);

  AggregateState(AggregateState&&) noexcept;
  AggregateState& operator=(AggregateState&&) noexcept;
  ~AggregateState();

  // Folds in one value. sum, avg, stDev, stDevP and the percentiles take numbers only and throw
  // WrongType ("sum() requires numeric values, got T", ...) for any other kind.
  void update(const Value& value);
  // The aggregate's result, once, after the last update. An accumulator that saw no value gives
  // count 0, sum 0, collect [], the others Null. sum over Integers only is an exact Integer and
  // throws InvalidArgument "Integer overflow" when the total leaves the 64-bit range; any Float
  // fed makes it a Float. min and max follow `Value::order_cmp`, the first of equal values
  // winning. The percentiles and the deviations are Floats.
  Value finish();

 private:
  struct Impl;
  explicit AggregateState(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class AggregateColumn {
 public:
  // The accumulators of the call `lowered_name` (one of the ten names; empty for count(*), which
  // counts rows, null or not), with no group yet.
  AggregateColumn(std::string_view lowered_name, bool distinct);
  AggregateColumn(AggregateColumn&&) noexcept;
  AggregateColumn& operator=(AggregateColumn&&) noexcept;
  ~AggregateColumn();

  // Whether each group's accumulator is an `AggregateState` the caller makes as the group opens
  // (add_group(state)): the aggregates not held in arrays, and unknown names, whose error
  // `AggregateState::create` gives.
  bool keeps_states() const noexcept { return kind_ == Kind::States; }
  // Whether the call is count(*), which takes no value and holds nothing here: a group's count is
  // its number of rows, which the caller keeps.
  bool counts_rows() const noexcept { return kind_ == Kind::Rows; }

  // Opens the next group. REQUIRES: !keeps_states().
  void add_group() {
    if (distinct_) small_seen_.emplace_back();
    switch (kind_) {
      case Kind::Rows: break;
      case Kind::Count: counts_.push_back(0); break;
      case Kind::Sum:
      case Kind::Avg:
        totals_.emplace_back();
        counts_.push_back(0);
        break;
      case Kind::Min:
      case Kind::Max: extremes_.emplace_back(); break;
      case Kind::Collect: collected_.emplace_back(); break;
      case Kind::States: break;
    }
  }
  // Opens the next group with its accumulator. REQUIRES: keeps_states().
  void add_group(AggregateState state) { states_.push_back(std::move(state)); }
  // Opens groups up to `count` in all, as add_group() calls would. REQUIRES: !keeps_states().
  void add_groups_to(std::size_t count) {
    if (distinct_) small_seen_.resize(count);
    switch (kind_) {
      case Kind::Count: counts_.resize(count); break;
      case Kind::Sum:
      case Kind::Avg:
        totals_.resize(count);
        counts_.resize(count);
        break;
      case Kind::Min:
      case Kind::Max: extremes_.resize(count); break;
      case Kind::Collect: collected_.resize(count); break;
      case Kind::Rows:
      case Kind::States: break;
    }
  }
  // Whether finish() may throw an Error (sum's overflow, the aggregates kept in states).
  bool finish_may_fail() const noexcept { return kind_ == Kind::Sum || kind_ == Kind::States; }
  // Whether update() may throw an Error for a value of a scalar kind (Null, Boolean, Integer,
  // Float): the aggregates that take numbers only.
  bool may_refuse_scalars() const noexcept {
    return kind_ == Kind::Sum || kind_ == Kind::Avg || kind_ == Kind::States;
  }

  // Folds `value` into group `group`, as `AggregateState::update` does. REQUIRES: !counts_rows().
  void update(std::uint32_t group, const Value& value) {
    if (kind_ == Kind::States) {
      states_[group].update(value);
      return;
    }
    if (value.is_null()) return;
    if ((kind_ == Kind::Sum || kind_ == Kind::Avg) && !value.is(ValueKind::Integer) &&
        !value.is(ValueKind::Float)) {
      throw_not_numeric(value);
    }
    if (!distinct_) {
      fold(group, value);
    } else if (value.is(ValueKind::Integer) &&
               static_cast<std::uint64_t>(value.as_integer()) < kSmallIntegers) {
      const auto bit = static_cast<std::size_t>(value.as_integer());
      if (small_seen_[group].test(bit)) return;
      fold(group, value);  // first: when it fails, the value stays unseen
      small_seen_[group].set(bit);
    } else {
      fold_first_seen(group, value);
    }
  }
  // Folds the value of `cells[r]` into group `groups[r]` for each r in order, as update() calls
  // would (the first that fails throws, those before it folded in). A `Cell` holds a scalar: its
  // `kind` (Null, Boolean, Integer or Float), its `integer` when an Integer, its `floating` when a
  // Float, and its `to_value()`. REQUIRES: !counts_rows().
  template <typename Cell>
  void update_cells(std::span<const std::uint32_t> groups, const Cell* cells) {
    // The common folds run with their kind decided once, not per value.
    if (kind_ == Kind::Count && !distinct_) {
      for (std::size_t r = 0; r < groups.size(); ++r) {
        if (cells[r].kind != ValueKind::Null) ++counts_[groups[r]];
      }
      return;
    }
    if (kind_ == Kind::Count) {
      std::bitset<kSmallIntegers>* const small_seen = small_seen_.data();
      for (std::size_t r = 0; r < groups.size(); ++r) {
        const Cell& cell = cells[r];
        const std::uint32_t group = groups[r];
        if (cell.kind == ValueKind::Integer &&
            static_cast<std::uint64_t>(cell.integer) < kSmallIntegers) {
          const auto bit = static_cast<std::size_t>(cell.integer);
          if (small_seen[group].test(bit)) continue;
          small_seen[group].set(bit);
          ++counts_[group];
        } else if (cell.kind != ValueKind::Null) {
          fold_first_seen(group, cell.to_value());
        }
      }
      return;
    }
    if ((kind_ == Kind::Sum || kind_ == Kind::Avg) && !distinct_) {
      for (std::size_t r = 0; r < groups.size(); ++r) {
        const Cell& cell = cells[r];
        if (cell.kind == ValueKind::Integer) {
          totals_[groups[r]].add(cell.integer);
          ++counts_[groups[r]];
        } else if (cell.kind == ValueKind::Float) {
          totals_[groups[r]].add(cell.floating);
          ++counts_[groups[r]];
        } else if (cell.kind != ValueKind::Null) {
          throw_not_numeric(cell.to_value());
        }
      }
      return;
    }
    for (std::size_t r = 0; r < groups.size(); ++r) update(groups[r], cells[r].to_value());
  }
  // Group `group`'s result, once, after its last update. REQUIRES: !counts_rows().
  Value finish(std::uint32_t group);

 private:
  enum class Kind : std::uint8_t { Rows, Count, Sum, Avg, Min, Max, Collect, States };
  struct SeenValues;  // of a DISTINCT call: (group, value) pairs by the grouping identity
  static constexpr std::size_t kSmallIntegers = 256;

  // Folds in `value`, of an accepted kind, not null.
  void fold(std::uint32_t group, const Value& value) {
    switch (kind_) {
      case Kind::Count: ++counts_[group]; break;
      case Kind::Sum:
      case Kind::Avg:
        totals_[group].add(value);
        ++counts_[group];
        break;
      case Kind::Min:
      case Kind::Max: {
        Value& extreme = extremes_[group];
        if (extreme.is_null() || replaces_extreme(value, extreme)) extreme = value;
        break;
      }
      case Kind::Collect: collected_[group].push_back(value); break;
      case Kind::States:
      case Kind::Rows: break;
    }
  }
  // fold() of a DISTINCT call, for a value that is not a small Integer: only the first time group
  // `group` is fed it.
  void fold_first_seen(std::uint32_t group, const Value& value);

  [[noreturn]] void throw_not_numeric(const Value& value) const;
  // Whether `value` takes the place of min's or max's `extreme` (the first of equal values stays).
  bool replaces_extreme(const Value& value, const Value& extreme) const {
    const auto order = Value::order_cmp(value, extreme);
    return kind_ == Kind::Min ? order < 0 : order > 0;
  }

  Kind kind_;
  bool distinct_ = false;  // count, sum, avg and collect with DISTINCT
  std::unique_ptr<SeenValues> seen_;
  std::vector<std::bitset<kSmallIntegers>> small_seen_;
  std::vector<std::int64_t> counts_;           // Count; Avg: the numbers fed
  std::vector<NumericTotal> totals_;           // Sum, Avg
  std::vector<Value> extremes_;                // Min, Max
  std::vector<std::vector<Value>> collected_;  // Collect
  std::vector<AggregateState> states_;         // States
};

}  // namespace kestrin
