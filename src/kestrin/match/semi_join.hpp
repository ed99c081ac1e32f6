// The semi-join of a pattern expression with an anchor: which bound start nodes can have a match at
// all, found once from the anchor rather than by a search from each start.
//
// A pattern predicate or comprehension of one chain from a bound start node, with a far node it
// can be told from (CompiledPattern::bound_start_anchor: bound outside the pattern, pinned by id or
// looked up), has a match from a start node only where the start reaches one of the anchor's nodes
// over the steps before it. `StartSemiJoin` walks back from the anchor's nodes once (as the
// anchored match does, match/anchored_prefix.hpp) to the set of start nodes that reach them, and
// answers each later start by membership: a start outside the set has no match, so its expression
// is false (an empty list) without a search. A start inside it is searched as the anchored match
// searches, over only the relationships met walking back for the steps before the anchor, in the
// order of each node's adjacency: the matches, their order and every check are the plain
// evaluation's; what is left out are searches that find no match, which, nothing in the pattern
// being able to fail, raise no error either.
//
// The set holds for as long as the anchor's nodes are the same and the store has not changed (its
// change count): the anchor's nodes are found again for each start unless the anchor reads nothing
// of the frame (a constant pin or lookup), whose nodes are kept with the set. Walking back costs
// the relationships met; searching from a start costs about its relationships in the first step's
// direction. So the set is made only once the searches from the starts asked under the same anchor
// nodes have cost as much as the relationships at the anchor's nodes that lead back: a start or an
// anchor asked once (a hub anchor for one row) is searched as before, and no statement pays much
// more than twice what the plain searches cost.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/match/anchored_prefix.hpp"
#include "kestrin/match/pattern.hpp"

namespace kestrin::match {

template <GraphBackend Store>
class StartSemiJoin {
 public:
  // Whether a search of `pattern` from the bound start node `start` may find a match under
  // `frame`: false only when it finds none. Fails only for want of memory, or Interrupted. When
  // true and `*prefix` is set, the search need follow, for the steps before the anchor, only the
  // relationships `*prefix` gives (AnchoredPrefix::step_candidates): the others lead to no node
  // the anchor can be. REQUIRES: pattern.bound_start_anchor.
  bool may_match(const eval::Evaluator<Store>& evaluator, const CompiledPattern& pattern,
                 NodeId start, Value* frame, const AnchoredPrefix** prefix);

  // Replaces `starts` by the start nodes that reach the anchor's nodes under `frame`, ascending,
  // each once, and answers true; false when the anchor's nodes are not found, or have more
  // relationships back than `walked` (the nodes a walk of the start would visit).
  // REQUIRES: pattern.bound_start_anchor.
  bool reaching(const eval::Evaluator<Store>& evaluator, const CompiledPattern& pattern,
                Value* frame, std::uint64_t walked, std::vector<NodeId>& starts);

 private:
  // Makes the state that of the anchor's nodes under `frame`, found again unless they are kept
  // for it; false when they are not found.
  bool find(const eval::Evaluator<Store>& evaluator, const CompiledPattern& pattern, Value* frame);
  // Makes `reaching_`.
  void make(const Store& store, const CompiledPattern& pattern);
  // Makes the state that of `found_`, the anchor's nodes now.
  void start_over(const Store& store, const PatternPart& part, const Anchor& anchor);

  bool valid_ = false;                // the fields below describe one set of anchor nodes
  std::uint64_t change_count_ = 0;    // the store's when the anchor's nodes were found
  std::vector<NodeId> anchor_nodes_;  // ascending, each once
  bool made_ = false;                 // whether `reaching_` is made
  std::vector<NodeId> reaching_;      // the start nodes that reach them, ascending, each once
  std::uint64_t walk_back_cost_ = 0;  // the relationships leading back from them
  std::uint64_t searched_ = 0;        // the cost of the searches made since they were found
  AnchoredPrefix prefix_;             // with `reaching_`: the relationships towards them
  std::vector<NodeId> found_;         // scratch
  InterruptCheckpoint checkpoint_;
};

template <GraphBackend Store>
void StartSemiJoin<Store>::start_over(const Store& store, const PatternPart& part,
                                      const Anchor& anchor) {
  std::swap(anchor_nodes_, found_);
  valid_ = true;
  change_count_ = store.change_count();
  made_ = false;
  reaching_.clear();
  walk_back_cost_ =
      relationships_back(store, part, anchor.position, anchor_nodes_, ~std::uint64_t{0});
  searched_ = 0;
}

template <GraphBackend Store>
bool StartSemiJoin<Store>::find(const eval::Evaluator<Store>& evaluator,
                                const CompiledPattern& pattern, Value* frame) {
  const Store& store = evaluator.store();
  const PatternPart& part = pattern.parts.front();
  const Anchor& anchor = *pattern.bound_start_anchor;
  const bool fixed = anchor.pin      ? anchor.pin->ids.value.is_constant()
                     : anchor.lookup ? anchor.lookup->value.is_constant()
                                     : false;
  const bool current = valid_ && change_count_ == store.change_count();
  if (current && fixed) return true;
  if (!find_anchor_nodes(evaluator, part, anchor, frame, found_)) return false;
  if (!current || found_ != anchor_nodes_) start_over(store, part, anchor);
  return true;
}

template <GraphBackend Store>
void StartSemiJoin<Store>::make(const Store& store, const CompiledPattern& pattern) {
  reaching_ = anchor_nodes_;
  prefix_.walk_back_from(store, pattern.parts.front(), pattern.bound_start_anchor->position,
                         checkpoint_, reaching_);
  made_ = true;
}

template <GraphBackend Store>
bool StartSemiJoin<Store>::may_match(const eval::Evaluator<Store>& evaluator,
                                     const CompiledPattern& pattern, NodeId start, Value* frame,
                                     const AnchoredPrefix** prefix) {
  using ast::RelationshipDirection;
  const Store& store = evaluator.store();
  *prefix = nullptr;
  if (!find(evaluator, pattern, frame)) return true;
  if (!made_) {
    if (searched_ < walk_back_cost_) {
      const RelationshipDirection direction = pattern.parts.front().steps.front().first.direction;
      searched_ += 1 + (direction == RelationshipDirection::Outgoing   ? store.out_degree(start)
                        : direction == RelationshipDirection::Incoming ? store.in_degree(start)
                                                                       : store.degree(start));
      return true;
    }
    make(store, pattern);
  }
  *prefix = &prefix_;
  return std::binary_search(reaching_.begin(), reaching_.end(), start);
}

template <GraphBackend Store>
bool StartSemiJoin<Store>::reaching(const eval::Evaluator<Store>& evaluator,
                                    const CompiledPattern& pattern, Value* frame,
                                    std::uint64_t walked, std::vector<NodeId>& starts) {
  if (!find(evaluator, pattern, frame)) return false;
  if (!made_) {
    if (walk_back_cost_ > walked) return false;
    make(evaluator.store(), pattern);
  }
  starts = reaching_;
  return true;
}

}  // namespace kestrin::match
