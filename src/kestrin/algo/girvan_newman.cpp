// Girvan-Newman: the remaining node pairs, the edge betweenness of each round, and the components
// that end the removals.
#include "kestrin/algo/girvan_newman.hpp"

#include <limits>

#include "kestrin/algo/node_pairs.hpp"
#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo::community {
namespace {

constexpr std::uint64_t kNoPair = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kUnreached = std::numeric_limits<std::uint64_t>::max();

// The graph's node pairs, of which some are removed as the algorithm runs, and the walk over a
// slot's remaining neighbours in both directions.
class RemainingPairs {
 public:
  explicit RemainingPairs(const CsrGraph& graph)
      : graph_(graph),
        pairs_(node_pairs(graph)),
        remaining_(pairs_.size(), true),
        remaining_count_(pairs_.size()),
        reverse_(pairs_.size(), kNoPair) {
    // reverse_[(a, b)] = (b, a): for each b, note the pair (b, a) of each outgoing entry, then
    // visit b's incoming entries, each of which belongs to a pair (a, b).
    const NodeIndex n = graph.slot_count();
    std::vector<NodeIndex> noted_by(n, kNoNode);
    std::vector<std::uint64_t> pair_to(n);
    for (NodeIndex b = 0; b < n; ++b) {
      charge_work(1 + graph.out_degree(b) + graph.in_degree(b));
      for (EdgeIndex e = graph.out_begin(b); e != graph.out_end(b); ++e) {
        noted_by[graph.edge_target(e)] = b;
        pair_to[graph.edge_target(e)] = pairs_.pair_of_edge[e];
      }
      const auto sources = graph.in_neighbours(b);
      const auto edges = graph.in_edges(b);
      for (std::size_t i = 0; i < sources.size(); ++i) {
        if (noted_by[sources[i]] == b)
          reverse_[pairs_.pair_of_edge[edges[i]]] = pair_to[sources[i]];
      }
    }
  }

  std::size_t size() const { return pairs_.size(); }
  std::size_t remaining_count() const { return remaining_count_; }
  bool is_remaining(std::uint64_t pair) const { return remaining_[pair]; }
  void remove(std::uint64_t pair) {
    remaining_[pair] = false;
    --remaining_count_;
  }

  // Calls visit(w, pair) for every remaining neighbour w of v: the targets of v's outgoing entries
  // in list order, then the sources of its incoming entries, one call per entry.
  template <typename Visit>
  void for_each_neighbour(NodeIndex v, Visit&& visit) const {
    for (EdgeIndex e = graph_.out_begin(v); e != graph_.out_end(v); ++e) {
      const std::uint64_t pair = pairs_.pair_of_edge[e];
      if (remaining_[pair]) visit(graph_.edge_target(e), pair);
    }
    const auto sources = graph_.in_neighbours(v);
    const auto edges = graph_.in_edges(v);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const std::uint64_t pair = pairs_.pair_of_edge[edges[i]];
      if (remaining_[pair]) visit(sources[i], pair);
    }
  }

  // The pair a shortest-path step from v to w is scored on, having walked `pair`: (v, w) when that
  // pair remains, otherwise (w, v).
  std::uint64_t scored_pair(NodeIndex v, std::uint64_t pair) const {
    if (graph_.edge_source(pairs_.first_edge[pair]) == v) return pair;
    const std::uint64_t reverse = reverse_[pair];
    return reverse != kNoPair && remaining_[reverse] ? reverse : pair;
  }

 private:
  const CsrGraph& graph_;
  NodePairs pairs_;
  std::vector<bool> remaining_;
  std::size_t remaining_count_;
  std::vector<std::uint64_t> reverse_;
};

// Per-source state of the edge-betweenness accumulation, sized once and reused for every source.
// Predecessor lists are chains through one flat array, kept in the order they were appended.
class BetweennessScorer {
 public:
  explicit BetweennessScorer(const CsrGraph& graph)
      : graph_(graph),
        distance_(graph.slot_count(), kUnreached),
        paths_(graph.slot_count(), 0.0),
        dependency_(graph.slot_count(), 0.0),
        first_pred_(graph.slot_count(), kNoPred),
        last_pred_(graph.slot_count(), kNoPred) {}

  // Scores every remaining pair: for each live source, the shortest-path dependencies (path counts
  // in floating point) accumulated onto the pairs walked.
  void score(const RemainingPairs& pairs, std::vector<double>& scores,
             InterruptCheckpoint& checkpoint) {
    scores.assign(pairs.size(), 0.0);
    for (NodeIndex s = 0; s < graph_.slot_count(); ++s) {
      checkpoint.step();
      if (graph_.is_live(s)) score_from(s, pairs, scores, checkpoint);
    }
  }

 private:
  static constexpr std::uint64_t kNoPred = std::numeric_limits<std::uint64_t>::max();
  struct Pred {
    NodeIndex slot;
    std::uint64_t pair;
    std::uint64_t next;
  };

  void score_from(NodeIndex s, const RemainingPairs& pairs, std::vector<double>& scores,
                  InterruptCheckpoint& checkpoint) {
    // `order` is both the first-in-first-out queue and, read backwards, the stack.
    order_.clear();
    preds_.clear();
    distance_[s] = 0;
    paths_[s] = 1.0;
    order_.push_back(s);
    for (std::size_t head = 0; head < order_.size(); ++head) {
      const NodeIndex v = order_[head];
      pairs.for_each_neighbour(v, [&](NodeIndex w, std::uint64_t pair) {
        checkpoint.step();
        if (distance_[w] == kUnreached) {
          distance_[w] = distance_[v] + 1;
          order_.push_back(w);
        }
        if (distance_[w] == distance_[v] + 1) {
          paths_[w] += paths_[v];
          const std::uint64_t index = preds_.size();
          preds_.push_back({v, pair, kNoPred});
          if (last_pred_[w] == kNoPred) {
            first_pred_[w] = index;
          } else {
            preds_[last_pred_[w]].next = index;
          }
          last_pred_[w] = index;
        }
      });
    }

    for (std::size_t i = order_.size(); i-- > 0;) {
      const NodeIndex w = order_[i];
      for (std::uint64_t p = first_pred_[w]; p != kNoPred; p = preds_[p].next) {
        checkpoint.step();
        const NodeIndex v = preds_[p].slot;
        const double c = (paths_[v] / paths_[w]) * (dependency_[w] + 1.0);
        dependency_[v] += c;
        scores[pairs.scored_pair(v, preds_[p].pair)] += c;
      }
    }
    for (const NodeIndex x : order_) {
      distance_[x] = kUnreached;
      paths_[x] = 0.0;
      dependency_[x] = 0.0;
      first_pred_[x] = last_pred_[x] = kNoPred;
    }
  }

  const CsrGraph& graph_;
  std::vector<std::uint64_t> distance_;
  std::vector<double> paths_;
  std::vector<double> dependency_;
  std::vector<std::uint64_t> first_pred_;
  std::vector<std::uint64_t> last_pred_;
  std::vector<Pred> preds_;
  std::vector<NodeIndex> order_;
};

// Numbers the weakly connected components of the remaining pairs in increasing order of their
// lowest slot; returns their count.
std::uint64_t remaining_components(const CsrGraph& graph, const RemainingPairs& pairs,
                                   CommunityAssignment& component_of, std::vector<NodeIndex>& queue,
                                   InterruptCheckpoint& checkpoint) {
  component_of.assign(graph.slot_count(), kNoCommunity);
  std::uint64_t count = 0;
  for (NodeIndex seed = 0; seed < graph.slot_count(); ++seed) {
    checkpoint.step();
    if (!graph.is_live(seed) || component_of[seed] != kNoCommunity) continue;
    component_of[seed] = count;
    queue.assign(1, seed);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      pairs.for_each_neighbour(queue[head], [&](NodeIndex w, std::uint64_t) {
        checkpoint.step();
        if (component_of[w] != kNoCommunity) return;
        component_of[w] = count;
        queue.push_back(w);
      });
    }
    ++count;
  }
  return count;
}

}  // namespace

CommunityResult girvan_newman(const CsrGraph& graph, std::uint64_t k) {
  // Even with every pair removed there are only as many components as live slots.
  if (k > graph.node_count()) return build_community_result(graph, {});
  RemainingPairs pairs(graph);
  BetweennessScorer scorer(graph);
  CommunityAssignment component_of;
  std::vector<NodeIndex> queue;
  std::vector<double> scores;
  InterruptCheckpoint checkpoint;
  while (remaining_components(graph, pairs, component_of, queue, checkpoint) < k) {
    if (pairs.remaining_count() == 0) {
      component_of.clear();
      break;
    }
    scorer.score(pairs, scores, checkpoint);
    // The first remaining pair with the highest score goes.
    charge_work(pairs.size());
    std::uint64_t highest = kNoPair;
    for (std::uint64_t pair = 0; pair < pairs.size(); ++pair) {
      if (pairs.is_remaining(pair) && (highest == kNoPair || scores[pair] > scores[highest])) {
        highest = pair;
      }
    }
    pairs.remove(highest);
  }
  return build_community_result(graph, std::move(component_of));
}

}  // namespace kestrin::algo::community
