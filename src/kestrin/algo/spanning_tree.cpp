// Kruskal's spanning forest, the greedy weighted matching, and the maximum-cardinality matching: a
// first matching along outgoing edges, made maximum by Edmonds' blossom algorithm.
#include "kestrin/algo/spanning_tree.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "kestrin/algo/binary_heap.hpp"
#include "kestrin/common/charged_sort.hpp"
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
  InterruptCheckpoint checkpoint;
  for (EdgeIndex e = 0; e < graph.edge_count(); ++e) {
    checkpoint.step();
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

// The first matching of max_cardinality_matching: from every free live slot in increasing order,
// one augmenting-path search along outgoing edges (depth first, on an explicit stack, without
// contracting odd cycles). A slot is never entered again while it is on the search path, so no
// search re-matches a node it is already re-matching, and a self-loop pairs nothing. Returns each
// slot's mate (kNoNode: free).
std::vector<NodeIndex> match_along_outgoing(const CsrGraph& graph) {
  const NodeIndex n = graph.slot_count();
  // Per slot, side by side so that a neighbour costs one look-up: its mate (kNoNode: free) and
  // its mark, equal to the number of the current search when the search passed through it (as the
  // neighbour a level went to) or it is a slot on the search path. Searches are numbered from 1.
  struct SlotState {
    NodeIndex mate = kNoNode;
    NodeIndex mark = 0;
  };
  std::vector<SlotState> state(n);
  NodeIndex search_number = 0;
  // One level of the augmenting search: the slot being matched, its next outgoing entry, the
  // neighbour it went through, and the slot's mark from before it was entered (restored when the
  // level fails: a slot off the path may be passed through again).
  struct Level {
    NodeIndex slot;
    EdgeIndex next;
    NodeIndex via;
    NodeIndex slot_mark;
  };
  std::vector<Level> stack;
  const auto enter = [&](NodeIndex slot) {
    stack.push_back(Level{slot, graph.out_begin(slot), kNoNode, state[slot].mark});
    state[slot].mark = search_number;
  };
  InterruptCheckpoint checkpoint;
  const auto targets = graph.out_targets();

  for (NodeIndex start = 0; start < n; ++start) {
    if (!graph.is_live(start) || state[start].mate != kNoNode) continue;
    ++search_number;
    enter(start);
    while (!stack.empty()) {
      checkpoint.step();
      Level& level = stack.back();
      if (level.next == graph.out_end(level.slot)) {
        state[level.slot].mark = level.slot_mark;
        stack.pop_back();  // this level failed; the one above tries its next entry
        continue;
      }
      const NodeIndex v = targets[level.next++];
      SlotState& reached = state[v];
      if (reached.mark == search_number) continue;
      reached.mark = search_number;
      level.via = v;
      if (reached.mate != kNoNode) {
        enter(reached.mate);
        continue;
      }
      // Matched: every level takes the neighbour it went through.
      for (const Level& matched_level : stack) {
        state[matched_level.slot].mate = matched_level.via;
        state[matched_level.via].mate = matched_level.slot;
      }
      stack.clear();
    }
  }
  std::vector<NodeIndex> mate(n);
  for (NodeIndex v = 0; v < n; ++v) mate[v] = state[v].mate;
  return mate;
}

// Edmonds' blossom algorithm, run on a matching to make it maximum. Edges join nodes whatever
// their direction; self-loops join nothing. Each free live slot, in increasing order, roots one
// breadth-first search for an augmenting path (outgoing neighbours, then incoming ones, in list
// order), contracting the odd cycles it closes; a path found is applied at once. A search that
// fails leaves a Hungarian tree, whose nodes can be in no later augmenting path, so they are
// dropped for the rest of the run: each edge is then scanned by failed searches at most once. A
// matching without augmenting path is maximum (Berge), so where the first matching already is,
// nothing changes. Iterative; polls the interrupt hook.
class BlossomSearch {
 public:
  BlossomSearch(const CsrGraph& graph, std::vector<NodeIndex>& mate)
      : graph_(graph),
        mate_(mate),
        label_(graph.slot_count(), kUnlabelled),
        parent_(graph.slot_count(), kNoNode),
        base_(graph.slot_count()),
        lca_mark_(graph.slot_count(), 0) {
    for (NodeIndex v = 0; v < graph.slot_count(); ++v) base_[v] = v;
  }

  void augment_to_maximum() {
    for (NodeIndex root = 0; root < graph_.slot_count(); ++root) {
      if (!graph_.is_live(root) || mate_[root] != kNoNode || label_[root] == kDropped) continue;
      const bool augmented = search(root);
      for (const NodeIndex v : touched_) {
        label_[v] = augmented ? kUnlabelled : kDropped;
        parent_[v] = kNoNode;
        base_[v] = v;
      }
      touched_.clear();
    }
  }

 private:
  // kOuter: even distance from the root along the tree (blossom members included); kInner: odd.
  enum Label : std::uint8_t { kUnlabelled, kOuter, kInner, kDropped };

  // Grows the alternating tree of `root`; true when it found and applied an augmenting path.
  bool search(NodeIndex root) {
    queue_.clear();
    label(root, kOuter);
    queue_.push_back(root);
    for (std::size_t head = 0; head < queue_.size(); ++head) {
      const NodeIndex v = queue_[head];
      for (const auto neighbours : {graph_.out_neighbours(v), graph_.in_neighbours(v)}) {
        for (const NodeIndex w : neighbours) {
          checkpoint_.step();
          if (label_[w] == kDropped || mate_[v] == w || find_base(v) == find_base(w)) continue;
          if (label_[w] == kOuter) {
            // Two outer nodes joined: the cycle through their lowest common ancestor is odd.
            const NodeIndex ancestor = common_base(find_base(v), find_base(w));
            contract(v, w, ancestor);
          } else if (label_[w] == kUnlabelled) {
            parent_[w] = v;
            label(w, kInner);
            if (mate_[w] == kNoNode) {
              augment(w);
              return true;
            }
            label(mate_[w], kOuter);
            queue_.push_back(mate_[w]);
          }
        }
      }
    }
    return false;
  }

  void label(NodeIndex v, Label kind) {
    if (label_[v] == kUnlabelled) touched_.push_back(v);
    label_[v] = kind;
  }

  // The base of the outermost blossom holding v (path halving).
  NodeIndex find_base(NodeIndex v) {
    while (base_[v] != v) {
      base_[v] = base_[base_[v]];
      v = base_[v];
    }
    return v;
  }

  // The first base that the tree paths from the bases a and b to the root have in common.
  NodeIndex common_base(NodeIndex a, NodeIndex b) {
    ++lca_round_;
    for (;;) {
      checkpoint_.step();
      a = find_base(a);
      lca_mark_[a] = lca_round_;
      if (mate_[a] == kNoNode) break;  // the root
      a = parent_[mate_[a]];
    }
    for (;;) {
      checkpoint_.step();
      b = find_base(b);
      if (lca_mark_[b] == lca_round_) return b;
      b = parent_[mate_[b]];
    }
  }

  // Contracts the odd cycle that the edge v-w closes into one blossom whose base is `ancestor`,
  // the lowest common base of v and w. The bases met are merged only after both sides are
  // walked: merged during a walk, a blossom passed would end that walk at its base.
  void contract(NodeIndex v, NodeIndex w, NodeIndex ancestor) {
    walk_to_base(v, w, ancestor);
    walk_to_base(w, v, ancestor);
    for (const NodeIndex base : blossom_bases_) base_[base] = ancestor;
    blossom_bases_.clear();
  }

  // Walks the tree path from v up to `ancestor`, node by node through the blossoms on it, entered
  // from `across` (the other end of the closing edge): each node passed points at the node it is
  // reached from when an augmenting path goes round the cycle, inner nodes become outer and join
  // the queue, and the bases passed are collected in `blossom_bases_`.
  void walk_to_base(NodeIndex v, NodeIndex across, NodeIndex ancestor) {
    while (find_base(v) != ancestor) {
      checkpoint_.step();
      const NodeIndex partner = mate_[v];
      parent_[v] = across;
      if (label_[partner] == kInner) {
        label_[partner] = kOuter;
        queue_.push_back(partner);
      }
      blossom_bases_.push_back(find_base(v));
      blossom_bases_.push_back(find_base(partner));
      across = partner;
      v = parent_[partner];
    }
  }

  // Flips the matching along the path from the free node `v` back to the root.
  void augment(NodeIndex v) {
    while (v != kNoNode) {
      const NodeIndex from = parent_[v];
      const NodeIndex next = mate_[from];
      mate_[v] = from;
      mate_[from] = v;
      v = next;
    }
  }

  const CsrGraph& graph_;
  std::vector<NodeIndex>& mate_;
  std::vector<Label> label_;
  std::vector<NodeIndex> parent_;
  std::vector<NodeIndex> base_;  // a union-find forest whose roots are the blossom bases
  std::vector<std::uint64_t> lca_mark_;
  std::uint64_t lca_round_ = 0;
  std::vector<NodeIndex> queue_;
  std::vector<NodeIndex> blossom_bases_;  // the bases met by the contraction under way
  std::vector<NodeIndex> touched_;        // the slots labelled by the current search
  InterruptCheckpoint checkpoint_;
};

}  // namespace

namespace spanning_tree {

std::vector<TreeEdge> kruskal(const CsrGraph& graph, bool maximize) {
  std::vector<WeightedEdge> edges = weighted_edges(graph);
  charged_stable_sort(edges.begin(), edges.end(),
                      [maximize](const WeightedEdge& a, const WeightedEdge& b) {
                        if (std::isnan(a.weight) || std::isnan(b.weight))
                          return !std::isnan(a.weight) && std::isnan(b.weight);
                        return maximize ? a.weight > b.weight : a.weight < b.weight;
                      });
  UnionFind trees(graph.slot_count());
  std::vector<TreeEdge> forest;
  InterruptCheckpoint checkpoint;
  for (const WeightedEdge& edge : edges) {
    checkpoint.step();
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
  std::vector<NodeIndex> mate = match_along_outgoing(graph);
  BlossomSearch(graph, mate).augment_to_maximum();
  std::vector<MatchedPair> pairs;
  for (NodeIndex u = 0; u < graph.slot_count(); ++u) {
    if (mate[u] != kNoNode && u < mate[u]) pairs.push_back({u, mate[u]});
  }
  return pairs;
}

}  // namespace matching
}  // namespace kestrin::algo
