// RustworkxBackend and GraphrsBackend: the stores behind the Python classes RustworkxGraph and
// GraphrsGraph.
//
// Both are twins of PropertyGraph (property_graph.hpp): the same data model, the same operations
// with the same orders, failures and texts, the same breadth-first shortest path and level-wise
// enumeration of all shortest paths. They share PropertyGraph's code and differ from it, and from
// each other, only in being distinct types: each gets its own instantiation of the query engine,
// its own Python class and its own tag in the dump.
#pragma once

#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin {

class RustworkxBackend final : public PropertyGraph {
 public:
  using PropertyGraph::PropertyGraph;
};

class GraphrsBackend final : public PropertyGraph {
 public:
  using PropertyGraph::PropertyGraph;
};

static_assert(GraphBackend<RustworkxBackend>);
static_assert(GraphBackend<GraphrsBackend>);

}  // namespace kestrin
