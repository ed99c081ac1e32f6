// Counting the matches of a short chain without enumerating them, for a MATCH whose rows only feed
// count(*).
//
// A pattern qualifies (`countable_chain`, match/pattern.hpp) when it is one chain of at most two
// fixed-length steps, no element bound, no path variable, no relationship properties and only
// constant property entries on its nodes, and its clause's WHERE is absent or only the start node's
// pin by id. Its matches then depend on the store alone and follow from counts:
//   - a start node that is pinned by id, has properties or (one step) a rarer label (id_seek.hpp):
//     per start node, the steps from it and, for two steps, per first step the second steps from
//     its far node other than the first step itself (relationships are unique within a part);
//   - otherwise one pass over the relationships counts, per node, the first steps that end there
//     and the second steps that leave it; each middle node adds (ending) x (leaving) less the
//     relationships that are both (the same relationship taken twice). The pass reads the store's
//     table of the ends of the steps' one type where it keeps one, else the records.
// Where a step's types are carried by every relationship and no node is checked, the steps at a
// node are its degree in the step's direction (see `reachable`), and the counts come from the
// stores' degree and relationship counters instead of a walk.
// `StepCounter` counts the matches of one such step from one start node the same way, for a MATCH
// whose rows per start node only feed count(*) per group (exec/plan.hpp, MatchSearch::StepCount).
// The count is that of the matcher's enumeration: the same candidates (direction, type, a self-loop
// once under both directions), the same node checks and the same uniqueness. Nothing in it can
// fail but an interruption; a count beyond the integer range is refused.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/evaluator.hpp"  // before checks.hpp, which the evaluator's matcher includes
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/graph/relationship_ends.hpp"
#include "kestrin/match/checks.hpp"
#include "kestrin/match/id_seek.hpp"
#include "kestrin/match/pattern.hpp"

namespace kestrin::match {

// The largest count of matches, and the refusal of a larger one.
inline constexpr std::uint64_t kCountLimit = 0x7FFFFFFFFFFFFFFFu;
Error count_beyond_range();

// A node element's labels, resolved to the store's tokens, and its constant property entries. A
// label that every node carries checks nothing and is dropped.
class NodeFilter {
 public:
  template <GraphBackend Store>
  NodeFilter(const Store& store, const NodeElement& element) : element_(&element) {
    for (const Str& label : element.labels) {
      const auto token = store.label_token(label.view());
      if (!token) {
        never_ = true;
        return;
      }
      if (store.label_count(label.view()) != store.node_count()) labels_.push_back(*token);
    }
  }

  // True when every node passes.
  bool open() const noexcept { return !never_ && labels_.empty() && element_->properties.empty(); }

  template <typename View>
  bool passes(const View& node) const {
    static const Value kMissing;
    if (never_) return false;
    for (NameToken label : labels_) {
      if (!node.has_label(label)) return false;
    }
    for (const auto& [key, expression] : element_->properties) {
      const Value* stored = node.properties().find(key.view());
      if (!Value::equals(expression.value, stored != nullptr ? *stored : kMissing)) return false;
    }
    return true;
  }

  // Calls `visit(node)` for each stored node that passes.
  template <GraphBackend Store, typename Visit>
  void for_each_passing(const Store& store, InterruptCheckpoint& checkpoint, Visit&& visit) const {
    auto offer = [&](const auto& node) {
      checkpoint.step();
      if (passes(node)) visit(node);
    };
    if (never_) return;
    if (std::vector<NodeId> rarer; rarer_label_members(store, *element_, rarer)) {
      for (const NodeId id : rarer) offer(*store.get_node(id));
    } else if (!element_->labels.empty()) {
      for (auto&& node : store.nodes_with_label(element_->labels.front().view())) offer(node);
    } else {
      for (auto&& node : store.all_nodes()) offer(node);
    }
  }

 private:
  const NodeElement* element_;
  bool never_ = false;  // a label the store has never held
  std::vector<NameToken> labels_;
};

// Whether every stored relationship has one of `element`'s types.
template <GraphBackend Store>
bool carried_by_all(const Store& store, const RelationshipElement& element) {
  const std::vector<Str>& types = element.types;
  if (types.empty()) return true;
  std::uint64_t carried = 0;
  for (std::size_t i = 0; i < types.size(); ++i) {
    const bool repeated = std::any_of(types.begin(), types.begin() + i, [&](const Str& type) {
      return type.view() == types[i].view();
    });
    if (!repeated) carried += store.type_count(types[i].view());
  }
  return carried == store.edge_count();
}

// The relationships one step can take from a node, the far node being any node: its degree in the
// step's direction where every relationship has one of the step's types (and, both ways, no
// relationship is a self-loop, which the step takes once), else a walk over its relationships.
// Throws only Interrupted.
template <GraphBackend Store>
class StepCounter {
 public:
  StepCounter(const Store& store, const RelationshipElement& step)
      : store_(store),
        direction_(step.direction),
        types_(store, step),
        by_degree_(carried_by_all(store, step) && (direction_ != ast::RelationshipDirection::Both ||
                                                   store.self_loop_count() == 0)) {}

  std::uint64_t steps_from(NodeId node) {
    if (by_degree_) return step_degree(store_, node, direction_);
    std::uint64_t steps = 0;
    for_each_step(store_, node, direction_, types_, [&](const auto&, NodeId) {
      checkpoint_.step();
      ++steps;
    });
    return steps;
  }

 private:
  const Store& store_;
  ast::RelationshipDirection direction_;
  TypeFilter types_;
  bool by_degree_;
  InterruptCheckpoint checkpoint_;
};

template <GraphBackend Store>
class ChainCounter {
 public:
  // REQUIRES: countable_chain(pattern, ...).
  ChainCounter(const Store& store, const CompiledPattern& pattern)
      : store_(store),
        part_(pattern.parts.front()),
        two_(part_.steps.size() == 2),
        start_(store, part_.start),
        first_(store, relationship(0)),
        back_(reversed(first_.direction)),
        middle_(store, node(0)),
        second_(store, relationship(1)),
        end_(store, node(1)) {}

  // The number of matches. Throws Interrupted, or AggregationError beyond the integer range.
  std::uint64_t count() {
    // A start with a rarer label (id_seek.hpp) has few nodes: their steps cost less than a pass
    // over every relationship.
    if (part_.start.access == NodeAccess::ById || !part_.start.properties.empty() ||
        part_.steps.empty() || (!two_ && rarer_label(store_, part_.start))) {
      return from_start_nodes();
    }
    if (start_.open() && middle_.open() && first_.every) {
      if (!two_ && counted_by_degree(first_.direction)) {
        return first_.direction == Direction::Both ? 2 * store_.edge_count() : store_.edge_count();
      }
      if (two_ && end_.open() && second_.every && counted_by_degree(back_) &&
          counted_by_degree(second_.direction)) {
        return by_degrees();
      }
    }
    return by_relationships();
  }

 private:
  using Direction = ast::RelationshipDirection;

  // Step `i`'s elements; those of a missing step stand in unused.
  const RelationshipElement& relationship(std::size_t i) const {
    static const RelationshipElement kNone;
    return i < part_.steps.size() ? part_.steps[i].first : kNone;
  }
  const NodeElement& node(std::size_t i) const {
    return i < part_.steps.size() ? part_.steps[i].second : part_.start;
  }

  struct Step {
    Step(const Store& store, const RelationshipElement& element)
        : direction(element.direction),
          types(store, element),
          every(carried_by_all(store, element)) {}
    Direction direction;
    TypeFilter types;
    bool every;  // every stored relationship has one of the step's types
  };

  // The relationships a step in `direction` can take from `node` when every type passes: its
  // degree that way, a self-loop once. Both ways it is exact only without self-loops, whose number
  // per node no store keeps; `counted_by_degree` tells.
  std::uint64_t reachable(NodeId node, Direction direction) const {
    return step_degree(store_, node, direction);
  }
  bool counted_by_degree(Direction direction) const {
    return direction != Direction::Both || store_.self_loop_count() == 0;
  }

  static void add(std::uint64_t& total, std::uint64_t amount) {
    if (__builtin_add_overflow(total, amount, &total) || total > kCountLimit) {
      throw count_beyond_range();
    }
  }

  // The matches counted from each start node in turn.
  std::uint64_t from_start_nodes() {
    const NodeElement& element = part_.start;
    if (element.access == NodeAccess::ById) {
      // countable_chain: the pin is a constant integer.
      const std::int64_t id = element.pin->ids.value.value.as_integer();
      if (id < 0) return 0;
      const auto node = store_.get_node(static_cast<NodeId>(id));
      return node && start_.passes(*node) ? paths_from(node->id()) : 0;
    }
    if (part_.steps.empty() && start_.open()) return store_.node_count();
    if (part_.steps.empty() && element.properties.empty() && element.labels.size() == 1) {
      return store_.label_count(element.labels.front().view());
    }
    std::uint64_t total = 0;
    if (element.access == NodeAccess::PropertyLookup &&
        store_.nodes_with_property(lookup_label(element), element.lookup->key.view(),
                                   element.lookup->value.value, found_)) {
      for (const NodeId id : found_) {
        const auto node = store_.get_node(id);
        if (start_.passes(*node)) add(total, paths_from(id));
      }
      return total;
    }
    start_.for_each_passing(store_, checkpoint_,
                            [&](const auto& node) { add(total, paths_from(node.id())); });
    return total;
  }

  std::uint64_t paths_from(NodeId start) {
    if (part_.steps.empty()) return 1;
    if (!two_ && first_.every && middle_.open() && counted_by_degree(first_.direction)) {
      return reachable(start, first_.direction);
    }
    if (two_ && second_.every && middle_.open() && end_.open() &&
        counted_by_degree(second_.direction)) {
      return paths_through_degrees(start);
    }
    std::uint64_t total = 0;
    for_each_step(
        store_, start, first_.direction, first_.types, [&](const auto& taken, NodeId far) {
          checkpoint_.step();
          if (!middle_.passes(taken.neighbour())) return;
          if (!two_) {
            ++total;
            return;
          }
          const RelationshipId used = taken.relationship().id();
          for_each_step(store_, far, second_.direction, second_.types,
                        [&](const auto& entry, NodeId) {
                          checkpoint_.step();
                          if (entry.relationship().id() != used && end_.passes(entry.neighbour())) {
                            ++total;
                          }
                        });
        });
    return total;
  }

  // Two steps from `start`, the second counted by its far node's degree less the first step when
  // it could be taken again.
  std::uint64_t paths_through_degrees(NodeId start) {
    const Direction second = second_.direction;
    std::uint64_t total = 0;
    for_each_step(
        store_, start, first_.direction, first_.types, [&](const auto& taken, NodeId far) {
          checkpoint_.step();
          const bool again = leaves(second, far, taken.start_node_id(), taken.end_node_id());
          add(total, reachable(far, second) - (again ? 1 : 0));
        });
    return total;
  }

  // Whether a relationship from `start` to `end` can be taken from `node`, one of its ends, in
  // `direction`.
  static bool leaves(Direction direction, NodeId node, NodeId start, NodeId end) {
    if (direction == Direction::Outgoing) return start == node;
    if (direction == Direction::Incoming) return end == node;
    return true;
  }

  // Per node id, whether the node passes `filter`; empty when every node does.
  std::vector<bool> marks(const NodeFilter& filter) {
    std::vector<bool> passing;
    if (filter.open()) return passing;
    passing.resize(store_.node_id_bound());
    filter.for_each_passing(store_, checkpoint_,
                            [&](const auto& node) { passing[node.id()] = true; });
    return passing;
  }
  static bool marked(const std::vector<bool>& passing, NodeId id) {
    return passing.empty() || (id < passing.size() && passing[id]);
  }

  // Per middle node, (first steps ending there) x (second steps leaving it) less the relationships
  // that are both, all read off its degrees. Such a relationship is one taken from the middle node
  // in both steps' directions: every one of them when the directions agree or one is both ways,
  // else a self-loop, which the store counts.
  [[gnu::flatten]] std::uint64_t by_degrees() {
    const Direction back = back_;
    const Direction second = second_.direction;
    const bool loops_only = back != second && back != Direction::Both && second != Direction::Both;
    const Direction shared = back == Direction::Both ? second : back;
    // The self-loops come off at the end, so the sum runs in the whole range of the type and is
    // checked against the limit once: a sum past that range stays past the limit without them.
    std::uint64_t total = 0;
    for (auto&& node : store_.all_nodes()) {
      checkpoint_.step();
      const NodeId id = node.id();
      std::uint64_t paths = 0;
      if (__builtin_mul_overflow(reachable(id, back), reachable(id, second), &paths) ||
          __builtin_add_overflow(total, paths - (loops_only ? 0 : reachable(id, shared)), &total)) {
        throw count_beyond_range();
      }
    }
    if (loops_only) total -= store_.self_loop_count();
    if (total > kCountLimit) throw count_beyond_range();
    return total;
  }

  // One pass over the relationships, counting per middle node (see the file comment).
  std::uint64_t by_relationships() {
    const bool two = two_;
    const Direction back = back_;
    const std::vector<bool> start = marks(start_);
    const std::vector<bool> middle = marks(middle_);
    const std::vector<bool> end = two ? marks(end_) : std::vector<bool>();
    // Per middle node: the first steps that end there, the second steps that leave it, and the
    // relationships that are both.
    struct Tally {
      std::uint64_t arriving = 0;
      std::uint64_t leaving = 0;
      std::uint64_t both = 0;
    };
    std::vector<Tally> tallies(two ? store_.node_id_bound() : 0);
    std::uint64_t total = 0;
    // A relationship from `from` to `to`, of the first step's types and (`second_type`) the
    // second's.
    const auto count_relationship = [&](bool first_type, bool second_type, NodeId from, NodeId to) {
      // Each end of the relationship as the middle node; a self-loop's one node once.
      for (int side = 0; side < (from == to ? 1 : 2); ++side) {
        const NodeId node = side == 0 ? from : to;
        const NodeId other = side == 0 ? to : from;
        const bool arrives = first_type && leaves(back, node, from, to) && marked(start, other);
        if (!two) {
          if (arrives && marked(middle, node)) add(total, 1);
          continue;
        }
        const bool departs =
            second_type && leaves(second_.direction, node, from, to) && marked(end, other);
        Tally& tally = tallies[node];
        tally.arriving += arrives;
        tally.leaving += departs;
        tally.both += arrives && departs;
      }
    };
    if (const auto table = ends_table()) {
      for (const RelationshipEnds::Ends& ends : table->relationships) {
        checkpoint_.step();
        count_relationship(true, two, ends.start, ends.end);
      }
    } else {
      for (auto&& relationship : store_.all_relationships()) {
        checkpoint_.step();
        const bool first_type = first_.types.matches(relationship);
        const bool second_type = two && second_.types.matches(relationship);
        if (!first_type && !second_type) continue;
        if (const auto ends = store_.relationship_endpoints(relationship.id())) {
          count_relationship(first_type, second_type, ends->start_node_id, ends->end_node_id);
        }
      }
    }
    for (std::size_t node = 0; node < tallies.size(); ++node) {
      const Tally& tally = tallies[node];
      if (tally.arriving == 0 || tally.leaving == 0 || !marked(middle, node)) continue;
      checkpoint_.step();
      std::uint64_t paths = 0;
      if (__builtin_mul_overflow(tally.arriving, tally.leaving, &paths)) throw count_beyond_range();
      add(total, paths - tally.both);
    }
    return total;
  }

  // The store's table of the ends of the relationships the steps take (graph/
  // relationship_ends.hpp), read in place of their records: where every step takes the same one
  // type, which the store holds, or any type, and the store keeps the table (a second ask makes
  // it). Null otherwise.
  std::shared_ptr<const RelationshipEnds::Table> ends_table() const {
    if constexpr (requires { store_.relationship_ends(); }) {
      const HeldTypes held = held_types(store_, relationship(0).types);
      if (held.several || held.none_held) return nullptr;
      if (two_) {
        const HeldTypes second = held_types(store_, relationship(1).types);
        if (second.several || second.none_held || second.type != held.type) return nullptr;
      }
      return store_.relationship_ends().table_on_second_ask(store_, held.type);
    } else {
      return nullptr;
    }
  }

  const Store& store_;
  const PatternPart& part_;
  bool two_;
  NodeFilter start_;
  Step first_;
  // Taken backwards from the middle node, the first step leaves it the other way round.
  Direction back_;
  NodeFilter middle_;
  Step second_;
  NodeFilter end_;
  std::vector<NodeId> found_;  // the start nodes a property lookup finds
  InterruptCheckpoint checkpoint_;
};

}  // namespace kestrin::match
