// Edmonds-Karp maximum flow and the minimum cut, over a network of node pairs with summed
// capacities.
#include "kestrin/algo/flow.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo {

namespace {

using PairKey = std::uint64_t;
PairKey key_of(NodeIndex u, NodeIndex v) { return (PairKey{u} << 32) | v; }

// The node pairs of a graph in compressed-sparse-row form: the pairs leaving u are
// begin[u] .. begin[u + 1] - 1, by increasing target. Building one charges the interrupt budget
// per entry.
class PairNetwork {
 public:
  explicit PairNetwork(const CsrGraph& graph) : begin_(std::size_t{graph.slot_count()} + 1, 0) {
    const NodeIndex n = graph.slot_count();
    InterruptCheckpoint checkpoint;
    // Both directions of every edge, sorted by a counting pass: walked by increasing target, each
    // entry goes to the next place of its source's range. Equal pairs end up side by side, and
    // only the first of them is kept.
    std::vector<std::size_t> next_at(std::size_t{n} + 1, 0);
    for (NodeIndex u = 0; u < n; ++u) {
      next_at[u + 1] = next_at[u] + graph.out_degree(u) + graph.in_degree(u);
    }
    keys_.resize(2 * graph.edge_count());
    for (NodeIndex v = 0; v < n; ++v) {
      for (const auto sources : {graph.in_neighbours(v), graph.out_neighbours(v)}) {
        for (const NodeIndex u : sources) {
          checkpoint.step();
          keys_[next_at[u]++] = key_of(u, v);
        }
      }
    }
    std::size_t kept = 0;
    for (const PairKey key : keys_) {
      checkpoint.step();
      if (kept != 0 && keys_[kept - 1] == key) continue;
      keys_[kept++] = key;
      ++begin_[(key >> 32) + 1];
    }
    keys_.resize(kept);
    for (NodeIndex u = 0; u < n; ++u) begin_[u + 1] += begin_[u];
    // Every pair has its reverse, and the pairs (v, u) of each v are met in increasing u while
    // the pairs (u, v) are walked in order: the k-th pair met into v reverses v's k-th pair.
    std::copy(begin_.begin(), begin_.end() - 1, next_at.begin());
    reverse_.resize(keys_.size());
    for (std::size_t p = 0; p < keys_.size(); ++p) {
      checkpoint.step();
      reverse_[p] = next_at[target(p)]++;
    }
    // Capacities summed in all-edges order.
    capacity_.assign(keys_.size(), 0.0);
    for (EdgeIndex e = 0; e < graph.edge_count(); ++e) {
      checkpoint.step();
      capacity_[index_of(graph.edge_source(e), graph.edge_target(e))] += graph.edge_cost(e);
    }
    flow_.assign(keys_.size(), 0.0);
  }

  std::size_t begin(NodeIndex u) const { return begin_[u]; }
  std::size_t end(NodeIndex u) const { return begin_[u + 1]; }
  NodeIndex source(std::size_t p) const { return static_cast<NodeIndex>(keys_[p] >> 32); }
  NodeIndex target(std::size_t p) const { return static_cast<NodeIndex>(keys_[p]); }
  double residual(std::size_t p) const { return capacity_[p] - flow_[p]; }
  bool usable(std::size_t p) const { return flow_[p] < capacity_[p]; }
  double flow(std::size_t p) const { return flow_[p]; }
  std::size_t size() const { return keys_.size(); }

  void push(std::size_t p, double amount) {
    flow_[p] += amount;
    flow_[reverse_[p]] -= amount;
  }
  void saturate(std::size_t p) {
    flow_[p] = capacity_[p];
    flow_[reverse_[p]] = -capacity_[p];
  }

 private:
  std::size_t index_of(NodeIndex u, NodeIndex v) const {
    return std::lower_bound(keys_.begin() + begin_[u], keys_.begin() + begin_[u + 1],
                            key_of(u, v)) -
           keys_.begin();
  }

  std::vector<std::size_t> begin_;
  std::vector<PairKey> keys_;
  std::vector<std::size_t> reverse_;
  std::vector<double> capacity_;
  std::vector<double> flow_;
};

// Breadth-first search over usable pairs from `source`. Marks every slot found in `found` and, for
// each, the pair it was reached by; stops early once `sink` leaves the queue (kNoNode: never).
class ResidualSearch {
 public:
  explicit ResidualSearch(NodeIndex slot_count) : found_(slot_count, 0), via_(slot_count) {}

  bool run(const PairNetwork& network, NodeIndex source, NodeIndex sink) {
    for (NodeIndex v : queue_) found_[v] = 0;
    queue_.assign(1, source);
    found_[source] = 1;
    for (std::size_t head = 0; head < queue_.size(); ++head) {
      const NodeIndex u = queue_[head];
      if (u == sink) return true;
      charge_work(1 + network.end(u) - network.begin(u));
      for (std::size_t p = network.begin(u); p < network.end(u); ++p) {
        const NodeIndex v = network.target(p);
        if (found_[v] != 0 || !network.usable(p)) continue;
        found_[v] = 1;
        via_[v] = p;
        queue_.push_back(v);
      }
    }
    return false;
  }

  bool found(NodeIndex v) const { return found_[v] != 0; }
  std::size_t via(NodeIndex v) const { return via_[v]; }

 private:
  std::vector<std::uint8_t> found_;
  std::vector<std::size_t> via_;
  std::vector<NodeIndex> queue_;
};

// Augments until no path is left; returns the flow value.
double maximise(PairNetwork& network, ResidualSearch& search, NodeIndex source, NodeIndex sink) {
  double value = 0.0;
  std::vector<std::size_t> path;
  while (search.run(network, source, sink)) {
    path.clear();
    for (NodeIndex at = sink; at != source; at = network.source(search.via(at))) {
      path.push_back(search.via(at));
    }
    std::reverse(path.begin(), path.end());
    double bottleneck = std::numeric_limits<double>::infinity();
    std::size_t narrowest = path.front();
    for (std::size_t p : path) {
      if (network.residual(p) < bottleneck) {  // NaN residuals are passed over
        bottleneck = network.residual(p);
        narrowest = p;
      }
    }
    if (!(bottleneck > 0.0)) break;
    for (std::size_t p : path) network.push(p, bottleneck);
    network.saturate(narrowest);
    value += bottleneck;
  }
  return value;
}

}  // namespace

MaxFlow edmonds_karp_max_flow(const CsrGraph& graph, NodeIndex source, NodeIndex sink) {
  MaxFlow result;
  if (source == sink) return result;
  PairNetwork network(graph);
  ResidualSearch search(graph.slot_count());
  result.value = maximise(network, search, source, sink);
  InterruptCheckpoint checkpoint;
  for (std::size_t p = 0; p < network.size(); ++p) {
    checkpoint.step();
    if (network.flow(p) > 0.0) {
      result.flows.push_back({network.source(p), network.target(p), network.flow(p)});
    }
  }
  return result;
}

MinCut min_cut_capacity_value(const CsrGraph& graph, NodeIndex source, NodeIndex sink) {
  MinCut cut;
  if (source == sink) return cut;
  PairNetwork network(graph);
  ResidualSearch search(graph.slot_count());
  maximise(network, search, source, sink);
  search.run(network, source, kNoNode);
  InterruptCheckpoint checkpoint;
  for (EdgeIndex e = 0; e < graph.edge_count(); ++e) {
    checkpoint.step();
    const NodeIndex u = graph.edge_source(e);
    const NodeIndex v = graph.edge_target(e);
    if (search.found(u) && !search.found(v) && graph.is_live(v)) {
      cut.cut_edges.push_back({u, v, graph.edge_cost(e)});
      cut.value += graph.edge_cost(e);
    }
  }
  return cut;
}

}  // namespace kestrin::algo
