// Aggregate accumulators: count, sum, avg, min, max, collect, stDev, stDevP, percentileCont and
// percentileDisc, each honouring DISTINCT.
//
// One accumulator per (group, aggregate call). Values are fed one at a time; Null is ignored.
// Failures throw Error with the language's texts.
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
  // count(*): counts rows, Null or not.
  static AggregateState count_star();

  AggregateState(AggregateState&&) noexcept;
  AggregateState& operator=(AggregateState&&) noexcept;
  ~AggregateState();

  void update(const Value& value);
  // The aggregate's result; an accumulator that saw no value gives count 0, sum 0, collect [],
  // the others Null.
  Value finish();

 private:
  struct Impl;
  explicit AggregateState(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrin
