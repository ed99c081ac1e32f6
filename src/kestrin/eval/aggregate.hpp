// Aggregate accumulators: count, sum, avg, min, max, collect, stDev, stDevP, percentileCont and
// percentileDisc, each honouring DISTINCT.
//
// One accumulator per (group, aggregate call), owned by the caller. Values are fed one at a time
// in row order; Null is skipped. With DISTINCT a value is folded in only the first time it is fed,
// sameness being the grouping identity of `Value::key_equals` (1 and 1.0 differ, every NaN is the
// same). A failed update leaves the accumulator as it was. Failures throw Error with the
// language's texts.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "kestrin/value/value.hpp"

namespace kestrin {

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

}  // namespace kestrin
