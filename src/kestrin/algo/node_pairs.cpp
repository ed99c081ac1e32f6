// The numbering of a graph's distinct node pairs in one walk of its edges.
#include "kestrin/algo/node_pairs.hpp"

#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo {

NodePairs node_pairs(const CsrGraph& graph) {
  const NodeIndex n = graph.slot_count();
  const auto targets = graph.out_targets();
  NodePairs pairs;
  pairs.pair_of_edge.resize(graph.edge_count());
  // pair_to[v] is the pair (u, v) while seen_from[v] == u.
  std::vector<NodeIndex> seen_from(n, kNoNode);
  std::vector<EdgeIndex> pair_to(n);
  for (NodeIndex u = 0; u < n; ++u) {
    charge_work(1 + graph.out_degree(u));
    for (EdgeIndex e = graph.out_begin(u); e != graph.out_end(u); ++e) {
      const NodeIndex v = targets[e];
      if (seen_from[v] != u) {
        seen_from[v] = u;
        pair_to[v] = pairs.first_edge.size();
        pairs.first_edge.push_back(e);
      }
      pairs.pair_of_edge[e] = pair_to[v];
    }
  }
  return pairs;
}

}  // namespace kestrin::algo
