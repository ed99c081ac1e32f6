// Node centralities over a CsrGraph: degree, closeness, betweenness and PageRank.
//
// Each follows outgoing edges only, ignores costs, and returns one score per slot (`slot_count`
// entries, removed slots included; callers drop those). Every outgoing entry counts: parallel
// edges separately, a self-loop as an entry of its own node. None can fail except by interruption
// (closeness, betweenness and PageRank poll the interrupt hook).
#pragma once

#include <cstdint>
#include <vector>

#include "kestrin/algo/csr_graph.hpp"

namespace kestrin::algo {

using ScoreVector = std::vector<double>;

struct PageRankOptions {
  double damping = 0.85;
  double tolerance = 1e-9;
  std::uint64_t max_iter = 100;
};

namespace centrality {

// The raw out-degree of every live slot; 0.0 for removed slots.
ScoreVector degree_centrality(const CsrGraph& graph);

// For a live slot u reaching x > 0 other slots at hop distances summing to S: x / S, times
// x / (slot_count - 1) when `normalized`. 0.0 for slots reaching nothing.
ScoreVector closeness_centrality(const CsrGraph& graph, bool normalized);

// Brandes' betweenness on the directed, unweighted graph; shortest-path counts are kept as
// doubles so they cannot wrap. With `normalized` and slot_count > 2 every score is divided by
// (slot_count - 1)(slot_count - 2).
ScoreVector betweenness_centrality(const CsrGraph& graph, bool normalized);

// Power iteration from 1/N (N live slots) with teleport (1 - damping)/N; a slot without outgoing
// entries passes nothing on. Stops after `max_iter` rounds or once the total absolute change of a
// round is below `tolerance`. Empty when the graph has no live slot.
ScoreVector pagerank(const CsrGraph& graph, const PageRankOptions& options);

}  // namespace centrality
}  // namespace kestrin::algo
