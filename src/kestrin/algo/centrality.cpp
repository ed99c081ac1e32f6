// The centrality scores: degree, closeness and betweenness (one breadth-first search per source,
// over reused buffers), and PageRank, which gathers each slot's new rank from its sources and sums
// slots of equal in-degree side by side.
#include "kestrin/algo/centrality.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo::centrality {

namespace {

constexpr std::int64_t kUnreached = -1;

// Slots whose PageRank sums run side by side.
constexpr NodeIndex kLanes = 8;

// Breadth-first hop distances from one source at a time over reusable buffers. After `run`, the
// reached slots are `order()` in the order they left the queue (the source first) and `hops(v)`
// their distances; other slots read kUnreached.
class HopSearch {
 public:
  explicit HopSearch(const CsrGraph& graph) : graph_(graph), hops_(graph.slot_count(), kUnreached) {
    order_.reserve(graph.slot_count());
  }

  void run(NodeIndex source) {
    for (NodeIndex v : order_) hops_[v] = kUnreached;
    order_.clear();
    const auto offsets = graph_.out_offsets();
    const auto targets = graph_.out_targets();
    hops_[source] = 0;
    order_.push_back(source);
    // `order_` doubles as the queue: entries before `head` have left it.
    for (std::size_t head = 0; head < order_.size(); ++head) {
      const NodeIndex u = order_[head];
      const std::int64_t next = hops_[u] + 1;
      charge_work(1 + offsets[u + 1] - offsets[u]);
      for (EdgeIndex e = offsets[u]; e < offsets[u + 1]; ++e) {
        const NodeIndex v = targets[e];
        if (hops_[v] == kUnreached) {
          hops_[v] = next;
          order_.push_back(v);
        }
      }
    }
  }

  const std::vector<NodeIndex>& order() const noexcept { return order_; }
  std::int64_t hops(NodeIndex v) const noexcept { return hops_[v]; }

 private:
  const CsrGraph& graph_;
  std::vector<std::int64_t> hops_;
  std::vector<NodeIndex> order_;
};

}  // namespace

ScoreVector degree_centrality(const CsrGraph& graph) {
  ScoreVector score(graph.slot_count(), 0.0);
  for (NodeIndex u = 0; u < graph.slot_count(); ++u) {
    if (graph.is_live(u)) score[u] = static_cast<double>(graph.out_degree(u));
  }
  return score;
}

ScoreVector closeness_centrality(const CsrGraph& graph, bool normalized) {
  const NodeIndex n = graph.slot_count();
  ScoreVector score(n, 0.0);
  HopSearch search(graph);
  for (NodeIndex u = 0; u < n; ++u) {
    if (!graph.is_live(u)) continue;
    search.run(u);
    const auto reached = static_cast<double>(search.order().size() - 1);
    if (reached == 0.0) continue;
    double total = 0.0;
    for (NodeIndex v : search.order()) total += static_cast<double>(search.hops(v));
    score[u] = reached / total;
    if (normalized) score[u] *= reached / static_cast<double>(n - 1);
  }
  return score;
}

ScoreVector betweenness_centrality(const CsrGraph& graph, bool normalized) {
  const NodeIndex n = graph.slot_count();
  ScoreVector centrality(n, 0.0);
  const auto offsets = graph.out_offsets();
  const auto targets = graph.out_targets();
  std::vector<std::int64_t> hops(n, kUnreached);
  std::vector<double> paths(n, 0.0);  // shortest-path counts from the source
  std::vector<double> dependency(n, 0.0);
  std::vector<NodeIndex> order;  // the queue, kept: reversed, it is the stack of the second pass
  order.reserve(n);
  for (NodeIndex s = 0; s < n; ++s) {
    if (!graph.is_live(s)) continue;
    hops[s] = 0;
    paths[s] = 1.0;
    order.assign(1, s);
    for (std::size_t head = 0; head < order.size(); ++head) {
      const NodeIndex v = order[head];
      const std::int64_t next = hops[v] + 1;
      charge_work(1 + offsets[v + 1] - offsets[v]);
      for (EdgeIndex e = offsets[v]; e < offsets[v + 1]; ++e) {
        const NodeIndex w = targets[e];
        if (hops[w] == kUnreached) {
          hops[w] = next;
          order.push_back(w);
        }
        // A parallel edge counts v's paths again; a self-loop never qualifies.
        if (hops[w] == next) paths[w] += paths[v];
      }
    }
    // Every predecessor entry of w (an incoming edge from the level above) receives its share.
    for (auto at = order.rbegin(); at != order.rend(); ++at) {
      const NodeIndex w = *at;
      const std::int64_t above = hops[w] - 1;
      const double carried = 1.0 + dependency[w];
      const auto sources = graph.in_neighbours(w);
      charge_work(1 + sources.size());
      for (NodeIndex v : sources) {
        if (hops[v] == above) dependency[v] += (paths[v] / paths[w]) * carried;
      }
      if (w != s) centrality[w] += dependency[w];
    }
    for (NodeIndex v : order) {
      hops[v] = kUnreached;
      paths[v] = 0.0;
      dependency[v] = 0.0;
    }
  }
  if (normalized && n > 2) {
    const auto divisor = static_cast<double>(std::uint64_t{n - 1} * std::uint64_t{n - 2});
    for (double& value : centrality) value /= divisor;
  }
  return centrality;
}

ScoreVector pagerank(const CsrGraph& graph, const PageRankOptions& options) {
  const std::uint64_t live = graph.node_count();
  if (live == 0) return {};
  const NodeIndex n = graph.slot_count();
  const double d = options.damping;
  const double teleport = (1.0 - d) / static_cast<double>(live);
  const auto offsets = graph.out_offsets();
  // A slot's share of its rank per outgoing edge; only slots with outgoing edges are read.
  auto share_of = [&](NodeIndex u, double rank) {
    const EdgeIndex degree = offsets[u + 1] - offsets[u];
    return degree == 0 ? 0.0 : (d * rank) / static_cast<double>(degree);
  };
  // Each round gathers a slot's new rank from its sources' shares, adding them in edge-index
  // order: the same additions in the same order as spreading each slot's share along its
  // outgoing edges, slot by slot, so the ranks are that walk's to the bit. Slots of equal
  // in-degree are summed kLanes at a time, side by side, so the sums overlap instead of each
  // waiting on the one before.
  const CsrGraph::GatherLayout& layout = graph.gather_layout();
  const NodeIndex* sources = layout.sources.data();
  ScoreVector rank(n, 1.0 / static_cast<double>(live));
  ScoreVector next(n);
  std::vector<double> share(n);
  for (NodeIndex u = 0; u < n; ++u) share[u] = share_of(u, rank[u]);
  auto sum_alone = [&](NodeIndex p) {
    double sum = teleport;
    for (EdgeIndex k = layout.starts[p]; k < layout.starts[p + 1]; ++k) sum += share[sources[k]];
    next[layout.order[p]] = sum;
  };
  // Each round charges the interrupt budget per slot and per source entry summed.
  const auto charge_slots = [&layout](NodeIndex from, NodeIndex to) {
    charge_work(1 + (to - from) + (layout.starts[to] - layout.starts[from]));
  };
  for (std::uint64_t round = 0; round < options.max_iter; ++round) {
    NodeIndex p = 0;
    for (; p + kLanes <= n; p += kLanes) {
      charge_slots(p, p + kLanes);
      const EdgeIndex length = layout.starts[p + 1] - layout.starts[p];
      if (layout.starts[p + kLanes] - layout.starts[p + kLanes - 1] != length) {
        for (NodeIndex q = p; q < p + kLanes; ++q) sum_alone(q);
        continue;
      }
      const NodeIndex* lane[kLanes];
      double sum[kLanes];
      for (NodeIndex i = 0; i < kLanes; ++i) {
        lane[i] = sources + layout.starts[p + i];
        sum[i] = teleport;
      }
      for (EdgeIndex k = 0; k < length; ++k) {
        for (NodeIndex i = 0; i < kLanes; ++i) sum[i] += share[lane[i][k]];
      }
      for (NodeIndex i = 0; i < kLanes; ++i) next[layout.order[p + i]] = sum[i];
    }
    charge_slots(p, n);
    for (; p < n; ++p) sum_alone(p);
    double change = 0.0;
    for (NodeIndex v = 0; v < n; ++v) {
      change += std::fabs(rank[v] - next[v]);
      share[v] = share_of(v, next[v]);
    }
    rank.swap(next);
    if (change < options.tolerance) break;
  }
  return rank;
}

}  // namespace kestrin::algo::centrality
