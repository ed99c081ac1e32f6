// The hashed items of a constant IN list (list_members.hpp).
#include "kestrin/eval/list_members.hpp"

#include <algorithm>
#include <bit>
#include <new>
#include <optional>
#include <utility>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/operators.hpp"
#include "kestrin/graph/property_lookup.hpp"

namespace kestrin::eval {

// Answers repeated membership questions on one list, at first item by item and later from a hash
// table. The path runs through contains: search_items adds to compared_, and the first question
// that finds compared_ at the list's length calls hash_items, which fills places_ with the served
// items and others_ with the rest. Both are built in locals and moved in at the end, so a throw
// midway leaves the members as they were.
void ListMembers::hash_items() const {
  const ValueList& items = list_.as_list();
  charge_work(items.size());
  // At least twice as many places as items leaves a vacant one to stop each probe: 20 items ask
  // for 40 and get 64, with mask 63. An empty list still gets one place.
  std::vector<Place> places(std::bit_ceil(std::max<std::size_t>(2 * items.size(), 1)));
  std::vector<std::size_t> others;
  const std::size_t mask = places.size() - 1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::optional<std::uint32_t> hash = lookup_hash(items[i]);
    if (!hash) {
      others.push_back(i);
      continue;
    }
    // An item equal to one already held is left out, so that runs stay short.
    std::size_t at = *hash & mask;
    bool held = false;
    for (; places[at].item != 0 && !held; at = (at + 1) & mask) {
      held = places[at].hash == *hash && Value::equals(items[places[at].item - 1], items[i]);
    }
    if (!held) places[at] = {*hash, i + 1};
  }
  places_ = std::move(places);
  others_ = std::move(others);
}

Value ListMembers::search_items(const Value& element) const {
  const ValueList& items = list_.as_list();
  if (items.empty()) return Value::boolean(false);
  if (element.is_null()) return Value::null();
  charge_work(items.size());
  bool unknown = false;
  for (const Value& item : items) {
    ++compared_;
    const Value equal = values_equal(element, item);
    if (equal.is_null()) {
      unknown = true;
    } else if (equal.as_boolean()) {
      return Value::boolean(true);
    }
  }
  return unknown ? Value::null() : Value::boolean(false);
}

Value ListMembers::contains(const Value& element) const {
  if (state_ == State::Searched) {
    if (compared_ < list_.as_list().size()) return search_items(element);
    try {
      hash_items();
      // Interrupted is not caught here, so the state stays Searched and the next question starts
      // the build again.
      state_ = State::Hashed;
    } catch (const std::bad_alloc&) {
      state_ = State::Unhashed;
    }
  }
  if (state_ == State::Unhashed) return in_operation(element, list_);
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
  // Reached only when no served item is equal. A null in the list turns a miss into null: 5 IN [1,
  // null] is null.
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
