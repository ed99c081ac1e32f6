// The hashed items of a constant IN list (list_members.hpp).
#include "kestrin/eval/list_members.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <utility>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/operators.hpp"
#include "kestrin/graph/property_lookup.hpp"

namespace kestrin::eval {

ListMembers::ListMembers(Value list) : list_(std::move(list)) {
  const ValueList& items = list_.as_list();
  charge_work(items.size());
  places_.resize(std::bit_ceil(std::max<std::size_t>(2 * items.size(), 1)));
  const std::size_t mask = places_.size() - 1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::optional<std::uint32_t> hash = lookup_hash(items[i]);
    if (!hash) {
      others_.push_back(i);
      continue;
    }
    // An item equal to one already held is left out, so that runs stay short.
    std::size_t at = *hash & mask;
    bool held = false;
    for (; places_[at].item != 0 && !held; at = (at + 1) & mask) {
      held = places_[at].hash == *hash && Value::equals(items[places_[at].item - 1], items[i]);
    }
    if (!held) places_[at] = {*hash, i + 1};
  }
}

Value ListMembers::contains(const Value& element) const {
  const ValueList& items = list_.as_list();
  if (items.empty()) return Value::boolean(false);
  if (element.is_null()) return Value::null();
  const std::optional<std::uint32_t> hash = lookup_hash(element);
  if (!hash) return in_operation(element, list_);
  charge_work(1 + others_.size());
  const std::size_t mask = places_.size() - 1;
  for (std::size_t at = *hash & mask; places_[at].item != 0; at = (at + 1) & mask) {
    if (places_[at].hash == *hash && Value::equals(element, items[places_[at].item - 1])) {
      return Value::boolean(true);
    }
  }
  bool unknown = false;
  for (const std::size_t i : others_) {
    const Value equal = values_equal(element, items[i]);
    if (equal.is_null()) {
      unknown = true;
    } else if (equal.as_boolean()) {
      return Value::boolean(true);
    }
  }
  return unknown ? Value::null() : Value::boolean(false);
}

}  // namespace kestrin::eval
