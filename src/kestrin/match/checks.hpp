// The checks every search of the matcher shares: a node against its pattern element, a
// relationship's type and properties, the candidate relationships of a node, and the set of
// relationships a part has used so far.
//
// Property entries are evaluated against the frame the match is being written into, in written
// order, and compared with the stored value by two-valued structural equality (null equal to a
// missing property); the first unequal entry ends the check, so an expression that would fail
// raises its error only when the check reaches it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrin/common/charged_sort.hpp"
#include "kestrin/common/error.hpp"
#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/match/pattern.hpp"

namespace kestrin::match {

// One relationship met while walking a node's adjacency: the node across it and its stored ends.
struct Candidate {
  NodeId node = 0;
  RelationshipId relationship = 0;
  NodeId start = 0;
  NodeId end = 0;
};

template <GraphBackend Store, typename View>
bool properties_match(const eval::Evaluator<Store>& evaluator, const PropertyEntries& entries,
                      const View& view, Value* frame) {
  static const Value kMissing;
  for (const auto& [key, expression] : entries) {
    // The expression is evaluated before the property is read (its error comes first).
    const Value computed =
        expression.is_constant() ? Value() : evaluator.evaluate(expression, frame);
    const Value& expected = expression.is_constant() ? expression.value : computed;
    const Value* stored = view.properties().find(key.view());
    if (!Value::equals(expected, stored != nullptr ? *stored : kMissing)) return false;
  }
  return true;
}

// Labels (every one required; those before `first_label` are known to be there), then properties.
template <GraphBackend Store, typename View>
bool node_matches(const eval::Evaluator<Store>& evaluator, const NodeElement& element,
                  const View& view, Value* frame, std::size_t first_label = 0) {
  for (std::size_t i = first_label; i < element.labels.size(); ++i) {
    if (!view.has_label(element.labels[i].view())) return false;
  }
  return properties_match(evaluator, element.properties, view, frame);
}

// The value of a lookup's expression for this search: the constant itself, or computed.
template <GraphBackend Store>
const Value& lookup_operand(const eval::Evaluator<Store>& evaluator, const eval::Expr& expression,
                            Value* frame, Value& computed) {
  if (expression.is_constant()) return expression.value;
  computed = evaluator.evaluate(expression, frame);
  return computed;
}

// The range a lookup's bounds give (see LookupKey), each computed.
template <GraphBackend Store>
ValueRange range_of(const eval::Evaluator<Store>& evaluator, const LookupKey& lookup,
                    Value* frame) {
  ValueRange range;
  for (const LookupBound& bound : lookup.bounds) {
    Value computed;
    const Value& value = lookup_operand(evaluator, bound.value, frame, computed);
    switch (bound.side) {
      case LookupBound::Side::Lower:
        range.lower = value;
        range.lower_inclusive = bound.inclusive;
        break;
      case LookupBound::Side::Upper:
        range.upper = value;
        range.upper_inclusive = bound.inclusive;
        break;
      case LookupBound::Side::Prefix: range.prefix = value; break;
    }
  }
  return range;
}

// The nodes of a lookup by property entries or by the WHERE's equalities: of its pairs, by the one
// whose value the fewest nodes may hold (see LookupKey); or by the range beside them where that
// finds fewer. False where neither is served.
template <GraphBackend Store>
bool look_up_by_pairs(const eval::Evaluator<Store>& evaluator, const LookupKey& lookup,
                      LookupLabel label, Value* frame, std::vector<NodeId>& ids) {
  // Enough nodes for a pair that the range beside it is asked whether it finds fewer.
  constexpr std::size_t kFewNodes = 64;
  const Store& store = evaluator.store();
  std::optional<ValueRange> range;
  if (!lookup.beside.empty()) range = range_of(evaluator, lookup.beside.front(), frame);
  Value computed;
  const Value& value = lookup_operand(evaluator, lookup.value, frame, computed);
  if (lookup.alternatives.empty() && !range) {
    if (value.is_null() && lookup.from_where) return true;
    return store.nodes_with_property(label, lookup.key.view(), value, ids);
  }
  // Every value is computed, so that none the walk would compute fails: a null one makes its
  // equality null for every node, and the walk computes the equalities after it.
  bool none = value.is_null() && lookup.from_where;
  const Str* best_key = nullptr;
  Value best_value;
  std::size_t fewest = ~std::size_t{0};
  const auto consider = [&](const Str& key, const Value& candidate) {
    none = none || (candidate.is_null() && lookup.from_where);
    if (none || (best_key != nullptr && fewest == 0)) return;
    const auto count = store.nodes_with_property_count(label, key.view(), candidate);
    if (count && (best_key == nullptr || *count < fewest)) {
      best_key = &key;
      best_value = candidate;
      fewest = *count;
    }
  };
  consider(lookup.key, value);
  for (const auto& [key, expression] : lookup.alternatives) {
    Value other;
    consider(key, lookup_operand(evaluator, expression, frame, other));
  }
  if (none) return true;
  // A lookup holding the claim Served leaves out only nodes its pair's equality is false for: the
  // range beside would leave out nodes its own conjunct is null for.
  const bool pair_only =
      std::any_of(lookup.held_keys.begin(), lookup.held_keys.end(),
                  [](const auto& held) { return held.second.kind == HeldValues::Kind::Served; });
  if (range && !pair_only && (best_key == nullptr || fewest > kFewNodes)) {
    if (store.nodes_in_range(label, lookup.beside.front().key.view(), *range, ids) &&
        (best_key == nullptr || ids.size() < fewest)) {
      return true;
    }
    ids.clear();
  }
  return best_key != nullptr && store.nodes_with_property(label, best_key->view(), best_value, ids);
}

// `values` made ready for the store's lookup by any of them, into `made`, or kept in the lookup
// when they are `constant`, so that they are made once per query (may throw std::bad_alloc).
inline const LookupValues& prepared_values(const LookupKey& lookup, std::span<const Value> values,
                                           bool constant, std::optional<LookupValues>& made) {
  if (lookup.constant_values) return *lookup.constant_values;
  return (constant ? lookup.constant_values : made).emplace(values);
}

// The nodes holding a value equal to an alternative's, or to an element of its list (see
// LookupKey), from the store's equality lookup.
template <GraphBackend Store>
bool look_up_any_of(const eval::Evaluator<Store>& evaluator, const LookupKey& lookup,
                    LookupLabel label, Value* frame, std::vector<NodeId>& ids) {
  const std::size_t nodes = searched_count(evaluator.store(), label);
  if (lookup.constant_values) {
    return lookup.constant_values->given() <= nodes &&
           evaluator.store().nodes_with_property_in(label, lookup.key.view(),
                                                    *lookup.constant_values, ids);
  }
  std::vector<Value> values;
  for (const LookupAlternative& alternative : lookup.any_of) {
    Value computed;
    const Value& value = lookup_operand(evaluator, alternative.value, frame, computed);
    if (!alternative.each_element) {
      values.push_back(value);
    } else if (value.is(ValueKind::List)) {
      const ValueList& elements = value.as_list();
      values.insert(values.end(), elements.begin(), elements.end());
    } else if (!value.is_null()) {
      return false;
    }
  }
  // More values than the label has nodes: the walk is no dearer.
  if (values.size() > nodes) return false;
  const bool constant = std::all_of(
      lookup.any_of.begin(), lookup.any_of.end(),
      [](const LookupAlternative& alternative) { return alternative.value.is_constant(); });
  std::optional<LookupValues> made;
  return evaluator.store().nodes_with_property_in(
      label, lookup.key.view(), prepared_values(lookup, values, constant, made), ids);
}

// The nodes whose value the lookup's bounds pass (see LookupKey), from the store's ordered lookup.
template <GraphBackend Store>
bool look_up_range(const eval::Evaluator<Store>& evaluator, const LookupKey& lookup,
                   LookupLabel label, Value* frame, std::vector<NodeId>& ids) {
  const ValueRange range = range_of(evaluator, lookup, frame);
  // A NaN bound of a NOT of a comparison lets every number pass (LookupBound::negated).
  const auto nan = [](const std::optional<Value>& bound) {
    return bound && bound->is(ValueKind::Float) && std::isnan(bound->as_float());
  };
  for (const LookupBound& bound : lookup.bounds) {
    const bool lower = bound.side == LookupBound::Side::Lower;
    if (bound.negated && nan(lower ? range.lower : range.upper)) return false;
  }
  return evaluator.store().nodes_in_range(label, lookup.key.view(), range, ids);
}

template <GraphBackend Store>
bool look_up(const eval::Evaluator<Store>& evaluator, LookupLabel label, const LookupKey& lookup,
             Value* frame, std::vector<NodeId>& ids);

// The members of a branch's label (LookupKey::member_label) among the nodes of `label`.
template <GraphBackend Store>
bool look_up_members(const Store& store, const LookupKey& lookup, LookupLabel label,
                     std::vector<NodeId>& ids) {
  const std::string_view member = lookup.member_label->view();
  InterruptCheckpoint checkpoint;
  for (const auto& node : store.nodes_with_label(member)) {
    checkpoint.step();
    if (!label || member == *label || node.has_label(*label)) ids.push_back(node.id());
  }
  return true;
}

// The nodes any branch of a lookup by an OR finds (LookupKey::either), each once, in the walk's
// order; false where a branch is not served.
template <GraphBackend Store>
bool look_up_either(const eval::Evaluator<Store>& evaluator, const LookupKey& lookup,
                    LookupLabel label, Value* frame, std::vector<NodeId>& ids) {
  const Store& store = evaluator.store();
  std::vector<NodeId> found;
  for (const LookupKey& branch : lookup.either) {
    if (!look_up(evaluator, label, branch, frame, found)) return false;
    ids.insert(ids.end(), found.begin(), found.end());
  }
  std::vector<std::pair<std::size_t, NodeId>> placed;
  placed.reserve(ids.size());
  for (const NodeId id : ids) {
    placed.emplace_back(label ? store.label_place(id, *label) : store.node_place(id), id);
  }
  charged_sort(placed.begin(), placed.end(), std::less<>());
  placed.erase(std::unique(placed.begin(), placed.end()), placed.end());
  ids.clear();
  for (const auto& entry : placed) ids.push_back(entry.second);
  return true;
}

// Whether `e` reads the node in `slot` by its id (eval::is_read_by_id).
inline bool reads_by_id(const eval::Expr& e, SlotIndex slot) {
  if (eval::is_read_by_id(e.op) && e.slot == slot) return true;
  return std::any_of(e.args.begin(), e.args.end(),
                     [&](const eval::Expr& arg) { return reads_by_id(arg, slot); });
}

// The nodes a lookup of `node` searches: its first label's, or every node.
inline LookupLabel lookup_label(const NodeElement& node) {
  return node.labels.empty() ? LookupLabel() : LookupLabel(node.labels.front().view());
}

// The nodes holding a value equal to one of those the lookup's value gives for the candidates of
// a later part's node (LookupKey::later_node), each bound in turn; false where those are walked
// and more than the nodes searched, or more values come than the nodes searched.
template <GraphBackend Store>
bool look_up_by_later(const eval::Evaluator<Store>& evaluator, const LookupKey& lookup,
                      LookupLabel label, Value* frame, std::vector<NodeId>& ids) {
  const Store& store = evaluator.store();
  const NodeElement& later = *lookup.later_node;
  const std::uint64_t searched = searched_count(store, label);
  const LookupLabel walked = lookup_label(later);
  std::vector<NodeId> candidates;
  if (later.access != NodeAccess::PropertyLookup ||
      !look_up(evaluator, walked, *later.lookup, frame, candidates)) {
    if (searched_count(store, walked) > searched) return false;
    for_each_searched(store, walked, [&](const auto& node) { candidates.push_back(node.id()); });
  }
  // The node is bound as the value reads it: by id where the planning step binds it so.
  const bool by_id = reads_by_id(lookup.value, later.slot);
  std::vector<Value> values;
  for (const NodeId id : candidates) {
    const auto node = store.get_node(id);
    if (!node || !node_matches(evaluator, later, *node, frame)) continue;
    frame[later.slot] = by_id ? Value::integer(static_cast<std::int64_t>(id))
                              : Value::node(node_value_from_stored(*node));
    Value value = evaluator.evaluate(lookup.value, frame);
    if (value.is_null()) continue;
    if (values.size() == searched) return false;
    values.push_back(std::move(value));
  }
  const LookupValues made(values);
  return store.nodes_with_property_in(label, lookup.key.view(), made, ids);
}

// The nodes of `label` whose computed value (LookupKey::computed) equals the lookup's value, in the
// walk's order; false where a node's value fails or is not served (the walk computes it again).
template <GraphBackend Store>
bool look_up_computed(const eval::Evaluator<Store>& evaluator, const LookupKey& lookup,
                      LookupLabel label, Value* frame, std::vector<NodeId>& ids) {
  const Store& store = evaluator.store();
  std::shared_ptr<ComputedValues>& made = lookup.computed_values;
  if (made == nullptr || made->changes != store.change_count()) {
    // The first search since the store changed walks, but for a later part's: the table pays
    // where the nodes are searched again.
    made = std::make_shared<ComputedValues>();
    made->changes = store.change_count();
    if (!lookup.computed_from_first_search) return false;
  }
  if (!made->made) {
    // Not served until every node's value is computed and served (a failure leaves it so).
    made->made = true;
    made->served = false;
    const SlotIndex slot = lookup.computed_slot;
    const bool by_id = reads_by_id(*lookup.computed, slot);
    InterruptCheckpoint checkpoint;
    bool served = true;
    for_each_searched(store, label, [&](const auto& node) {
      checkpoint.step();
      if (!served) return;
      frame[slot] = by_id ? Value::integer(static_cast<std::int64_t>(node.id()))
                          : Value::node(node_value_from_stored(node));
      Value node_value = evaluator.evaluate(*lookup.computed, frame);
      if (node_value.is_null()) return;
      const auto node_hash = lookup_hash(node_value);
      served = node_hash.has_value();
      if (served) made->entries.push_back({*node_hash, std::move(node_value), node.id()});
    });
    // Stable: the entries of one hash stay in the walk's order.
    charged_stable_sort(made->entries.begin(), made->entries.end(),
                        [](const ComputedValues::Entry& a, const ComputedValues::Entry& b) {
                          return a.hash < b.hash;
                        });
    made->served = served;
  }
  // A null value equals no node's (whose values were all computed without an error).
  if (!made->served) return false;
  Value computed;
  const Value& value = lookup_operand(evaluator, lookup.value, frame, computed);
  if (value.is_null()) return true;
  const auto hash = lookup_hash(value);
  if (!hash) return false;
  const auto first =
      std::partition_point(made->entries.begin(), made->entries.end(),
                           [&](const ComputedValues::Entry& entry) { return entry.hash < *hash; });
  for (auto entry = first; entry != made->entries.end() && entry->hash == *hash; ++entry) {
    if (Value::equals(entry->value, value)) ids.push_back(entry->node);
  }
  return true;
}

// The nodes of `label` found by property (`lookup`): replaces `ids` by the nodes the store's
// lookup answers, in its label order, and returns true (see LookupKey for a lookup by each element
// of a list, by one of several pairs, by an OR of values, by bounds, by an OR of lookups, its
// guards and its held keys).
// False when the label is empty (nothing is computed, as the walk computes nothing) or has fewer
// nodes than a list has values (the walk is no dearer), a node holds a value of another kind than
// a held key claims, computing a guard or a value fails (an error of the expression, or out of
// memory) or the store does not serve the value: the caller walks instead, and the failure
// surfaces where the walk's checks reach it, if they do. A failed computation leaves nothing the
// walk sees: the expressions run no pattern and no subquery, and write only the frame slots of
// their own comprehensions, which are written again before they are read.
template <GraphBackend Store>
bool look_up(const eval::Evaluator<Store>& evaluator, LookupLabel label, const LookupKey& lookup,
             Value* frame, std::vector<NodeId>& ids) {
  ids.clear();
  if (searched_count(evaluator.store(), label) == 0) return false;
  try {
    for (const eval::Expr& guard : lookup.guards) evaluator.evaluate(guard, frame);
    for (const auto& [key, held] : lookup.held_keys) {
      if (!evaluator.store().holds_only(label, key.view(), held)) return false;
      // `n.k = v` is true or false for every node only where v is served as well (a null v, or
      // a list holding a null, makes it null for nodes the lookup leaves out).
      if (held.kind == HeldValues::Kind::Served) {
        Value computed;
        if (!lookup_hash(lookup_operand(evaluator, lookup.value, frame, computed))) return false;
      }
    }
    if (!lookup.either.empty()) return look_up_either(evaluator, lookup, label, frame, ids);
    if (lookup.member_label) return look_up_members(evaluator.store(), lookup, label, ids);
    if (lookup.later_node) return look_up_by_later(evaluator, lookup, label, frame, ids);
    if (lookup.computed) return look_up_computed(evaluator, lookup, label, frame, ids);
    if (!lookup.any_of.empty()) return look_up_any_of(evaluator, lookup, label, frame, ids);
    if (!lookup.bounds.empty()) return look_up_range(evaluator, lookup, label, frame, ids);
    if (!lookup.each_element) return look_up_by_pairs(evaluator, lookup, label, frame, ids);
    Value computed;
    const Value& value = lookup_operand(evaluator, lookup.value, frame, computed);
    if (value.is_null()) return true;
    // A list of more values than the label has nodes: the walk is no dearer.
    if (!value.is(ValueKind::List) ||
        value.as_list().size() > searched_count(evaluator.store(), label)) {
      return false;
    }
    std::optional<LookupValues> made;
    return evaluator.store().nodes_with_property_in(
        label, lookup.key.view(),
        prepared_values(lookup, value.as_list().span(), lookup.value.is_constant(), made), ids);
  } catch (const Error&) {
  } catch (const std::bad_alloc&) {
  }
  ids.clear();
  return false;
}

// At most how many nodes of `label` `lookup` finds (see look_up), where it is by one pair, with
// no guard, held key or range beside it, and the store tells (nodes_with_property_count); none
// otherwise, or where computing its value fails.
template <GraphBackend Store>
std::optional<std::uint64_t> look_up_count(const eval::Evaluator<Store>& evaluator,
                                           LookupLabel label, const LookupKey& lookup,
                                           Value* frame) {
  if (lookup.each_element || !lookup.alternatives.empty() || !lookup.guards.empty() ||
      !lookup.held_keys.empty() || !lookup.any_of.empty() || !lookup.bounds.empty() ||
      !lookup.beside.empty() || !lookup.either.empty() || lookup.later_node || lookup.computed) {
    return std::nullopt;
  }
  try {
    Value computed;
    const Value& value = lookup_operand(evaluator, lookup.value, frame, computed);
    return evaluator.store().nodes_with_property_count(label, lookup.key.view(), value);
  } catch (const Error&) {
  } catch (const std::bad_alloc&) {
  }
  return std::nullopt;
}

// The nodes of a start node found by property (NodeAccess::PropertyLookup), by its first label.
template <GraphBackend Store>
bool look_up(const eval::Evaluator<Store>& evaluator, const NodeElement& node, Value* frame,
             std::vector<NodeId>& ids) {
  return look_up(evaluator, lookup_label(node), *node.lookup, frame, ids);
}

// The relationship types a step may follow, resolved once against one store and then compared by
// token. A type the store has never held matches nothing; no types at all match every type.
class TypeFilter {
 public:
  TypeFilter() = default;  // every type

  template <GraphBackend Store>
  TypeFilter(const Store& store, const RelationshipElement& element) {
    resolve(store, element);
  }

  // Becomes the filter of `element` in `store` (keeping its room for tokens).
  template <GraphBackend Store>
  void resolve(const Store& store, const RelationshipElement& element) {
    any_ = element.types.empty();
    tokens_.clear();
    names_.clear();
    for (const Str& type : element.types) {
      if (auto token = store.type_token(type.view())) {
        tokens_.push_back(*token);
        names_.push_back(type);
      }
    }
  }

  void reset() {
    any_ = true;
    tokens_.clear();
    names_.clear();
  }

  // Whether it is the filter of `element` with each of its types found in the store, which stays
  // so for as long as the store lives (as its tokens do): resolving it again changes nothing.
  bool resolved_whole(const RelationshipElement& element) const {
    if (element.types.empty()) return any_;
    return !any_ &&
           std::equal(names_.begin(), names_.end(), element.types.begin(), element.types.end());
  }

  // Whether it matches every type; else the tokens of the types the store holds, and their names
  // in the same order.
  bool any() const noexcept { return any_; }
  std::span<const NameToken> tokens() const noexcept { return tokens_; }
  std::span<const Str> names() const noexcept { return names_; }

  template <typename View>
  bool matches(const View& relationship) const {
    if (any_) return true;
    const NameToken type = relationship.type_token();
    for (NameToken wanted : tokens_) {
      if (wanted == type) return true;
    }
    return false;
  }

 private:
  bool any_ = true;
  std::vector<NameToken> tokens_;
  std::vector<Str> names_;
};

// The direction of a step taken the other way round.
inline ast::RelationshipDirection reversed(ast::RelationshipDirection direction) {
  using ast::RelationshipDirection;
  if (direction == RelationshipDirection::Outgoing) return RelationshipDirection::Incoming;
  if (direction == RelationshipDirection::Incoming) return RelationshipDirection::Outgoing;
  return RelationshipDirection::Both;
}

// The relationships of `node` a step in `direction` reads off its lists, whatever their types:
// its degree that way, a self-loop counted once each way.
template <GraphBackend Store>
std::uint64_t step_degree(const Store& store, NodeId node, ast::RelationshipDirection direction) {
  using ast::RelationshipDirection;
  if (direction == RelationshipDirection::Outgoing) return store.out_degree(node);
  if (direction == RelationshipDirection::Incoming) return store.in_degree(node);
  return store.out_degree(node) + store.in_degree(node);
}

// Calls `visit(entry, far)` for each relationship of `node` that a step in `direction` over `types`
// may follow, `far` being the node across it, in the store's adjacency order: outgoing, then
// incoming; under both directions a self-loop is visited once, as outgoing. A `visit` that answers
// a bool stops the walk with false; the walk returns false when it was stopped that way. Charges
// the work budget a unit per relationship read off the lists, of any type, once it has read them
// (may throw Interrupted).
template <GraphBackend Store, typename Visit>
bool for_each_step(const Store& store, NodeId node, ast::RelationshipDirection direction,
                   const TypeFilter& types, Visit&& visit) {
  using ast::RelationshipDirection;
  const auto go_on = [&](const auto& entry, NodeId far) {
    if constexpr (std::is_same_v<decltype(visit(entry, far)), bool>) {
      return visit(entry, far);
    } else {
      visit(entry, far);
      return true;
    }
  };
  std::uint64_t read = 0;
  const auto charged = [&](bool finished) {
    charge_work(read);
    return finished;
  };
  if (direction != RelationshipDirection::Incoming) {
    for (auto&& entry : store.outgoing_relationships(node)) {
      ++read;
      if (types.matches(entry.relationship()) && !go_on(entry, entry.end_node_id())) {
        return charged(false);
      }
    }
  }
  if (direction != RelationshipDirection::Outgoing) {
    const bool both = direction == RelationshipDirection::Both;
    for (auto&& entry : store.incoming_relationships(node)) {
      ++read;
      if (both && entry.start_node_id() == entry.end_node_id()) continue;
      if (types.matches(entry.relationship()) && !go_on(entry, entry.start_node_id())) {
        return charged(false);
      }
    }
  }
  return charged(true);
}

// Calls `visit(node, step)` for each relationship of each of `nodes` that a step in `direction`
// over `types` may follow (as for_each_step visits them from `node`), `step` the Candidate of the
// node across it, in no defined order: the lists are read a window at a time through the store's
// AdjacentSteps (graph/graph_backend.hpp), so that the reads of their scattered records overlap.
template <GraphBackend Store, typename Visit>
void for_each_step_of(const Store& store, std::span<const NodeId> nodes,
                      ast::RelationshipDirection direction, const TypeFilter& types,
                      Visit&& visit) {
  using ast::RelationshipDirection;
  // Nodes and relationships read at once: enough for many lists to be in flight.
  constexpr std::size_t kNodes = 256;
  constexpr std::size_t kRoom = 8192;
  std::vector<AdjacentStep> steps;
  std::array<std::size_t, kNodes> ends;
  // One direction's lists; `incoming` skips self-loops under both directions.
  const auto walk = [&](bool incoming) {
    const bool skip_loops = incoming && direction == RelationshipDirection::Both;
    for (std::size_t from = 0; from < nodes.size();) {
      const auto window = nodes.subspan(from, std::min(kNodes, nodes.size() - from));
      steps.clear();
      const std::size_t taken = store.adjacent_steps(window, incoming, types.any(), types.tokens(),
                                                     kRoom, steps, ends.data());
      std::size_t at = 0;
      for (std::size_t i = 0; i < taken; ++i) {
        const NodeId node = window[i];
        for (; at < ends[i]; ++at) {
          const AdjacentStep& step = steps[at];
          if (skip_loops && step.node == node) continue;
          visit(node, incoming ? Candidate{step.node, step.relationship, step.node, node}
                               : Candidate{step.node, step.relationship, node, step.node});
        }
      }
      from += taken;
    }
  };
  if (direction != RelationshipDirection::Incoming) walk(false);
  if (direction != RelationshipDirection::Outgoing) walk(true);
}

// Sets can[r] to whether node ids[r] has a relationship that a step in `direction` over `types`
// may follow (one for_each_step visits), read off the node's own lists without the nodes across;
// false for an unknown id.
template <GraphBackend Store>
void can_step(const Store& store, std::span<const NodeId> ids, ast::RelationshipDirection direction,
              const TypeFilter& types, bool* can) {
  using ast::RelationshipDirection;
  if (types.any()) {  // the node's degree that way tells
    for (std::size_t r = 0; r < ids.size(); ++r) {
      switch (direction) {
        case RelationshipDirection::Outgoing: can[r] = store.out_degree(ids[r]) > 0; break;
        case RelationshipDirection::Incoming: can[r] = store.in_degree(ids[r]) > 0; break;
        case RelationshipDirection::Both: can[r] = store.degree(ids[r]) > 0; break;
      }
    }
    return;
  }
  std::fill_n(can, ids.size(), false);
  if (types.tokens().empty()) return;
  // One way's lists: the store's counts by type tell where it keeps them, else the lists are read.
  const auto find = [&](bool incoming) {
    if constexpr (requires { store.type_degrees(); }) {
      if (store.type_degrees().find(store, ids, incoming, types.tokens(), types.names(), can)) {
        return;
      }
    }
    store.find_relationships_of_types(ids, incoming, types.tokens(), can);
  };
  if (direction != RelationshipDirection::Incoming) find(false);
  if (direction != RelationshipDirection::Outgoing) find(true);
}

// Appends the relationships of `node` that `element` may follow (see for_each_step). Only the
// direction and the type are checked here.
template <GraphBackend Store>
void collect_candidates(const Store& store, NodeId node, const RelationshipElement& element,
                        const TypeFilter& types, std::vector<Candidate>& out) {
  for_each_step(store, node, element.direction, types, [&](const auto& entry, NodeId far) {
    out.push_back({far, entry.relationship().id(), entry.start_node_id(), entry.end_node_id()});
  });
}

// As collect_candidates, from the `skip`-th of them on and at most `limit` of them. Returns true
// when it stopped at the limit (more may follow). REQUIRES: limit > 0.
template <GraphBackend Store>
bool collect_some_candidates(const Store& store, NodeId node, const RelationshipElement& element,
                             const TypeFilter& types, std::vector<Candidate>& out, std::size_t skip,
                             std::size_t limit) {
  std::size_t seen = 0;
  std::size_t taken = 0;
  return !for_each_step(store, node, element.direction, types, [&](const auto& entry, NodeId far) {
    if (seen++ < skip) return true;
    out.push_back({far, entry.relationship().id(), entry.start_node_id(), entry.end_node_id()});
    return ++taken < limit;
  });
}

// Appends the relationships of `node` that `element` may follow (see collect_candidates) and that
// lead to the node `across`, in collect_candidates' order. They are read off `across`'s lists
// where those hold fewer than half as many relationships that way as `node`'s, so a step between
// two bound nodes costs about the smaller end's degree; else off `node`'s, whose lists a search
// often reads again row after row (one start for many rows) while they are still in the cache,
// and which are read anyway where `across` holds several of them (their order would be that of
// its own lists).
template <GraphBackend Store>
void collect_candidates_to(const Store& store, NodeId node, NodeId across,
                           const RelationshipElement& element, const TypeFilter& types,
                           std::vector<Candidate>& out) {
  const std::size_t first = out.size();
  const auto direction = element.direction;
  if (node != across &&
      2 * step_degree(store, across, reversed(direction)) < step_degree(store, node, direction)) {
    for_each_step(store, across, reversed(direction), types, [&](const auto& entry, NodeId far) {
      if (far != node) return true;
      out.push_back(
          {across, entry.relationship().id(), entry.start_node_id(), entry.end_node_id()});
      return out.size() - first < 2;
    });
    if (out.size() - first < 2) return;
    out.resize(first);
  }
  for_each_step(store, node, direction, types, [&](const auto& entry, NodeId far) {
    if (far != across) return;
    out.push_back({far, entry.relationship().id(), entry.start_node_id(), entry.end_node_id()});
  });
}

// Appends the relationships of `node` that `element` may follow (see collect_candidates) and that
// `ids`, sorted ascending, list.
template <GraphBackend Store>
void collect_candidates_among(const Store& store, NodeId node, const RelationshipElement& element,
                              const TypeFilter& types, std::span<const RelationshipId> ids,
                              std::vector<Candidate>& out) {
  const std::size_t first = out.size();
  collect_candidates(store, node, element, types, out);
  const auto unlisted = [&](const Candidate& candidate) {
    return !std::binary_search(ids.begin(), ids.end(), candidate.relationship);
  };
  out.erase(std::remove_if(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(), unlisted),
            out.end());
}

// The relationships used so far by the part being matched, as a stack: each search level pushes
// its own and truncates back to its mark when it moves on. Membership is a linear scan while the
// stack is short and a hash set once it is long, so deep variable-length paths stay linear.
class UsedRelationships {
 public:
  std::size_t size() const noexcept { return ids_.size(); }

  bool contains(RelationshipId id) const {
    if (indexed_) return index_.contains(id);
    for (RelationshipId used : ids_) {
      if (used == id) return true;
    }
    return false;
  }

  void push(RelationshipId id) {
    ids_.push_back(id);
    if (indexed_) {
      index_.insert(id);
    } else if (ids_.size() > kLinearLimit) {
      index_.insert(ids_.begin(), ids_.end());
      indexed_ = true;
    }
  }

  void truncate(std::size_t size) {
    while (ids_.size() > size) {
      if (indexed_) index_.erase(ids_.back());
      ids_.pop_back();
    }
    if (indexed_ && ids_.size() <= kLinearLimit) {
      index_.clear();
      indexed_ = false;
    }
  }

 private:
  static constexpr std::size_t kLinearLimit = 16;
  std::vector<RelationshipId> ids_;
  HashSet<RelationshipId> index_;
  bool indexed_ = false;
};

}  // namespace kestrin::match
