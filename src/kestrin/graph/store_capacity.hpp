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

}  // namespace kestrin
