// Node pairs of a `CsrGraph`: the distinct (source, target) pairs its edges join, for algorithms
// that treat parallel edges as one pair (edge colouring, Girvan-Newman).
//
// Pairs are numbered 0, 1, ... in the order of their first edge in the edge walk (slots in
// increasing order, outgoing entries in list order). Internal to the algorithm library.
#pragma once

#include <cstdint>
#include <vector>

#include "kestrin/algo/csr_graph.hpp"

namespace kestrin::algo {

struct NodePairs {
  // Indexed by edge index: the number of the edge's pair.
  std::vector<EdgeIndex> pair_of_edge;
  // Indexed by pair number: the edge index of the pair's first edge.
  std::vector<EdgeIndex> first_edge;

  std::size_t size() const { return first_edge.size(); }
};

// Polls the interrupt hook (throws Interrupted).
NodePairs node_pairs(const CsrGraph& graph);

}  // namespace kestrin::algo
