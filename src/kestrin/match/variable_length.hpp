// The segments of one variable-length step: every path from one node that follows the step's
// relationship element, with a length (in relationships) between two bounds.
//
// A segment never uses a relationship twice, nor one that the part already used; nodes may repeat.
// Only the segment's relationships are checked (direction, type, properties); the node it ends at
// is the caller's to check. Segments come depth first: the empty segment (when the lower bound is
// 0), then for each relationship of the start node, taken in the reverse of the store's adjacency
// order, that relationship's segment before its extensions. The search is an explicit stack, one
// entry per relationship of the current segment, so no recursion follows the graph's shape; it
// polls the interrupt hook.
//
// A variable-length variable that is already bound to a list of relationships is not searched:
// the list itself is the only candidate segment (see `start_bound`).
//
// For a path variable over the step, the search also keeps the current segment as linked steps
// (value/value.hpp, PathStep), each with the node it leads to as the store holds it when the step
// is taken; a path bound to a segment shares them, so it costs the same whatever its length. For
// the element's own variable it keeps the steps' relationships alike, for a list built from them
// when read (Value::step_list).
//
// A search from a node before a part's anchor may follow only the relationships that lead towards
// it (match/anchored_prefix.hpp), into nodes from which the rest of the upper bound still reaches
// the nodes the anchor is reached from: the segments that end there are the same, in the same
// order, and no others are needed.
//
// A search may keep the WHERE's checks of its path (PathCheck, match/pattern.hpp): it counts each
// check's answers as a step is taken, writes each check's value for a segment to its slot before
// offering it, and does not extend a segment that a pruning check can no longer pass.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/match/anchored_prefix.hpp"
#include "kestrin/match/checks.hpp"

namespace kestrin::match {

// What a search keeps of its current segment as linked steps (see VariableLengthSearch::last_step).
enum class KeptSteps : std::uint8_t {
  None,
  Relationships,          // for a list of its relationships
  RelationshipsAndNodes,  // for a path
};

// The bounds of the segments of `part`'s variable-length step `step`: its element's, narrowed by
// those of the part's HopBounds for the step whose values, read from `frame`, are integers. The
// lower bound is above the upper where no segment is left.
template <GraphBackend Store>
std::pair<std::uint32_t, std::uint32_t> bounded_hops(const eval::Evaluator<Store>& evaluator,
                                                     const PatternPart& part, std::size_t step,
                                                     Value* frame) {
  const RelationshipElement& element = part.steps[step].first;
  std::int64_t low = element.min_hops;
  std::int64_t high = element.max_hops;
  for (const HopBound& bound : part.hop_bounds) {
    if (bound.step != step) continue;
    const Value value = evaluator.evaluate(bound.value, frame);
    if (!value.is(ValueKind::Integer)) continue;
    // Beyond any length, so that the sums below cannot overflow.
    constexpr std::int64_t kFar = std::int64_t{1} << 40;
    const std::int64_t length = std::clamp<std::int64_t>(value.as_integer(), -kFar, kFar);
    using enum BinaryOperator;
    const BinaryOperator comparison = bound.comparison;
    if (comparison == LessThan || comparison == LessThanOrEqual || comparison == Equal) {
      const std::int64_t most = comparison == LessThan ? length - 1 : length;
      high = std::min(high, most - bound.others_min);
    }
    if (comparison == GreaterThan || comparison == GreaterThanOrEqual || comparison == Equal) {
      const std::int64_t least = comparison == GreaterThan ? length + 1 : length;
      low = std::max(low, least - static_cast<std::int64_t>(bound.others_max));
    }
  }
  if (high < low) return {1, 0};
  return {static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high)};
}

template <GraphBackend Store>
class VariableLengthSearch {
 public:
  // Starts a search from `origin` for segments of `min_hops` to `max_hops` relationships whose
  // types pass `types` (the element's, resolved in the store), keeping `kept` of the segment's
  // steps (see last_step). `reversals` asks for `reversible` to be answered.
  void start(NodeId origin, std::uint32_t min_hops, std::uint32_t max_hops, const TypeFilter& types,
             KeptSteps kept = KeptSteps::None, bool reversals = false) {
    types_ = types;
    reversals_ = reversals;
    min_hops_ = min_hops;
    max_hops_ = max_hops;
    bound_ = false;
    kept_ = kept;
    checks_ = {};
    toward_anchor_ = nullptr;
    path_.clear();
    last_step_ = Ref<PathStep>();
    active_ = 0;
    open_branch(origin);
    active_ = 1;
  }

  // After `start`: follows, from each node, only the relationships `prefix` gives for the part's
  // step `step` (AnchoredPrefix::step_candidates). REQUIRES: prefix->covers(step); `prefix`
  // outlives the search.
  void follow_toward(const AnchoredPrefix* prefix, std::size_t step) {
    toward_anchor_ = prefix;
    toward_step_ = step;
  }

  // After `start`: keeps `checks` of the path that starts at `origin` (a Node value), counting the
  // origin's answers for those over nodes; no segment is offered when one of them prunes already.
  // REQUIRES: the search keeps its steps, with their nodes where a check is over nodes.
  void keep_checks(const eval::Evaluator<Store>& evaluator, std::span<const PathCheck> checks,
                   const Value& origin, Value* frame) {
    checks_ = checks;
    tallies_.assign(checks.size(), Tally{});
    for (std::size_t i = 0; i < checks.size(); ++i) {
      if (checks[i].over_nodes) count(evaluator, checks[i], origin, frame, tallies_[i]);
    }
    if (pruned(0)) active_ = 0;
  }

  // Starts the check of a bound list: the list must be a walk from `origin` of relationships that
  // still exist, each fitting `element` (direction, type, properties), none used before, its length
  // within the bounds. The list's own values are the segment. Returns whether it fits; the segment
  // is then offered once by `next`. Charges the work budget for the list's length (may throw
  // Interrupted). `kept` as for `start`.
  bool start_bound(const eval::Evaluator<Store>& evaluator, const RelationshipElement& element,
                   const TypeFilter& types, NodeId origin, const Value& list, Value* frame,
                   UsedRelationships& used, KeptSteps kept);

  // Moves to the next segment; false when there is none. On true, `used` holds the segment's
  // relationships on top of what it held when the search started. Charges the work budget a unit
  // per step of the search and per relationship read off the lists of a node it reaches (may throw
  // Interrupted).
  bool next(const eval::Evaluator<Store>& evaluator, const RelationshipElement& element,
            Value* frame, UsedRelationships& used, InterruptCheckpoint& checkpoint);

  // The current segment: its relationships, each with the node it leads to.
  std::span<const Candidate> path() const noexcept { return path_; }
  NodeId end() const noexcept { return end_; }
  // The last and the first step of the current segment, whose steps before the last lead back to
  // the first; null for the empty segment. Kept only when the search was started keeping steps,
  // their nodes only with KeptSteps::RelationshipsAndNodes.
  const Ref<PathStep>& last_step() const noexcept { return last_step_; }
  const PathStep* first_step() const noexcept { return first_step_; }

  // Whether the current segment, its relationships taken in reverse order, is also a walk from
  // the origin in both directions, so that the search may find it that way round too: a segment
  // of at least two relationships that ends at the origin, or whose nodes alternate between the
  // origin and the end (parallel relationships crossed there and back, an odd number of times).
  // False for a bound list. REQUIRES: the search was started asking for reversals.
  bool reversible() const noexcept {
    if (bound_ || path_.size() < 2) return false;
    return end_ == branches_[0].node || branches_[active_ - 1].alternating;
  }

 private:
  // A check's answers over the current segment up to some depth.
  struct Tally {
    std::uint64_t trues = 0;
    std::uint64_t falses = 0;
    std::uint64_t nulls = 0;
  };

  // Counts `check`'s answer for the element `item` into `tally`.
  static void count(const eval::Evaluator<Store>& evaluator, const PathCheck& check,
                    const Value& item, Value* frame, Tally& tally) {
    frame[check.variable] = item;
    const Value answer = evaluator.evaluate(check.condition, frame);
    if (answer.is_null()) {
      ++tally.nulls;
    } else if (is_truthy(answer)) {
      ++tally.trues;
    } else {
      ++tally.falses;
    }
  }

  // Counts the checks' answers for the step just taken, at `depth`; false when a pruning check
  // can no longer pass the segment.
  bool count_step(const eval::Evaluator<Store>& evaluator, std::size_t depth, Value* frame) {
    const std::size_t n = checks_.size();
    tallies_.resize((depth + 1) * n);
    for (std::size_t i = 0; i < n; ++i) {
      Tally& tally = tallies_[depth * n + i];
      tally = tallies_[(depth - 1) * n + i];
      const PathCheck& check = checks_[i];
      if (!check.over_nodes) {
        count(evaluator, check, last_step_->relationship, frame, tally);
      } else {
        count(evaluator, check, last_step_->nodes_found ? Value::node(last_step_->node) : Value(),
              frame, tally);
      }
    }
    return !pruned(depth);
  }

  // Whether a pruning check can pass no extension of the segment up to `depth`.
  bool pruned(std::size_t depth) const {
    for (std::size_t i = 0; i < checks_.size(); ++i) {
      const Tally& tally = tallies_[depth * checks_.size() + i];
      if (!checks_[i].prunes) continue;
      switch (checks_[i].quantifier) {
        case ast::QuantifierKind::All:
          if (tally.falses > 0 || tally.nulls > 0) return true;
          break;
        case ast::QuantifierKind::None:
          if (tally.trues > 0 || tally.nulls > 0) return true;
          break;
        case ast::QuantifierKind::Single:
          if (tally.trues > 1) return true;
          break;
        case ast::QuantifierKind::Any: break;
      }
    }
    return false;
  }

  // Writes each check's value for the segment up to `depth` to its slot.
  void write_checks(std::size_t depth, Value* frame) const {
    for (std::size_t i = 0; i < checks_.size(); ++i) {
      const Tally& tally = tallies_[depth * checks_.size() + i];
      frame[checks_[i].result] =
          eval::quantifier_answer(checks_[i].quantifier, tally.trues, tally.falses, tally.nulls);
    }
  }

  struct Branch {
    NodeId node = 0;
    bool expanded = false;
    // The nodes up to this one are the origin at even depths and the node at depth 1 at odd ones.
    bool alternating = true;
    std::vector<Candidate> candidates;
    std::size_t remaining = 0;
  };

  void open_branch(NodeId node) {
    if (active_ == branches_.size()) branches_.emplace_back();
    Branch& branch = branches_[active_];
    branch.node = node;
    branch.expanded = false;
    if (reversals_) {
      const std::size_t depth = active_;
      branch.alternating =
          depth == 0 || (branches_[depth - 1].alternating &&
                         (depth == 1 || node == branches_[depth % 2 == 0 ? 0 : 1].node));
    }
    branch.candidates.clear();
    branch.remaining = 0;
  }

  // Adds the step of `candidate`, whose relationship is `relationship` (a Relationship value), to
  // the kept steps. REQUIRES: steps are kept.
  void push_step(const Store& store, const Candidate& candidate, Value relationship) {
    std::optional<NodeValue> node;
    if (kept_ == KeptSteps::RelationshipsAndNodes) {
      if (const auto stored = store.get_node(candidate.node))
        node = node_value_from_stored(*stored);
    }
    last_step_ =
        Ref<PathStep>::adopt(new PathStep(last_step_, std::move(relationship), std::move(node)));
    if (!last_step_->before) first_step_ = last_step_.get();
  }

  void pop_step() {
    if (last_step_) last_step_ = Ref<PathStep>(last_step_->before);
  }

  // Extends the segment by the next usable relationship of the top branch; false when none is left.
  bool descend(const eval::Evaluator<Store>& evaluator, const RelationshipElement& element,
               Value* frame, UsedRelationships& used);

  TypeFilter types_;
  std::uint32_t min_hops_ = 1;
  std::uint32_t max_hops_ = 1;
  bool bound_ = false;
  bool bound_pending_ = false;
  bool reversals_ = false;
  KeptSteps kept_ = KeptSteps::None;
  std::span<const PathCheck> checks_;
  const AnchoredPrefix* toward_anchor_ = nullptr;  // see follow_toward
  std::size_t toward_step_ = 0;
  std::vector<Tally> tallies_;  // per depth, one per check
  Ref<PathStep> last_step_;
  const PathStep* first_step_ = nullptr;  // held through last_step_ while it is not null
  std::vector<Branch> branches_;          // branches_[d]: the node reached after d relationships
  std::size_t active_ = 0;
  std::vector<Candidate> path_;
  NodeId end_ = 0;
};

template <GraphBackend Store>
bool VariableLengthSearch<Store>::next(const eval::Evaluator<Store>& evaluator,
                                       const RelationshipElement& element, Value* frame,
                                       UsedRelationships& used, InterruptCheckpoint& checkpoint) {
  if (bound_) {
    const bool pending = bound_pending_;
    bound_pending_ = false;
    return pending;
  }
  while (active_ > 0) {
    checkpoint.step();
    const std::size_t depth = active_ - 1;
    Branch& top = branches_[depth];
    if (!top.expanded) {
      top.expanded = true;
      if (depth < max_hops_ && toward_anchor_ != nullptr) {
        // Only towards nodes from which the rest of the bound still reaches the segments' end.
        toward_anchor_->step_candidates(evaluator.store(), toward_step_, top.node, element, types_,
                                        top.candidates,
                                        max_hops_ - static_cast<std::uint32_t>(depth) - 1);
      } else if (depth < max_hops_) {
        collect_candidates(evaluator.store(), top.node, element, types_, top.candidates);
      }
      top.remaining = top.candidates.size();
      if (depth >= min_hops_) {
        end_ = top.node;
        write_checks(depth, frame);
        return true;
      }
      continue;
    }
    if (descend(evaluator, element, frame, used)) continue;
    --active_;
    if (!path_.empty()) {
      path_.pop_back();
      pop_step();
      used.truncate(used.size() - 1);
    }
  }
  return false;
}

template <GraphBackend Store>
bool VariableLengthSearch<Store>::descend(const eval::Evaluator<Store>& evaluator,
                                          const RelationshipElement& element, Value* frame,
                                          UsedRelationships& used) {
  const std::size_t depth = active_ - 1;
  while (branches_[depth].remaining > 0) {
    const Candidate candidate = branches_[depth].candidates[--branches_[depth].remaining];
    if (used.contains(candidate.relationship)) continue;
    RelationshipValue value;
    if (!element.properties.empty() || element.value_needed) {
      const auto stored = evaluator.store().get_relationship(candidate.relationship);
      if (!stored || !properties_match(evaluator, element.properties, *stored, frame)) continue;
      if (element.value_needed) {
        value = relationship_value_from_stored(*stored, candidate.start, candidate.end);
      }
    }
    if (kept_ != KeptSteps::None) {
      push_step(evaluator.store(), candidate, Value::relationship(std::move(value)));
      if (!checks_.empty() && !count_step(evaluator, depth + 1, frame)) {
        pop_step();
        continue;
      }
    }
    used.push(candidate.relationship);
    path_.push_back(candidate);
    open_branch(candidate.node);
    ++active_;
    return true;
  }
  return false;
}

template <GraphBackend Store>
bool VariableLengthSearch<Store>::start_bound(const eval::Evaluator<Store>& evaluator,
                                              const RelationshipElement& element,
                                              const TypeFilter& types, NodeId origin,
                                              const Value& list, Value* frame,
                                              UsedRelationships& used, KeptSteps kept) {
  bound_ = true;
  bound_pending_ = false;
  kept_ = kept;
  checks_ = {};
  active_ = 0;
  path_.clear();
  last_step_ = Ref<PathStep>();
  if (!list.is(ValueKind::List)) return false;
  const ValueList& items = list.as_list();
  if (items.size() < element.min_hops || items.size() > element.max_hops) return false;
  charge_work(items.size());
  using ast::RelationshipDirection;
  NodeId at = origin;
  for (const Value& item : items) {
    if (!item.is(ValueKind::Relationship)) return false;
    const RelationshipValue& relationship = item.as_relationship();
    const auto stored = evaluator.store().get_relationship(relationship.id);
    if (!stored || used.contains(relationship.id) || !types.matches(*stored)) return false;
    const NodeId start = relationship.start_node_id;
    const NodeId end = relationship.end_node_id;
    NodeId next = 0;
    if (element.direction != RelationshipDirection::Incoming && start == at) {
      next = end;
    } else if (element.direction != RelationshipDirection::Outgoing && end == at) {
      next = start;
    } else {
      return false;
    }
    if (!properties_match(evaluator, element.properties, *stored, frame)) return false;
    used.push(relationship.id);
    path_.push_back({next, relationship.id, start, end});
    if (kept_ != KeptSteps::None) push_step(evaluator.store(), path_.back(), item);
    at = next;
  }
  end_ = at;
  bound_pending_ = true;
  return true;
}

}  // namespace kestrin::match
