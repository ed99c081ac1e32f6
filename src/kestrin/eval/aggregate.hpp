// Aggregate accumulators: count, sum, avg, min, max, collect, stDev, stDevP, percentileCont and
// percentileDisc, each honouring DISTINCT.
//
// `AggregateState` is one accumulator, owned by the caller. `AggregateColumn` holds the
// accumulators of one aggregate call for every group of a grouping, numbered from 0 in the order
// the groups open: count(*), count, sum, avg, min, max and collect keep their states in arrays
// indexed by group number (no record per group); the others keep an `AggregateState` per group.
// Both give the same results and throw the same errors for the same values. Values are fed one at a
// time in row order; Null is skipped. With DISTINCT a value is folded in only the first time it is
// fed, sameness being the grouping identity of `Value::key_equals` (1 and 1.0 differ, every NaN is
// the same). A failed update leaves the accumulator as it was. Failures throw Error with the
// language's texts.
#pragma once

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
      integer_total += number.as_integer();
      float_total += static_cast<double>(number.as_integer());
    } else {
      all_integers = false;
      float_total += number.as_float();
    }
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

  // Whether each group's accumulator is an `AggregateState` the caller makes as the group opens
  // (add_group(state)): the aggregates not held in arrays, and unknown names, whose error
  // `AggregateState::create` gives.
  bool keeps_states() const noexcept { return kind_ == Kind::States; }

  // Opens the next group. REQUIRES: !keeps_states().
  void add_group() {
    switch (kind_) {
      case Kind::Rows:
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

  // Folds `value` into group `group`, as `AggregateState::update` does (count(*) counts it
  // whatever it is).
  void update(std::uint32_t group, const Value& value) {
    if (kind_ == Kind::Rows) {
      ++counts_[group];
      return;
    }
    if (value.is_null()) return;
    switch (kind_) {
      case Kind::Count: ++counts_[group]; break;
      case Kind::Sum:
      case Kind::Avg:
        if (!value.is(ValueKind::Integer) && !value.is(ValueKind::Float)) throw_not_numeric(value);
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
      default: states_[group].update(value); break;
    }
  }
  // Counts `rows` more rows into group `group`. REQUIRES: the call is count(*).
  void add_rows(std::uint32_t group, std::int64_t rows) { counts_[group] += rows; }

  // Group `group`'s result, once, after its last update.
  Value finish(std::uint32_t group);

 private:
  enum class Kind : std::uint8_t { Rows, Count, Sum, Avg, Min, Max, Collect, States };

  [[noreturn]] void throw_not_numeric(const Value& value) const;
  // Whether `value` takes the place of min's or max's `extreme` (the first of equal values stays).
  bool replaces_extreme(const Value& value, const Value& extreme) const {
    const auto order = Value::order_cmp(value, extreme);
    return kind_ == Kind::Min ? order < 0 : order > 0;
  }

  Kind kind_;
  std::vector<std::int64_t> counts_;           // Rows, Count; Avg: the numbers fed
  std::vector<NumericTotal> totals_;           // Sum, Avg
  std::vector<Value> extremes_;                // Min, Max
  std::vector<std::vector<Value>> collected_;  // Collect
  std::vector<AggregateState> states_;         // States
};

}  // namespace kestrin
