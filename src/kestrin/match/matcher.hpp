// The pattern matcher: enumerates the matches of a compiled pattern (match/pattern.hpp) in a store.
//
// `Matcher<Store>::run(pattern, frame, on_match)` writes each match into the frame slots of the
// pattern's elements and calls `on_match()`, which reads the frame (a WHERE, a projection, a copy
// into the next row set) and answers whether to go on. Parts are matched one after another under
// the bindings of the parts before them, so a variable shared between parts joins them and parts
// without shared variables combine as a cross product; the order of matches is that of the start
// candidates and then of each node's relationships, part by part.
// `run_starts` walks the first part's start candidates alone, for a caller that takes the steps
// itself (match/chain_expansion.hpp). `run_short_chain` gives the matches of a short chain from
// its bound start (short_chain_from_bound: a pattern comprehension's, say) as run() does, read
// straight off the lists of the nodes it reaches.
//
// The search is an explicit stack of levels, one per element (the start node of a part, then one
// per relationship step; a shortest-path part is one level), each with its own candidates; no
// recursion follows the pattern's or the graph's shape. Node candidates are collected from the
// store before they are walked (node ids as the element's access gives them: pattern.hpp; a walk of
// a label from the members of a much rarer later label of the element, put in the walk's order) and
// looked up again by id when checked; relationship candidates come from the adjacency lists,
// filtered by type (the types are resolved to the store's tokens once per run); a step to a far
// node already bound takes only the relationships between the two, read off the lists of the end
// with fewer relationships that way (collect_candidates_to) or, once the rows that share an end
// have read as many, looked up in the index of that end's lists (closing_index.hpp, ClosingSteps,
// kept for the run). A walk of a label, of every node or of a node's relationships is collected in
// two goes, its first few candidates and, once they are used, the rest, so a search stopped early
// (an existence check, a LIMIT) reads little of a long list; a node's relationships, for a search
// that most likely stops at its first match, in goes growing by a factor, so that it reads about as
// many as it uses; a matcher made for a store that may change between matches collects each walk
// whole, and keeps no index. A part whose first relationship is pinned by id starts from the ends
// of the pinned relationships and
// follows only them (match/id_seek.hpp); one whose first relationship is bound by an earlier clause
// starts from that relationship's ends, and one whose first relationship has types few
// relationships have, from the ends of those. A part with an anchor (pattern.hpp) starts from the
// start candidates that reach the anchor's nodes and steps, up to the anchor, only along
// relationships that lead there (match/anchored_prefix.hpp), but for a part of one step between
// two bound nodes, which takes it as a closing step; and so does one whose start is looked
// up, from the nodes found that reach them, where that costs less; one with neither, but with a
// labelled far node, from the start candidates that reach the nodes of the rarest such label,
// where that costs less than the walk or the nodes its lookup finds (for a walk in two goes, the
// rest of it after the first); one whose start is given the nodes that can satisfy a pattern
// predicate of the WHERE (NodeElement::reaching) starts from those (match/semi_join.hpp).
// Variable-length steps (match/variable_length.hpp) and shortest paths (match/shortest_path.hpp)
// run their own searches inside their level. Matching never changes the store.
//
// Checks per candidate, in this order (errors of property expressions surface only when reached):
// start node: labels, properties; relationship step: uniqueness within the part, the bound
// relationship, the far node's existence, labels and properties, the bound far node, the
// relationship's properties. Relationships are unique within one part; nodes may repeat. A
// variable bound to anything but what its element stands for (a node, a relationship, a list of
// relationships for a variable-length step) matches nothing, and so does a bound list naming a
// relationship that no longer exists.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/match/anchored_prefix.hpp"
#include "kestrin/match/checks.hpp"
#include "kestrin/match/closing_index.hpp"
#include "kestrin/match/id_seek.hpp"
#include "kestrin/match/pattern.hpp"
#include "kestrin/match/plain_walk.hpp"
#include "kestrin/match/shortest_path.hpp"
#include "kestrin/match/variable_length.hpp"

namespace kestrin::match {

template <GraphBackend Store>
class Matcher {
 public:
  // How many candidates the first go of a walk collects (see the file comment): kFirstWalked, few
  // enough to cost nothing beside a search that takes the whole walk; kFirstAlone, for a search
  // that most likely stops at its first match (an existence check); kWholeWalk, for a caller that
  // changes the store between matches (a SET fed by them), so that no walk sees its changes.
  static constexpr std::size_t kFirstWalked = 32;
  static constexpr std::size_t kFirstAlone = 1;
  static constexpr std::size_t kWholeWalk = ~std::size_t{0};
  // After a first go of kFirstAlone, each later go of a node's relationships collects this many
  // times as many as the goes before it: a search stopping at the k-th reads O(k) of the list,
  // and one reading the whole list skips again over at most a seventh of it.
  static constexpr std::size_t kLaterGoGrowth = 7;

  explicit Matcher(const eval::Evaluator<Store>& evaluator, std::size_t first_walked = kFirstWalked)
      : evaluator_(evaluator), first_walked_(first_walked) {}

  void set_first_walked(std::size_t first_walked) { first_walked_ = first_walked; }

  // Calls `on_match()` for every match, in order, until it returns false. Returns false when it
  // was stopped that way. Throws the first error of a property expression, or Interrupted. With
  // `toward_anchor`, the steps of the first part that it covers follow only the relationships it
  // gives (the semi-join of a pattern from a bound start, match/semi_join.hpp).
  template <typename OnMatch>
  bool run(const CompiledPattern& pattern, Value* frame, OnMatch&& on_match,
           const AnchoredPrefix* toward_anchor = nullptr) {
    return walk(pattern, frame, on_match, toward_anchor, false);
  }

  // As run(), for a short chain from its bound start (short_chain_from_bound): the relationships
  // of each node reached are read off its lists and checked as they come, without search levels.
  template <typename OnMatch>
  bool run_short_chain(const CompiledPattern& pattern, Value* frame, OnMatch&& on_match);

  // Calls `on_start()` for each start node of the first part of `pattern` that run() would take
  // its steps from, in run()'s order and bound in the frame as run() binds it, until it returns
  // false. Returns false when it was stopped that way. Throws as run() does.
  template <typename OnStart>
  bool run_starts(const CompiledPattern& pattern, Value* frame, OnStart&& on_start) {
    return walk(pattern, frame, on_start, nullptr, true);
  }

  // During and after run_starts: the relationships towards the anchor of the first part, once its
  // start candidates come from one (AnchoredPrefix), else null; valid until the matcher next runs.
  // Every relationship a step it covers may follow into a match is among them.
  const AnchoredPrefix* start_toward_anchor() const {
    return levels_.front().anchored ? &levels_.front().prefix : nullptr;
  }

  // Whether the stored node `node` can take `relationship` to a node that passes `far`, the free
  // step of a pattern one free step from its bound start (one_free_step_from_bound): whether run()
  // finds a match from it, read off the node's relationships (and the records of the nodes across,
  // where `far` has labels) without search levels. The step's types are resolved once for as long
  // as steps of the same types are asked and the store holds them all. False for an unknown id;
  // fails only for want of memory.
  bool has_free_step(const RelationshipElement& relationship, const NodeElement& far, NodeId node);

  // Inside `on_match`: whether each element of the match that is pinned by id, or looked up in a
  // list, was found by its seek or lookup (see without_sought).
  bool all_sought() const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (levels_[i].pinned && !levels_[i].sought) return false;
    }
    return true;
  }

 private:
  enum class LevelKind : std::uint8_t { Start, Hop, VariableLength, Shortest };

  struct Level {
    LevelKind kind = LevelKind::Start;
    const PatternPart* part = nullptr;
    std::size_t part_index = 0;
    std::size_t first_level = 0;  // the part's start level
    std::size_t step = 0;         // Hop, VariableLength: index into part->steps
    std::size_t used_mark = 0;    // the part's used relationships before this level's own
    TypeFilter types;  // Hop, VariableLength, Shortest: the step's, resolved in the store
    std::vector<Candidate> candidates;
    std::size_t next = 0;
    // Start, Hop: the candidates hold the first of a walk; the rest is collected once they are
    // used.
    bool more = false;
    bool first_label_checked = false;  // Start, Shortest: candidates from the first label's index
    // Start, Shortest: whether the part has an element pinned by id (has_pin) or its start looked
    // up in a list (looked_up_by_list), and whether its seek or lookup was used; and, when the seek
    // of its first relationship was, the relationships it follows.
    bool pinned = false;
    bool sought = false;
    bool relationships_sought = false;
    PinnedRelationships relationships;
    // Start: whether the part's anchor gave its candidates, and the relationships towards it.
    bool anchored = false;
    AnchoredPrefix prefix;
    ClosingSteps closing;  // Hop: of a step to a bound far node, for the run
    VariableLengthSearch<Store> segments;
    HashSet<std::vector<std::uint64_t>> seen;  // reversible segments found, both directions
    std::vector<Candidate> ends;               // Shortest
    std::vector<NodeId> targets;
    bool targets_found = false;  // Shortest: for a part whose ends are apart, since prepared
    std::vector<FoundPath> found;
    std::size_t next_found = 0;
    // Shortest: the level's own search, whose breadth-first paths it unwinds one at a time into
    // `unwound` while `unwinding` (see FoundPath::unwound).
    ShortestPathSearch<Store> shortest;
    FoundPath unwound;
    bool unwinding = false;
  };

  const Store& store() const { return evaluator_.store(); }

  // run(); with `starts_only`, the first part's start level alone (run_starts).
  template <typename OnMatch>
  bool walk(const CompiledPattern& pattern, Value* frame, OnMatch& on_match,
            const AnchoredPrefix* toward_anchor, bool starts_only);

  // The relationships towards the anchor that the step of `level` (Hop, VariableLength) follows,
  // if only those: its part's own anchor's, or run's `toward_anchor` for the first part.
  const AnchoredPrefix* prefix_toward_anchor(const Level& level) const {
    const Level& start = levels_[level.first_level];
    if (start.anchored && start.prefix.covers(level.step)) return &start.prefix;
    if (level.part_index == 0 && toward_anchor_ != nullptr && toward_anchor_->covers(level.step)) {
      return toward_anchor_;
    }
    return nullptr;
  }

  void prepare(std::size_t index, Value* frame);
  // The start candidates of the level's part: by the seek of its pinned element, else from its
  // anchor, else as its start node's access gives them.
  void collect_start(Level& level, Value* frame);
  // Appends the candidates of `node`, pinned by id, that its seek finds; false (nothing appended)
  // when the seek may not be used.
  bool seek_nodes(const NodeElement& node, Value* frame, std::vector<Candidate>& out);
  // The node candidates of `node`; true when they came from the index of its first label. With
  // `more`, a walk gives only its first `first_walked_` candidates, and `*more` tells whether it
  // stopped there (walk_nodes gives the rest). With `looked_up`, `*looked_up` tells whether they
  // came from the node's lookup.
  bool collect_nodes(const NodeElement& node, Value* frame, std::vector<Candidate>& out,
                     bool* more = nullptr, bool* looked_up = nullptr) const;
  // Appends the nodes the plain walk of `node` gives (its first label's members, or every node),
  // from the `skip`-th on and at most `limit` of them; true when it stopped at the limit (more may
  // follow). Every node walked, a skipped one too, is charged to the work budget. REQUIRES:
  // limit > 0.
  bool walk_nodes(const NodeElement& node, std::vector<Candidate>& out, std::size_t skip,
                  std::size_t limit) const;
  // Collects the rest of the walk of `level` (see Level::more); false when nothing is left.
  bool collect_more(Level& level, Value* frame);
  // Of a Start level whose part may start at its typed relationships' ends
  // (PatternPart::from_typed_relationships): appends those ends the walk reaches after its first
  // go, the rest of the walk; false (nothing appended) when they are not to be had.
  bool more_typed_starts(Level& level);
  // Of a Start level whose walked start may be anchored at a labelled far node
  // (PatternPart::labelled_positions): appends the start candidates that reach its nodes that the
  // walk reaches after its first go, the rest of the walk, the level anchored from then on; false
  // (nothing appended) where the anchor does not serve (AnchoredPrefix::choose_labelled).
  bool more_labelled_starts(Level& level);
  // Appends to the candidates of `level` those of `found` (in the walk's order) that its walk
  // reaches after its last candidate.
  void append_after_first_go(Level& level, const std::vector<Candidate>& found) const;
  bool advance(std::size_t index, Value* frame);
  bool next_start(Level& level, Value* frame);
  bool advance_hop(Level& level, Value* frame);
  bool advance_variable_length(Level& level, Value* frame);
  bool advance_shortest(Level& level, Value* frame);
  bool first_segment(Level& level);
  bool far_node_matches(const NodeElement& far, NodeId id, Value* frame) const;
  // Whether the relationship `candidate` passes the step `step` of `part` (its bound relationship,
  // its far node, its properties), binding what the step binds when it does. Throws the first
  // error of a property expression.
  bool step_passes(const PatternPart& part, std::size_t step, const Candidate& candidate,
                   Value* frame) const;
  // The matches of run_short_chain from the step `step` of `part` on, taken from the node `from`,
  // the relationships of the steps before held in `chain_used_`.
  template <typename OnMatch>
  bool short_chain_steps(const PatternPart& part, std::size_t step, NodeId from, Value* frame,
                         OnMatch& on_match);

  // Binds the node of an unbound `element`: its value, or its id (NodeElement::binds_id).
  template <typename View>
  static void bind_node(const NodeElement& element, const View& node, Value* frame) {
    frame[element.slot] = element.binds_id ? Value::integer(static_cast<std::int64_t>(node.id()))
                                           : Value::node(node_value_from_stored(node));
  }
  // Whether `part` is one fixed-length step between two bound nodes, the far one without property
  // entries: a closing step, taken so (ClosingSteps) in place of a walk back from its anchor, its
  // far node.
  static bool closing_part(const PatternPart& part) {
    if (part.steps.size() != 1) return false;
    const auto& [relationship, far] = part.steps.front();
    return !relationship.variable_length && far.bound && far.properties.empty();
  }
  // The id of the node a step starts from, bound as a value or as an id.
  static NodeId bound_node_id(const Value& bound) {
    return bound.is(ValueKind::Integer) ? static_cast<NodeId>(bound.as_integer())
                                        : bound.as_node().id;
  }
  // The id of the node bound to `element` before it is matched: its value's, or the id it holds
  // where the element binds ids (an element of an earlier part of the pattern); none where its
  // slot holds anything else.
  static std::optional<NodeId> bound_id(const NodeElement& element, const Value* frame) {
    const Value& bound = frame[element.slot];
    if (element.binds_id) {
      if (!bound.is(ValueKind::Integer)) return std::nullopt;
      return static_cast<NodeId>(bound.as_integer());
    }
    if (!bound.is(ValueKind::Node)) return std::nullopt;
    return bound.as_node().id;
  }
  // Whether the end node `node` of the shortest-path part `part` may have a match by the part's
  // end checks (match::EndCheck), the end node bound to it; with `behind_start`, by those behind
  // the start's checks too. True as soon as one fails: the WHERE raises its error where the plain
  // search reaches it.
  template <typename View>
  bool end_checks_pass(const PatternPart& part, const View& node, bool behind_start,
                       Value* frame) const {
    if (part.end_checks.empty()) return true;
    const NodeElement& far = part.steps.front().second;
    if (!far.bound) bind_node(far, node, frame);
    for (const EndCheck& check : part.end_checks) {
      if (check.of_start || (check.behind_start && !behind_start)) continue;
      if (check_answer(check, frame) == CheckAnswer::kDropped) return false;
    }
    return true;
  }
  // What a check answers for the node bound: that it has no match, that it may have, or that the
  // check fails.
  enum class CheckAnswer : std::uint8_t { kDropped, kKept, kFailed };
  // What the checks of the start (EndCheck::of_start) of the shortest-path part `part` answer
  // together for the start node bound: kDropped at the first that drops it, kFailed at the first
  // that fails (the checks after it not computed, as the WHERE stops there), else kKept.
  CheckAnswer start_verdict(const PatternPart& part, Value* frame) const {
    for (const EndCheck& check : part.end_checks) {
      if (!check.of_start) continue;
      const CheckAnswer answer = check_answer(check, frame);
      if (answer != CheckAnswer::kKept) return answer;
    }
    return CheckAnswer::kKept;
  }
  CheckAnswer check_answer(const EndCheck& check, Value* frame) const {
    Value answer;
    try {
      answer = evaluator_.evaluate(check.condition, frame);
    } catch (const Error&) {
      return CheckAnswer::kFailed;
    }
    const bool dropped =
        answer.is(ValueKind::Boolean) ? !answer.as_boolean() : answer.is_null() && check.null_drops;
    return dropped ? CheckAnswer::kDropped : CheckAnswer::kKept;
  }
  bool bind_path(const Level& last, Value* frame) const;
  bool bind_found_path(const Level& level, const FoundPath& path, Value* frame) const;

  const eval::Evaluator<Store>& evaluator_;
  std::size_t first_walked_;
  const AnchoredPrefix* toward_anchor_ = nullptr;  // run's
  mutable std::vector<NodeId> found_;              // collect_nodes' scratch
  std::vector<std::uint64_t> pinned_;              // collect_start's scratch
  std::vector<Candidate> rest_;  // more_typed_starts' and more_labelled_starts' scratch
  std::vector<Level> levels_;
  std::size_t count_ = 0;                // the levels of the pattern being run
  std::vector<UsedRelationships> used_;  // per part
  InterruptCheckpoint checkpoint_;
  // has_free_step's: the types of the step last resolved, and their names when the store held
  // them all (a matcher outlives the statement whose elements it saw).
  TypeFilter free_step_types_;
  std::optional<std::vector<Str>> free_step_resolved_;
  // run_short_chain's: the types of each step, kept as levels keep theirs, and the relationship
  // each step before the one taken follows.
  std::array<TypeFilter, kShortChainSteps> chain_types_;
  std::array<RelationshipId, kShortChainSteps> chain_used_{};
};

template <GraphBackend Store>
template <typename OnMatch>
bool Matcher<Store>::run_short_chain(const CompiledPattern& pattern, Value* frame,
                                     OnMatch&& on_match) {
  const PatternPart& part = pattern.parts.front();
  const auto start = bound_id(part.start, frame);
  if (!start) return true;
  const auto stored = store().get_node(*start);
  if (!stored || !node_matches(evaluator_, part.start, *stored, frame)) return true;
  for (std::size_t step = 0; step < part.steps.size(); ++step) {
    const RelationshipElement& relationship = part.steps[step].first;
    if (!chain_types_[step].resolved_whole(relationship)) {
      chain_types_[step].resolve(store(), relationship);
    }
  }
  return short_chain_steps(part, 0, *start, frame, on_match);
}

template <GraphBackend Store>
template <typename OnMatch>
bool Matcher<Store>::short_chain_steps(const PatternPart& part, std::size_t step, NodeId from,
                                       Value* frame, OnMatch& on_match) {
  const auto used_end = chain_used_.begin() + step;
  return for_each_step(
      store(), from, part.steps[step].first.direction, chain_types_[step],
      [&](const auto& entry, NodeId far) {
        checkpoint_.step();
        const Candidate candidate{far, entry.relationship().id(), entry.start_node_id(),
                                  entry.end_node_id()};
        if (std::find(chain_used_.begin(), used_end, candidate.relationship) != used_end ||
            !step_passes(part, step, candidate, frame)) {
          return true;
        }
        if (step + 1 == part.steps.size()) return on_match();
        chain_used_[step] = candidate.relationship;
        return short_chain_steps(part, step + 1, far, frame, on_match);
      });
}

template <GraphBackend Store>
template <typename OnMatch>
bool Matcher<Store>::walk(const CompiledPattern& pattern, Value* frame, OnMatch& on_match,
                          const AnchoredPrefix* toward_anchor, bool starts_only) {
  toward_anchor_ = toward_anchor;
  std::size_t count = 0;
  for (const PatternPart& part : pattern.parts) {
    count += part.shortest == ast::PatternElementKind::Chain ? 1 + part.steps.size() : 1;
  }
  if (levels_.size() < count) levels_.resize(count);
  count_ = count;
  if (used_.size() < pattern.parts.size()) used_.resize(pattern.parts.size());
  std::size_t at = 0;
  for (std::size_t p = 0; p < pattern.parts.size(); ++p) {
    const PatternPart& part = pattern.parts[p];
    const std::size_t first = at;
    auto add = [&](LevelKind kind, std::size_t step) {
      Level& level = levels_[at++];
      level.kind = kind;
      level.part = &part;
      level.part_index = p;
      level.first_level = first;
      level.step = step;
      level.pinned = false;  // set when a Start or Shortest level collects its candidates
      level.closing.reset();
      if (kind == LevelKind::Start || part.steps.empty()) {
        level.types.reset();
      } else if (!level.types.resolved_whole(part.steps[step].first)) {
        level.types.resolve(store(), part.steps[step].first);
      }
    };
    if (part.shortest != ast::PatternElementKind::Chain) {
      add(LevelKind::Shortest, 0);
      continue;
    }
    add(LevelKind::Start, 0);
    for (std::size_t step = 0; step < part.steps.size(); ++step) {
      add(part.steps[step].first.variable_length ? LevelKind::VariableLength : LevelKind::Hop,
          step);
    }
  }
  if (starts_only) count = count_ = 1;
  std::size_t depth = 0;
  prepare(0, frame);
  while (true) {
    if (!advance(depth, frame)) {
      if (depth == 0) return true;
      --depth;
      continue;
    }
    if (depth + 1 == count) {
      if (!on_match()) return false;
      continue;
    }
    ++depth;
    prepare(depth, frame);
  }
}

template <GraphBackend Store>
bool Matcher<Store>::has_free_step(const RelationshipElement& relationship, const NodeElement& far,
                                   NodeId node) {
  // A type the store does not hold yet may be created later: only a whole resolution is kept
  // (tokens stay valid for the store's lifetime).
  if (!free_step_resolved_ || *free_step_resolved_ != relationship.types) {
    free_step_types_.resolve(store(), relationship);
    free_step_resolved_.reset();
    if (free_step_types_.tokens().size() == relationship.types.size()) {
      free_step_resolved_ = relationship.types;
    }
  }
  bool can = false;
  can_step_to(store(), std::span<const NodeId>(&node, 1), relationship.direction, free_step_types_,
              far, &can);
  return can;
}

template <GraphBackend Store>
void Matcher<Store>::prepare(std::size_t index, Value* frame) {
  Level& level = levels_[index];
  level.candidates.clear();
  level.next = 0;
  level.more = false;
  UsedRelationships& used = used_[level.part_index];
  if (level.kind == LevelKind::Start) used.truncate(0);
  level.used_mark = used.size();
  const PatternPart& part = *level.part;
  switch (level.kind) {
    case LevelKind::Start: collect_start(level, frame); return;
    case LevelKind::Shortest: {
      level.found.clear();
      level.next_found = 0;
      level.unwinding = false;
      level.targets_found = false;
      collect_start(level, frame);
      return;
    }
    case LevelKind::Hop: {
      const RelationshipElement& relationship = part.steps[level.step].first;
      if (relationship.bound && !frame[relationship.slot].is(ValueKind::Relationship)) return;
      const NodeElement& near = level.step == 0 ? part.start : part.steps[level.step - 1].second;
      const NodeId from = bound_node_id(frame[near.slot]);
      const Level& start = levels_[level.first_level];
      if (level.step == 0 && start.relationships_sought) {
        start.relationships.step_candidates(store(), from, relationship, level.types,
                                            level.candidates);
      } else if (const AnchoredPrefix* prefix = prefix_toward_anchor(level)) {
        prefix->step_candidates(store(), level.step, from, relationship, level.types,
                                level.candidates);
      } else if (const NodeElement& far = part.steps[level.step].second;
                 far.bound && far.properties.empty() && bound_id(far, frame) && !plain_walk()) {
        // Only the relationships to the bound far node can match, and no check of another node
        // can fail: a closing step's test gives them (closing_index.hpp), but for a caller that
        // changes the store between matches, for whom no index is kept.
        const NodeId across = *bound_id(far, frame);
        if (first_walked_ == kWholeWalk) {
          collect_candidates_to(store(), from, across, relationship, level.types, level.candidates);
        } else {
          level.closing.collect(store(), from, across, relationship, level.types, level.candidates);
        }
      } else {
        level.more = collect_some_candidates(store(), from, relationship, level.types,
                                             level.candidates, 0, first_walked_);
      }
      return;
    }
    case LevelKind::VariableLength: {
      const RelationshipElement& relationship = part.steps[level.step].first;
      const NodeElement& near = level.step == 0 ? part.start : part.steps[level.step - 1].second;
      const NodeId origin = bound_node_id(frame[near.slot]);
      level.seen.clear();
      const std::span<const PathCheck> checks = path_checks_of(part, level.step);
      KeptSteps kept = KeptSteps::None;
      if (part.path_slot) {
        kept = KeptSteps::RelationshipsAndNodes;
      } else if (relationship.named && !relationship.bound) {
        kept = KeptSteps::Relationships;
      }
      if (!relationship.bound) {
        const auto [min_hops, max_hops] = bounded_hops(evaluator_, part, level.step, frame);
        level.segments.start(origin, min_hops, max_hops, level.types, kept,
                             relationship.direction == ast::RelationshipDirection::Both);
        if (const AnchoredPrefix* prefix = prefix_toward_anchor(level)) {
          level.segments.follow_toward(prefix, level.step);
        }
        if (!checks.empty()) {
          level.segments.keep_checks(evaluator_, checks, frame[near.slot], frame);
        }
      } else if (!level.segments.start_bound(evaluator_, relationship, level.types, origin,
                                             frame[relationship.slot], frame, used, kept)) {
        used.truncate(level.used_mark);
      }
      return;
    }
  }
}

template <GraphBackend Store>
void Matcher<Store>::collect_start(Level& level, Value* frame) {
  const PatternPart& part = *level.part;
  const NodeElement& start = part.start;
  level.pinned = has_pin(part) || looked_up_by_list(part);
  level.sought = false;
  level.relationships_sought = false;
  level.anchored = false;
  level.first_label_checked = false;
  if (start.access == NodeAccess::ById) {
    level.sought = seek_nodes(start, frame, level.candidates);
    if (level.sought) return;
  } else if (has_pin(part)) {
    level.sought = level.relationships_sought =
        level.relationships.choose(evaluator_, part, frame, level.candidates);
    if (level.sought) return;
  } else if (part.from_bound_relationship) {
    bound_relationship_starts(store(), part, frame, level.candidates);
    return;
  } else if (part.anchor && start.bound) {
    const auto id = bound_id(start, frame);
    level.anchored = id && !closing_part(part) &&
                     level.prefix.choose_bound(evaluator_, part, *part.anchor, frame, checkpoint_,
                                               *id, level.candidates);
    if (level.anchored) return;
  } else if (part.anchor) {
    level.anchored = level.prefix.choose(evaluator_, part, *part.anchor, frame, checkpoint_,
                                         walked_candidates(store(), start), level.candidates);
    if (level.anchored) return;
  }
  // A lookup that tells how many nodes it finds: those stand for the walk, and the anchor's
  // nodes (or a labelled far node's) serve where they cost less; else the nodes found are
  // narrowed once found. So are a lookup anchor's few: their own relationships, not a sample of
  // the label's, tell what searching from them costs.
  std::optional<std::uint64_t> counted;
  if ((part.lookup_anchor || !part.labelled_positions.empty()) &&
      start.access == NodeAccess::PropertyLookup &&
      (counted = look_up_count(evaluator_, lookup_label(start), *start.lookup, frame))) {
    if (!part.lookup_anchor) {
      level.anchored =
          level.prefix.choose_labelled(store(), part, checkpoint_, *counted, level.candidates);
    } else if (*counted > AnchoredPrefix::kFewStarts) {
      level.anchored = level.prefix.choose(evaluator_, part, *part.lookup_anchor, frame,
                                           checkpoint_, *counted, level.candidates);
    } else {
      counted.reset();
    }
    if (level.anchored) return;
  }
  if (!start.reaching.empty() && evaluator_.reaching_starts(start, frame, found_)) {
    for (const NodeId id : found_) level.candidates.push_back({id});
    return;
  }
  // A walk in two goes keeps its first: a search stopped early reads no more than it.
  if (first_walked_ == kWholeWalk && start.access != NodeAccess::PropertyLookup &&
      !part.labelled_positions.empty()) {
    level.anchored = level.prefix.choose_labelled(store(), part, checkpoint_,
                                                  walk_size(store(), start), level.candidates);
    if (level.anchored) return;
  }
  if (part.from_typed_relationships && first_walked_ == kWholeWalk &&
      typed_relationship_starts(store(), part, level.candidates)) {
    return;
  }
  bool looked_up = false;
  level.first_label_checked =
      collect_nodes(start, frame, level.candidates,
                    level.kind == LevelKind::Start ? &level.more : nullptr, &looked_up);
  level.sought = looked_up && looked_up_by_list(part);
  if (looked_up && !counted) {
    if (part.lookup_anchor) {
      level.anchored = level.prefix.narrow(evaluator_, part, frame, checkpoint_, level.candidates);
    } else if (!part.labelled_positions.empty()) {
      level.anchored = level.prefix.narrow_labelled(store(), part, checkpoint_, level.candidates);
    }
  }
}

template <GraphBackend Store>
bool Matcher<Store>::seek_nodes(const NodeElement& node, Value* frame,
                                std::vector<Candidate>& out) {
  if (!pinned_ids(evaluator_, *node.pin, frame, walked_candidates(store(), node), pinned_)) {
    return false;
  }
  order_as_walked(store(), node, pinned_);
  for (const std::uint64_t id : pinned_) out.push_back({static_cast<NodeId>(id)});
  return true;
}

template <GraphBackend Store>
bool Matcher<Store>::collect_nodes(const NodeElement& node, Value* frame,
                                   std::vector<Candidate>& out, bool* more, bool* looked_up) const {
  const std::size_t limit = more != nullptr ? first_walked_ : kWholeWalk;
  if (node.bound) {
    if (const auto id = bound_id(node, frame)) out.push_back({*id});
    return false;
  }
  if (node.access == NodeAccess::PropertyLookup && look_up(evaluator_, node, frame, found_)) {
    for (const NodeId id : found_) out.push_back({id});
    if (looked_up != nullptr) *looked_up = true;
    return true;
  }
  // A walk, a lookup not served, or a seek not used (seek_nodes): the plain walk, or the same
  // nodes from a rarer label, or those of them its WHERE's labels do not leave out.
  if (!plain_walk() &&
      (rarer_label_members(store(), node, found_) || where_label_members(store(), node, found_))) {
    for (const NodeId id : found_) out.push_back({id});
    if (more != nullptr) *more = false;
    return true;
  }
  const bool stopped = walk_nodes(node, out, 0, limit);
  if (more != nullptr) *more = stopped;
  return !node.labels.empty();
}

template <GraphBackend Store>
bool Matcher<Store>::walk_nodes(const NodeElement& node, std::vector<Candidate>& out,
                                std::size_t skip, std::size_t limit) const {
  std::size_t seen = 0;
  std::size_t taken = 0;
  InterruptCheckpoint checkpoint;
  auto take = [&](auto&& range) {
    for (auto&& stored : range) {
      checkpoint.step();
      if (seen++ < skip) continue;
      out.push_back({stored.id()});
      if (++taken == limit) return true;
    }
    return false;
  };
  return node.labels.empty() ? take(store().all_nodes())
                             : take(store().nodes_with_label(node.labels.front().view()));
}

template <GraphBackend Store>
bool Matcher<Store>::collect_more(Level& level, Value* frame) {
  if (!level.more) return false;
  level.more = false;
  const PatternPart& part = *level.part;
  if (level.kind == LevelKind::Start) {
    if (!more_labelled_starts(level) &&
        (!part.from_typed_relationships || !more_typed_starts(level))) {
      walk_nodes(part.start, level.candidates, level.candidates.size(), kWholeWalk);
    }
  } else {
    const NodeElement& near = level.step == 0 ? part.start : part.steps[level.step - 1].second;
    const std::size_t collected = level.candidates.size();
    level.more = collect_some_candidates(
        store(), bound_node_id(frame[near.slot]), part.steps[level.step].first, level.types,
        level.candidates, collected,
        first_walked_ == kFirstAlone ? kLaterGoGrowth * collected : kWholeWalk);
  }
  return level.next < level.candidates.size();
}

template <GraphBackend Store>
bool Matcher<Store>::more_typed_starts(Level& level) {
  rest_.clear();
  if (!typed_relationship_starts(store(), *level.part, rest_)) return false;
  level.first_label_checked = false;  // the ends are not all of the first label
  append_after_first_go(level, rest_);
  return true;
}

template <GraphBackend Store>
bool Matcher<Store>::more_labelled_starts(Level& level) {
  const PatternPart& part = *level.part;
  rest_.clear();
  if (part.labelled_positions.empty() ||
      !level.prefix.choose_labelled(store(), part, checkpoint_, walk_size(store(), part.start),
                                    rest_)) {
    return false;
  }
  level.anchored = true;
  append_after_first_go(level, rest_);
  return true;
}

template <GraphBackend Store>
void Matcher<Store>::append_after_first_go(Level& level,
                                           const std::vector<Candidate>& found) const {
  const NodeElement& start = level.part->start;
  const std::size_t walked = walk_place(store(), start, level.candidates.back().node);
  const auto after = std::partition_point(found.begin(), found.end(), [&](const Candidate& c) {
    return walk_place(store(), start, c.node) <= walked;
  });
  level.candidates.insert(level.candidates.end(), after, found.end());
}

template <GraphBackend Store>
bool Matcher<Store>::advance(std::size_t index, Value* frame) {
  Level& level = levels_[index];
  switch (level.kind) {
    case LevelKind::Start: {
      if (!next_start(level, frame)) return false;
      if (level.part->steps.empty() && level.part->path_slot) bind_path(level, frame);
      return true;
    }
    case LevelKind::Hop: return advance_hop(level, frame);
    case LevelKind::VariableLength: return advance_variable_length(level, frame);
    case LevelKind::Shortest: return advance_shortest(level, frame);
  }
  return false;
}

// Takes the next node candidate of the level that passes the part's start element and binds it.
template <GraphBackend Store>
bool Matcher<Store>::next_start(Level& level, Value* frame) {
  const NodeElement& element = level.part->start;
  while (level.next < level.candidates.size() || collect_more(level, frame)) {
    checkpoint_.step();
    const NodeId id = level.candidates[level.next++].node;
    // Candidates from the first label's members are stored nodes that carry it, while nothing
    // changes the store between matches (a whole walk's caller may): an element that asks nothing
    // more of its node and binds its id reads no record.
    if (level.first_label_checked && first_walked_ != kWholeWalk && element.binds_id &&
        !element.bound && element.labels.size() == 1 && element.properties.empty()) {
      frame[element.slot] = Value::integer(static_cast<std::int64_t>(id));
      return true;
    }
    const auto stored = store().get_node(id);
    if (!stored ||
        !node_matches(evaluator_, element, *stored, frame, level.first_label_checked ? 1 : 0)) {
      continue;
    }
    if (!element.bound) bind_node(element, *stored, frame);
    return true;
  }
  return false;
}

// The far node `id` exists, passes the element, and is the bound node when the element is bound;
// binds it when not, if its value is read.
template <GraphBackend Store>
bool Matcher<Store>::far_node_matches(const NodeElement& far, NodeId id, Value* frame) const {
  // The ends of a stored relationship are stored nodes: a node that is neither checked nor read
  // is not looked at.
  if (!far.value_needed && far.labels.empty() && far.properties.empty()) return true;
  const auto node = store().get_node(id);
  if (!node || !node_matches(evaluator_, far, *node, frame)) return false;
  if (far.bound) return bound_id(far, frame) == id;
  if (far.value_needed) bind_node(far, *node, frame);
  return true;
}

template <GraphBackend Store>
bool Matcher<Store>::advance_hop(Level& level, Value* frame) {
  const PatternPart& part = *level.part;
  UsedRelationships& used = used_[level.part_index];
  used.truncate(level.used_mark);
  while (level.next < level.candidates.size() || collect_more(level, frame)) {
    checkpoint_.step();
    const Candidate candidate = level.candidates[level.next++];
    if (used.contains(candidate.relationship) || !step_passes(part, level.step, candidate, frame)) {
      continue;
    }
    used.push(candidate.relationship);
    if (level.step + 1 == part.steps.size() && part.path_slot && !bind_path(level, frame)) {
      used.truncate(level.used_mark);
      continue;
    }
    return true;
  }
  return false;
}

template <GraphBackend Store>
bool Matcher<Store>::step_passes(const PatternPart& part, std::size_t step,
                                 const Candidate& candidate, Value* frame) const {
  const auto& [relationship, far] = part.steps[step];
  if (relationship.bound &&
      frame[relationship.slot].as_relationship().id != candidate.relationship) {
    return false;
  }
  if (!far_node_matches(far, candidate.node, frame)) return false;
  const bool value_bound =
      relationship.value_needed && !relationship.bound && !relationship.binds_id;
  if (!relationship.properties.empty() || value_bound) {
    const auto stored = store().get_relationship(candidate.relationship);
    if (!stored) throw Error::relationship_not_found(candidate.relationship);
    if (!properties_match(evaluator_, relationship.properties, *stored, frame)) return false;
    if (value_bound) {
      frame[relationship.slot] = Value::relationship(
          relationship_value_from_stored(*stored, candidate.start, candidate.end));
    }
  }
  if (relationship.binds_id) {
    frame[relationship.slot] = Value::integer(static_cast<std::int64_t>(candidate.relationship));
  }
  return true;
}

template <GraphBackend Store>
bool Matcher<Store>::advance_variable_length(Level& level, Value* frame) {
  const PatternPart& part = *level.part;
  const auto& [relationship, far] = part.steps[level.step];
  UsedRelationships& used = used_[level.part_index];
  used.truncate(level.used_mark + level.segments.path().size());
  while (level.segments.next(evaluator_, relationship, frame, used, checkpoint_)) {
    const NodeId end = level.segments.end();
    if (!far_node_matches(far, end, frame)) continue;
    if (relationship.direction == ast::RelationshipDirection::Both && !first_segment(level)) {
      continue;
    }
    if (!relationship.bound && relationship.named) {
      frame[relationship.slot] = Value::step_list(
          level.segments.last_step(), level.segments.first_step(), level.segments.path().size());
    }
    if (level.step + 1 == part.steps.size() && part.path_slot && !bind_path(level, frame)) {
      continue;
    }
    return true;
  }
  return false;
}

// Under both directions a segment whose reverse is also a walk from the origin (see
// VariableLengthSearch::reversible) is found once each way round; only the first counts. Other
// segments are never found twice and keep no key. Charges the work budget for a keyed segment's
// length (may throw Interrupted).
template <GraphBackend Store>
bool Matcher<Store>::first_segment(Level& level) {
  if (!level.segments.reversible()) return true;
  const auto path = level.segments.path();
  charge_work(path.size());
  std::vector<std::uint64_t> key;
  key.reserve(path.size());
  for (const Candidate& step : path) key.push_back(step.relationship);
  if (std::lexicographical_compare(key.rbegin(), key.rend(), key.begin(), key.end())) {
    std::reverse(key.begin(), key.end());
  }
  return level.seen.insert(std::move(key)).second;
}

template <GraphBackend Store>
bool Matcher<Store>::advance_shortest(Level& level, Value* frame) {
  const PatternPart& part = *level.part;
  const auto& [relationship, far] = part.steps.front();
  const bool all = part.shortest == ast::PatternElementKind::AllShortestPaths;
  while (true) {
    while (level.next_found < level.found.size()) {
      checkpoint_.step();
      const FoundPath& found = level.found[level.next_found];
      if (!found.unwound) {
        ++level.next_found;
        if (bind_found_path(level, found, frame)) return true;
        continue;
      }
      if (!level.unwinding) {
        level.shortest.start_unwinding(found.end);
        level.unwinding = true;
      }
      if (level.shortest.next_unwound(frame[part.start.slot].as_node().id, all, level.unwound)) {
        if (bind_found_path(level, level.unwound, frame)) return true;
        continue;
      }
      level.unwinding = false;
      ++level.next_found;
    }
    if (!next_start(level, frame)) return false;
    const CheckAnswer verdict = start_verdict(part, frame);
    if (verdict == CheckAnswer::kDropped) continue;
    const bool clean = verdict == CheckAnswer::kKept;
    // The end candidates, checked once per start node where they may read it, else once for the
    // search (for the starts whose checks raise no error, by which the rest are checked too).
    if (!part.ends_apart || !level.targets_found || !clean) {
      level.targets.clear();
      level.ends.clear();
      const bool sought = far.access == NodeAccess::ById && seek_nodes(far, frame, level.ends);
      const std::size_t first_label = !sought && collect_nodes(far, frame, level.ends) ? 1 : 0;
      for (const Candidate& end : level.ends) {
        checkpoint_.step();
        const auto node = store().get_node(end.node);
        if (node && node_matches(evaluator_, far, *node, frame, first_label) &&
            end_checks_pass(part, *node, clean, frame)) {
          level.targets.push_back(end.node);
        }
      }
      level.targets_found = clean;
    }
    level.found.clear();
    level.next_found = 0;
    level.unwinding = false;
    level.shortest.search(evaluator_, relationship, level.types,
                          frame[part.start.slot].as_node().id, level.targets, all, frame,
                          level.found);
  }
}

// Binds the far node, the relationship list and the path of one shortest path.
template <GraphBackend Store>
bool Matcher<Store>::bind_found_path(const Level& level, const FoundPath& found,
                                     Value* frame) const {
  const PatternPart& part = *level.part;
  const auto& [relationship, far] = part.steps.front();
  const auto end = store().get_node(found.end);
  if (!end) return false;
  if (!far.bound) frame[far.slot] = Value::node(node_value_from_stored(*end));
  PathValue path;
  path.nodes.reserve(found.relationships.size() + 1);
  path.relationships.reserve(found.relationships.size());
  path.nodes.push_back(frame[part.start.slot].as_node());
  std::vector<Value> relationships;
  relationships.reserve(found.relationships.size());
  for (const Candidate& step : found.relationships) {
    const auto stored = store().get_relationship(step.relationship);
    const auto node = store().get_node(step.node);
    if (!stored || !node) return false;
    path.relationships.push_back(relationship_value_from_stored(*stored, step.start, step.end));
    path.nodes.push_back(node_value_from_stored(*node));
    relationships.push_back(Value::relationship(path.relationships.back()));
  }
  if (relationship.bound) {
    const Value& bound = frame[relationship.slot];
    if (!bound.is(ValueKind::List) || bound.as_list().size() != relationships.size()) return false;
    for (std::size_t i = 0; i < relationships.size(); ++i) {
      const Value& item = bound.as_list()[i];
      if (!item.is(ValueKind::Relationship) ||
          item.as_relationship().id != found.relationships[i].relationship) {
        return false;
      }
    }
  } else {
    frame[relationship.slot] = Value::list(std::move(relationships));
  }
  if (part.path_slot) frame[*part.path_slot] = Value::path(std::move(path));
  return true;
}

// Binds the path of the part that `last` (its last level) completes. False when a node on it no
// longer exists. A part with a variable-length step binds a path assembled when first read, from
// the steps its searches keep (see VariableLengthSearch::last_step), in time independent of its
// length; other parts bind the path assembled.
template <GraphBackend Store>
bool Matcher<Store>::bind_path(const Level& last, Value* frame) const {
  const PatternPart& part = *last.part;
  bool variable_length = false;
  for (const auto& step : part.steps) variable_length |= step.first.variable_length;
  if (!variable_length) {
    PathValue path;
    path.nodes.reserve(part.steps.size() + 1);
    path.relationships.reserve(part.steps.size());
    path.nodes.push_back(frame[part.start.slot].as_node());
    for (const auto& [relationship, far] : part.steps) {
      path.relationships.push_back(frame[relationship.slot].as_relationship());
      path.nodes.push_back(frame[far.slot].as_node());
    }
    frame[*part.path_slot] = Value::path(std::move(path));
    return true;
  }
  PendingPath path;
  path.start = frame[part.start.slot].as_node();
  path.pieces.reserve(part.steps.size());
  for (std::size_t step = 0; step < part.steps.size(); ++step) {
    const auto& [relationship, far] = part.steps[step];
    PathPiece piece;
    if (relationship.variable_length) {
      const VariableLengthSearch<Store>& segments = levels_[last.first_level + 1 + step].segments;
      piece.length = segments.path().size();
      if (piece.length == 0) continue;
      piece.segment = segments.last_step();
      const PathStep* before = piece.segment->before.get();
      if (before != nullptr && !before->nodes_found) return false;
    } else {
      piece.length = 1;
      piece.relationship = frame[relationship.slot].as_relationship();
    }
    piece.end = frame[far.slot].as_node();
    path.length += piece.length;
    path.pieces.push_back(std::move(piece));
  }
  frame[*part.path_slot] = Value::path(std::move(path));
  return true;
}

}  // namespace kestrin::match
