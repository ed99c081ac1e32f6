// Girvan-Newman over a `CsrGraph` (csr_graph.hpp): removes, one at a time, the node pair with the
// highest edge betweenness until the weakly connected components of the remaining pairs number at
// least k; those components are the communities.
//
// The pairs are the distinct (source slot, target slot) pairs of the graph's edges (parallel edges
// give one pair, a self-loop gives (v, v)); components and shortest paths follow the remaining
// pairs in both directions. Path counts are kept in floating point, so graphs with more shortest
// paths than 64 bits can count still score finitely. Among pairs with exactly the highest score the
// first in edge-walk order goes. Edge weights are never read. Each removal costs a breadth-first
// search from every live slot: meant for small graphs.
//
// Reads the graph only and cannot fail; runs without recursion, polls the interrupt hook and may
// throw `Interrupted` (common/interrupt.hpp).
#pragma once

#include <cstdint>

#include "kestrin/algo/community.hpp"

namespace kestrin::algo::community {

// The components once they number at least k (with k = 0, or k not above the component count of
// the whole graph, the components of the whole graph). When k exceeds what removing every pair can
// reach (more than the live slot count), an empty result: no member list, no assignment, modularity
// 0.0. The modularity is that of the whole graph, with every edge.
CommunityResult girvan_newman(const CsrGraph& graph, std::uint64_t k);

}  // namespace kestrin::algo::community
