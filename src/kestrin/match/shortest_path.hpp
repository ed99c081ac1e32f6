// Shortest paths of a shortestPath / allShortestPaths part: from one start node to each of a list
// of end nodes, along the part's relationship element (direction, types, properties) and within its
// length bounds. A path never uses a relationship twice.
//
// One breadth-first search from the start node answers every end node other than the start when
// the lower bound is at most 1 (a shortest walk between two different nodes repeats no
// relationship). The start node itself is answered by the one-node path when the lower bound is
// 0; otherwise it needs a closed path, and any end node needs a path of at least the lower bound
// when that is 2 or more: those are answered by the relationship-unique paths of the least length
// from the lower bound up at which one reaches the end node, found depth first, each node's
// relationships taken in the reverse of the store's adjacency order. When no property check of
// the element can fail, the two balls of the bidirectional search (below) first give the length
// of the shortest walk, below which no length is tried (an end node no walk reaches is told at
// once); the ball around the end node, grown a layer at a time only as far as the length tried
// needs, then gives the distance to the end node of each node a step may take: a step to a node
// too far from it for the length is not taken, and no longer length is tried once a length left
// no such node out. Otherwise each length is searched in full from the start, from the lower
// bound up, until the end node is reached, no path of that length exists, or the upper bound is
// passed, so that a failing check fails where it does.
//
// A closed path under a lower bound of 1 is found without trying the shorter lengths, when no
// property check of the element can fail: a shortest closed walk through the start never passes a
// node twice, so it repeats no relationship, and neither does a shortest path back to the start
// made of two paths that leave it by different relationships. Its length comes from a
// breadth-first search around the start (along the direction; with both directions, from the
// relationships joining two nodes first reached through different relationships of the start).
// Every node k steps along such a closed path of length L lies k steps from the start (along the
// direction) or min(k, L - k) steps (both directions), and, along a direction, L - k steps before
// it; with both directions, one up to the middle still has a way up to a node where the path may
// turn back. The same depth-first search, kept to those nodes, finds the same paths in the same
// order (along a direction it meets no dead end).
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

// One path found: its relationships in order, each with the node it leads to. Or, `unwound`, the
// place of the breadth-first paths to `end`, which the search gives one at a time
// (ShortestPathSearch::next_unwound), so that they take no more memory than one of them.
struct FoundPath {
  NodeId end = 0;
  std::vector<Candidate> relationships;
  bool unwound = false;
};

template <GraphBackend Store>
class ShortestPathSearch {
 public:
  // Appends to `out`, for each of `targets` in order, its shortest path(s) from `origin`, or the
  // place of its breadth-first paths (FoundPath::unwound); `types` is the element's type filter
  // resolved in the store.
  void search(const eval::Evaluator<Store>& evaluator, const RelationshipElement& element,
              const TypeFilter& types, NodeId origin, std::span<const NodeId> targets, bool all,
              Value* frame, std::vector<FoundPath>& out);

  // Starts giving the breadth-first paths to `target`, an unwound FoundPath of the last search.
  void start_unwinding(NodeId target) {
    unwinding_.clear();
    unwinding_target_ = target;
    if (reached_.contains(target)) unwinding_.emplace_back(target, 0);
  }
  // Sets `out` to the next breadth-first path from `origin` (the last search's) to the target of
  // start_unwinding; false when none is left. `all` as for the search.
  bool next_unwound(NodeId origin, bool all, FoundPath& out);

 private:
  // The relationships a step of the element may follow from a node (direction, types and
  // properties), in adjacency order.
  struct Steps {
    const eval::Evaluator<Store>& evaluator;
    const RelationshipElement& element;
    const TypeFilter& types;
    Value* frame;

    template <typename Visit>  // visit(const Candidate&)
    void operator()(NodeId node, Visit&& visit) const {
      for_each_step(
          evaluator.store(), node, element.direction, types, [&](const auto& entry, NodeId far) {
            if (!element.properties.empty() &&
                !properties_match(evaluator, element.properties, entry.relationship(), frame)) {
              return;
            }
            visit(Candidate{far, entry.relationship().id(), entry.start_node_id(),
                            entry.end_node_id()});
          });
    }
  };

  // A node the search for a closed path reached: its distance from the origin and, under both
  // directions, the relationship that first reached it and the origin's relationship that began
  // that path.
  struct Around {
    std::uint32_t depth = 0;
    RelationshipId via = 0;
    RelationshipId branch = 0;
  };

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

  // Whether no property check of `element` can fail.
  static bool checks_never_fail(const RelationshipElement& element) {
    return std::all_of(element.properties.begin(), element.properties.end(),
                       [](const auto& entry) { return never_fails(entry.second); });
  }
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
  // Grows forward_ from `origin` and backward_ from `target` (two different nodes), the side with
  // the smaller last layer first, until they meet; true when they do within the element's upper
  // bound, the length of the shortest walk being then the sum of their radii (the element's
  // property checks left aside).
  bool meet(const Store& store, const RelationshipElement& element, const TypeFilter& types,
            NodeId origin, NodeId target);
  // Appends the shortest closed paths from `origin` back to it (see the file comment).
  // REQUIRES: the element's lower bound is 1, and none of its property checks can fail.
  void closed(const eval::Evaluator<Store>& evaluator, const RelationshipElement& element,
              const TypeFilter& types, NodeId origin, bool all, Value* frame,
              std::vector<FoundPath>& out);
  // The length of the shortest closed path from `origin`, 0 when there is none within the upper
  // bound; leaves the breadth-first layers around `origin` in rings_ and around_, and in on_path_
  // the nodes such a path may pass on its way out (along a direction, every node on one).
  std::uint32_t closing_length(const Steps& steps, NodeId origin);
  std::uint32_t circuit_length(const Steps& steps, NodeId origin);
  std::uint32_t cycle_length(const Steps& steps, NodeId origin);
  // Appends the paths of exactly `length` relationships from `origin` that `trails` walks, depth
  // first, each step to a node `fits(k, node)` allows as the k-th; true when it found one.
  template <typename Fits>
  bool trails(const Steps& steps, NodeId origin, std::uint32_t length, bool all, const Fits& fits,
              std::vector<FoundPath>& out);
  // Appends the shortest relationship-unique paths to `target` of at least `element.min_hops`.
  void by_length(const eval::Evaluator<Store>& evaluator, const RelationshipElement& element,
                 const TypeFilter& types, NodeId origin, NodeId target, bool all, Value* frame,
                 std::vector<FoundPath>& out);
  // As by_length, trying one length after another from the lower bound, each searched from the
  // start: for an element whose property checks may fail, which must then fail where they do.
  void by_each_length(const eval::Evaluator<Store>& evaluator, const RelationshipElement& element,
                      const TypeFilter& types, NodeId origin, NodeId target, bool all, Value* frame,
                      std::vector<FoundPath>& out);

  HashMap<NodeId, Reached> reached_;
  // The breadth-first paths being given (see next_unwound): entry k is the node k steps from the
  // target and how many of its predecessors were taken; every predecessor is one step nearer the
  // origin.
  std::vector<std::pair<NodeId, std::size_t>> unwinding_;
  NodeId unwinding_target_ = 0;
  HashSet<NodeId> wanted_;  // targets not reached yet
  std::vector<Candidate> candidates_;
  Side forward_;
  Side backward_;
  // Nodes of the forward layers on a shortest path; for a closed path, those it may pass on its
  // way out.
  HashSet<NodeId> on_path_;
  std::vector<std::vector<NodeId>> rings_;  // the closed path search's breadth-first layers
  HashMap<NodeId, Around> around_;
  std::vector<std::vector<Candidate>> choices_;  // the steps `trails` has left, per depth
  std::vector<Candidate> closing_;               // the path `trails` is walking
  UsedRelationships closing_used_;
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
  const bool closable = element.min_hops == 1 && checks_never_fail(element);
  for (NodeId target : targets) {
    if (target == origin && element.min_hops == 0) {
      out.push_back({origin, {}});
    } else if (target == origin && closable) {
      closed(evaluator, element, types, origin, all, frame, out);
    } else if (target == origin || element.min_hops > 1) {
      by_length(evaluator, element, types, origin, target, all, frame, out);
    } else {
      out.push_back({target, {}, true});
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
bool ShortestPathSearch<Store>::meet(const Store& store, const RelationshipElement& element,
                                     const TypeFilter& types, NodeId origin, NodeId target) {
  forward_.reset(origin);
  backward_.reset(target);
  // While the two balls are apart, the distance exceeds the sum of their radii; the first layer
  // that meets the other ball fixes it at that sum.
  bool met = false;
  while (!met && forward_.radius() + backward_.radius() < element.max_hops) {
    if (forward_.layers.back().empty() || backward_.layers.back().empty()) return false;
    if (forward_.layers.back().size() <= backward_.layers.back().size()) {
      met = grow(store, element.direction, types, forward_, backward_);
    } else {
      met = grow(store, reversed(element.direction), types, backward_, forward_);
    }
  }
  return met;
}

template <GraphBackend Store>
void ShortestPathSearch<Store>::bidirectional(const Store& store,
                                              const RelationshipElement& element,
                                              const TypeFilter& types, NodeId origin, NodeId target,
                                              std::vector<FoundPath>& out) {
  const ast::RelationshipDirection direction = element.direction;
  if (!meet(store, element, types, origin, target)) return;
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
bool ShortestPathSearch<Store>::next_unwound(NodeId origin, bool all, FoundPath& out) {
  std::vector<std::pair<NodeId, std::size_t>>& stack = unwinding_;
  while (!stack.empty()) {
    checkpoint_.step();
    if (stack.back().first == origin) {
      out.end = unwinding_target_;
      out.relationships.clear();
      for (std::size_t k = stack.size() - 1; k-- > 0;) {
        const auto& [node, taken] = stack[k];
        out.relationships.push_back(reached_.find(node)->second.via[taken - 1].second);
      }
      if (all) {
        stack.pop_back();
      } else {
        stack.clear();
      }
      return true;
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
  return false;
}

template <GraphBackend Store>
void ShortestPathSearch<Store>::closed(const eval::Evaluator<Store>& evaluator,
                                       const RelationshipElement& element, const TypeFilter& types,
                                       NodeId origin, bool all, Value* frame,
                                       std::vector<FoundPath>& out) {
  const Steps steps{evaluator, element, types, frame};
  const std::uint32_t length = closing_length(steps, origin);
  if (length == 0) return;
  const bool directed = element.direction != ast::RelationshipDirection::Both;
  // Whether step k of a shortest closed path may lead to `node` (see the file comment).
  const auto fits = [&](std::uint32_t k, NodeId node) {
    if (k == length) return node == origin;
    if ((directed || k <= length - k) && !on_path_.contains(node)) return false;
    const auto found = around_.find(node);
    return found != around_.end() &&
           found->second.depth == (directed ? k : std::min(k, length - k));
  };
  trails(steps, origin, length, all, fits, out);
}

template <GraphBackend Store>
template <typename Fits>
bool ShortestPathSearch<Store>::trails(const Steps& steps, NodeId origin, std::uint32_t length,
                                       bool all, const Fits& fits, std::vector<FoundPath>& out) {
  // Depth first, each node's steps taken last to first, as the variable-length search takes them.
  const auto open = [&](std::uint32_t depth, NodeId node) {
    if (choices_.size() <= depth) choices_.resize(depth + 1);
    choices_[depth].clear();
    steps(node, [&](const Candidate& candidate) {
      checkpoint_.step();
      if (fits(depth + 1, candidate.node)) choices_[depth].push_back(candidate);
    });
  };
  closing_.clear();
  closing_used_.truncate(0);
  bool found = false;
  std::uint32_t depth = 0;
  open(0, origin);
  while (true) {
    checkpoint_.step();
    if (choices_[depth].empty()) {
      if (depth == 0) return found;
      --depth;
      closing_.pop_back();
      closing_used_.truncate(depth);
      continue;
    }
    const Candidate candidate = choices_[depth].back();
    choices_[depth].pop_back();
    if (closing_used_.contains(candidate.relationship)) continue;
    closing_.push_back(candidate);
    if (depth + 1 == length) {
      out.push_back({candidate.node, closing_});
      found = true;
      if (!all) return found;
      closing_.pop_back();
      continue;
    }
    closing_used_.push(candidate.relationship);
    ++depth;
    open(depth, candidate.node);
  }
}

template <GraphBackend Store>
std::uint32_t ShortestPathSearch<Store>::closing_length(const Steps& steps, NodeId origin) {
  rings_.assign(1, {origin});
  around_.clear();
  around_.emplace(origin, Around{});
  return steps.element.direction == ast::RelationshipDirection::Both
             ? cycle_length(steps, origin)
             : circuit_length(steps, origin);
}

// Along a direction: one more than the depth of the first layer with a step back to the origin.
template <GraphBackend Store>
std::uint32_t ShortestPathSearch<Store>::circuit_length(const Steps& steps, NodeId origin) {
  const std::uint32_t max_hops = steps.element.max_hops;
  std::uint32_t length = 0;
  for (std::uint32_t depth = 0; length == 0 && depth < max_hops && !rings_.back().empty();
       ++depth) {
    std::vector<NodeId> next;
    for (const NodeId node : rings_[depth]) {
      steps(node, [&](const Candidate& candidate) {
        checkpoint_.step();
        if (candidate.node == origin) {
          length = depth + 1;
        } else if (around_.emplace(candidate.node, Around{depth + 1}).second) {
          next.push_back(candidate.node);
        }
      });
      if (length != 0) break;
    }
    rings_.push_back(std::move(next));
  }
  if (length == 0) return 0;
  // The nodes on a shortest closed path: those of the last layer with a step back to the origin,
  // then, layer by layer inwards, those with a step to one of them.
  on_path_.clear();
  for (std::uint32_t k = length - 1; k > 0; --k) {
    for (const NodeId node : rings_[k]) {
      bool leads_on = false;
      steps(node, [&](const Candidate& candidate) {
        checkpoint_.step();
        if (leads_on) return;
        if (k + 1 == length) {
          leads_on = candidate.node == origin;
        } else {
          leads_on = on_path_.contains(candidate.node) &&
                     around_.find(candidate.node)->second.depth == k + 1;
        }
      });
      if (leads_on) on_path_.insert(node);
    }
  }
  return length;
}

// Under both directions: the least of 1 for a self-loop of the origin, and, over the relationships
// joining two nodes whose breadth-first paths leave the origin by different relationships (the
// origin's own path by none) and that first reached neither of them, the two depths plus one.
// A relationship from a node at depth d closes a path of at least 2d, so the search stops at the
// first layer that can close none shorter than the best found.
template <GraphBackend Store>
std::uint32_t ShortestPathSearch<Store>::cycle_length(const Steps& steps, NodeId origin) {
  const std::uint64_t beyond = std::uint64_t{steps.element.max_hops} + 1;
  std::uint64_t best = beyond;
  for (std::uint32_t depth = 0; 2 * std::uint64_t{depth} < best && !rings_.back().empty();
       ++depth) {
    std::vector<NodeId> next;
    for (const NodeId node : rings_[depth]) {
      const Around here = around_.find(node)->second;
      steps(node, [&](const Candidate& candidate) {
        checkpoint_.step();
        const RelationshipId relationship = candidate.relationship;
        if (candidate.node == node) {
          if (node == origin) best = 1;
          return;
        }
        const auto [found, fresh] = around_.emplace(
            candidate.node,
            Around{depth + 1, relationship, node == origin ? relationship : here.branch});
        if (fresh) {
          next.push_back(candidate.node);
          return;
        }
        const Around& there = found->second;
        const bool first_reached = (node != origin && here.via == relationship) ||
                                   (candidate.node != origin && there.via == relationship);
        const bool same_branch =
            node != origin && candidate.node != origin && here.branch == there.branch;
        if (!first_reached && !same_branch) {
          best = std::min<std::uint64_t>(best, std::uint64_t{depth} + there.depth + 1);
        }
      });
    }
    rings_.push_back(std::move(next));
  }
  if (best == beyond) return 0;
  const auto length = static_cast<std::uint32_t>(best);
  // The nodes a shortest closed path may pass on its way out, up to its middle (depth
  // length / 2): those of the middle layer where it may turn (a relationship to another node of
  // that layer for an odd length, two relationships down for an even one), then, layer by layer
  // inwards, those with a step to one of them.
  on_path_.clear();
  const std::uint32_t middle = length / 2;
  const auto depth_of = [&](NodeId node) {
    const auto found = around_.find(node);
    return found == around_.end() ? kUnboundedHops : found->second.depth;
  };
  for (std::uint32_t k = middle; k > 0; --k) {
    for (const NodeId node : rings_[k]) {
      // A node of the middle layer needs one way across (odd length) or two ways down (even), any
      // other one way up to a node kept.
      std::uint32_t ways = 0;
      const std::uint32_t needed = k < middle ? 1 : 2 - length % 2;
      steps(node, [&](const Candidate& candidate) {
        checkpoint_.step();
        const std::uint32_t depth = depth_of(candidate.node);
        const bool way = k < middle        ? depth == k + 1 && on_path_.contains(candidate.node)
                         : length % 2 == 1 ? depth == k && candidate.node != node
                                           : depth == k - 1;
        if (way) ++ways;
      });
      if (ways >= needed) on_path_.insert(node);
    }
  }
  return length;
}

template <GraphBackend Store>
void ShortestPathSearch<Store>::by_length(const eval::Evaluator<Store>& evaluator,
                                          const RelationshipElement& element,
                                          const TypeFilter& types, NodeId origin, NodeId target,
                                          bool all, Value* frame, std::vector<FoundPath>& out) {
  if (!checks_never_fail(element)) {
    by_each_length(evaluator, element, types, origin, target, all, frame, out);
    return;
  }
  const Store& store = evaluator.store();
  // No path is shorter than the shortest walk. The backward ball then gives each node's distance
  // to the target, exact up to its radius, grown a layer at a time as the lengths tried need.
  std::uint32_t reach = 0;
  if (origin != target) {
    if (!meet(store, element, types, origin, target)) return;
    reach = forward_.radius() + backward_.radius();
  } else {
    forward_.reset(origin);
    backward_.reset(target);
  }
  const Steps steps{evaluator, element, types, frame};
  std::uint64_t length = std::max({element.min_hops, std::uint32_t{1}, reach});
  for (; length <= element.max_hops; ++length) {
    // Step k of a path of `length` leads to a node at most length - k from the target, k >= 1.
    while (backward_.radius() + 1 < length && !backward_.layers.back().empty()) {
      grow(store, reversed(element.direction), types, backward_, forward_);
    }
    // Whether every node from which a walk reaches the target is in the ball.
    const bool whole = backward_.layers.back().empty();
    // Set when a node that may lead to the target is left out for want of length: only then may
    // a longer path exist.
    bool cut = false;
    const auto fits = [&](std::uint32_t k, NodeId node) {
      const auto found = backward_.depth.find(node);
      if (found == backward_.depth.end()) {
        // Beyond the ball, further than the length leaves, or no walk reaches the target.
        cut = cut || !whole;
        return false;
      }
      if (found->second <= length - k) return true;
      cut = true;
      return false;
    };
    if (trails(steps, origin, static_cast<std::uint32_t>(length), all, fits, out) || !cut) return;
  }
}

template <GraphBackend Store>
void ShortestPathSearch<Store>::by_each_length(const eval::Evaluator<Store>& evaluator,
                                               const RelationshipElement& element,
                                               const TypeFilter& types, NodeId origin,
                                               NodeId target, bool all, Value* frame,
                                               std::vector<FoundPath>& out) {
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
