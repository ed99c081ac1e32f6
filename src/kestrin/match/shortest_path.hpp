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
// the first relationship that reached it, in adjacency order). That path is the shortest one whose
// sequence of adjacency positions (each relationship's place among those its node may follow) is
// the least in lexicographic order. So when one end node is asked for and the relationships have
// no properties to check, a bidirectional search finds the same path while exploring far less: it
// grows breadth-first layers from both ends until they meet, keeps the nodes of the start's layers
// that lie on a shortest path, and then walks from the start taking, at each node, the first
// relationship that stays on a shortest path. `allShortestPaths` gives every shortest path, each
// once. All poll the interrupt hook.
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
  // Appends to `out`, for each of `targets` in order, its shortest path(s) from `origin`; `types`
  // is the element's type filter resolved in the store.
  void search(const eval::Evaluator<Store>& evaluator, const RelationshipElement& element,
              const TypeFilter& types, NodeId origin, std::span<const NodeId> targets, bool all,
              Value* frame, std::vector<FoundPath>& out);

 private:
  struct Reached {
    std::uint32_t depth = 0;
    std::vector<std::pair<NodeId, Candidate>> via;  // (previous node, relationship)
  };

  // One end of the bidirectional search: its breadth-first layers and each reached node's depth.
  struct Side {
    std::vector<std::vector<NodeId>> layers;
    HashMap<NodeId, std::uint32_t> depth;

    void reset(NodeId root) {
      layers.assign(1, {root});
      depth.clear();
      depth.emplace(root, 0);
    }
    std::uint32_t radius() const noexcept { return static_cast<std::uint32_t>(layers.size() - 1); }
  };

  // Breadth-first search from `origin` until every target other than `origin` is reached.
  void breadth_first(const eval::Evaluator<Store>& evaluator, const RelationshipElement& element,
                     const TypeFilter& types, NodeId origin, std::span<const NodeId> targets,
                     bool all, Value* frame);
  // Appends the breadth-first path from `origin` to `target` (two different nodes), found by the
  // bidirectional search. REQUIRES: the element has no properties to check.
  void bidirectional(const Store& store, const RelationshipElement& element,
                     const TypeFilter& types, NodeId origin, NodeId target,
                     std::vector<FoundPath>& out);
  // Grows `side` by one layer along `direction`; true when the new layer meets `other`.
  bool grow(const Store& store, ast::RelationshipDirection direction, const TypeFilter& types,
            Side& side, const Side& other);
  // Appends the breadth-first paths from the origin to `target`.
  void unwind(NodeId origin, NodeId target, bool all, std::vector<FoundPath>& out);
  // Appends the shortest relationship-unique paths to `target` of at least `element.min_hops`.
  void by_length(const eval::Evaluator<Store>& evaluator, const RelationshipElement& element,
                 const TypeFilter& types, NodeId origin, NodeId target, bool all, Value* frame,
                 std::vector<FoundPath>& out);

  HashMap<NodeId, Reached> reached_;
  HashSet<NodeId> wanted_;  // targets not reached yet
  std::vector<Candidate> candidates_;
  Side forward_;
  Side backward_;
  HashSet<NodeId> on_path_;  // nodes of the forward layers on a shortest path
  InterruptCheckpoint checkpoint_;
};

template <GraphBackend Store>
void ShortestPathSearch<Store>::search(const eval::Evaluator<Store>& evaluator,
                                       const RelationshipElement& element, const TypeFilter& types,
                                       NodeId origin, std::span<const NodeId> targets, bool all,
                                       Value* frame, std::vector<FoundPath>& out) {
  if (!all && element.min_hops <= 1 && element.properties.empty() && targets.size() == 1 &&
      targets.front() != origin) {
    bidirectional(evaluator.store(), element, types, origin, targets.front(), out);
    return;
  }
  if (element.min_hops <= 1) breadth_first(evaluator, element, types, origin, targets, all, frame);
  for (NodeId target : targets) {
    if (target == origin && element.min_hops == 0) {
      out.push_back({origin, {}});
    } else if (target == origin || element.min_hops > 1) {
      by_length(evaluator, element, types, origin, target, all, frame, out);
    } else {
      unwind(origin, target, all, out);
    }
  }
}

template <GraphBackend Store>
bool ShortestPathSearch<Store>::grow(const Store& store, ast::RelationshipDirection direction,
                                     const TypeFilter& types, Side& side, const Side& other) {
  const std::uint32_t depth = side.radius() + 1;
  std::vector<NodeId> layer;
  bool met = false;
  for (const NodeId node : side.layers.back()) {
    for_each_step(store, node, direction, types, [&](const auto&, NodeId far) {
      checkpoint_.step();
      if (!side.depth.emplace(far, depth).second) return;
      layer.push_back(far);
      met = met || other.depth.contains(far);
    });
  }
  side.layers.push_back(std::move(layer));
  return met;
}

template <GraphBackend Store>
void ShortestPathSearch<Store>::bidirectional(const Store& store,
                                              const RelationshipElement& element,
                                              const TypeFilter& types, NodeId origin, NodeId target,
                                              std::vector<FoundPath>& out) {
  const ast::RelationshipDirection direction = element.direction;
  forward_.reset(origin);
  backward_.reset(target);
  // While the two balls are apart, the distance exceeds the sum of their radii; the first layer
  // that meets the other ball fixes it at that sum.
  bool met = false;
  while (!met && forward_.radius() + backward_.radius() < element.max_hops) {
    if (forward_.layers.back().empty() || backward_.layers.back().empty()) return;
    if (forward_.layers.back().size() <= backward_.layers.back().size()) {
      met = grow(store, direction, types, forward_, backward_);
    } else {
      met = grow(store, reversed(direction), types, backward_, forward_);
    }
  }
  if (!met) return;
  const std::uint32_t outer = forward_.radius();
  const std::uint32_t length = outer + backward_.radius();
  // The forward layers' nodes on a shortest path: those of the outer layer that the backward
  // ball holds, then, layer by layer inwards, the nodes with a step to one of them.
  on_path_.clear();
  for (const NodeId node : forward_.layers.back()) {
    if (backward_.depth.contains(node)) on_path_.insert(node);
  }
  for (std::uint32_t k = outer; k-- > 0;) {
    for (const NodeId node : forward_.layers[k]) {
      bool leads_on = false;
      for_each_step(store, node, direction, types, [&](const auto&, NodeId far) {
        checkpoint_.step();
        leads_on =
            leads_on || (on_path_.contains(far) && forward_.depth.find(far)->second == k + 1);
      });
      if (leads_on) on_path_.insert(node);
    }
  }
  // From the origin, the first relationship at each node that stays on a shortest path.
  FoundPath path{target, {}};
  path.relationships.reserve(length);
  NodeId at = origin;
  for (std::uint32_t step = 1; step <= length; ++step) {
    bool taken = false;
    for_each_step(store, at, direction, types, [&](const auto& entry, NodeId far) {
      if (taken) return;
      checkpoint_.step();
      bool fits = false;
      if (step <= outer) {
        fits = on_path_.contains(far) && forward_.depth.find(far)->second == step;
      } else {
        const auto found = backward_.depth.find(far);
        fits = found != backward_.depth.end() && found->second == length - step;
      }
      if (!fits) return;
      path.relationships.push_back(
          {far, entry.relationship().id(), entry.start_node_id(), entry.end_node_id()});
      at = far;
      taken = true;
    });
  }
  out.push_back(std::move(path));
}

template <GraphBackend Store>
void ShortestPathSearch<Store>::breadth_first(const eval::Evaluator<Store>& evaluator,
                                              const RelationshipElement& element,
                                              const TypeFilter& types, NodeId origin,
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
      collect_candidates(store, node, element, types, candidates_);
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
                                          const RelationshipElement& element,
                                          const TypeFilter& types, NodeId origin, NodeId target,
                                          bool all, Value* frame, std::vector<FoundPath>& out) {
  VariableLengthSearch<Store> segments;
  UsedRelationships used;
  RelationshipElement counted = element;
  counted.value_needed = false;
  for (std::uint32_t length = std::max<std::uint32_t>(element.min_hops, 1);
       length <= element.max_hops; ++length) {
    segments.start(origin, length, length, types);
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
