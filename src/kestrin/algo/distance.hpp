// Shortest paths and distances over a CsrGraph: the breadth-first path between two slots, Dijkstra
// towards an optional target, A* with a caller-supplied estimate, single-source distances for the
// all-pairs table, Bellman-Ford and Floyd-Warshall.
//
// An edge's cost is its CsrGraph cost. Sources and targets are slots below `slot_count`; callers
// resolve node ids first. Long searches poll the interrupt hook. Negative costs:
//   - Dijkstra-style searches re-expand a slot whose distance improves; on a graph with a negative
//     cost they do not stop at the target, so the distance found is the true one. A label built
//     from a path of slot_count edges or more proves a cycle of negative cost, and the search then
//     stops and reports it;
//   - Bellman-Ford reports a reachable negative cycle as no result;
//   - Floyd-Warshall does not look for them (they show as negative values on the diagonal).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "absl/functional/function_ref.h"
#include "kestrin/algo/csr_graph.hpp"
#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo {

// Request and result of a Dijkstra search from one source.
struct SingleSourceSearch {
  // ---- request ----
  NodeIndex source = 0;
  // When present, the search may stop once this slot leaves the queue.
  std::optional<NodeIndex> target;
  bool store_paths = false;

  // ---- result ----
  // `slot_count` entries each: reached[v] tells whether distances[v] holds v's distance.
  std::vector<double> distances;
  std::vector<std::uint8_t> reached;
  // `slot_count` entries when store_paths (kNoNode for none), else empty.
  std::vector<NodeIndex> predecessors;
  // True without a target, or when the target was reached.
  bool completed = false;
  // True when the search met a cycle of negative cost; the other fields then hold nothing
  // useful.
  bool negative_cycle = false;

  std::optional<double> distance(NodeIndex v) const {
    if (v >= reached.size() || reached[v] == 0) return std::nullopt;
    return distances[v];
  }
};

// A path from a source to a target (both included) and its cost.
struct CostPath {
  double cost = 0.0;
  std::vector<NodeIndex> path;
};

// The all-pairs distance table of Floyd-Warshall: `slots` are the live slots in increasing order
// and matrix[i * slots.size() + j] the distance from slots[i] to slots[j] (+infinity: no path).
struct DistanceMatrix {
  std::vector<NodeIndex> slots;
  std::vector<double> matrix;
};

namespace distance {

// The path of fewest edges from `source` to `target` (both included; [source] when they are the
// same slot) that a breadth-first search from the source records when each slot keeps the first
// predecessor that reaches it: among the shortest paths, the one whose sequence of positions in the
// outgoing lists is least. Nothing when the target cannot be reached. Found from both ends:
// breadth-first layers grow from the source along outgoing lists and from the target along
// incoming ones, the smaller frontier first, until they meet; the slots of the source's layers on
// a shortest path are then marked back from the meeting slots, and the path walked from the source
// taking at each slot the first outgoing entry that stays on a shortest path.
std::optional<std::vector<NodeIndex>> bfs_path(const CsrGraph& graph, NodeIndex source,
                                               NodeIndex target);

// Dijkstra's algorithm from `search.source`. The queue hands out the smallest cost first, the
// larger slot first among equal costs; an equal cost never replaces a recorded distance.
void dijkstra(const CsrGraph& graph, SingleSourceSearch& search);

// The path from the source to `target` recorded by a completed search; nothing when the target
// was not reached. A search without stored paths yields [target].
std::optional<std::vector<NodeIndex>> rebuild_path(const SingleSourceSearch& search,
                                                   NodeIndex target);

}  // namespace distance

// A* from `source` to `target` with the estimate `heuristic` (asked once per push, in push order,
// the source first; never asked when source == target or either slot is not live). Nothing when
// the target cannot be reached. Each slot is expanded once.
std::optional<CostPath> astar_search(const CsrGraph& graph, NodeIndex source, NodeIndex target,
                                     absl::FunctionRef<double(NodeIndex)> heuristic);

// Single-source Dijkstra distances over reusable buffers, for tables of many sources.
class DistanceSearch {
 public:
  explicit DistanceSearch(const CsrGraph& graph);

  // Computes the distances from `source` to every slot it reaches at a finite cost.
  void run(NodeIndex source);
  // The slots reached by the last run (the source first) and their distances.
  std::span<const NodeIndex> reached() const noexcept { return reached_; }
  double distance(NodeIndex v) const noexcept { return search_.distances[v]; }

 private:
  const CsrGraph& graph_;
  SingleSourceSearch search_;
  std::vector<NodeIndex> reached_;
};

// Bellman-Ford distances from `source` to every slot (+infinity where there is no path; entries of
// removed slots are meaningless). Nothing when a cycle of negative cost is reachable.
std::optional<std::vector<double>> bellman_ford(const CsrGraph& graph, NodeIndex source);

// Floyd-Warshall over the live slots. Throws std::bad_alloc when the table cannot be held.
DistanceMatrix floyd_warshall(const CsrGraph& graph);

}  // namespace kestrin::algo
