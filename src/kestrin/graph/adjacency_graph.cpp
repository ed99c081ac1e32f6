// The adjacency graph's operations: nodes that reuse removed slots, edges added to, removed from
// and restored into both lists (removal by swap), and the walks over them.
#include "kestrin/graph/adjacency_graph.hpp"

#include <algorithm>
#include <functional>
#include <utility>

namespace kestrin::algo {

namespace {

using EdgeList = std::vector<AdjacencyEdge>;

// Removes entry `at` by moving the list's last entry into its place.
void swap_remove(EdgeList& list, EdgeList::iterator at) {
  if (at != list.end() - 1) *at = std::move(list.back());
  list.pop_back();
}

// Swap-removes the first entry of `list` that matches `match`; false when none does.
template <typename Match>
bool swap_remove_first(EdgeList& list, Match match) {
  const auto at = std::find_if(list.begin(), list.end(), match);
  if (at == list.end()) return false;
  swap_remove(list, at);
  return true;
}

}  // namespace

AdjacencyGraph::AdjacencyGraph(const GraphConfig& config) : config_(config) {
  if (config.node_capacity.has_value() && config.edge_capacity.has_value() &&
      *config.node_capacity > 0) {
    outgoing_.reserve(*config.node_capacity);
    if (config.directed) incoming_.reserve(*config.node_capacity);
    live_.reserve(*config.node_capacity);
  }
}

AdjacencySlot AdjacencyGraph::add_node() {
  if (!removed_slots_.empty()) {
    const AdjacencySlot slot = removed_slots_.back();
    removed_slots_.pop_back();
    live_[slot] = true;
    ++node_count_;
    return slot;
  }
  EdgeList list;
  if (config_.edge_capacity.has_value() && config_.node_capacity.value_or(0) > 0) {
    list.reserve(*config_.edge_capacity);
  }
  if (config_.directed) incoming_.push_back(list);
  outgoing_.push_back(std::move(list));
  live_.push_back(true);
  ++node_count_;
  return slot_count_++;
}

bool AdjacencyGraph::add_edge(AdjacencySlot u, AdjacencySlot v, std::optional<double> weight) {
  if (!is_live(u) || !is_live(v)) return false;
  std::optional<std::uint64_t> id;
  if (config_.index_edges) id = next_edge_id_++;
  outgoing_[u].push_back(AdjacencyEdge{weight, id, v, false});
  if (config_.directed) {
    incoming_[v].push_back(AdjacencyEdge{weight, id, u, id.has_value()});
    edge_count_ += 1;
  } else {
    outgoing_[v].push_back(AdjacencyEdge{weight, id, u, false});
    edge_count_ += 2;
  }
  return true;
}

bool AdjacencyGraph::remove_edge(AdjacencySlot u, AdjacencySlot v,
                                 std::optional<std::uint64_t> id) {
  if (!is_live(u) || !is_live(v)) return false;
  const auto to = [id](AdjacencySlot end) {
    return [id, end](const AdjacencyEdge& edge) { return edge.neighbour == end && edge.id == id; };
  };
  if (!swap_remove_first(outgoing_[u], to(v))) return false;
  if (config_.directed) {
    swap_remove_first(incoming_[v], to(u));
    edge_count_ -= 1;
  } else {
    swap_remove_first(outgoing_[v], to(u));
    edge_count_ -= 2;
  }
  return true;
}

bool AdjacencyGraph::restore_edge(AdjacencySlot u, AdjacencySlot v, std::optional<double> weight,
                                  std::uint64_t id, std::size_t out_position,
                                  std::size_t in_position) {
  if (!is_live(u) || !is_live(v)) return false;
  // The inverse of the swap-removal: the entry now at `position` was the list's last one.
  const auto put_back = [](EdgeList& list, std::size_t position, const AdjacencyEdge& edge) {
    if (position >= list.size()) {
      list.push_back(edge);
    } else {
      list.push_back(list[position]);
      list[position] = edge;
    }
  };
  put_back(outgoing_[u], out_position, AdjacencyEdge{weight, id, v, false});
  put_back(incoming_[v], in_position, AdjacencyEdge{weight, id, u, true});
  edge_count_ += 1;
  return true;
}

bool AdjacencyGraph::remove_node(AdjacencySlot v) {
  if (!is_live(v)) return false;
  const EdgeList out = std::exchange(outgoing_[v], EdgeList());
  const auto names_v = [v](const AdjacencyEdge& edge) { return edge.neighbour == v; };
  if (config_.directed) {
    const EdgeList in = std::exchange(incoming_[v], EdgeList());
    std::uint64_t removed = 0;
    for (const AdjacencyEdge& edge : in) {
      if (edge.neighbour != v) swap_remove_first(outgoing_[edge.neighbour], names_v);
      ++removed;
    }
    for (const AdjacencyEdge& edge : out) {
      // A self-loop was counted with the incoming list.
      if (edge.neighbour == v) continue;
      swap_remove_first(incoming_[edge.neighbour], names_v);
      ++removed;
    }
    edge_count_ -= removed;
  } else {
    // A self-loop has both its entries in `out`; any other edge one, with its twin elsewhere.
    for (const AdjacencyEdge& edge : out) {
      if (edge.neighbour != v) swap_remove_first(outgoing_[edge.neighbour], names_v);
    }
    edge_count_ -= out.size() + std::count_if(out.begin(), out.end(), std::not_fn(names_v));
  }
  live_[v] = false;
  removed_slots_.push_back(v);
  --node_count_;
  return true;
}

std::vector<AdjacencySlot> AdjacencyGraph::nodes() const {
  std::vector<AdjacencySlot> slots;
  slots.reserve(node_count_);
  for (AdjacencySlot slot = 0; slot < slot_count_; ++slot) {
    if (live_[slot]) slots.push_back(slot);
  }
  return slots;
}

std::span<const AdjacencyEdge> AdjacencyGraph::out_edges(AdjacencySlot slot) const noexcept {
  if (slot >= slot_count_) return {};
  return outgoing_[slot];
}

std::span<const AdjacencyEdge> AdjacencyGraph::in_edges(AdjacencySlot slot) const noexcept {
  if (slot >= slot_count_ || !config_.directed) return {};
  return incoming_[slot];
}

bool AdjacencyGraph::has_edge(AdjacencySlot u, AdjacencySlot v) const noexcept {
  if (!is_live(u)) return false;
  return std::any_of(outgoing_[u].begin(), outgoing_[u].end(),
                     [v](const AdjacencyEdge& edge) { return edge.neighbour == v; });
}

std::vector<EdgeRecord> AdjacencyGraph::edges() const {
  std::vector<EdgeRecord> records;
  for (AdjacencySlot slot = 0; slot < slot_count_; ++slot) {
    if (!live_[slot]) continue;
    for (const AdjacencyEdge& edge : outgoing_[slot]) {
      if (!edge.mirror) records.push_back(EdgeRecord{edge.weight, slot, edge.neighbour, edge.id});
    }
  }
  return records;
}

}  // namespace kestrin::algo
