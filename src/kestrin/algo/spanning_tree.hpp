// Spanning forests and matchings over a CsrGraph.
//
// The spanning forest and the greedy matching start from the weighted edge list: every edge in
// all-edges order (live slots in increasing order, each outgoing range in order) with its cost.
// Directions are ignored when joining trees and by the maximum-cardinality matching.
#pragma once

#include <vector>

#include "kestrin/algo/csr_graph.hpp"

namespace kestrin::algo {

struct TreeEdge {
  NodeIndex source;
  NodeIndex target;
  double weight;
};

// A matched pair, the smaller slot first (in the greedy matching, a node paired with itself through
// a self-loop: twice).
struct MatchedPair {
  NodeIndex first;
  NodeIndex second;
};

namespace spanning_tree {

// Kruskal's spanning forest: edges stably sorted by cost (ascending, or descending when
// `maximize`; NaN costs last either way), each accepted when it joins two trees (union by rank,
// full path compression). Returns the accepted edges in acceptance order, stored directions kept.
std::vector<TreeEdge> kruskal(const CsrGraph& graph, bool maximize);

}  // namespace spanning_tree

namespace matching {

// Greedy heaviest-first matching: the edges leave a binary max-heap on cost (tie order fixed by
// the heap's rules) and each one whose ends are both free is taken. A self-loop on a free node
// pairs it with itself. Pairs in the order taken.
std::vector<MatchedPair> max_weight_matching(const CsrGraph& graph);

// A maximum matching of the graph with directions ignored; a self-loop pairs nothing. First an
// augmenting-path search along outgoing edges from every free live slot in increasing order (a
// node on the search path is never entered again), then Edmonds' blossom search augments that
// matching until no augmenting path is left; where the first search already finds a maximum
// matching, its pairs are the result. Deterministic; iterative; polls the interrupt hook. Pairs
// by increasing first slot.
std::vector<MatchedPair> max_cardinality_matching(const CsrGraph& graph);

}  // namespace matching
}  // namespace kestrin::algo
