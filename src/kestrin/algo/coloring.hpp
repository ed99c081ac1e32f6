// Greedy colourings over a `CsrGraph` (csr_graph.hpp): node colouring, edge colouring and an upper
// bound of the chromatic number (the best of three greedy orders).
//
// Colours are numbered from 0; a node or pair takes the smallest colour not used by its coloured
// neighbours. Node colourings see relationships in both directions (the neighbours of u are those
// of its outgoing list, then of its incoming list); a self-loop never constrains its node and
// parallel relationships count once. Edge weights play no part. The graph is only read, nothing
// fails; the loops poll the interrupt hook and may throw `Interrupted` (common/interrupt.hpp).
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "kestrin/algo/csr_graph.hpp"

namespace kestrin::algo {

// Stands for "no colour" (a removed slot) in a `NodeColoring`.
inline constexpr std::uint64_t kNoColor = std::numeric_limits<std::uint64_t>::max();

// Indexed by slot, `slot_count` entries: the colour of every live slot, kNoColor for removed
// slots. Converting to node ids: one entry per live slot (the map's order is free).
using NodeColoring = std::vector<std::uint64_t>;

// The colour of one node pair (source slot, target slot).
struct PairColor {
  NodeIndex source;
  NodeIndex target;
  std::uint64_t color;
};

// One entry per node pair joined by at least one edge, in the order the pairs first occur in the
// edge walk (live slots in increasing order, outgoing entries in list order). Converting to node
// ids: a map (source id, target id) -> colour; no two entries share a pair.
using EdgeColoring = std::vector<PairColor>;

// The node orders the chromatic-number estimate colours in.
enum class ColoringOrder {
  SlotOrder,         // increasing slot order
  DegreeDescending,  // decreasing out-degree, ties in increasing slot order (stable)
  SmallestLast,      // repeatedly remove the remaining slot with the fewest outgoing entries into
                     // the remaining set (ties: the lowest slot), then reverse the removal order
};

namespace coloring {

// Colours the live slots in increasing slot order.
NodeColoring node_coloring(const CsrGraph& graph);

// Colours the node pairs: for each edge (u, v) in edge-walk order, the colour is the smallest one
// not held by any coloured pair at u or at v (pairs (x, y) of x's outgoing list and (y, x) of its
// incoming list); it replaces the pair's earlier colour, so of parallel edges the last one's
// colour stands. u -> v and v -> u are different pairs.
EdgeColoring edge_coloring(const CsrGraph& graph);

// Colours the live slots in `order`, exactly as `node_coloring` does otherwise.
NodeColoring greedy_coloring(const CsrGraph& graph, ColoringOrder order);

// The smallest colour count (largest colour + 1, or 1 for an empty colouring) of the three greedy
// colourings in slot, degree-descending and smallest-last order. An upper bound, not the exact
// chromatic number; 1 for an empty graph.
std::uint64_t chromatic_number(const CsrGraph& graph);

}  // namespace coloring
}  // namespace kestrin::algo
