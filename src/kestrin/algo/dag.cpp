// Topological sort, the longest paths of an acyclic graph, the transitive closure and the
// enumeration of elementary cycles.
#include "kestrin/algo/dag.hpp"

#include <algorithm>
#include <functional>

#include "kestrin/common/charged_sort.hpp"
#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo::dag {
namespace {

// Relaxes distances along the topological order and rebuilds the path to the lowest slot of
// greatest distance. `Length` is the distance type; `step(e)` gives the length of edge e. Every
// slot starts at Length{} and takes a predecessor only on a strictly greater distance.
template <typename Length, typename Step>
std::optional<LongestPath<Length>> longest_path(const CsrGraph& graph, Step step) {
  TopologicalOrder sorted = topological_sort(graph);
  if (!sorted.is_dag() || sorted.order.empty()) return std::nullopt;
  const NodeIndex n = graph.slot_count();
  const auto targets = graph.out_targets();
  std::vector<Length> distance(n, Length{});
  std::vector<NodeIndex> pred(n, kNoNode);
  InterruptCheckpoint checkpoint;
  for (const NodeIndex u : sorted.order) {
    for (EdgeIndex e = graph.out_begin(u); e != graph.out_end(u); ++e) {
      checkpoint.step();
      const NodeIndex v = targets[e];
      const Length candidate = distance[u] + step(e);
      if (distance[v] < candidate) {
        distance[v] = candidate;
        pred[v] = u;
      }
    }
  }

  NodeIndex end = kNoNode;
  for (NodeIndex v = 0; v < n; ++v) {
    if (graph.is_live(v) && (end == kNoNode || distance[v] > distance[end])) end = v;
  }
  LongestPath<Length> result{distance[end], {}};
  for (NodeIndex v = end; v != kNoNode; v = pred[v]) result.path.push_back(v);
  std::reverse(result.path.begin(), result.path.end());
  return result;
}

}  // namespace

TopologicalOrder topological_sort(const CsrGraph& graph) {
  const NodeIndex n = graph.slot_count();
  const auto targets = graph.out_targets();
  std::vector<std::uint64_t> in_degree(n, 0);
  for (const NodeIndex v : targets) ++in_degree[v];

  // `order` doubles as the first-in-first-out queue: slots are appended when released and taken
  // from `head`.
  TopologicalOrder result;
  result.order.reserve(graph.node_count());
  for (NodeIndex v = 0; v < n; ++v) {
    if (graph.is_live(v) && in_degree[v] == 0) result.order.push_back(v);
  }
  std::vector<NodeIndex> successors;
  InterruptCheckpoint checkpoint;
  for (std::size_t head = 0; head < result.order.size(); ++head) {
    const auto out = graph.out_neighbours(result.order[head]);
    successors.assign(out.begin(), out.end());
    charged_sort(successors.begin(), successors.end(), std::less<>());
    for (const NodeIndex v : successors) {
      checkpoint.step();
      if (--in_degree[v] == 0) result.order.push_back(v);
    }
  }
  if (result.order.size() == graph.node_count()) return result;

  result.order.clear();
  for (NodeIndex v = 0; v < n; ++v) {
    if (in_degree[v] > 0) result.cyclic.push_back(v);
  }
  return result;
}

std::optional<LongestPath<std::uint64_t>> dag_longest_path(const CsrGraph& graph) {
  return longest_path<std::uint64_t>(graph, [](EdgeIndex) { return std::uint64_t{1}; });
}

std::optional<LongestPath<double>> dag_longest_path_weighted(const CsrGraph& graph) {
  const auto costs = graph.out_costs_array();
  return longest_path<double>(graph, [costs](EdgeIndex e) { return costs[e]; });
}

std::vector<ReachablePair> transitive_closure(const CsrGraph& graph) {
  const NodeIndex n = graph.slot_count();
  std::vector<ReachablePair> closure;
  // visited_from[x] == s marks x as visited in the search from s.
  std::vector<NodeIndex> visited_from(n, kNoNode);
  std::vector<NodeIndex> queue;
  InterruptCheckpoint checkpoint;
  for (NodeIndex s = 0; s < n; ++s) {
    if (!graph.is_live(s)) continue;
    visited_from[s] = s;
    queue.assign(1, s);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      for (const NodeIndex x : graph.out_neighbours(queue[head])) {
        checkpoint.step();
        if (visited_from[x] == s) continue;
        visited_from[x] = s;
        closure.push_back({s, x});
        queue.push_back(x);
      }
    }
  }
  return closure;
}

std::vector<std::vector<NodeIndex>> find_cycles(const CsrGraph& graph) {
  const NodeIndex n = graph.slot_count();
  const auto targets = graph.out_targets();
  std::vector<std::vector<NodeIndex>> cycles;
  std::vector<bool> blocked(n, false);
  // blocking[w]: the slots to unblock once w is unblocked, each at most once.
  std::vector<std::vector<NodeIndex>> blocking(n);
  // The slots whose blocked flag or blocking list the search from the current start touched.
  std::vector<NodeIndex> touched;
  std::vector<NodeIndex> touched_by(n, kNoNode);
  std::vector<NodeIndex> path;
  std::vector<NodeIndex> unblocking;

  struct Frame {
    NodeIndex slot;
    EdgeIndex next_edge;
    bool found;
  };
  std::vector<Frame> frames;
  InterruptCheckpoint checkpoint;

  for (NodeIndex s = 0; s < n; ++s) {
    if (!graph.is_live(s)) continue;
    for (const NodeIndex x : touched) {
      blocked[x] = false;
      blocking[x].clear();
    }
    touched.clear();
    const auto touch = [&](NodeIndex x) {
      if (touched_by[x] == s) return;
      touched_by[x] = s;
      touched.push_back(x);
    };
    const auto enter = [&](NodeIndex v) {
      path.push_back(v);
      blocked[v] = true;
      touch(v);
      frames.push_back({v, graph.out_begin(v), false});
    };

    enter(s);
    while (!frames.empty()) {
      checkpoint.step();
      Frame& frame = frames.back();
      const NodeIndex v = frame.slot;
      if (frame.next_edge != graph.out_end(v)) {
        const NodeIndex w = targets[frame.next_edge++];
        if (w == s) {
          cycles.emplace_back(path.begin(), path.end()).push_back(s);
          frame.found = true;
        } else if (!blocked[w]) {
          enter(w);
        }
        continue;
      }

      const bool found = frame.found;
      if (found) {
        // Unblock v and, transitively, the blocked slots waiting on it.
        unblocking.assign(1, v);
        blocked[v] = false;
        while (!unblocking.empty()) {
          checkpoint.step();
          const NodeIndex u = unblocking.back();
          unblocking.pop_back();
          for (const NodeIndex w : blocking[u]) {
            if (!blocked[w]) continue;
            blocked[w] = false;
            unblocking.push_back(w);
          }
          blocking[u].clear();
        }
      } else {
        for (const NodeIndex w : graph.out_neighbours(v)) {
          checkpoint.step();
          std::vector<NodeIndex>& waiting = blocking[w];
          if (std::find(waiting.begin(), waiting.end(), v) != waiting.end()) continue;
          waiting.push_back(v);
          touch(w);
        }
      }
      path.pop_back();
      frames.pop_back();
      if (!frames.empty() && found) frames.back().found = true;
    }
  }
  return cycles;
}

}  // namespace kestrin::algo::dag
