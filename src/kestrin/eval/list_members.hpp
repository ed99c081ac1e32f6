// ListMembers: `x IN list` against a list fixed for a whole statement (a constant list, or a
// parameter, which compiling makes a constant), or held by a variable that keeps it for many rows
// (a list collected before a MATCH, under which each match asks), answered from a hash of its
// items instead of one comparison per item per row. The hash is built not when the statement is
// compiled but once the items compared one by one add up to the list's length (at the second
// question, where the first compared them all): a list asked about once, or whose answers come
// among its first items, is searched item by item, as cheaply as without the hash, and at most
// twice that work is spent.
//
// The answer is in_operation's (eval/operators.hpp), null included: true when an item equals x,
// else null when a comparison is unknown, else false. The items the property lookup serves
// (graph/property_lookup.hpp: Booleans, numbers but NaN, Strings, lists of those) are hashed by
// `lookup_hash`, under which equal values agree; against such an x, a served item is equal or
// unequal (never unknown), so only the other items (null, NaN, maps, temporal values, lists
// holding any of them) are compared one by one. An x the lookup does not serve (a list holding
// null, say) is compared with every item, as in_operation does.
//
// Not thread-safe: the hash is built under const access (a cache of one statement's run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kestrin/value/value.hpp"

namespace kestrin::eval {

class ListMembers {
 public:
  // Lists shorter than this are searched item by item: as fast, without the hash.
  static constexpr std::size_t kMinItems = 16;

  // Keeps `list`. REQUIRES: `list` is a List.
  explicit ListMembers(Value list) : list_(std::move(list)) {}

  // `element IN list`. Building the hash charges the work per item (may throw Interrupted);
  // should it run out of memory, the list is searched item by item from then on.
  Value contains(const Value& element) const;

  // Whether `list`, a List, is the one kept (shares its items: a list never changes in place
  // while another value holds it).
  bool holds(const Value& list) const { return list_.as_list().shares_with(list.as_list()); }

 private:
  enum class State : std::uint8_t { Searched, Hashed, Unhashed };

  // Hashes the items. Throws std::bad_alloc, or Interrupted; nothing is kept then.
  void hash_items() const;
  // `element IN list` item by item, counting the items compared.
  Value search_items(const Value& element) const;

  // A place of the open-addressing table of the served items: the item's hash and its index + 1,
  // or 0 for a vacant place.
  struct Place {
    std::uint32_t hash = 0;
    std::size_t item = 0;
  };

  Value list_;
  mutable State state_ = State::Searched;
  mutable std::size_t compared_ = 0;         // the items compared one by one, while Searched
  mutable std::vector<Place> places_;        // a power of two, at most half of them held
  mutable std::vector<std::size_t> others_;  // the indexes of the items not served
};

}  // namespace kestrin::eval
