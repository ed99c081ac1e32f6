// CsrGraph: the read-only, compressed-sparse-row form of a directed graph that every algorithm core
// runs on.
//
// Nodes are slots 0 .. slot_count() - 1. A slot may be removed (a snapshot of an adjacency graph
// keeps the removed slots of its source so slot numbers stay the same); a removed slot has empty
// lists, and the cores skip it as a source. Each slot's outgoing entries sit contiguously in one
// array, in the list order of the graph the snapshot was taken from; so do its incoming entries.
// An edge's canonical number is its position in the outgoing arrays (its edge index), so walking
// slots in increasing order and each outgoing range in order visits every edge once, in the order
// of the source graph's all-edges walk. Each incoming entry names the edge index of its outgoing
// twin, so per-edge data (flows, colours) lives in arrays indexed by edge index.
//
// Every edge has a cost: its weight, or 1.0 when it had none.
//
// Immutable once built (the derived layouts it keeps are built once, on first use); cores take
// it by const reference and may share it freely.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kestrin::algo {

class AdjacencyGraph;

// A slot of a CsrGraph. Graphs are limited to 2^32 - 1 slots.
using NodeIndex = std::uint32_t;
// Stands for "no slot".
inline constexpr NodeIndex kNoNode = 0xFFFFFFFFu;
// The position of an edge in the outgoing arrays.
using EdgeIndex = std::uint64_t;

class CsrGraph {
 public:
  // Collects edges in the order they must appear in every list, then lays them out. Edges may be
  // added in any source order; each slot's lists keep the order in which its edges were added.
  class Builder {
   public:
    // REQUIRES: slot_count < kNoNode.
    explicit Builder(NodeIndex slot_count) : slot_count_(slot_count) {}
    // REQUIRES: source and target below the slot count.
    void add_edge(NodeIndex source, NodeIndex target, double cost) {
      sources_.push_back(source);
      targets_.push_back(target);
      costs_.push_back(cost);
    }
    void reserve(std::size_t edges);
    // Marks a slot as removed. REQUIRES: no edge at it.
    void remove_slot(NodeIndex slot);
    // Polls the interrupt hook (throws Interrupted).
    CsrGraph build() &&;

   private:
    NodeIndex slot_count_;
    std::vector<NodeIndex> sources_;
    std::vector<NodeIndex> targets_;
    std::vector<double> costs_;
    std::vector<NodeIndex> removed_;
  };

  CsrGraph() = default;

  // A snapshot of a directed adjacency graph: the same slots (removed ones included, with empty
  // lists), the same list orders, weights as costs (1.0 where absent). Throws std::length_error
  // when the graph has kNoNode slots or more; polls the interrupt hook.
  static CsrGraph from_adjacency(const AdjacencyGraph& graph);

  NodeIndex slot_count() const noexcept { return slot_count_; }
  // Live slots.
  std::uint64_t node_count() const noexcept { return slot_count_ - removed_count_; }
  std::uint64_t edge_count() const noexcept { return out_targets_.size(); }
  bool has_removed_slots() const noexcept { return removed_count_ != 0; }
  // Whether some edge costs less than 0.0 (NaN does not).
  bool has_negative_costs() const noexcept { return has_negative_costs_; }
  bool is_live(NodeIndex slot) const noexcept { return removed_count_ == 0 || !removed_[slot]; }

  // ---- outgoing lists: entries out_begin(u) .. out_end(u) - 1 of the edge arrays ----
  EdgeIndex out_begin(NodeIndex u) const noexcept { return out_offsets_[u]; }
  EdgeIndex out_end(NodeIndex u) const noexcept { return out_offsets_[u + 1]; }
  std::uint64_t out_degree(NodeIndex u) const noexcept { return out_end(u) - out_begin(u); }
  std::span<const NodeIndex> out_neighbours(NodeIndex u) const noexcept {
    return {out_targets_.data() + out_begin(u), out_targets_.data() + out_end(u)};
  }
  std::span<const double> out_costs(NodeIndex u) const noexcept {
    return {costs_.data() + out_begin(u), costs_.data() + out_end(u)};
  }

  // ---- per edge, by edge index ----
  NodeIndex edge_source(EdgeIndex e) const noexcept { return edge_sources_[e]; }
  NodeIndex edge_target(EdgeIndex e) const noexcept { return out_targets_[e]; }
  double edge_cost(EdgeIndex e) const noexcept { return costs_[e]; }

  // ---- incoming lists: entries in_begin(v) .. in_end(v) - 1 of the incoming arrays ----
  EdgeIndex in_begin(NodeIndex v) const noexcept { return in_offsets_[v]; }
  EdgeIndex in_end(NodeIndex v) const noexcept { return in_offsets_[v + 1]; }
  std::uint64_t in_degree(NodeIndex v) const noexcept { return in_end(v) - in_begin(v); }
  std::span<const NodeIndex> in_neighbours(NodeIndex v) const noexcept {
    return {in_sources_.data() + in_begin(v), in_sources_.data() + in_end(v)};
  }
  // The edge index of each incoming entry of v, parallel to in_neighbours(v).
  std::span<const EdgeIndex> in_edges(NodeIndex v) const noexcept {
    return {in_edges_.data() + in_begin(v), in_edges_.data() + in_end(v)};
  }

  // The incoming lists laid out for a gather over them: the slots ordered by in-degree (then by
  // slot), and each slot's sources in the order of their edge indices, one ordered slot after
  // another. Summing a slot's sources in that order adds in the order of a walk of the outgoing
  // lists in slot order, and runs of slots of equal in-degree can be summed side by side. Built on
  // first use and kept (an interrupted build is started again on the next use); safe to ask for
  // from several threads.
  struct GatherLayout {
    std::vector<NodeIndex> order;
    std::vector<EdgeIndex> starts;  // order.size() + 1 entries: where each one's sources begin
    std::vector<NodeIndex> sources;
  };
  const GatherLayout& gather_layout() const;

  // The whole arrays, for hot loops: out_offsets() has slot_count() + 1 entries, out_targets()
  // and out_costs_array() one per edge index.
  std::span<const EdgeIndex> out_offsets() const noexcept { return out_offsets_; }
  std::span<const NodeIndex> out_targets() const noexcept { return out_targets_; }
  std::span<const double> out_costs_array() const noexcept { return costs_; }

 private:
  NodeIndex slot_count_ = 0;
  NodeIndex removed_count_ = 0;
  bool has_negative_costs_ = false;
  std::vector<bool> removed_;  // empty when no slot is removed
  std::vector<EdgeIndex> out_offsets_{0};
  std::vector<NodeIndex> out_targets_;
  std::vector<NodeIndex> edge_sources_;
  std::vector<double> costs_;
  std::vector<EdgeIndex> in_offsets_{0};
  std::vector<NodeIndex> in_sources_;
  std::vector<EdgeIndex> in_edges_;
  struct LazyGatherLayout {
    std::once_flag built;
    GatherLayout layout;
  };
  std::unique_ptr<LazyGatherLayout> gather_ = std::make_unique<LazyGatherLayout>();
};

}  // namespace kestrin::algo
