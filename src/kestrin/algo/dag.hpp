// Algorithms on the direction of relationships over a `CsrGraph` (csr_graph.hpp): Kahn's
// topological sort (which also decides whether the graph is acyclic), the longest path of an
// acyclic graph by edge count and by weight, the transitive closure, and the enumeration of all
// elementary cycles.
//
// Results are in slots. The graph is only read and nothing fails; every search runs with explicit
// stacks and queues (no recursion over graph depth), polls the interrupt hook and may throw
// `Interrupted` (common/interrupt.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kestrin/algo/csr_graph.hpp"

namespace kestrin::algo {

// The outcome of a topological sort.
struct TopologicalOrder {
  // On success, every live slot in topological order (see `dag::topological_sort`); empty on
  // failure.
  std::vector<NodeIndex> order;
  // On failure, the slots whose in-degree never dropped to zero (the members of cycles and every
  // slot reachable from one), in increasing order; empty on success.
  std::vector<NodeIndex> cyclic;

  bool is_dag() const { return cyclic.empty(); }
};

// A longest path: its length (edge count, or summed weight) and its slots from first to last.
template <typename Length>
struct LongestPath {
  Length length;
  std::vector<NodeIndex> path;
};

// One pair (source slot, reachable slot) of a transitive closure.
struct ReachablePair {
  NodeIndex source;
  NodeIndex target;
};

namespace dag {

// Kahn's algorithm. The start queue holds the slots of in-degree 0 in increasing order; a taken
// slot's successors are released in increasing slot order (each entry once, so parallel edges
// count each) and join the back of the queue when their in-degree reaches 0. A self-loop makes its
// slot cyclic. An empty graph gives an empty order (acyclic).
TopologicalOrder topological_sort(const CsrGraph& graph);

// The longest path by edge count, or none when the graph is cyclic or has no live slot. Distances
// are relaxed in topological order, entries in list order, the first predecessor to reach the best
// value keeping it; of several slots sharing the greatest distance the lowest ends the path.
// Without edges: (0, [lowest live slot]).
std::optional<LongestPath<std::uint64_t>> dag_longest_path(const CsrGraph& graph);

// As `dag_longest_path`, summing edge weights (1.0 for an entry without weight). Every slot starts
// at 0.0 and improves only on a strictly greater sum, so no distance falls below 0.0 and a slot
// whose best incoming sum is not above 0.0 starts a path of its own.
std::optional<LongestPath<double>> dag_longest_path_weighted(const CsrGraph& graph);

// Every pair (s, x) with x reachable from s along at least one edge and x != s, grouped by s in
// increasing order, each group in breadth-first visiting order. (s, s) is never listed, even on a
// cycle. Up to n^2 pairs.
std::vector<ReachablePair> transitive_closure(const CsrGraph& graph);

// Every elementary directed cycle, found by Johnson's circuit search started from every live slot
// in increasing order (the blocked state cleared per start, the search not restricted to higher
// slots), so a cycle through k distinct slots is reported k times, once rotated to start and end at
// each member. Each cycle lists its start slot first and last ([u, u] for a self-loop); within one
// start, cycles come in depth-first discovery order over outgoing lists in list order, and a cycle
// over parallel edges is reported once per combination of them. Exponential in the worst case.
std::vector<std::vector<NodeIndex>> find_cycles(const CsrGraph& graph);

}  // namespace dag
}  // namespace kestrin::algo
