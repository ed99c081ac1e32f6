// The shortest-path searches: the breadth-first path grown from both ends, Dijkstra with
// re-expansion, A*, the single-source distances of the all-pairs table, Bellman-Ford and
// Floyd-Warshall.
#include "kestrin/algo/distance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <queue>

#include "kestrin/algo/binary_heap.hpp"
#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Sizes the result fields of `search` for a run over `slot_count` slots.
void prepare(SingleSourceSearch& search, NodeIndex slot_count) {
  search.distances.assign(slot_count, 0.0);
  search.reached.assign(slot_count, 0);
  if (search.store_paths) {
    search.predecessors.assign(slot_count, kNoNode);
  } else {
    search.predecessors.clear();
  }
  search.completed = !search.target.has_value();
  search.negative_cycle = false;
}

struct QueueEntry {
  double cost;
  NodeIndex slot;
};

// Smallest cost first, the larger slot first among equal costs; NaN costs come last.
struct ComesLater {
  static double key(double cost) noexcept { return std::isnan(cost) ? kInfinity : cost; }
  bool operator()(const QueueEntry& a, const QueueEntry& b) const noexcept {
    const double ka = key(a.cost);
    const double kb = key(b.cost);
    if (ka != kb) return ka > kb;
    if (std::isnan(a.cost) != std::isnan(b.cost)) return std::isnan(a.cost);
    return a.slot < b.slot;
  }
};

// Dijkstra's algorithm with re-expansion into `search` (already prepared). With `finite_only`, a
// slot not yet reached is recorded only at a finite cost. `first_reached`, when given, receives
// every reached slot once, in the order first reached (the source first). Charges the interrupt
// budget for every slot expanded and each of its outgoing entries.
void run_dijkstra(const CsrGraph& graph, SingleSourceSearch& search, bool finite_only,
                  std::vector<NodeIndex>* first_reached) {
  const NodeIndex n = graph.slot_count();
  const NodeIndex source = search.source;
  // With a negative cost the first exit of the target proves nothing, and a label may keep
  // improving around a negative cycle: count the edges behind every label instead.
  const bool negative = graph.has_negative_costs();
  const bool stop_at_target = search.target.has_value() && !negative;
  std::vector<NodeIndex> edges_behind;
  if (negative) edges_behind.assign(n, 0);

  const auto offsets = graph.out_offsets();
  const auto targets = graph.out_targets();
  const auto costs = graph.out_costs_array();
  std::vector<double>& distance = search.distances;
  std::vector<std::uint8_t>& reached = search.reached;
  std::priority_queue<QueueEntry, std::vector<QueueEntry>, ComesLater> queue;

  distance[source] = 0.0;
  reached[source] = 1;
  if (first_reached != nullptr) first_reached->push_back(source);
  queue.push({0.0, source});
  while (!queue.empty()) {
    const auto [cost, u] = queue.top();
    queue.pop();
    if (cost > distance[u]) continue;  // stale
    if (stop_at_target && u == *search.target) break;
    charge_work(1 + offsets[u + 1] - offsets[u]);
    for (EdgeIndex e = offsets[u]; e < offsets[u + 1]; ++e) {
      const NodeIndex v = targets[e];
      const double candidate = cost + costs[e];
      const bool better =
          reached[v] != 0 ? candidate < distance[v] : !finite_only || candidate < kInfinity;
      if (!better) continue;
      if (negative) {
        const NodeIndex behind = edges_behind[u] + 1;
        if (behind >= n) {
          search.negative_cycle = true;
          search.completed = false;
          return;
        }
        edges_behind[v] = behind;
      }
      if (reached[v] == 0) {
        reached[v] = 1;
        if (first_reached != nullptr) first_reached->push_back(v);
      }
      distance[v] = candidate;
      if (search.store_paths) search.predecessors[v] = u;
      queue.push({candidate, v});
    }
  }
  if (search.target.has_value()) search.completed = reached[*search.target] != 0;
}

}  // namespace

namespace distance {

std::optional<std::vector<NodeIndex>> bfs_path(const CsrGraph& graph, NodeIndex source,
                                               NodeIndex target) {
  if (source == target) return std::vector<NodeIndex>{source};
  const NodeIndex n = graph.slot_count();
  // from_source[v] - 1: v's hops from the source; to_target[v] - 1: its hops to the target; 0 while
  // not known.
  std::vector<NodeIndex> from_source(n, 0);
  std::vector<NodeIndex> to_target(n, 0);
  from_source[source] = 1;
  to_target[target] = 1;
  // The outer layer of each ball, and the slots where the last layer grown met the other ball.
  std::vector<NodeIndex> forward{source};
  std::vector<NodeIndex> backward{target};
  std::vector<NodeIndex> grown;
  std::vector<NodeIndex> meeting;
  NodeIndex forward_radius = 0;
  NodeIndex backward_radius = 0;
  InterruptCheckpoint checkpoint;
  const auto grow = [&](std::vector<NodeIndex>& layer, std::vector<NodeIndex>& hops,
                        const std::vector<NodeIndex>& other_hops, NodeIndex& radius,
                        const auto& neighbours) {
    const NodeIndex mark = radius + 2;
    grown.clear();
    for (const NodeIndex u : layer) {
      for (const NodeIndex v : neighbours(u)) {
        checkpoint.step();
        if (hops[v] != 0) continue;
        hops[v] = mark;
        grown.push_back(v);
        if (other_hops[v] != 0) meeting.push_back(v);
      }
    }
    layer.swap(grown);
    ++radius;
  };
  const auto out = [&graph](NodeIndex u) { return graph.out_neighbours(u); };
  const auto in = [&graph](NodeIndex u) { return graph.in_neighbours(u); };
  // While the balls are apart the distance exceeds the sum of their radii, so the first layer that
  // meets the other ball fixes it at that sum, and every meeting slot lies on a shortest path at
  // forward_radius hops from the source.
  while (meeting.empty()) {
    if (forward.empty() || backward.empty()) return std::nullopt;
    if (forward.size() <= backward.size()) {
      grow(forward, from_source, to_target, forward_radius, out);
    } else {
      grow(backward, to_target, from_source, backward_radius, in);
    }
  }
  const NodeIndex length = forward_radius + backward_radius;

  // Hops to the target of the slots on a shortest path inside the source's ball, layer by layer
  // inwards: those with an edge to one of the layer outside. (None of them is in the target's
  // ball, whose radius is smaller than their hops to the target.) The growth buffers serve again.
  std::vector<NodeIndex>& on_path = meeting;
  std::vector<NodeIndex>& inner = grown;
  for (NodeIndex depth = forward_radius; depth-- > 1;) {
    inner.clear();
    for (const NodeIndex v : on_path) {
      for (const NodeIndex u : graph.in_neighbours(v)) {
        checkpoint.step();
        if (from_source[u] != depth + 1 || to_target[u] != 0) continue;
        to_target[u] = length - depth + 1;
        inner.push_back(u);
      }
    }
    on_path.swap(inner);
  }

  // Each step takes the first outgoing entry to a slot one hop nearer the target: every slot with
  // known hops to the target that follows a slot on a shortest path is on one too, and every slot
  // on one has its hops known now.
  std::vector<NodeIndex> path{source};
  path.reserve(std::size_t{length} + 1);
  NodeIndex at = source;
  for (NodeIndex left = length; left > 0; --left) {
    for (const NodeIndex v : graph.out_neighbours(at)) {
      checkpoint.step();
      if (to_target[v] == left) {
        at = v;
        break;
      }
    }
    path.push_back(at);
  }
  return path;
}

void dijkstra(const CsrGraph& graph, SingleSourceSearch& search) {
  prepare(search, graph.slot_count());
  run_dijkstra(graph, search, /*finite_only=*/false, nullptr);
}

std::optional<std::vector<NodeIndex>> rebuild_path(const SingleSourceSearch& search,
                                                   NodeIndex target) {
  if (!search.completed || search.negative_cycle || !search.distance(target).has_value()) {
    return std::nullopt;
  }
  std::vector<NodeIndex> path{target};
  const std::vector<NodeIndex>& predecessors = search.predecessors;
  for (NodeIndex at = target; at < predecessors.size() && predecessors[at] != kNoNode;) {
    at = predecessors[at];
    path.push_back(at);
    // A chain longer than the graph can only be a loop: no path.
    if (path.size() > predecessors.size()) return std::nullopt;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace distance

std::optional<CostPath> astar_search(const CsrGraph& graph, NodeIndex source, NodeIndex target,
                                     absl::FunctionRef<double(NodeIndex)> heuristic) {
  const NodeIndex n = graph.slot_count();
  if (source >= n || !graph.is_live(source) || target >= n || !graph.is_live(target)) {
    return std::nullopt;
  }
  if (source == target) return CostPath{0.0, {source}};

  struct OpenEntry {
    double estimate;
    NodeIndex slot;
  };
  struct Cheaper {
    bool operator()(const OpenEntry& a, const OpenEntry& b) const noexcept {
      return a.estimate < b.estimate;
    }
  };
  std::vector<double> best(n, kInfinity);
  std::vector<NodeIndex> came_from(n, kNoNode);
  std::vector<bool> closed(n, false);
  TieOrderedHeap<OpenEntry, Cheaper> open;

  best[source] = 0.0;
  open.push({heuristic(source), source});
  while (!open.empty()) {
    const NodeIndex u = open.pop().slot;
    if (u == target) {
      CostPath found{best[target], {target}};
      // Every predecessor was closed before the slot it leads to, so the chain ends.
      for (NodeIndex at = came_from[target]; at != kNoNode; at = came_from[at]) {
        found.path.push_back(at);
      }
      std::reverse(found.path.begin(), found.path.end());
      return found;
    }
    if (closed[u]) continue;
    closed[u] = true;
    const auto neighbours = graph.out_neighbours(u);
    const auto costs = graph.out_costs(u);
    charge_work(1 + neighbours.size());
    for (std::size_t i = 0; i < neighbours.size(); ++i) {
      const NodeIndex v = neighbours[i];
      if (closed[v]) continue;
      const double tentative = best[u] + costs[i];
      if (!(tentative < best[v])) continue;
      came_from[v] = u;
      best[v] = tentative;
      open.push({tentative + heuristic(v), v});
    }
  }
  return std::nullopt;
}

DistanceSearch::DistanceSearch(const CsrGraph& graph) : graph_(graph) {
  prepare(search_, graph.slot_count());
}

void DistanceSearch::run(NodeIndex source) {
  for (NodeIndex v : reached_) search_.reached[v] = 0;
  reached_.clear();
  search_.source = source;
  search_.negative_cycle = false;
  run_dijkstra(graph_, search_, /*finite_only=*/true, &reached_);
}

std::optional<std::vector<double>> bellman_ford(const CsrGraph& graph, NodeIndex source) {
  const NodeIndex n = graph.slot_count();
  std::vector<double> distance(n, kInfinity);
  distance[source] = 0.0;
  const auto offsets = graph.out_offsets();
  const auto targets = graph.out_targets();
  const auto costs = graph.out_costs_array();
  // One pass over every edge in all-edges order; true when some distance dropped.
  const auto relax_all = [&](bool apply) {
    bool changed = false;
    for (NodeIndex u = 0; u < n; ++u) {
      charge_work(1 + offsets[u + 1] - offsets[u]);
      for (EdgeIndex e = offsets[u]; e < offsets[u + 1]; ++e) {
        // Read per edge: a self-loop earlier in the list may have lowered it.
        const double from = distance[u];
        if (from == kInfinity) continue;
        const double candidate = costs[e] + from;
        if (candidate < distance[targets[e]]) {
          if (!apply) return true;
          distance[targets[e]] = candidate;
          changed = true;
        }
      }
    }
    return changed;
  };
  const std::uint64_t rounds = graph.node_count() == 0 ? 0 : graph.node_count() - 1;
  for (std::uint64_t round = 0; round < rounds; ++round) {
    if (!relax_all(true)) break;
  }
  if (relax_all(false)) return std::nullopt;
  return distance;
}

DistanceMatrix floyd_warshall(const CsrGraph& graph) {
  DistanceMatrix table;
  const NodeIndex slot_count = graph.slot_count();
  std::vector<std::uint64_t> position(slot_count, 0);
  for (NodeIndex slot = 0; slot < slot_count; ++slot) {
    if (!graph.is_live(slot)) continue;
    position[slot] = table.slots.size();
    table.slots.push_back(slot);
  }
  const std::uint64_t n = table.slots.size();
  if (n != 0 && n > table.matrix.max_size() / n) throw std::bad_alloc();
  // Every cell read or written is charged to the interrupt budget, a row at a time.
  std::vector<double>& m = table.matrix;
  m.reserve(n * n);
  for (std::uint64_t i = 0; i < n; ++i) {
    charge_work(n);
    m.resize((i + 1) * n, kInfinity);
    m[i * n + i] = 0.0;
  }
  for (NodeIndex u = 0; u < slot_count; ++u) {
    if (!graph.is_live(u)) continue;
    const auto neighbours = graph.out_neighbours(u);
    const auto costs = graph.out_costs(u);
    charge_work(1 + neighbours.size());
    for (std::size_t e = 0; e < neighbours.size(); ++e) {
      double& cell = m[position[u] * n + position[neighbours[e]]];
      if (costs[e] < cell) cell = costs[e];
    }
  }
  // Row i relaxed through k: each j reads row_i[k] as it stands, and only j == k can lower it (when
  // the diagonal entry of k is negative), so the pass splits there.
  const auto relax = [](double* row_i, const double* row_k, double through, std::uint64_t from,
                        std::uint64_t to) {
    for (std::uint64_t j = from; j < to; ++j) {
      const double candidate = through + row_k[j];
      if (candidate < row_i[j]) row_i[j] = candidate;
    }
  };
  for (std::uint64_t k = 0; k < n; ++k) {
    charge_work(n);  // column k, read in every row
    const double* row_k = &m[k * n];
    for (std::uint64_t i = 0; i < n; ++i) {
      double* row_i = &m[i * n];
      if (row_i[k] == kInfinity) continue;
      charge_work(n);
      relax(row_i, row_k, row_i[k], 0, k + 1);
      relax(row_i, row_k, row_i[k], k + 1, n);
    }
  }
  return table;
}

}  // namespace kestrin::algo
