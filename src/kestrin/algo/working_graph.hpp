// WorkingGraph: the algorithms' snapshot of a PropertyGraph.
//
// One slot (dense index) per live node, in ascending store node-slot order with no gaps; one edge
// per live relationship, added in ascending store relationship-slot order, so each outgoing and
// incoming list is in that order too. Building it costs time and memory in proportion to the live
// nodes and relationships, however many slots stand vacant after deletions. Parallel relationships
// stay separate edges; a self-loop is an edge from a node to itself. An edge's cost is its
// relationship's "weight" property when that is an integer (converted to the nearest double) or a
// float (taken as it is, NaN and infinities included), and 1.0 otherwise.
//
// The snapshot owns copies of everything it holds and refers to nothing in the store. The store
// keeps the last snapshot built from it and drops it on every change that could alter it (topology
// or relationship weights; graph/working_graph_cache.hpp), so `working_graph` rebuilds only after
// such a change.
//
// A caller may keep one companion beside a snapshot (the Python binding keeps its node-id objects
// there): set on first use, freed with the snapshot. The companion slot is not synchronised;
// whoever uses it serialises its calls (the binding holds the interpreter lock, under which every
// snapshot of a store it serves is also dropped).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kestrin/algo/csr_graph.hpp"
#include "kestrin/common/hash_table.hpp"
#include "kestrin/graph/records.hpp"

namespace kestrin {
class NetworKitBackend;
class PropertyGraph;
}  // namespace kestrin

namespace kestrin::algo {

class WorkingGraph {
 public:
  // What a caller keeps beside the snapshot; see the file comment.
  class Companion {
   public:
    virtual ~Companion() = default;
  };

  // Builds the snapshot of `store` (only read). Both constructors poll the interrupt hook.
  explicit WorkingGraph(const PropertyGraph& store);
  // The snapshot of a NetworKit store's own adjacency graph: its slots as they are (removed slots
  // stay, with id 0 and empty lists), its list orders, every edge costing 1.0 (the store keeps no
  // weights). Defined in networkit_working_graph.cpp.
  explicit WorkingGraph(const NetworKitBackend& store);

  const CsrGraph& graph() const noexcept { return graph_; }
  // The node id of each dense index.
  std::span<const NodeId> index_to_id() const noexcept { return index_to_id_; }
  NodeId id_of(NodeIndex index) const noexcept { return index_to_id_[index]; }
  // The dense index of a live node's id; nothing for an id no live node has.
  std::optional<NodeIndex> index_of(NodeId id) const noexcept {
    const auto found = id_to_index_.find(id);
    if (found == id_to_index_.end()) return std::nullopt;
    return found->second;
  }

  // The companion, or null when none was set.
  Companion* companion() const noexcept { return companion_.get(); }
  void set_companion(std::unique_ptr<Companion> companion) const noexcept {
    companion_ = std::move(companion);
  }

 private:
  CsrGraph graph_;
  std::vector<NodeId> index_to_id_;
  HashMap<NodeId, NodeIndex> id_to_index_;
  // A cache of the caller's, so it may be set under const access.
  mutable std::unique_ptr<Companion> companion_;
};

// The current snapshot of `store`: the cached one when the store has not changed since it was
// built, else a new one, which the store then keeps.
std::shared_ptr<const WorkingGraph> working_graph(const PropertyGraph& store);
std::shared_ptr<const WorkingGraph> working_graph(const NetworKitBackend& store);

}  // namespace kestrin::algo
