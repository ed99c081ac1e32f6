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
// being able to fail, raise no error either. Where the anchor decides the matches
// (CompiledPattern::anchor_decides: a predicate whose every check but the anchor's is done walking
// back), a start inside the set has a match and is answered true without a search, and the
// relationships met are not kept; where only the order of the matches could differ
// (CompiledPattern::matches_in_any_order), a start is searched over them in the order met, which
// puts no hub's whole list in order for a few of its relationships.
//
// The set holds for as long as the anchor's nodes are the same and the store has not changed (its
// change count): the anchor's nodes are found again for each start unless the anchor reads nothing
// of the frame (a constant pin or lookup), whose nodes are kept with the set. Making the set costs
// the relationships at the anchor's nodes that lead back and a bit per node id; searching from a
// start costs what a search costs before it reads (kSearchReads) and about the relationships its
// first step reads: the start's in the step's direction,
// or, where that step leads to the anchor, no more than the anchor's back when the anchor is a
// bound node (the step reads the shorter list), and, for a predicate the anchor decides (which
// stops at its first match), no more than it takes to meet an anchor node, about all relationships
// a step that way may take over those back from the anchor's nodes, unless the start's list is
// longer and its newest relationships are not all of the step's types (a search from it then
// likely reads it all). So a start is searched without the set only while the searches from the
// starts asked under the same anchor nodes, its own included, cost no more than making the set;
// the set is made in its place once they would: a start or an anchor asked once (a hub anchor for
// one row) is searched as before, a hub start asked once the set is cheaper is not, and no
// statement pays much more than twice what the plain searches cost.
//
// Finding a looked-up anchor's nodes costs about kFoundReads per node (their ids sorted, their
// records read and checked, their relationships back counted), which the lookup tells before they
// are found. So where it tells, the starts are searched without finding them while those searches,
// all made under the same store (for an anchor that reads the frame, those asked at once), cost no
// more: a start asked once under an anchor of many nodes (a looked-up person's EXISTS over a
// tenth of the label) costs its search alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/match/anchored_prefix.hpp"
#include "kestrin/match/pattern.hpp"

namespace kestrin::match {

// What is known of the matches of a search from a start node.
enum class StartAnswer : std::uint8_t {
  kNoMatch,  // it finds none
  kMatch,    // it finds one (only where the anchor decides the matches)
  kSearch,   // it is to be searched
};

template <GraphBackend Store>
class StartSemiJoin {
 public:
  // The answers for the bound start nodes `starts` (out[i] for starts[i]) of a search of `pattern`
  // under `frame`, which may bind them by id. Fails only for want of memory, or Interrupted. Where
  // any is kSearch and `*prefix` is set, the search need follow, for the steps before the anchor,
  // only the relationships `*prefix` gives (AnchoredPrefix::step_candidates): the others lead to no
  // node the anchor can be. REQUIRES: pattern.bound_start_anchor.
  void answer(const eval::Evaluator<Store>& evaluator, const CompiledPattern& pattern,
              std::span<const NodeId> starts, Value* frame, StartAnswer* out,
              const AnchoredPrefix** prefix);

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
  // What a search costs before it reads a relationship, in relationships read walking back: its
  // matcher's levels set up, its start's record read and bound, its first step's list found (a
  // search of a few relationships measured about as dear as walking back 70).
  static constexpr std::uint64_t kSearchReads = 64;

  // What finding an anchor node costs, in relationships read walking back.
  static constexpr std::uint64_t kFoundReads = 16;

  // Whether `starts` are to be searched without finding the anchor's nodes under `frame`: the
  // anchor is looked up, the lookup tells how many nodes it finds, and finding them costs more
  // than the searches from `starts` and those made before them without finding them (see the
  // file comment); counts those searches when they are.
  bool search_unfound(const eval::Evaluator<Store>& evaluator, const CompiledPattern& pattern,
                      std::span<const NodeId> starts, Value* frame);
  // Makes `reaching_` and its bits, and, unless the anchor decides the matches, `prefix_`.
  void make(const Store& store, const CompiledPattern& pattern);
  // Makes the state that of `found_`, the anchor's nodes now.
  void start_over(const Store& store, const CompiledPattern& pattern);
  // About how many relationships the first step `step` of a search from `start` reads.
  std::uint64_t first_step_cost(const Store& store, const RelationshipElement& step,
                                NodeId start) const;
  // Whether `start` is in `reaching_`. REQUIRES: made_.
  bool reaches(NodeId start) const noexcept {
    return start / 64 < reaching_bits_.size() &&
           ((reaching_bits_[start / 64] >> (start % 64)) & 1) != 0;
  }

  bool valid_ = false;                // the fields below describe one set of anchor nodes
  std::uint64_t change_count_ = 0;    // the store's when the anchor's nodes were found
  std::vector<NodeId> anchor_nodes_;  // ascending, each once
  bool made_ = false;                 // whether `reaching_` is made
  std::vector<NodeId> reaching_;      // the start nodes that reach them, ascending, each once
  std::vector<std::uint64_t> reaching_bits_;  // the same, a bit per node id up to the largest
  std::uint64_t walk_back_cost_ = 0;          // the relationships leading back from them
  std::uint64_t make_cost_ = 0;               // that of making `reaching_` and its bits
  // At most how many relationships a search's first step reads, and, for a search that stops at
  // its first match, about how many of the step's types it reads per match (0: not weighed so);
  // see start_over.
  std::uint64_t first_step_reads_ = 0;
  std::uint64_t reads_per_match_ = 0;
  TypeFilter first_types_;      // with reads_per_match_: the step's
  std::uint64_t searched_ = 0;  // the cost of the searches made since they were found
  // The cost of the searches made without finding the anchor's nodes, and the store's change count
  // they were made under (search_unfound).
  std::uint64_t searched_unfound_ = 0;
  std::uint64_t unfound_change_count_ = 0;
  AnchoredPrefix prefix_;      // with `reaching_`: the relationships towards them
  std::vector<NodeId> found_;  // scratch
  InterruptCheckpoint checkpoint_;
};

template <GraphBackend Store>
void StartSemiJoin<Store>::start_over(const Store& store, const CompiledPattern& pattern) {
  const PatternPart& part = pattern.parts.front();
  const Anchor& anchor = *pattern.bound_start_anchor;
  std::swap(anchor_nodes_, found_);
  valid_ = true;
  change_count_ = store.change_count();
  made_ = false;
  reaching_.clear();
  searched_ = 0;
  walk_back_cost_ =
      relationships_back(store, part, anchor.position, anchor_nodes_, ~std::uint64_t{0});
  // The bits, cleared a word at a time, weigh a sixteenth of a relationship read per word.
  make_cost_ = walk_back_cost_ + store.node_id_bound() / (64 * 16);
  first_step_reads_ = ~std::uint64_t{0};
  reads_per_match_ = 0;
  if (anchor.position != 1) return;
  const RelationshipElement& step = part.steps.front().first;
  if (!anchor.pin && !anchor.lookup && part.steps.front().second.properties.empty()) {
    // The far node bound: the step reads the list of whichever end has fewer relationships.
    first_step_reads_ = walk_back_cost_;
  } else if (pattern.anchor_decides && walk_back_cost_ > 0) {
    // The search stops at its first match, and a relationship of the step's types leads to one
    // about as often as the relationships back from the anchor's nodes are among all those a step
    // that way may take.
    const bool both = step.direction == ast::RelationshipDirection::Both;
    reads_per_match_ = store.edge_count() * (both ? 2 : 1) / walk_back_cost_ + 1;
    first_types_.resolve(store, step);
  }
}

template <GraphBackend Store>
std::uint64_t StartSemiJoin<Store>::first_step_cost(const Store& store,
                                                    const RelationshipElement& step,
                                                    NodeId start) const {
  const std::uint64_t degree = step_degree(store, start, step.direction);
  if (reads_per_match_ == 0 || degree <= reads_per_match_) {
    return std::min(degree, first_step_reads_);
  }
  // A long list may hold few relationships of the step's types, and a search from it then reads it
  // all: it is weighed so unless its first few (the newest) are all of them.
  constexpr std::uint64_t kSampled = 16;
  std::uint64_t seen = 0;
  bool all_typed = true;
  for_each_step(store, start, step.direction, TypeFilter(), [&](const auto& entry, NodeId) {
    all_typed = first_types_.matches(entry.relationship());
    return all_typed && ++seen < kSampled;
  });
  return all_typed ? reads_per_match_ : degree;
}

template <GraphBackend Store>
bool StartSemiJoin<Store>::find(const eval::Evaluator<Store>& evaluator,
                                const CompiledPattern& pattern, Value* frame) {
  const Store& store = evaluator.store();
  const PatternPart& part = pattern.parts.front();
  const Anchor& anchor = *pattern.bound_start_anchor;
  const bool fixed = anchor.pin      ? anchor.pin->ids.value.is_constant()
                     : anchor.lookup ? reads_only_constants(*anchor.lookup)
                                     : false;
  const bool current = valid_ && change_count_ == store.change_count();
  if (current && fixed) return true;
  if (!find_anchor_nodes(evaluator, part, anchor, frame, found_)) return false;
  if (pattern.anchor_decides) {
    // The anchor's other checks, and the WHERE that reads its node alone, which read no other
    // slot: a search checks them on every node it finds.
    const NodeElement& node = part.steps.back().second;
    std::erase_if(found_, [&](NodeId id) {
      if (!properties_match(evaluator, node.properties, *store.get_node(id), frame)) return true;
      if (!pattern.anchor_filter) return false;
      frame[node.slot] = evaluator.node_of(id);
      const Value kept = evaluator.evaluate(*pattern.anchor_filter, frame);
      return !(kept.is(ValueKind::Boolean) && kept.as_boolean());
    });
  }
  if (!current || found_ != anchor_nodes_) start_over(store, pattern);
  return true;
}

template <GraphBackend Store>
bool StartSemiJoin<Store>::search_unfound(const eval::Evaluator<Store>& evaluator,
                                          const CompiledPattern& pattern,
                                          std::span<const NodeId> starts, Value* frame) {
  const Store& store = evaluator.store();
  const PatternPart& part = pattern.parts.front();
  const Anchor& anchor = *pattern.bound_start_anchor;
  if (!anchor.lookup) return false;
  const bool fixed = reads_only_constants(*anchor.lookup);
  if (fixed && valid_ && change_count_ == store.change_count()) return false;  // found already
  const NodeElement& node = part.steps[anchor.position - 1].second;
  const auto found = look_up_count(evaluator, lookup_label(node), *anchor.lookup, frame);
  if (!found) return false;
  if (!fixed || unfound_change_count_ != store.change_count()) {
    searched_unfound_ = 0;
    unfound_change_count_ = store.change_count();
  }
  const ast::RelationshipDirection direction = part.steps.front().first.direction;
  std::uint64_t searched = searched_unfound_;
  for (const NodeId start : starts) searched += kSearchReads + step_degree(store, start, direction);
  if (searched > *found * kFoundReads) return false;
  searched_unfound_ = searched;
  return true;
}

template <GraphBackend Store>
void StartSemiJoin<Store>::make(const Store& store, const CompiledPattern& pattern) {
  const PatternPart& part = pattern.parts.front();
  const std::size_t position = pattern.bound_start_anchor->position;
  reaching_ = anchor_nodes_;
  if (pattern.anchor_decides) {
    TypeFilter types;
    walk_back(store, part, position, checkpoint_, reaching_, types, found_, true,
              [](std::size_t, NodeId, const Candidate&) {});
  } else {
    prefix_.walk_back_from(store, part, position, checkpoint_, reaching_, std::nullopt,
                           pattern.matches_in_any_order);
  }
  reaching_bits_.assign(reaching_.empty() ? 0 : reaching_.back() / 64 + 1, 0);
  for (const NodeId id : reaching_) reaching_bits_[id / 64] |= std::uint64_t{1} << (id % 64);
  made_ = true;
}

template <GraphBackend Store>
void StartSemiJoin<Store>::answer(const eval::Evaluator<Store>& evaluator,
                                  const CompiledPattern& pattern, std::span<const NodeId> starts,
                                  Value* frame, StartAnswer* out, const AnchoredPrefix** prefix) {
  const Store& store = evaluator.store();
  *prefix = nullptr;
  if (search_unfound(evaluator, pattern, starts, frame) || !find(evaluator, pattern, frame)) {
    std::fill_n(out, starts.size(), StartAnswer::kSearch);
    return;
  }
  const StartAnswer member = pattern.anchor_decides ? StartAnswer::kMatch : StartAnswer::kSearch;
  const RelationshipElement& step = pattern.parts.front().steps.front().first;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const NodeId start = starts[i];
    if (!made_) {
      const std::uint64_t cost = kSearchReads + first_step_cost(store, step, start);
      if (searched_ + cost <= make_cost_) {
        searched_ += cost;
        out[i] = StartAnswer::kSearch;
        continue;
      }
      make(store, pattern);
    }
    out[i] = reaches(start) ? member : StartAnswer::kNoMatch;
  }
  if (made_ && !pattern.anchor_decides) *prefix = &prefix_;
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
