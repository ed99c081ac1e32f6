// Louvain local moving over a `CsrGraph` (csr_graph.hpp): every live slot starts alone and, one at
// a time in increasing slot order, moves into the neighbouring community with the largest strictly
// positive modularity gain; iterations repeat until one moves nobody or `max_iter` have run.
// Communities are never merged into super-nodes (there is no coarsening phase).
//
// The gain of putting v into c is (w_in - k * T / 2m) / m, with k the out-degree of v, T the sum of
// the out-degrees of c's members and w_in the summed weights (1.0 for an entry without weight) of
// v's outgoing entries into c; the resolution multiplies only the difference between a candidate's
// gain and the gain of staying. Candidates are the labels of v's outgoing, then incoming
// neighbours, in the order first met; among exactly equal best gains the first met wins.
//
// Reads the graph only and cannot fail; polls the interrupt hook and may throw `Interrupted`.
#pragma once

#include <cstdint>
#include <optional>

#include "kestrin/algo/community.hpp"

namespace kestrin::algo::community {

// `resolution` absent means 1.0. A graph without edges gives every live slot its own community,
// numbered in increasing slot order, with modularity 0.0.
CommunityResult louvain(const CsrGraph& graph, std::optional<double> resolution,
                        std::uint64_t max_iter);

}  // namespace kestrin::algo::community
