// Room for bulk creation in any store.
#pragma once

#include <cstddef>

namespace kestrin {

// Asks `store` to make room for `nodes` more nodes and `relationships` more relationships when it
// can (a `reserve(nodes, relationships)` member); stores without one grow as they go.
template <typename Store>
void reserve_room(Store& store, std::size_t nodes, std::size_t relationships) {
  if constexpr (requires { store.reserve(nodes, relationships); }) {
    store.reserve(nodes, relationships);
  }
}

// Asks `store` to lay out the room of `count` relationships to come, `ends_of(k)` giving the start
// and end node ids of the k-th as a pair, when it keeps a list per node (a `reserve_lists(count,
// ends_of)` member): each list is then given its whole room at once, in node order, rather than
// growing wherever the heap places it. Other stores keep their relationships otherwise.
template <typename Store, typename EndsOf>
void reserve_lists(Store& store, std::size_t count, const EndsOf& ends_of) {
  if constexpr (requires { store.reserve_lists(count, ends_of); }) {
    store.reserve_lists(count, ends_of);
  }
}

}  // namespace kestrin
