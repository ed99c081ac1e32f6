// The adjacency graph's operations: nodes that reuse removed slots, edges added to, removed from
// and restored into both lists (removal by swap), the undo of additions, and the walks over them.
#include "kestrin/graph/adjacency_graph.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "kestrin/common/room.hpp"

namespace kestrin::algo {

namespace {

using EdgeList = AdjacencyGraph::EdgeList;

// Removes entry `at` by moving the list's last entry into its place.
void swap_remove(EdgeList& list, EdgeList::iterator at) noexcept {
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
  // Everything that can fail comes first. The removed-slot stack keeps room for every slot, so that
  // removing a node never needs memory.
  reserve_one_more(outgoing_);
  if (config_.directed) reserve_one_more(incoming_);
  reserve_one_more(live_);
  reserve_more(removed_slots_, slot_count_ + 1 - removed_slots_.size());
  EdgeList out(ListAllocator<AdjacencyEdge>(list_blocks_.get()));
  EdgeList in(ListAllocator<AdjacencyEdge>(list_blocks_.get()));
  if (config_.edge_capacity.has_value() && config_.node_capacity.value_or(0) > 0) {
    out.reserve(*config_.edge_capacity);
    if (config_.directed) in.reserve(*config_.edge_capacity);
  }
  if (config_.directed) incoming_.push_back(std::move(in));
  outgoing_.push_back(std::move(out));
  live_.push_back(true);
  ++node_count_;
  return slot_count_++;
}

void AdjacencyGraph::undo_add_node(AdjacencySlot slot, bool reused) noexcept {
  --node_count_;
  if (reused) {
    live_[slot] = false;
    removed_slots_.push_back(slot);  // into the room the add_node left
    return;
  }
  outgoing_.pop_back();
  if (config_.directed) incoming_.pop_back();
  live_.pop_back();
  --slot_count_;
}

bool AdjacencyGraph::add_edge(AdjacencySlot u, AdjacencySlot v, std::optional<double> weight) {
  if (!is_live(u) || !is_live(v)) return false;
  // Room in both lists before anything changes; a self-loop of an undirected graph needs two.
  EdgeList& at_u = outgoing_[u];
  EdgeList& at_v = config_.directed ? incoming_[v] : outgoing_[v];
  reserve_more(at_u, &at_u == &at_v ? 2 : 1);
  if (&at_u != &at_v) reserve_one_more(at_v);
  std::optional<std::uint64_t> id;
  if (config_.index_edges) id = next_edge_id_++;
  at_u.push_back(AdjacencyEdge{weight, id, v, false});
  at_v.push_back(AdjacencyEdge{weight, id, u, config_.directed && id.has_value()});
  edge_count_ += config_.directed ? 1 : 2;
  return true;
}

void AdjacencyGraph::undo_add_edge(AdjacencySlot u, AdjacencySlot v) noexcept {
  outgoing_[u].pop_back();
  incoming_[v].pop_back();
  edge_count_ -= 1;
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

void AdjacencyGraph::remove_edge_at(AdjacencySlot u, std::size_t out_position, AdjacencySlot v,
                                    std::size_t in_position) noexcept {
  EdgeList& out = outgoing_[u];
  EdgeList& in = incoming_[v];
  swap_remove(out, out.begin() + static_cast<std::ptrdiff_t>(out_position));
  swap_remove(in, in.begin() + static_cast<std::ptrdiff_t>(in_position));
  edge_count_ -= 1;
}

void AdjacencyGraph::restore_edge(AdjacencySlot u, AdjacencySlot v, std::optional<double> weight,
                                  std::uint64_t id, std::size_t out_position,
                                  std::size_t in_position) noexcept {
  // The inverse of the swap-removal: the entry now at `position` was the list's last one. The
  // lists still have the room the removal freed.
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
}

bool AdjacencyGraph::remove_node(AdjacencySlot v) noexcept {
  if (!is_live(v)) return false;
  // The slot's own lists are walked in place (no other list removal touches them) and then
  // emptied, keeping their room for the edges of a restored node.
  EdgeList& out = outgoing_[v];
  const auto names_v = [v](const AdjacencyEdge& edge) { return edge.neighbour == v; };
  if (config_.directed) {
    EdgeList& in = incoming_[v];
    for (const AdjacencyEdge& edge : in) {
      if (edge.neighbour != v) swap_remove_first(outgoing_[edge.neighbour], names_v);
    }
    // A self-loop was counted with the incoming list.
    std::uint64_t removed = in.size();
    for (const AdjacencyEdge& edge : out) {
      if (edge.neighbour == v) continue;
      swap_remove_first(incoming_[edge.neighbour], names_v);
      ++removed;
    }
    edge_count_ -= removed;
    in.clear();
  } else {
    // A self-loop has both its entries in `out`; any other edge one, with its twin elsewhere.
    for (const AdjacencyEdge& edge : out) {
      if (edge.neighbour != v) swap_remove_first(outgoing_[edge.neighbour], names_v);
    }
    edge_count_ -= out.size() + std::count_if(out.begin(), out.end(), std::not_fn(names_v));
  }
  out.clear();
  live_[v] = false;
  removed_slots_.push_back(v);  // the stack has room for every slot
  --node_count_;
  return true;
}

void AdjacencyGraph::reserve_lists(std::span<const std::size_t> out_room,
                                   std::span<const std::size_t> in_room) {
  // The capacity each list is to have; the lists that have less are given it.
  const auto for_each_short_list = [&](const auto& visit) {
    const auto room = [](std::span<const std::size_t> rooms, AdjacencySlot slot) {
      return slot < rooms.size() ? rooms[slot] : 0;
    };
    const auto visit_short = [&](EdgeList& list, std::size_t more) {
      if (list.size() + more > list.capacity()) visit(list, list.size() + more);
    };
    for (AdjacencySlot slot = 0; slot < slot_count_; ++slot) {
      visit_short(outgoing_[slot],
                  room(out_room, slot) + (config_.directed ? 0 : room(in_room, slot)));
    }
    if (!config_.directed) return;
    for (AdjacencySlot slot = 0; slot < slot_count_; ++slot) {
      visit_short(incoming_[slot], room(in_room, slot));
    }
  };
  std::size_t entries = 0;
  for_each_short_list([&](const EdgeList&, std::size_t capacity) { entries += capacity; });
  const auto give_room = [&] {
    for_each_short_list([](EdgeList& list, std::size_t capacity) { list.reserve(capacity); });
  };
  // Room for a few lists is laid out well enough by the heap.
  constexpr std::size_t kBlockEntries =
      LargeArrayAllocator<AdjacencyEdge>::kHugePage / sizeof(AdjacencyEdge);
  if (entries >= kBlockEntries && list_blocks_ != nullptr) {
    list_blocks_->carve(entries * sizeof(AdjacencyEdge), give_room);
  } else {
    give_room();
  }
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
