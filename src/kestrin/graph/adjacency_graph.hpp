// AdjacencyGraph: a mutable adjacency-list graph over dense, reusable node slots.
//
// Nodes are slots numbered from 0; a removed slot stays empty and is handed out again by a later
// `add_node`, so the slot range stays dense and per-slot data can live in plain arrays sized by
// `slot_count()`. Edges are entries in per-slot lists, stored by value. Node ids, labels and
// properties are not kept here: the owner maps its ids to slots.
//
// Directed graphs (the form every user builds) keep an outgoing and an incoming list per slot. An
// edge u -> v is one entry in outgoing(u) (neighbour v, mirror false) and one in incoming(v)
// (neighbour u, mirror set when the edge has an id), both carrying the same weight and id. With
// `index_edges` every added edge takes the next id from a counter that never goes back. Self-loops
// and parallel edges are allowed. A list keeps insertion order except that removing an entry moves
// the list's last entry into the freed place.
//
// Undirected graphs have no incoming lists; an edge puts an entry in the outgoing list of each end
// (both in the same list for a self-loop), the internal edge counter grows by 2 per edge and
// `edge_count()` reports half of it.
//
// Removed slots wait on a stack: `add_node` reuses the most recently removed one first, so the slot
// numbering is the same in every run for the same sequence of operations.
//
// A slot that is not live makes the changing operations answer false and the list accessors answer
// an empty list. An operation that runs out of memory throws std::bad_alloc having changed nothing.
// Removing needs no memory, nor do the undo operations (`undo_add_node`, `undo_add_edge`,
// `restore_edge`, and `add_node` reusing a slot): lists and the removed-slot stack never give back
// room, so each undo finds the room its change left. Not thread-safe; readers may share a graph
// that nobody changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kestrin/graph/list_blocks.hpp"

namespace kestrin::algo {

// A node position in an adjacency graph.
using AdjacencySlot = std::uint64_t;

struct GraphConfig {
  // Room to reserve: `node_capacity` slot lists with `edge_capacity` entries each. Used only when
  // both are given and `node_capacity` is above 0; reserving creates no slot.
  std::optional<std::uint64_t> node_capacity;
  std::optional<std::uint64_t> edge_capacity;
  // Recorded only; an edge carries a weight or not whatever this says.
  bool weighted = false;
  bool directed = true;
  bool index_edges = true;
};

// One entry of a slot's outgoing or incoming list.
struct AdjacencyEdge {
  std::optional<double> weight;
  std::optional<std::uint64_t> id;
  AdjacencySlot neighbour = 0;
  // Set on the incoming entry of a directed edge that has an id.
  bool mirror = false;

  friend bool operator==(const AdjacencyEdge&, const AdjacencyEdge&) = default;
};

// One edge as `AdjacencyGraph::edges` yields it.
struct EdgeRecord {
  std::optional<double> weight;
  AdjacencySlot source = 0;
  AdjacencySlot target = 0;
  std::optional<std::uint64_t> id;

  friend bool operator==(const EdgeRecord&, const EdgeRecord&) = default;
};

class AdjacencyGraph {
 public:
  explicit AdjacencyGraph(const GraphConfig& config = GraphConfig{});
  // Moving keeps the lists in the storage they came from; a graph is not assigned over another,
  // whose lists would outlive their storage.
  AdjacencyGraph(AdjacencyGraph&&) noexcept = default;
  AdjacencyGraph& operator=(AdjacencyGraph&&) = delete;

  // A live slot: a reused removed slot when one waits, else a new one at `slot_count()`.
  AdjacencySlot add_node();
  // Undoes the add_node that gave `slot`: a reused slot waits on the stack again, a new one is gone
  // (`slot_count()` goes back). `reused`: whether the slot was below `slot_count()` before that
  // add_node. REQUIRES: every change since that add_node undone.
  void undo_add_node(AdjacencySlot slot, bool reused) noexcept;
  // Appends the edge u -> v. False (nothing changes, no id is taken) when either end is not live.
  bool add_edge(AdjacencySlot u, AdjacencySlot v, std::optional<double> weight);
  // Undoes the add_edge of u -> v, whose entries are the last of their lists: they are taken off.
  // The id counter does not go back. REQUIRES: a directed graph, and every change since that
  // add_edge undone.
  void undo_add_edge(AdjacencySlot u, AdjacencySlot v) noexcept;
  // Removes the first edge u -> v whose id equals `id` (an absent id matches an edge without one)
  // by swap-removal from both lists. False when either end is not live or nothing matches.
  bool remove_edge(AdjacencySlot u, AdjacencySlot v, std::optional<std::uint64_t> id);
  // Removes the edge u -> v that stands at `out_position` of u's outgoing list and `in_position`
  // of v's incoming list, by swap-removal from both lists, in constant time: the entries that
  // stood last move to those positions. REQUIRES: a directed graph and the edge at both places.
  void remove_edge_at(AdjacencySlot u, std::size_t out_position, AdjacencySlot v,
                      std::size_t in_position) noexcept;
  // Undoes the remove_edge that took the edge u -> v (with `weight` and `id`) from position
  // `out_position` of u's outgoing list and `in_position` of v's incoming list: the entries the
  // swap moved into those places go back to the ends of their lists and the edge takes its places
  // again, in constant time. The id counter does not move. REQUIRES: a directed graph, both ends
  // live, and every change since that removal undone.
  void restore_edge(AdjacencySlot u, AdjacencySlot v, std::optional<double> weight,
                    std::uint64_t id, std::size_t out_position, std::size_t in_position) noexcept;
  // Removes the slot and every edge at it. False when the slot is not live. Needs no memory.
  bool remove_node(AdjacencySlot v) noexcept;

  // Gives each slot's lists room for more entries, `out_room[s]` and `in_room[s]` for slot s (an
  // undirected graph's outgoing list takes both; slots past `slot_count()` are passed over): the
  // room of many lists, given at once, is laid out in slot order, outgoing lists first, so that a
  // walk over many slots' lists reads memory in order (graph/list_blocks.hpp). Changes nothing
  // else; throws std::bad_alloc, having given some lists their room, when memory runs out.
  void reserve_lists(std::span<const std::size_t> out_room, std::span<const std::size_t> in_room);

  bool is_live(AdjacencySlot slot) const noexcept { return slot < slot_count_ && live_[slot]; }
  // The live slots in increasing order.
  std::vector<AdjacencySlot> nodes() const;
  // A slot's lists in list order; empty for a slot at or above `slot_count()` (and, for
  // `in_edges`, in an undirected graph).
  std::span<const AdjacencyEdge> out_edges(AdjacencySlot slot) const noexcept;
  std::span<const AdjacencyEdge> in_edges(AdjacencySlot slot) const noexcept;
  // True when u is live and its outgoing list has an entry with neighbour v.
  bool has_edge(AdjacencySlot u, AdjacencySlot v) const noexcept;
  // Every edge: live slots in increasing order, each outgoing list in list order, mirror entries
  // skipped. An undirected edge is yielded once from each end.
  std::vector<EdgeRecord> edges() const;

  std::uint64_t node_count() const noexcept { return node_count_; }
  std::uint64_t edge_count() const noexcept {
    return config_.directed ? edge_count_ : edge_count_ / 2;
  }
  // Slots ever created, live and removed; per-slot arrays are sized by it.
  std::uint64_t slot_count() const noexcept { return slot_count_; }
  bool is_directed() const noexcept { return config_.directed; }
  const GraphConfig& config() const noexcept { return config_; }

  using EdgeList = std::vector<AdjacencyEdge, ListAllocator<AdjacencyEdge>>;

 private:
  GraphConfig config_;
  // Where the lists' room was laid out together; before the lists, which give their room back.
  std::unique_ptr<ListBlocks> list_blocks_ = std::make_unique<ListBlocks>();
  std::vector<EdgeList> outgoing_;
  // Empty in an undirected graph; else one list per slot.
  std::vector<EdgeList> incoming_;
  // One flag per slot; false for removed slots.
  std::vector<bool> live_;
  // The removed slots not yet reused, most recently removed last; room for every slot.
  std::vector<AdjacencySlot> removed_slots_;
  std::uint64_t slot_count_ = 0;
  std::uint64_t node_count_ = 0;
  std::uint64_t edge_count_ = 0;
  std::uint64_t next_edge_id_ = 0;
};

}  // namespace kestrin::algo
