// Edmonds-Karp maximum flow and the minimum cut, over a network of node pairs with summed
// capacities.
#include "kestrin/algo/flow.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

using PairKey = std::uint64_t;
PairKey key_of(NodeIndex u, NodeIndex v) { return (PairKey{u} << 32) | v; }

// The node pairs of a graph in compressed-sparse-row form: the pairs leaving u are
// begin[u] .. begin[u + 1] - 1, by increasing target.
class PairNetwork {
 public:
  explicit PairNetwork(const CsrGraph& graph) : begin_(std::size_t{graph.slot_count()} + 1, 0) {
    const NodeIndex n = graph.slot_count();
    keys_.reserve(2 * graph.edge_count());
    for (EdgeIndex e = 0; e < graph.edge_count(); ++e) {
      keys_.push_back(key_of(graph.edge_source(e), graph.edge_target(e)));
      keys_.push_back(key_of(graph.edge_target(e), graph.edge_source(e)));
    }
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    for (PairKey key : keys_) ++begin_[(key >> 32) + 1];
    for (NodeIndex u = 0; u < n; ++u) begin_[u + 1] += begin_[u];
    reverse_.resize(keys_.size());
    for (std::size_t p = 0; p < keys_.size(); ++p) {
      reverse_[p] = index_of(target(p), static_cast<NodeIndex>(keys_[p] >> 32));
    }
    // Capacities summed in all-edges order.
    capacity_.assign(keys_.size(), 0.0);
    for (EdgeIndex e = 0; e < graph.edge_count(); ++e) {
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
      for (std::size_t p = network.begin(u); p < network.end(u); ++p) {
        const NodeIndex v = network.target(p);
        if (found_[v] != 0 || !network.usable(p)) continue;
        found_[v] = 1;
        via_[v] = p;
        queue_.push_back(v);
      }
      checkpoint_.step();
    }
    return false;
  }

  bool found(NodeIndex v) const { return found_[v] != 0; }
  std::size_t via(NodeIndex v) const { return via_[v]; }

 private:
  std::vector<std::uint8_t> found_;
  std::vector<std::size_t> via_;
  std::vector<NodeIndex> queue_;
  InterruptCheckpoint checkpoint_;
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
    double bottleneck = kInfinity;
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
  for (std::size_t p = 0; p < network.size(); ++p) {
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
  for (EdgeIndex e = 0; e < graph.edge_count(); ++e) {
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
