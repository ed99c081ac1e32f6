// The working graph of a NetworKit store: a snapshot of its own adjacency graph, slot for slot.
#include <utility>

#include "kestrin/algo/working_graph.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"

namespace kestrin::algo {

WorkingGraph::WorkingGraph(const NetworKitBackend& store)
    : graph_(CsrGraph::from_adjacency(store.graph())) {
  const NodeIndex slots = graph_.slot_count();
  index_to_id_.resize(slots, 0);
  id_to_index_.reserve(store.node_count());
  InterruptCheckpoint checkpoint;
  for (NodeIndex slot = 0; slot < slots; ++slot) {
    checkpoint.step();
    const NodeId id = store.id_in_slot(slot);
    if (id == 0) continue;
    index_to_id_[slot] = id;
    id_to_index_.emplace(id, slot);
  }
}

std::shared_ptr<const WorkingGraph> working_graph(const NetworKitBackend& store) {
  if (const auto& cached = store.cached_working_graph()) return cached;
  auto built = std::make_shared<const WorkingGraph>(store);
  store.cache_working_graph(built);
  return built;
}

}  // namespace kestrin::algo
