// Maximum flow (Edmonds-Karp: breadth-first augmenting paths) and the minimum source-sink cut.
//
// Capacities are edge costs, summed per ordered node pair: parallel edges u -> v share one pair,
// and every pair (u, v) has a reverse pair (v, u) (capacity 0.0 unless edges v -> u exist). Flows
// are net per pair: pushing along (u, v) adds to it and takes the same from (v, u). A pair is
// usable while its flow is strictly below its capacity. Each augmentation saturates its bottleneck
// pair exactly, so rounding can never leave a pair with a residual too small to change the flow,
// and the search always ends. Source and sink are live slots; the same slot as both gives no flow
// and an empty cut at once. The searches poll the interrupt hook.
#pragma once

#include <vector>

#include "kestrin/algo/csr_graph.hpp"

namespace kestrin::algo {

struct PairFlow {
  NodeIndex source;
  NodeIndex target;
  double flow;
};

struct MaxFlow {
  double value = 0.0;
  // Every pair whose final net flow is strictly positive; at most one of (u, v) and (v, u).
  std::vector<PairFlow> flows;
};

struct CutEdge {
  NodeIndex source;
  NodeIndex target;
  double cost;
};

struct MinCut {
  // Every edge from the source side (the slots reachable from the source over usable pairs after
  // a maximum flow) to a live slot of the sink side, in all-edges order, parallel edges one by one.
  std::vector<CutEdge> cut_edges;
  // The sum of their costs.
  double value = 0.0;
};

MaxFlow edmonds_karp_max_flow(const CsrGraph& graph, NodeIndex source, NodeIndex sink);
MinCut min_cut_capacity_value(const CsrGraph& graph, NodeIndex source, NodeIndex sink);

}  // namespace kestrin::algo
