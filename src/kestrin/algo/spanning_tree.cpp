#include "kestrin/algo/spanning_tree.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "kestrin/algo/binary_heap.hpp"
#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo {

namespace {

struct WeightedEdge {
  double weight;
  NodeIndex source;
  NodeIndex target;
};

std::vector<WeightedEdge> weighted_edges(const CsrGraph& graph) {
  std::vector<WeightedEdge> edges;
  edges.reserve(graph.edge_count());
  for (EdgeIndex e = 0; e < graph.edge_count(); ++e) {
    edges.push_back({graph.edge_cost(e), graph.edge_source(e), graph.edge_target(e)});
  }
  return edges;
}

// Union-find over slots (removed slots simply never appear in an edge).
class UnionFind {
 public:
  explicit UnionFind(NodeIndex size) : parent_(size), rank_(size, 0) {
    for (NodeIndex i = 0; i < size; ++i) parent_[i] = i;
  }

  NodeIndex find_root(NodeIndex x) {
    NodeIndex root = x;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[x] != root) x = std::exchange(parent_[x], root);
    return root;
  }

  // Joins the trees of two different roots by rank.
  void join(NodeIndex ru, NodeIndex rv) {
    if (rank_[ru] == rank_[rv]) {
      parent_[rv] = ru;
      ++rank_[ru];
    } else if (rank_[rv] < rank_[ru]) {
      parent_[rv] = ru;
    } else {
      parent_[ru] = rv;
    }
  }

 private:
  std::vector<NodeIndex> parent_;
  std::vector<std::uint32_t> rank_;
};

}  // namespace

namespace spanning_tree {

std::vector<TreeEdge> kruskal(const CsrGraph& graph, bool maximize) {
  std::vector<WeightedEdge> edges = weighted_edges(graph);
  std::stable_sort(edges.begin(), edges.end(),
                   [maximize](const WeightedEdge& a, const WeightedEdge& b) {
                     if (std::isnan(a.weight) || std::isnan(b.weight))
                       return !std::isnan(a.weight) && std::isnan(b.weight);
                     return maximize ? a.weight > b.weight : a.weight < b.weight;
                   });
  UnionFind trees(graph.slot_count());
  std::vector<TreeEdge> forest;
  for (const WeightedEdge& edge : edges) {
    const NodeIndex ru = trees.find_root(edge.source);
    const NodeIndex rv = trees.find_root(edge.target);
    if (ru == rv) continue;
    trees.join(ru, rv);
    forest.push_back({edge.source, edge.target, edge.weight});
  }
  return forest;
}

}  // namespace spanning_tree

namespace matching {

std::vector<MatchedPair> max_weight_matching(const CsrGraph& graph) {
  struct Heavier {
    bool operator()(const WeightedEdge& a, const WeightedEdge& b) const noexcept {
      return a.weight > b.weight;
    }
  };
  TieOrderedHeap<WeightedEdge, Heavier> heap(weighted_edges(graph));
  std::vector<std::uint8_t> matched(graph.slot_count(), 0);
  std::vector<MatchedPair> pairs;
  while (!heap.empty()) {
    const WeightedEdge edge = heap.pop();
    if (matched[edge.source] != 0 || matched[edge.target] != 0) continue;
    matched[edge.source] = matched[edge.target] = 1;
    pairs.push_back({std::min(edge.source, edge.target), std::max(edge.source, edge.target)});
  }
  return pairs;
}

std::vector<MatchedPair> max_cardinality_matching(const CsrGraph& graph) {
  const NodeIndex n = graph.slot_count();
  std::vector<NodeIndex> mate(n, kNoNode);
  // visited[v] == the number of the search that visited v; searches are numbered from 1.
  std::vector<NodeIndex> visited(n, 0);
  NodeIndex search_number = 0;
  // One level of the augmenting search: the slot being matched, its next outgoing entry, and the
  // neighbour whose mate the level above it is re-matching.
  struct Level {
    NodeIndex slot;
    EdgeIndex next;
    NodeIndex via;
  };
  std::vector<Level> stack;
  InterruptCheckpoint checkpoint;
  const auto targets = graph.out_targets();

  for (NodeIndex start = 0; start < n; ++start) {
    if (!graph.is_live(start) || mate[start] != kNoNode) continue;
    ++search_number;
    stack.assign(1, Level{start, graph.out_begin(start), kNoNode});
    while (!stack.empty()) {
      checkpoint.step();
      Level& level = stack.back();
      if (level.next == graph.out_end(level.slot)) {
        stack.pop_back();  // this level failed; the one above tries its next entry
        continue;
      }
      const NodeIndex v = targets[level.next++];
      if (stack.size() > 1 && v == start) continue;  // a nested search never re-enters the start
      if (visited[v] == search_number) continue;
      visited[v] = search_number;
      if (mate[v] == kNoNode) {
        // Matched: every level takes the neighbour it went through.
        level.via = v;
        for (const Level& matched_level : stack) {
          mate[matched_level.slot] = matched_level.via;
          mate[matched_level.via] = matched_level.slot;
        }
        break;
      }
      if (mate[v] == v) continue;  // paired with itself: nothing to re-match
      level.via = v;
      stack.push_back(Level{mate[v], graph.out_begin(mate[v]), kNoNode});
    }
  }

  std::vector<MatchedPair> pairs;
  for (NodeIndex u = 0; u < n; ++u) {
    if (mate[u] != kNoNode && u <= mate[u]) pairs.push_back({u, mate[u]});
  }
  return pairs;
}

}  // namespace matching
}  // namespace kestrin::algo
