// The algorithms' snapshot of a PropertyGraph: building it from the store's live slots, and
// `working_graph`, which hands out the snapshot the store keeps, or builds one and leaves it with
// the store.
#include "kestrin/algo/working_graph.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/graph/working_graph_cache.hpp"

namespace kestrin::algo {

namespace {

// The cost of a relationship: its numeric "weight", else 1.0.
double relationship_cost(const GraphEdge& relationship) {
  const Value* weight = relationship.properties().find(kWeightKey);
  if (weight == nullptr) return 1.0;
  switch (weight->kind()) {
    case ValueKind::Integer: return static_cast<double>(weight->as_integer());
    case ValueKind::Float: return weight->as_float();
    default: return 1.0;
  }
}

}  // namespace

WorkingGraph::WorkingGraph(const PropertyGraph& store) {
  // The store's walks step over vacant slots by their marks, so the snapshot costs what the live
  // graph holds. The dense index of each live store node slot: a plain array, so resolving the
  // relationships' endpoints needs no hashing; only live slots' entries are written and read, so
  // it is left uninitialised and costs nothing for the vacant ones.
  const auto index_of_slot =
      std::make_unique_for_overwrite<NodeIndex[]>(std::max<Slot>(store.node_slot_count(), 1));
  index_to_id_.reserve(store.node_count());
  id_to_index_.reserve(store.node_count());
  InterruptCheckpoint checkpoint;
  const PropertyGraph::NodeRange nodes = store.all_nodes();
  for (auto node = nodes.begin(); node != std::default_sentinel; ++node) {
    checkpoint.step();
    const auto index = static_cast<NodeIndex>(index_to_id_.size());
    index_of_slot[node.slot()] = index;
    id_to_index_.emplace(node->id(), index);
    index_to_id_.push_back(node->id());
  }

  CsrGraph::Builder builder(static_cast<NodeIndex>(index_to_id_.size()));
  builder.reserve(store.edge_count());
  const PropertyGraph::RelationshipRange relationships = store.all_relationships();
  for (auto relationship = relationships.begin(); relationship != std::default_sentinel;
       ++relationship) {
    checkpoint.step();
    const auto slot = static_cast<Slot>(relationship.slot());
    builder.add_edge(index_of_slot[store.relationship_source_slot(slot)],
                     index_of_slot[store.relationship_target_slot(slot)],
                     relationship_cost(*relationship));
  }
  graph_ = std::move(builder).build();
}

std::shared_ptr<const WorkingGraph> working_graph(const PropertyGraph& store) {
  if (const auto& cached = store.cached_working_graph()) return cached;
  auto built = std::make_shared<const WorkingGraph>(store);
  store.cache_working_graph(built);
  return built;
}

}  // namespace kestrin::algo
