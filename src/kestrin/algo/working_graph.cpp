// The algorithms' snapshot of a PropertyGraph: building it from the store's live slots, and
// `working_graph`, which hands out the snapshot the store keeps, or builds one and leaves it with
// the store.
#include "kestrin/algo/working_graph.hpp"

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
  const Slot node_slots = store.node_slot_count();
  // Dense index of each store node slot (kNoNode for vacant ones): a plain array, so resolving the
  // relationships' endpoints needs no hashing.
  std::vector<NodeIndex> index_of_slot(node_slots, kNoNode);
  index_to_id_.reserve(store.node_count());
  id_to_index_.reserve(store.node_count());
  InterruptCheckpoint checkpoint;
  for (Slot slot = 0; slot < node_slots; ++slot) {
    checkpoint.step();
    const NodeId id = store.node_id_in_slot(slot);
    if (id == 0) continue;
    const auto index = static_cast<NodeIndex>(index_to_id_.size());
    index_of_slot[slot] = index;
    id_to_index_.emplace(id, index);
    index_to_id_.push_back(id);
  }

  CsrGraph::Builder builder(static_cast<NodeIndex>(index_to_id_.size()));
  builder.reserve(store.edge_count());
  const Slot relationship_slots = store.relationship_slot_count();
  for (Slot slot = 0; slot < relationship_slots; ++slot) {
    checkpoint.step();
    const GraphEdge& relationship = store.relationship_in_slot(slot);
    if (relationship.id() == 0) continue;
    builder.add_edge(index_of_slot[store.relationship_source_slot(slot)],
                     index_of_slot[store.relationship_target_slot(slot)],
                     relationship_cost(relationship));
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
