// Parts matched from their anchor (match/pattern.hpp: Anchor, choose_anchors): a part whose start
// node is walked while a later node of it is bound, pinned by id or looked up by property.
//
// Once per search of the part, the anchor's nodes are found and the steps before the anchor are
// walked backwards from them, step by step, each in the reversed direction over the step's types:
// the relationships met are those a forward step may follow into a node from which the anchor can
// be reached, and the nodes met at the start are the start candidates that can reach it. Nodes
// whose labels fail their element are left out on the way (a label check cannot fail). The
// matcher then walks forwards as it would without the anchor, from those start candidates in the
// order of the start's walk, and from each node before the anchor over only the relationships
// met, in the order of the node's adjacency list: every check runs on the same candidates in the
// same order, so the matches and their order are the plain walk's. Only walks that reach no node
// the anchor could be are left out (the planning step anchors a part only where those could
// raise no error).
//
// The anchor's nodes are not found for a search, and the part is walked as without the anchor,
// when its pin may not be used (see pinned_ids in match/id_seek.hpp) or its lookup fails or is not
// served (see look_up in match/checks.hpp). The part is walked too when the anchor's nodes have
// more relationships in the reversed direction of the step into them than half the nodes the
// start's walk has (a hub anchored from a small label): a relationship met walking back costs
// about twice a node walked forward (it is sorted into the walk's order, and found again when the
// matcher steps from its near node), so walking back would cost more.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/match/checks.hpp"
#include "kestrin/match/id_seek.hpp"
#include "kestrin/match/pattern.hpp"
#include "kestrin/match/relationship_scan.hpp"

namespace kestrin::match {

// Keeps the nodes of `nodes` that exist and carry the labels of `element`, ascending, each once.
template <GraphBackend Store>
void keep_passing(const Store& store, const NodeElement& element, std::vector<NodeId>& nodes) {
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  std::erase_if(nodes, [&](NodeId id) {
    const auto stored = store.get_node(id);
    if (!stored) return true;
    return !std::all_of(element.labels.begin(), element.labels.end(),
                        [&](const Str& label) { return stored->has_label(label.view()); });
  });
}

// Replaces `nodes` by the nodes `anchor`, at a far node of `part`, may be under `frame` (see
// Anchor) that exist and carry the node's labels, ascending, each once, and answers true; false
// when they are not found for this search (a pin that may not be used, a lookup that fails or is
// not served). A bound anchor holding no node is no node.
template <GraphBackend Store>
bool find_anchor_nodes(const eval::Evaluator<Store>& evaluator, const PatternPart& part,
                       const Anchor& anchor, Value* frame, std::vector<NodeId>& nodes) {
  const Store& store = evaluator.store();
  const NodeElement& node = part.steps[anchor.position - 1].second;
  nodes.clear();
  if (anchor.pin) {
    if (!pinned_ids(evaluator, *anchor.pin, frame, walked_candidates(store, node), nodes)) {
      return false;
    }
  } else if (anchor.lookup) {
    if (!look_up(evaluator, lookup_label(node), *anchor.lookup, frame, nodes)) {
      return false;
    }
  } else if (frame[node.slot].is(ValueKind::Node)) {
    nodes.push_back(frame[node.slot].as_node().id);
  }
  keep_passing(store, node, nodes);
  return true;
}

// The relationships at the anchor's `nodes` that lead back over the step of `part` into them
// (counted by their direction, whatever their types), counted up to more than `limit`.
template <GraphBackend Store>
std::uint64_t relationships_back(const Store& store, const PatternPart& part, std::size_t position,
                                 const std::vector<NodeId>& nodes, std::uint64_t limit) {
  using ast::RelationshipDirection;
  const RelationshipDirection direction = part.steps[position - 1].first.direction;
  std::uint64_t back = 0;
  for (const NodeId node : nodes) {
    back += step_degree(store, node, reversed(direction));
    if (back > limit) break;
  }
  return back;
}

// Appends to `before` the nodes one step of `relationship` before the nodes `layer` (ascending,
// each once), unchecked and in no order: the step taken backwards as walk_back takes it, but read
// off the store's tables of the ends of the step's types (graph/relationship_ends.hpp), in order,
// where those hold fewer entries than the nodes' lists would walk relationships, times what a
// relationship's scattered record costs beside an entry read in order. False, nothing read, where
// the lists are to be walked: cheaper, more types than the store keeps tables of, or a table not
// made yet (a second ask makes it).
template <GraphBackend Store>
bool step_back_by_tables(const Store& store, const RelationshipElement& relationship,
                         std::span<const NodeId> layer, InterruptCheckpoint& checkpoint,
                         std::vector<NodeId>& before) {
  if constexpr (requires { store.relationship_ends(); }) {
    constexpr std::uint64_t kScatteredCost = 16;
    // The step's types that the store holds, each once; none for every type.
    std::array<std::optional<std::string_view>, RelationshipEnds::kMaxTables> types;
    std::size_t count = 0;
    std::uint64_t entries = 0;
    if (relationship.types.empty()) {
      types[count++] = std::nullopt;
      entries = store.edge_count();
    }
    for (const Str& name : relationship.types) {
      const std::string_view type = name.view();
      if (!store.type_token(type) ||
          std::find(types.begin(), types.begin() + count, type) != types.begin() + count) {
        continue;
      }
      if (count == types.size()) return false;
      types[count++] = type;
      entries += store.type_count(type);
    }
    const ast::RelationshipDirection back = reversed(relationship.direction);
    std::uint64_t walked = 0;
    for (const NodeId node : layer) {
      walked += step_degree(store, node, back);
      if (walked * kScatteredCost > entries) break;
    }
    if (walked * kScatteredCost <= entries) return false;
    std::array<std::shared_ptr<const RelationshipEnds::Table>, RelationshipEnds::kMaxTables> tables;
    for (std::size_t t = 0; t < count; ++t) {
      tables[t] = store.relationship_ends().table_on_second_ask(store, types[t]);
      if (tables[t] == nullptr) return false;
    }
    std::vector<std::uint64_t> in_layer(layer.back() / 64 + 1);
    for (const NodeId node : layer) in_layer[node / 64] |= std::uint64_t{1} << (node % 64);
    const auto far = [&](NodeId node) {
      return node / 64 < in_layer.size() && ((in_layer[node / 64] >> (node % 64)) & 1) != 0;
    };
    for (std::size_t t = 0; t < count; ++t) {
      for (const RelationshipEnds::Ends& ends : tables[t]->relationships) {
        checkpoint.step();
        each_way(relationship.direction, ends.start, ends.end, [&](NodeId from, NodeId to) {
          if (far(to)) before.push_back(from);
        });
      }
    }
    return true;
  } else {
    return false;
  }
}

// Walks back from the anchor's nodes `layer` (as find_anchor_nodes leaves them) over the steps of
// `part` before `position`, each in its reversed direction over its types, calling
// `on_met(step, far, entry, near)` for each relationship met, and leaves in `layer` the start
// nodes reached that carry the start's labels, ascending, each once. `types` and `scratch` are
// its own. With `met_unused`, the caller has no use for what `on_met` is told: a step may be
// taken from the store's tables instead (step_back_by_tables), `on_met` not called for it.
template <GraphBackend Store, typename OnMet>
void walk_back(const Store& store, const PatternPart& part, std::size_t position,
               InterruptCheckpoint& checkpoint, std::vector<NodeId>& layer, TypeFilter& types,
               std::vector<NodeId>& scratch, bool met_unused, OnMet&& on_met) {
  for (std::size_t step = position; step-- > 0;) {
    const RelationshipElement& relationship = part.steps[step].first;
    const NodeElement& near = step == 0 ? part.start : part.steps[step - 1].second;
    scratch.clear();
    if (met_unused && step_back_by_tables(store, relationship, layer, checkpoint, scratch)) {
      keep_passing(store, near, scratch);
      std::swap(layer, scratch);
      continue;
    }
    types.resolve(store, relationship);
    for_each_step_of(store, layer, reversed(relationship.direction), types,
                     [&](NodeId far, const auto& entry, NodeId from) {
                       checkpoint.step();
                       on_met(step, far, entry, from);
                       scratch.push_back(from);
                     });
    keep_passing(store, near, scratch);
    std::swap(layer, scratch);
  }
}

class AnchoredPrefix {
 public:
  // Finds the nodes of `part`'s anchor and walks back from them (see the file comment); appends
  // to `starts` the start candidates that reach one, in the order of the start's walk, and answers
  // true. False (nothing appended) when the anchor's nodes are not found for this search.
  template <GraphBackend Store>
  bool choose(const eval::Evaluator<Store>& evaluator, const PatternPart& part, Value* frame,
              InterruptCheckpoint& checkpoint, std::vector<Candidate>& starts);

  // Walks back from the anchor's nodes `nodes` (as find_anchor_nodes leaves them) over the steps
  // of `part` before `position`, keeping the relationships met, and leaves in `nodes` the start
  // nodes reached that carry the start's labels, ascending, each once. With `any_order`,
  // step_candidates gives them in any order.
  template <GraphBackend Store>
  void walk_back_from(const Store& store, const PatternPart& part, std::size_t position,
                      InterruptCheckpoint& checkpoint, std::vector<NodeId>& nodes,
                      bool any_order = false);

  // Whether the candidates of the part's step `step` come from step_candidates: the step is
  // before the anchor.
  bool covers(std::size_t step) const noexcept { return step < steps_.size(); }

  // Appends the candidates of step `step` from `node` (see collect_candidates) that lead towards
  // the anchor, in the order of the node's adjacency (unless made for any order).
  template <GraphBackend Store>
  void step_candidates(const Store& store, std::size_t step, NodeId node,
                       const RelationshipElement& element, const TypeFilter& types,
                       std::vector<Candidate>& out) const;

 private:
  // A relationship a step may follow from `near` towards the anchor.
  struct Met {
    NodeId near;
    Candidate candidate;
  };

  // Per step before the anchor, the relationships met, ordered by their near node.
  std::vector<std::vector<Met>> steps_;
  bool any_order_ = false;
  std::vector<NodeId> layer_;  // choose's scratch: the nodes at one position
  std::vector<NodeId> next_layer_;
  TypeFilter types_;
  mutable std::vector<RelationshipId> wanted_;  // step_candidates' scratch
};

template <GraphBackend Store>
bool AnchoredPrefix::choose(const eval::Evaluator<Store>& evaluator, const PatternPart& part,
                            Value* frame, InterruptCheckpoint& checkpoint,
                            std::vector<Candidate>& starts) {
  const Store& store = evaluator.store();
  const Anchor& anchor = *part.anchor;
  steps_.clear();
  if (!find_anchor_nodes(evaluator, part, anchor, frame, layer_)) return false;
  const std::uint64_t walked = walked_candidates(store, part.start) / 2;
  if (relationships_back(store, part, anchor.position, layer_, walked) > walked) return false;
  walk_back_from(store, part, anchor.position, checkpoint, layer_);
  order_as_walked(store, part.start, layer_);
  for (const NodeId start : layer_) starts.push_back({start});
  return true;
}

template <GraphBackend Store>
void AnchoredPrefix::walk_back_from(const Store& store, const PatternPart& part,
                                    std::size_t position, InterruptCheckpoint& checkpoint,
                                    std::vector<NodeId>& nodes, bool any_order) {
  any_order_ = any_order;
  steps_.clear();
  steps_.resize(position);
  walk_back(
      store, part, position, checkpoint, nodes, types_, next_layer_, false,
      [&](std::size_t step, NodeId far, const auto& entry, NodeId near) {
        steps_[step].push_back(
            {near, {far, entry.relationship().id(), entry.start_node_id(), entry.end_node_id()}});
      });
  for (std::vector<Met>& met : steps_) {
    std::sort(met.begin(), met.end(), [](const Met& a, const Met& b) { return a.near < b.near; });
  }
}

template <GraphBackend Store>
void AnchoredPrefix::step_candidates(const Store& store, std::size_t step, NodeId node,
                                     const RelationshipElement& element, const TypeFilter& types,
                                     std::vector<Candidate>& out) const {
  const std::vector<Met>& met = steps_[step];
  const auto near = [](const Met& m) { return m.near; };
  const auto first = std::ranges::lower_bound(met, node, {}, near);
  const auto last = std::ranges::upper_bound(first, met.end(), node, {}, near);
  if (last - first <= 1 || any_order_) {
    for (auto it = first; it != last; ++it) out.push_back(it->candidate);
    return;
  }
  // Several: in the order of the node's adjacency, which a walk of its list gives (a hub's whole
  // list, for a few).
  wanted_.clear();
  for (auto it = first; it != last; ++it) wanted_.push_back(it->candidate.relationship);
  std::sort(wanted_.begin(), wanted_.end());
  collect_candidates_among(store, node, element, types, wanted_, out);
}

}  // namespace kestrin::match
