// Building a CsrGraph (counting sorts by source and by target, from the builder's edges or from an
// adjacency graph), and its gather layout of the incoming lists, made on first use.
#include "kestrin/algo/csr_graph.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/adjacency_graph.hpp"

namespace kestrin::algo {

namespace {

// Turns per-slot counts (entry i + 1 holds slot i's count) into start offsets, in place.
void prefix_sum(std::vector<EdgeIndex>& offsets) {
  for (std::size_t i = 1; i < offsets.size(); ++i) offsets[i] += offsets[i - 1];
}

}  // namespace

void CsrGraph::Builder::reserve(std::size_t edges) {
  sources_.reserve(edges);
  targets_.reserve(edges);
  costs_.reserve(edges);
}

void CsrGraph::Builder::remove_slot(NodeIndex slot) { removed_.push_back(slot); }

CsrGraph CsrGraph::Builder::build() && {
  CsrGraph graph;
  const std::size_t m = sources_.size();
  graph.slot_count_ = slot_count_;
  if (!removed_.empty()) {
    graph.removed_.assign(slot_count_, false);
    for (NodeIndex slot : removed_) {
      if (!graph.removed_[slot]) ++graph.removed_count_;
      graph.removed_[slot] = true;
    }
  }

  // Counting sort by source, then by target; both stable, so each list keeps the adding order.
  graph.out_offsets_.assign(std::size_t{slot_count_} + 1, 0);
  graph.in_offsets_.assign(std::size_t{slot_count_} + 1, 0);
  InterruptCheckpoint checkpoint;
  for (std::size_t e = 0; e < m; ++e) {
    checkpoint.step();
    ++graph.out_offsets_[sources_[e] + 1];
    ++graph.in_offsets_[targets_[e] + 1];
  }
  prefix_sum(graph.out_offsets_);
  prefix_sum(graph.in_offsets_);

  graph.out_targets_.resize(m);
  graph.edge_sources_.resize(m);
  graph.costs_.resize(m);
  graph.in_sources_.resize(m);
  graph.in_edges_.resize(m);
  std::vector<EdgeIndex> out_next(graph.out_offsets_.begin(), graph.out_offsets_.end() - 1);
  std::vector<EdgeIndex> in_next(graph.in_offsets_.begin(), graph.in_offsets_.end() - 1);
  for (std::size_t e = 0; e < m; ++e) {
    checkpoint.step();
    const NodeIndex u = sources_[e];
    const NodeIndex v = targets_[e];
    const EdgeIndex at = out_next[u]++;
    graph.out_targets_[at] = v;
    graph.edge_sources_[at] = u;
    graph.costs_[at] = costs_[e];
    graph.has_negative_costs_ |= costs_[e] < 0.0;
    const EdgeIndex in_at = in_next[v]++;
    graph.in_sources_[in_at] = u;
    graph.in_edges_[in_at] = at;
  }
  return graph;
}

CsrGraph CsrGraph::from_adjacency(const AdjacencyGraph& adjacency) {
  if (adjacency.slot_count() >= kNoNode) {
    throw std::length_error("graph too large for the algorithms");
  }
  const auto n = static_cast<NodeIndex>(adjacency.slot_count());
  // Outgoing lists in their own order; the incoming lists are then rebuilt in their own order by
  // pairing each incoming entry with its outgoing twin: the first unpaired outgoing entry of the
  // neighbour with the same end and id.
  Builder builder(n);
  InterruptCheckpoint checkpoint;
  for (NodeIndex u = 0; u < n; ++u) {
    if (!adjacency.is_live(u)) builder.remove_slot(u);
    for (const AdjacencyEdge& edge : adjacency.out_edges(u)) {
      checkpoint.step();
      builder.add_edge(u, static_cast<NodeIndex>(edge.neighbour), edge.weight.value_or(1.0));
    }
  }
  CsrGraph graph = std::move(builder).build();
  if (!adjacency.is_directed()) return graph;

  // Edge ids are unique, so an id names its outgoing twin; edges without one pair with the first
  // unpaired outgoing entry of the neighbour that leads here.
  HashMap<std::uint64_t, EdgeIndex> twin_of_id;
  for (NodeIndex u = 0; u < n; ++u) {
    const auto list = adjacency.out_edges(u);
    for (std::size_t i = 0; i < list.size(); ++i) {
      checkpoint.step();
      if (list[i].id.has_value()) twin_of_id.emplace(*list[i].id, graph.out_begin(u) + i);
    }
  }
  std::vector<bool> paired(graph.edge_count(), false);
  EdgeIndex in_at = 0;
  for (NodeIndex v = 0; v < n; ++v) {
    for (const AdjacencyEdge& mirror : adjacency.in_edges(v)) {
      checkpoint.step();
      const auto u = static_cast<NodeIndex>(mirror.neighbour);
      EdgeIndex twin = graph.out_end(u);
      if (mirror.id.has_value()) {
        twin = twin_of_id.at(*mirror.id);
      } else {
        const auto list = adjacency.out_edges(u);
        for (EdgeIndex e = graph.out_begin(u); e < graph.out_end(u); ++e) {
          const AdjacencyEdge& entry = list[e - graph.out_begin(u)];
          if (!paired[e] && entry.neighbour == v && !entry.id.has_value()) {
            twin = e;
            break;
          }
        }
      }
      paired[twin] = true;
      graph.in_sources_[in_at] = u;
      graph.in_edges_[in_at] = twin;
      ++in_at;
    }
  }
  return graph;
}

const CsrGraph::GatherLayout& CsrGraph::gather_layout() const {
  std::call_once(gather_->built, [&] {
    GatherLayout& layout = gather_->layout;
    const NodeIndex n = slot_count_;
    // Counting sort of the slots by in-degree, stable.
    std::uint64_t most = 0;
    for (NodeIndex v = 0; v < n; ++v) most = std::max(most, in_degree(v));
    std::vector<EdgeIndex> at_degree(most + 2, 0);
    for (NodeIndex v = 0; v < n; ++v) ++at_degree[in_degree(v) + 1];
    prefix_sum(at_degree);
    layout.order.resize(n);
    for (NodeIndex v = 0; v < n; ++v) layout.order[at_degree[in_degree(v)]++] = v;
    at_degree = {};
    layout.starts.assign(std::size_t{n} + 1, 0);
    std::vector<EdgeIndex> cursor(n);
    for (NodeIndex p = 0; p < n; ++p) {
      layout.starts[p + 1] = layout.starts[p] + in_degree(layout.order[p]);
      cursor[layout.order[p]] = layout.starts[p];
    }
    // The outgoing lists walked in slot order hand each target its sources in edge-index order.
    layout.sources.resize(edge_count());
    InterruptCheckpoint checkpoint;
    for (NodeIndex u = 0; u < n; ++u) {
      for (EdgeIndex e = out_begin(u); e < out_end(u); ++e) {
        checkpoint.step();
        layout.sources[cursor[out_targets_[e]]++] = u;
      }
    }
  });
  return gather_->layout;
}

}  // namespace kestrin::algo
