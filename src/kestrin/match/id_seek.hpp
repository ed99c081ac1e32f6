// Elements found by id (match/pattern.hpp: NodeAccess::ById, RelationshipElement::pin): the ids a
// pin gives for one search of its part, and the start candidates they make, in the order of the
// walk they stand in for, so that the matches, their order and the errors are the walk's.
//
// A pin's value is computed once per search of its part, before any candidate; the ids of a
// constant (a parameter is one) are named once for the query (IdValue). The ids a value names
// are those an entity's id compares equal with: an integer, or a float equal to one (3.0 is 3);
// any other value, a null included, names none. The seek is not used for a search (the element
// is walked as it would be without the pin, and any error surfaces where the walk's checks reach
// it) when computing a guard or the value fails, when `id(x) IN v` has a `v` that the comparison
// would reject (neither a list, nor a string, nor null), or when the pin is null for the ids it
// leaves out while a conjunct after it could fail (IdPin::null_skippable). Nor is it used for a
// list of more items than the walk has candidates: the walk is then no dearer than the seek, whose
// work grows with the list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/graph/relationship_ends.hpp"
#include "kestrin/match/checks.hpp"
#include "kestrin/match/pattern.hpp"

namespace kestrin::match {

// The candidates the walk of `node` goes through: its first label's nodes, or every node.
template <GraphBackend Store>
std::uint64_t walked_candidates(const Store& store, const NodeElement& node) {
  return node.labels.empty() ? store.node_count() : store.label_count(node.labels.front().view());
}

// Replaces `ids` by the ids `pin` names against `frame` (ascending, each once) and answers true;
// false when the seek may not be used for this search (see the file comment), whose walk has
// `walked` candidates. A constant's ids are named once per query (IdValue).
template <GraphBackend Store>
bool pinned_ids(const eval::Evaluator<Store>& evaluator, const IdPin& pin, Value* frame,
                std::uint64_t walked, std::vector<std::uint64_t>& ids) {
  ids.clear();
  const bool constant = pin.ids.value.is_constant();
  std::optional<NamedIds> computed;
  const std::optional<NamedIds>* named = &computed;
  try {
    for (const IdValue& guard : pin.guards) {
      const Value value =
          guard.value.is_constant() ? guard.value.value : evaluator.evaluate(guard.value, frame);
      if (!id_comparable(guard.in_list, value)) return false;
    }
    const Value value = constant ? pin.ids.value.value : evaluator.evaluate(pin.ids.value, frame);
    // A list of more ids than the walk has candidates: the walk is no dearer.
    if (pin.ids.in_list && value.is(ValueKind::List) && value.as_list().size() > walked) {
      return false;
    }
    if (constant) {
      named = &pin.ids.constant_ids();
    } else {
      computed = named_ids(value, pin.ids.in_list);
    }
  } catch (const Error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!*named || (*named)->items > walked) return false;
  charge_work((*named)->items);
  ids = (*named)->ids;
  return pin.null_skippable || !(*named)->null_named;
}

// The place of the stored node `id` in the walk of `element`'s candidates without a seek (its first
// label's walk, or all nodes).
template <GraphBackend Store>
std::size_t walk_place(const Store& store, const NodeElement& element, NodeId id) {
  return element.labels.empty() ? store.node_place(id)
                                : store.label_place(id, element.labels.front().view());
}

// Sorts `ids` into the order of the walk of `element`'s candidates without a seek (its first
// label's walk, or all nodes), dropping repeats and the ids of no node.
template <GraphBackend Store>
void order_as_walked(const Store& store, const NodeElement& element,
                     std::vector<std::uint64_t>& ids) {
  if (ids.size() == 1) {
    if (!store.get_node(ids.front())) ids.clear();
    return;
  }
  std::vector<std::pair<std::size_t, NodeId>> placed;
  placed.reserve(ids.size());
  for (const std::uint64_t id : ids) {
    if (!store.get_node(id)) continue;
    placed.emplace_back(walk_place(store, element, static_cast<NodeId>(id)), id);
  }
  std::sort(placed.begin(), placed.end());
  placed.erase(std::unique(placed.begin(), placed.end()), placed.end());
  ids.clear();
  for (const auto& entry : placed) ids.push_back(entry.second);
}

// Appends to `starts` the start candidates of `part` (PatternPart::from_bound_relationship): the
// ends of the relationship its first step is bound to that a step in the element's direction can
// leave, in the order of the start's walk; none when the value bound is no relationship or one
// the store no longer holds.
template <GraphBackend Store>
void bound_relationship_starts(const Store& store, const PatternPart& part, const Value* frame,
                               std::vector<Candidate>& starts) {
  using ast::RelationshipDirection;
  const RelationshipElement& element = part.steps.front().first;
  const Value& bound = frame[element.slot];
  if (!bound.is(ValueKind::Relationship)) return;
  const auto ends = store.relationship_endpoints(bound.as_relationship().id);
  if (!ends) return;
  std::vector<std::uint64_t> nodes;
  if (element.direction != RelationshipDirection::Incoming) nodes.push_back(ends->start_node_id);
  if (element.direction != RelationshipDirection::Outgoing) nodes.push_back(ends->end_node_id);
  order_as_walked(store, part.start, nodes);
  for (const std::uint64_t node : nodes) starts.push_back({static_cast<NodeId>(node)});
}

// Appends to `starts` the start candidates of `part` (PatternPart::from_typed_relationships): the
// ends of the relationships of its first step's types that a step in the element's direction can
// leave, in the order of the start's walk, each once, from the store's tables of their ends; and
// answers true. False (nothing appended) where the walk is no dearer (the types have more
// relationships than a quarter of the walk's candidates) or the store has no table to give (see
// RelationshipEnds::table_on_second_ask): the start is walked then.
template <GraphBackend Store>
bool typed_relationship_starts(const Store& store, const PatternPart& part,
                               std::vector<Candidate>& starts) {
  if constexpr (requires { store.relationship_ends(); }) {
    using ast::RelationshipDirection;
    const RelationshipElement& element = part.steps.front().first;
    std::uint64_t relationships = 0;
    for (const Str& type : element.types) relationships += store.type_count(type.view());
    if (relationships > walked_candidates(store, part.start) / 4) return false;
    std::vector<std::uint64_t> nodes;
    for (const Str& type : element.types) {
      if (!store.type_token(type.view())) continue;
      const auto table = store.relationship_ends().table_on_second_ask(store, type.view());
      if (!table) return false;
      for (const RelationshipEnds::Ends& ends : table->relationships) {
        if (element.direction != RelationshipDirection::Incoming) nodes.push_back(ends.start);
        if (element.direction != RelationshipDirection::Outgoing) nodes.push_back(ends.end);
      }
    }
    order_as_walked(store, part.start, nodes);
    for (const std::uint64_t node : nodes) starts.push_back({static_cast<NodeId>(node)});
    return true;
  }
  return false;
}

// A later label of a node element gives the nodes of its walk (rarer_label_members) when fewer
// than one in this many of its first label's nodes carry it: sorting that label's members into
// the walk's order then costs less than walking the first label.
inline constexpr std::uint64_t kRarerLabelShare = 8;

// The later label of `node` that fewer than one in kRarerLabelShare of its first label's nodes
// carry (the rarest such), if any.
template <GraphBackend Store>
std::optional<std::string_view> rarer_label(const Store& store, const NodeElement& node) {
  if (node.labels.size() < 2) return std::nullopt;
  std::uint64_t fewest = store.label_count(node.labels.front().view()) / kRarerLabelShare;
  std::optional<std::string_view> rarer;
  for (std::size_t i = 1; i < node.labels.size(); ++i) {
    const std::uint64_t count = store.label_count(node.labels[i].view());
    if (count < fewest) {
      fewest = count;
      rarer = node.labels[i].view();
    }
  }
  return rarer;
}

// Replaces `ids` by the members of `label` that carry each of `carried`, put in the order of the
// walk of `node`.
template <GraphBackend Store>
void members_in_walk_order(const Store& store, const NodeElement& node, std::string_view label,
                           std::span<const Str> carried, std::vector<NodeId>& ids) {
  ids.clear();
  InterruptCheckpoint checkpoint;
  for (auto&& stored : store.nodes_with_label(label)) {
    checkpoint.step();
    if (std::all_of(carried.begin(), carried.end(),
                    [&](const Str& other) { return stored.has_label(other.view()); })) {
      ids.push_back(stored.id());
    }
  }
  order_as_walked(store, node, ids);
}

// Replaces `ids` by the nodes of the walk of `node` that carry its first label and its
// rarer_label, gathered from that label's members and put in the walk's order, and answers true;
// false, `ids` left as they were, when `node` has no rarer label.
template <GraphBackend Store>
bool rarer_label_members(const Store& store, const NodeElement& node, std::vector<NodeId>& ids) {
  const std::optional<std::string_view> rarer = rarer_label(store, node);
  if (!rarer) return false;
  members_in_walk_order(store, node, *rarer, std::span(node.labels).first(1), ids);
  return true;
}

// Of a node without labels of its own, the one of its `where_labels` that the fewest nodes carry;
// none when it has labels or no such label.
template <GraphBackend Store>
std::optional<std::string_view> rarest_where_label(const Store& store, const NodeElement& node) {
  if (!node.labels.empty() || node.where_labels.empty()) return std::nullopt;
  const auto rarest = std::min_element(
      node.where_labels.begin(), node.where_labels.end(), [&](const Str& a, const Str& b) {
        return store.label_count(a.view()) < store.label_count(b.view());
      });
  return rarest->view();
}

// Replaces `ids` by the nodes of the walk of every node that carry each of `node`'s
// `where_labels`, gathered from the members of the rarest and put in the walk's order, and answers
// true; false, `ids` left as they were, when `node` has labels or no such labels. Every other node
// would give only matches its WHERE drops, without an error.
template <GraphBackend Store>
bool where_label_members(const Store& store, const NodeElement& node, std::vector<NodeId>& ids) {
  const std::optional<std::string_view> rarest = rarest_where_label(store, node);
  if (!rarest) return false;
  members_in_walk_order(store, node, *rarest, node.where_labels, ids);
  return true;
}

// The nodes the walk of `node` gives: those of its rarer label that carry its first label, where
// it has one (rarer_label_members), those of its rarest WHERE label (where_label_members), else
// walked_candidates, at most.
template <GraphBackend Store>
std::uint64_t walk_size(const Store& store, const NodeElement& node) {
  std::optional<std::string_view> rarer = rarer_label(store, node);
  if (!rarer) rarer = rarest_where_label(store, node);
  return rarer ? store.label_count(*rarer) : walked_candidates(store, node);
}

// The relationships a part's first step is pinned to, once its start candidates are chosen:
// those that exist, in ascending id order, each once.
class PinnedRelationships {
 public:
  // Takes the ids of `pin` for this search and appends to `starts` the start candidates they
  // make: the ends of the relationships that a step in the element's direction can leave, in the
  // order of the start's walk. False (nothing appended) when the seek may not be used.
  template <GraphBackend Store>
  bool choose(const eval::Evaluator<Store>& evaluator, const PatternPart& part, Value* frame,
              std::vector<Candidate>& starts) {
    using ast::RelationshipDirection;
    const Store& store = evaluator.store();
    const RelationshipDirection direction = part.steps.front().first.direction;
    if (!pinned_ids(evaluator, *part.steps.front().first.pin, frame, store.edge_count(), ids_)) {
      return false;
    }
    std::vector<std::uint64_t> nodes;
    std::size_t kept = 0;
    for (const std::uint64_t id : ids_) {
      const auto ends = store.relationship_endpoints(id);
      if (!ends) continue;
      ids_[kept++] = id;
      if (direction != RelationshipDirection::Incoming) nodes.push_back(ends->start_node_id);
      if (direction != RelationshipDirection::Outgoing) nodes.push_back(ends->end_node_id);
    }
    ids_.resize(kept);
    order_as_walked(store, part.start, nodes);
    for (const std::uint64_t node : nodes) starts.push_back({static_cast<NodeId>(node)});
    return true;
  }

  // Appends the candidates of the step from `node` (see collect_candidates) that are pinned.
  template <GraphBackend Store>
  void step_candidates(const Store& store, NodeId node, const RelationshipElement& element,
                       const TypeFilter& types, std::vector<Candidate>& out) const {
    if (ids_.size() == 1) {
      // The one relationship, met from `node` at most once a direction, outgoing first.
      using ast::RelationshipDirection;
      const auto stored = store.get_relationship(ids_.front());
      const auto ends = store.relationship_endpoints(ids_.front());
      if (!stored || !ends || !types.matches(*stored)) return;
      if (element.direction != RelationshipDirection::Incoming && ends->start_node_id == node) {
        out.push_back({ends->end_node_id, ids_.front(), ends->start_node_id, ends->end_node_id});
      }
      if (element.direction != RelationshipDirection::Outgoing && ends->end_node_id == node &&
          !(element.direction == RelationshipDirection::Both && ends->start_node_id == node)) {
        out.push_back({ends->start_node_id, ids_.front(), ends->start_node_id, ends->end_node_id});
      }
      return;
    }
    collect_candidates_among(store, node, element, types, ids_, out);
  }

 private:
  std::vector<std::uint64_t> ids_;
};

}  // namespace kestrin::match
