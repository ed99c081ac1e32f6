// The working graph of a NetworKit store: a snapshot of its own adjacency graph's live slots.
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "kestrin/algo/working_graph.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"

namespace kestrin::algo {

WorkingGraph::WorkingGraph(const NetworKitBackend& store) {
  // The store's walk over its nodes steps over the vacant slots by their marks: the snapshot costs
  // what the live graph holds.
  std::vector<std::uint64_t> live_slots;
  live_slots.reserve(store.node_count());
  index_to_id_.reserve(store.node_count());
  id_to_index_.reserve(store.node_count());
  InterruptCheckpoint checkpoint;
  const NetworKitBackend::NodeRange nodes = store.all_nodes();
  for (auto node = nodes.begin(); node != std::default_sentinel; ++node) {
    checkpoint.step();
    id_to_index_.emplace(node->id(), static_cast<NodeIndex>(index_to_id_.size()));
    index_to_id_.push_back(node->id());
    live_slots.push_back(node.slot());
  }
  graph_ = CsrGraph::from_adjacency(store.graph(), live_slots);
}

std::shared_ptr<const WorkingGraph> working_graph(const NetworKitBackend& store) {
  if (const auto& cached = store.cached_working_graph()) return cached;
  auto built = std::make_shared<const WorkingGraph>(store);
  store.cache_working_graph(built);
  return built;
}

}  // namespace kestrin::algo
