// The declaration shared by NetworKitGraph, RustworkxGraph and GraphrsGraph.
//
// The three classes beside `Graph` offer the same methods in the same order, each over its own
// store, documented by their text signatures alone. A method added to them is one entry of
// `sibling_methods`; each class's translation unit instantiates `SiblingClass` for its store.
#pragma once

#include <array>

#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/python/binding.hpp"
#include "kestrin/python/graph_methods.hpp"

namespace kestrin::python {

template <GraphBackend Store>
constexpr auto sibling_methods() {
  using M = Method<Store>;
  return std::array{
      M{"node_count", "node_count($self)\n--\n\n", Borrow::Shared, {}, &node_count<Store>},
      M{"edge_count", "edge_count($self)\n--\n\n", Borrow::Shared, {}, &edge_count<Store>},
      M{"metrics", "metrics($self)\n--\n\n", Borrow::Shared, {}, &metrics<Store>},
      M{"on_execute",
        "on_execute($self, _callback)\n--\n\n",
        Borrow::Exclusive,
        {{"_callback"}},
        &on_execute<Store>},
      M{"create_node",
        "create_node($self, labels, properties=None)\n--\n\n",
        Borrow::Exclusive,
        {{"labels"}, {"properties", kOptional}},
        &create_node<Store>},
      M{"create_relationship",
        "create_relationship($self, from_node, to_node, rel_type, properties=None)\n--\n\n",
        Borrow::Exclusive,
        {{"from_node"}, {"to_node"}, {"rel_type"}, {"properties", kOptional}},
        &create_relationship<Store>},
  };
}

// The class description (binding.hpp) of a sibling class over `StoreType`.
template <GraphBackend StoreType, const char* Name, const char* Doc>
struct SiblingClass {
  using Store = StoreType;
  static constexpr const char* kName = Name;
  static constexpr const char* kDoc = Doc;
  static constexpr auto kMethods = sibling_methods<Store>();
};

}  // namespace kestrin::python
