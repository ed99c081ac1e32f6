// Shortest paths of a shortestPath / allShortestPaths part: from one start node to each of a list
// of end nodes, along the part's relationship element (direction, types, properties) and within its
// length bounds. A path never uses a relationship twice.
//
// One breadth-first search from the start node answers every end node other than the start when
// the lower bound is at most 1 (a shortest walk between two different nodes repeats no
// relationship). The start node itself is answered by the one-node path when the lower bound is
// 0; otherwise it needs a closed path, and any end node needs a path of at least the lower bound
// when that is 2 or more: those are answered by searching the relationship-unique paths of one
// length after another, from the lower bound up, until the length at which the end node is first
// reached (or no path of that length exists, or the upper bound is passed).
//
// `shortestPath` gives at most one path per end node: the breadth-first search's (each node keeps
// the first relationship that reached it, in adjacency order). `allShortestPaths` gives every
// shortest path, each once. Both poll the interrupt hook.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/match/checks.hpp"
#include "kestrin/match/variable_length.hpp"

namespace kestrin::match {

// One path found: its relationships in order, each with the node it leads to.
struct FoundPath {
  NodeId end = 0;
  std::vector<Candidate> relationships;
};

template <GraphBackend Store>
class ShortestPathSearch {
 public:
  // Appends to `out`, for each of `targets` in order, its shortest path(s) from `origin`.
  void search(const eval::Evaluator<Store>& evaluator, const RelationshipElement& element,
              NodeId origin, std::span<const NodeId> targets, bool all, Value* frame,
              std::vector<FoundPath>& out);

 private:
  struct Reached {
    std::uint32_t depth = 0;
    std::vector<std::pair<NodeId, Candidate>> via;  // (previous node, relationship)
  };

  // Breadth-first search from `origin` until every target other than `origin` is reached.
  void breadth_first(const eval::Evaluator<Store>& evaluator, const RelationshipElement& element,
                     NodeId origin, std::span<const NodeId> targets, bool all, Value* frame);
  // Appends the breadth-first paths from the origin to `target`.
  void unwind(NodeId origin, NodeId target, bool all, std::vector<FoundPath>& out);
  // Appends the shortest relationship-unique paths to `target` of at least `element.min_hops`.
  void by_length(const eval::Evaluator<Store>& evaluator, const RelationshipElement& element,
                 NodeId origin, NodeId target, bool all, Value* frame, std::vector<FoundPath>& out);

  HashMap<NodeId, Reached> reached_;
  HashSet<NodeId> wanted_;  // targets not reached yet
  std::vector<Candidate> candidates_;
  InterruptCheckpoint checkpoint_;
};

template <GraphBackend Store>
void ShortestPathSearch<Store>::search(const eval::Evaluator<Store>& evaluator,
                                       const RelationshipElement& element, NodeId origin,
                                       std::span<const NodeId> targets, bool all, Value* frame,
                                       std::vector<FoundPath>& out) {
  if (element.min_hops <= 1) breadth_first(evaluator, element, origin, targets, all, frame);
  for (NodeId target : targets) {
    if (target == origin && element.min_hops == 0) {
      out.push_back({origin, {}});
    } else if (target == origin || element.min_hops > 1) {
      by_length(evaluator, element, origin, target, all, frame, out);
    } else {
      unwind(origin, target, all, out);
    }
  }
}

template <GraphBackend Store>
void ShortestPathSearch<Store>::breadth_first(const eval::Evaluator<Store>& evaluator,
                                              const RelationshipElement& element, NodeId origin,
                                              std::span<const NodeId> targets, bool all,
                                              Value* frame) {
  reached_.clear();
  reached_[origin];
  wanted_.clear();
  for (NodeId target : targets) {
    if (target != origin) wanted_.insert(target);
  }
  std::vector<NodeId> frontier{origin};
  std::vector<NodeId> next;
  const Store& store = evaluator.store();
  // Without `all` the search ends as soon as the last target is reached (its first predecessor
  // decides); with it, the layer that reached it is finished for the other predecessors.
  bool done = wanted_.empty();
  for (std::uint32_t depth = 0; !done && !frontier.empty() && depth < element.max_hops; ++depth) {
    next.clear();
    for (std::size_t f = 0; f < frontier.size() && !(done && !all); ++f) {
      const NodeId node = frontier[f];
      candidates_.clear();
      collect_candidates(store, node, element, candidates_);
      for (const Candidate& candidate : candidates_) {
        checkpoint_.step();
        auto found = reached_.find(candidate.node);
        const bool fresh = found == reached_.end();
        if (!fresh && !(all && found->second.depth == depth + 1)) continue;
        if (!element.properties.empty()) {
          const auto stored = store.get_relationship(candidate.relationship);
          if (!stored || !properties_match(evaluator, element.properties, *stored, frame)) continue;
        }
        if (!fresh) {
          found->second.via.emplace_back(node, candidate);
          continue;
        }
        Reached& reached = reached_[candidate.node];
        reached.depth = depth + 1;
        reached.via.emplace_back(node, candidate);
        next.push_back(candidate.node);
        if (wanted_.erase(candidate.node) > 0 && wanted_.empty()) {
          done = true;
          if (!all) break;
        }
      }
    }
    std::swap(frontier, next);
  }
}

template <GraphBackend Store>
void ShortestPathSearch<Store>::unwind(NodeId origin, NodeId target, bool all,
                                       std::vector<FoundPath>& out) {
  if (!reached_.contains(target)) return;
  // Walks back from the target: entry k is the node k steps from it and how many of its
  // predecessors were taken; every predecessor is one step nearer the origin.
  std::vector<std::pair<NodeId, std::size_t>> stack{{target, 0}};
  while (!stack.empty()) {
    checkpoint_.step();
    if (stack.back().first == origin) {
      FoundPath path{target, {}};
      path.relationships.reserve(stack.size() - 1);
      for (std::size_t k = stack.size() - 1; k-- > 0;) {
        const auto& [node, taken] = stack[k];
        path.relationships.push_back(reached_.find(node)->second.via[taken - 1].second);
      }
      out.push_back(std::move(path));
      if (!all) return;
      stack.pop_back();
      continue;
    }
    auto& [node, taken] = stack.back();
    const Reached& here = reached_.find(node)->second;
    if (taken < here.via.size()) {
      const NodeId previous = here.via[taken++].first;
      stack.emplace_back(previous, 0);
    } else {
      stack.pop_back();
    }
  }
}

template <GraphBackend Store>
void ShortestPathSearch<Store>::by_length(const eval::Evaluator<Store>& evaluator,
                                          const RelationshipElement& element, NodeId origin,
                                          NodeId target, bool all, Value* frame,
                                          std::vector<FoundPath>& out) {
  VariableLengthSearch<Store> segments;
  UsedRelationships used;
  RelationshipElement counted = element;
  counted.value_needed = false;
  for (std::uint32_t length = std::max<std::uint32_t>(element.min_hops, 1);
       length <= element.max_hops; ++length) {
    segments.start(origin, length, length);
    bool any = false;
    bool reached = false;
    while (segments.next(evaluator, counted, frame, used, checkpoint_)) {
      any = true;
      if (segments.end() != target) continue;
      reached = true;
      const auto path = segments.path();
      out.push_back({target, std::vector<Candidate>(path.begin(), path.end())});
      if (!all) return;
    }
    if (reached || !any || length == kUnboundedHops) return;
  }
}

}  // namespace kestrin::match
