// Parts matched from their anchor (match/pattern.hpp: Anchor, choose_anchors): a part whose start
// node is walked while a later node of it is bound, pinned by id or looked up by property.
//
// Once per search of the part, the anchor's nodes are found and the steps before the anchor are
// walked backwards from them, step by step, each in the reversed direction over the step's types:
// the relationships met are those a forward step may follow into a node from which the anchor can
// be reached, and the nodes met at the start are the start candidates that can reach it. A
// variable-length step is walked back breadth first, each node once, up to its upper bound: every
// relationship of a segment that ends at a node of the layer walked back from leads into a node
// at most the bound less one step from it, whose relationships back are all met; its nodes met
// are those reached through at least one relationship, and the layer itself when the lower bound
// is 0. Nodes whose labels fail their element are left out on the way (a label check cannot
// fail). The matcher then walks forwards as it would without the anchor, from those start
// candidates in the order of the start's walk, and from each node before the anchor (within a
// segment too) over only the relationships met, in the order of the node's adjacency (within a
// segment, only those into a node from which the rest of its upper bound still reaches the layer
// the step was walked back from): every check runs on the same candidates in the same order, so
// the matches and their order are the plain walk's. Only walks that reach no node the anchor could
// be are left out (the planning step anchors a part only where those could raise no error).
//
// The anchor's nodes are not found for a search, and the part is walked as without the anchor,
// when its pin may not be used (see pinned_ids in match/id_seek.hpp) or its lookup fails or is not
// served (see look_up in match/checks.hpp). The part is walked too when the anchor's nodes have
// more relationships in the reversed direction of the step into them than half what the plain
// walk reads up to its first step's far nodes: a node per start candidate, and the relationships
// its first step reads from it, the degree that way of the walk's first few nodes standing for
// all (plain_walk_cost; a hub anchored from a small label is walked): a relationship met walking
// back costs about twice a node walked forward (it is sorted into the walk's order, and found
// again when the matcher steps from its near node), so walking back would cost more. Walking back
// over a variable-length step is given up for the plain walk alike, once the relationships met
// pass half of what the plain walk is sure to cost: a node per start candidate walked, and, from
// each start candidate met that way, as many relationships as the fewest it is away from the
// segments' end (the plain search from it follows that path); from the few start candidates a
// lookup found, the relationships of the walks of their first step (sure_search_cost). Nor are the
// anchor's nodes found where there is a single start candidate of few relationships, or the
// anchor's lookup tells it finds more than half as many nodes as the plain walk reads.
//
// A part with no other anchor may be anchored at a far node by its label (PatternPart::
// labelled_positions): of its labelled far nodes, the one with the label of fewest nodes, those
// nodes being the anchor's, where walking them and the relationships back from them costs less
// than half what the plain walk reads (above). Its matches are then those of the plain walk in its
// order, as for any anchor, the nodes of the label that lack the node's other labels left out. A
// start looked up by property that does not tell how many it finds keeps those of the nodes found
// that reach the anchor alike.
//
// A part whose start node is looked up by property is matched from its anchor alike
// (PatternPart::lookup_anchor), the nodes its lookup finds standing for the start's walk (they
// come in its order): where the lookup tells it finds more than a few, the start candidates that
// reach the anchor are found in place of its nodes; else its nodes are found, and those that reach
// no node of the anchor left out, a few found weighed by their own relationships (a looked-up hub
// is searched from the anchor, a node of few relationships from itself).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/match/checks.hpp"
#include "kestrin/match/id_seek.hpp"
#include "kestrin/match/pattern.hpp"
#include "kestrin/match/relationship_scan.hpp"

namespace kestrin::match {

// Whether the node `id` exists and carries the labels of `element`.
template <GraphBackend Store>
bool carries_labels(const Store& store, const NodeElement& element, NodeId id) {
  const auto stored = store.get_node(id);
  return stored && std::all_of(element.labels.begin(), element.labels.end(),
                               [&](const Str& label) { return stored->has_label(label.view()); });
}

// Puts `ids` in ascending order, each once: by a bit per id where they are many beside the words
// of those bits, else by sorting them. An id from `bound` on, which names no node, may be dropped.
inline void ascending_once(std::vector<NodeId>& ids, NodeId bound) {
  const std::size_t words = (bound + 63) / 64;
  if (ids.size() < words) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return;
  }
  std::vector<std::uint64_t> bits(words, 0);
  for (const NodeId id : ids) {
    if (id < bound) bits[id / 64] |= std::uint64_t{1} << (id % 64);
  }
  ids.clear();
  for (std::size_t w = 0; w < words; ++w) {
    for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
      ids.push_back(w * 64 + static_cast<NodeId>(std::countr_zero(word)));
    }
  }
}

// Keeps the nodes of `nodes` that exist and carry the labels of `element`, ascending, each once.
template <GraphBackend Store>
void keep_passing(const Store& store, const NodeElement& element, std::vector<NodeId>& nodes) {
  ascending_once(nodes, store.node_id_bound());
  std::erase_if(nodes, [&](NodeId id) { return !carries_labels(store, element, id); });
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

// What the plain walk of the start of `part`, `walked` nodes, reads up to its first step's far
// nodes: each node, and the relationships its first step reads off the node's list, the degree
// that way of the walk's first few nodes standing for every node's. Saturates.
template <GraphBackend Store>
std::uint64_t plain_walk_cost(const Store& store, const PatternPart& part, std::uint64_t walked) {
  constexpr std::uint64_t kSampled = 16;
  const ast::RelationshipDirection direction = part.steps.front().first.direction;
  std::uint64_t sampled = 0;
  std::uint64_t degrees = 0;
  const auto sample = [&](auto&& nodes) {
    for (auto&& stored : nodes) {
      degrees += step_degree(store, stored.id(), direction);
      if (++sampled == kSampled) return;
    }
  };
  if (part.start.labels.empty()) {
    sample(store.all_nodes());
  } else {
    sample(store.nodes_with_label(part.start.labels.front().view()));
  }
  const std::uint64_t degree = sampled == 0 ? 0 : (degrees + sampled - 1) / sampled;
  std::uint64_t cost = 0;
  if (__builtin_mul_overflow(walked, degree + 1, &cost)) return ~std::uint64_t{0};
  return cost;
}

// What the plain search of `part` from the start candidates `starts` is sure to cost, up to
// kMostSure: each candidate, and the relationships its first step reads off the lists of the
// nodes it reaches before its upper bound (every walk of a variable-length step; the first hop of
// one of a single relationship), counted depth first. Counting reads no more lists than the
// search would.
template <GraphBackend Store>
std::uint64_t sure_search_cost(const Store& store, const PatternPart& part,
                               const std::vector<Candidate>& starts) {
  constexpr std::uint64_t kMostSure = 4096;
  const RelationshipElement& first = part.steps.front().first;
  const std::uint32_t hops = first.variable_length ? first.max_hops : 1;
  const TypeFilter types(store, first);
  std::uint64_t cost = starts.size();
  const auto count_from = [&](const auto& self, NodeId node, std::uint32_t depth) -> void {
    cost += step_degree(store, node, first.direction);
    if (depth + 1 >= hops) return;
    for_each_step(store, node, first.direction, types, [&](const auto&, NodeId far) {
      if (cost < kMostSure) self(self, far, depth + 1);
      return cost < kMostSure;
    });
  };
  for (const Candidate& start : starts) {
    if (cost >= kMostSure) break;
    count_from(count_from, start.node, 0);
  }
  return std::min(cost, kMostSure);
}

// The far node AnchoredPrefix::choose_labelled may anchor `part` at, its start walking `walked`
// nodes: of the part's labelled far nodes (PatternPart::labelled_positions), the one with the
// label of fewest nodes, where walking those and the relationships back from them costs less than
// half the plain walk (plain_walk_cost). A relationship back costing about twice a relationship
// walked forwards, no more than `limit` of them may be met, nor more than half the start
// candidates: a start reached may still read its whole list (where several of its relationships
// lead to the anchor, for their order), so the anchor serves only where it leaves out most.
struct LabelledAnchor {
  std::size_t position = 0;
  std::string_view label;
  std::uint64_t members = 0;  // the label's nodes
  std::uint64_t limit = 0;
};

template <GraphBackend Store>
std::optional<LabelledAnchor> labelled_anchor(const Store& store, const PatternPart& part,
                                              std::uint64_t walked) {
  std::optional<LabelledAnchor> anchor;
  for (const std::size_t at : part.labelled_positions) {
    for (const Str& label : part.steps[at - 1].second.labels) {
      const std::uint64_t count = store.label_count(label.view());
      if (!anchor || count < anchor->members) anchor = LabelledAnchor{at, label.view(), count, 0};
    }
  }
  const std::uint64_t budget = plain_walk_cost(store, part, walked) / 2;
  if (!anchor || anchor->members >= budget) return std::nullopt;
  anchor->limit = std::min((budget - anchor->members) / 2, walked / 2);
  return anchor;
}

// Whether the matcher, its start walking `walked` nodes, anchors `part`, of one step, at its
// labelled far node (labelled_anchor), and that costs less than `budget` relationships read: the
// anchor's nodes, and three times the relationships back from them (met, sorted into the walk's
// order and followed forwards). The start nodes reached are no more than those relationships,
// which tell whether the anchor serves: the nodes of its label stand for those that carry the far
// node's other labels too.
template <GraphBackend Store>
bool labelled_step_cheaper(const Store& store, const PatternPart& part, std::uint64_t walked,
                           std::uint64_t budget) {
  const std::optional<LabelledAnchor> anchor = labelled_anchor(store, part, walked);
  if (!anchor || anchor->members > budget) return false;
  const ast::RelationshipDirection back = reversed(part.steps.front().first.direction);
  const std::uint64_t most = std::min(anchor->limit, (budget - anchor->members) / 3);
  std::uint64_t met = 0;
  for (auto&& stored : store.nodes_with_label(anchor->label)) {
    met += step_degree(store, stored.id(), back);
    if (met > most) return false;
  }
  return true;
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
// `on_met(step, far, met)` for each relationship met (a Candidate across to the near node), and
// leaves in `layer` the start nodes reached that carry the start's labels, ascending, each once.
// `types` and `scratch` are its own. With `met_unused`, the caller has no use for what `on_met` is
// told: a step may be taken from the store's tables instead (step_back_by_tables), `on_met` not
// called for it.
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
                     [&](NodeId far, const Candidate& met) {
                       checkpoint.step();
                       on_met(step, far, met);
                       scratch.push_back(met.node);
                     });
    keep_passing(store, near, scratch);
    std::swap(layer, scratch);
  }
}

class AnchoredPrefix {
 public:
  // Finds the nodes of `anchor`, an anchor of `part`, and walks back from them (see the file
  // comment, the start's walk, or its lookup, having `walked` nodes, whose first steps
  // plain_walk_cost tells); appends to `starts` the start candidates that reach one, in the order
  // of the start's walk, and answers true. False (nothing appended) when the anchor's nodes are
  // not found for this search, or walking back would cost more.
  template <GraphBackend Store>
  bool choose(const eval::Evaluator<Store>& evaluator, const PatternPart& part,
              const Anchor& anchor, Value* frame, InterruptCheckpoint& checkpoint,
              std::uint64_t walked, std::vector<Candidate>& starts);

  // As choose, for a part whose start node is bound, to the node `start`: appends `start` to
  // `starts` where it reaches the anchor's nodes, nothing where it does not, and answers true;
  // false, appending nothing, where the anchor does not serve: besides choose's reasons, where it
  // is a lookup that does not tell how many nodes it finds (which each row of the clause would
  // run whole), and where walking back from them costs more than the steps from `start`.
  template <GraphBackend Store>
  bool choose_bound(const eval::Evaluator<Store>& evaluator, const PatternPart& part,
                    const Anchor& anchor, Value* frame, InterruptCheckpoint& checkpoint,
                    NodeId start, std::vector<Candidate>& starts);

  // Of the far nodes of `part` at its labelled_positions, takes as the anchor the one that has the
  // label with the fewest nodes, its nodes those of that label that carry its other labels too,
  // where walking back from them costs less than half the plain search forwards from `walked`
  // start candidates (plain_walk_cost); then as choose.
  template <GraphBackend Store>
  bool choose_labelled(const Store& store, const PatternPart& part, InterruptCheckpoint& checkpoint,
                       std::uint64_t walked, std::vector<Candidate>& starts);

  // Of `starts`, the start candidates of `part` that its lookup found, keeps those that reach the
  // far node choose_labelled would take as the anchor, the candidates found standing for the
  // start's walk, in their order, and answers true; false, keeping them all, where that anchor
  // does not serve.
  template <GraphBackend Store>
  bool narrow_labelled(const Store& store, const PatternPart& part, InterruptCheckpoint& checkpoint,
                       std::vector<Candidate>& starts);

  // The most start candidates a lookup may find for the matcher to find them before it weighs
  // their lookup anchor (narrow), by their own relationships.
  static constexpr std::uint64_t kFewStarts = 16;

  // Of `starts`, the start candidates of `part` that its lookup found, keeps those that reach the
  // nodes of its lookup anchor (PatternPart::lookup_anchor), in their order, and answers true
  // (see the file comment, the candidates found standing for the start's walk, the relationships
  // their first step reads counted off their own lists where they are at most kFewStarts). False,
  // keeping them all, when the anchor's nodes are not found for this search, or walking back
  // would cost more.
  template <GraphBackend Store>
  bool narrow(const eval::Evaluator<Store>& evaluator, const PatternPart& part, Value* frame,
              InterruptCheckpoint& checkpoint, std::vector<Candidate>& starts);

  // What the plain search of a part is sure to cost, which a walk back may spend half of: `sure`
  // to start with and, where `walked` (the start's walk, or the nodes its lookup finds without
  // telling how many), a search from each start candidate met walking back.
  struct Budget {
    std::uint64_t sure = 0;
    bool walked = true;
  };

  // Walks back from the anchor's nodes `nodes` (as find_anchor_nodes leaves them) over the steps
  // of `part` before `position`, keeping the relationships met, leaves in `nodes` the start nodes
  // reached that carry the start's labels, ascending, each once, and answers true. With a
  // `budget`, it gives up (false, nothing kept) once the relationships met over variable-length
  // steps pass half of what the plain walk is sure to cost (see the file comment). With
  // `any_order`, step_candidates gives them in any order.
  template <GraphBackend Store>
  bool walk_back_from(const Store& store, const PatternPart& part, std::size_t position,
                      InterruptCheckpoint& checkpoint, std::vector<NodeId>& nodes,
                      std::optional<Budget> budget = std::nullopt, bool any_order = false);

  // Whether the candidates of the part's step `step` come from step_candidates: the step is
  // before the anchor.
  bool covers(std::size_t step) const noexcept { return step < steps_.size(); }

  // Appends the candidates of a fixed-length step `step` from `node` that lead towards the anchor,
  // as step_candidates gives them but in no order.
  void unordered_candidates(std::size_t step, NodeId node, std::vector<Candidate>& out) const {
    const auto found = firsts_[step].find(node);
    if (found == firsts_[step].end()) return;
    const std::vector<Met>& met = steps_[step];
    for (std::size_t i = found->second; i < met.size() && met[i].near == node; ++i) {
      out.push_back(met[i].candidate);
    }
  }

  // Appends the candidates of step `step` from `node` (see collect_candidates) that lead towards
  // the anchor, in the order of the node's adjacency (unless made for any order); of a
  // variable-length step, only those into a node at most `within` relationships back from the
  // step's end.
  template <GraphBackend Store>
  void step_candidates(const Store& store, std::size_t step, NodeId node,
                       const RelationshipElement& element, const TypeFilter& types,
                       std::vector<Candidate>& out, std::uint32_t within = kUnboundedHops) const;

 private:
  // A relationship a step may follow from `near` towards the anchor; of a variable-length step,
  // into a node the fewest `far_depth` relationships back from the step's end.
  struct Met {
    NodeId near;
    std::uint32_t far_depth;
    Candidate candidate;
  };

  // Finds the nodes of `anchor`, an anchor of `part`, and walks back from them, leaving in
  // `layer_` the start nodes that reach them, ascending; false when they are not found, or
  // walking back would cost more than the plain search from `walked` start candidates, `plain`
  // the nodes and relationships its first steps read (see the file comment). With `found`, the
  // candidates are the few a lookup found, and `plain` is what searching from them is sure to
  // cost (sure_search_cost).
  template <GraphBackend Store>
  bool reach(const eval::Evaluator<Store>& evaluator, const PatternPart& part, const Anchor& anchor,
             Value* frame, InterruptCheckpoint& checkpoint, std::uint64_t walked,
             std::uint64_t plain, bool found = false);

  // As reach, from the far node choose_labelled takes as the anchor (labelled_anchor).
  template <GraphBackend Store>
  bool reach_labelled(const Store& store, const PatternPart& part, InterruptCheckpoint& checkpoint,
                      std::uint64_t walked);

  // Keeps of `starts` those that reach the anchor (`layer_`, as reach leaves it), in their order.
  void keep_reaching(std::vector<Candidate>& starts) const {
    std::erase_if(starts, [&](const Candidate& start) {
      return !std::binary_search(layer_.begin(), layer_.end(), start.node);
    });
  }

  // Walks back over the step `step` of `part`, a single relationship, from the nodes `layer`,
  // appending its near nodes met to `next_layer_`.
  template <GraphBackend Store>
  void walk_back_step(const Store& store, const PatternPart& part, std::size_t step,
                      InterruptCheckpoint& checkpoint, const std::vector<NodeId>& layer);

  // Walks back over the step `step` of `part`, a variable-length one, from the nodes `layer`
  // (ascending) breadth first, appending its near nodes met to `next_layer_` (see the file
  // comment); false once the relationships met pass the budget.
  template <GraphBackend Store>
  bool walk_back_segments(const Store& store, const PatternPart& part, std::size_t step,
                          InterruptCheckpoint& checkpoint, const std::vector<NodeId>& layer);

  // Keeps the relationship `met`, met walking back from `far` to `met.node`, which a forward step
  // of `step` follows from there to `far`, `far_depth` relationships back from the step's end.
  void meet(std::size_t step, NodeId far, const Candidate& met, std::uint32_t far_depth = 0) {
    steps_[step].push_back({met.node, far_depth, {far, met.relationship, met.start, met.end}});
  }

  // Per step before the anchor, the relationships met, ordered by their near node, and where each
  // near node's first is (a search asks for them by near node, many times over).
  std::vector<std::vector<Met>> steps_;
  bool any_order_ = false;
  std::vector<HashMap<NodeId, std::size_t>> firsts_;
  std::vector<NodeId> layer_;  // choose's scratch: the nodes at one position
  std::vector<NodeId> next_layer_;
  TypeFilter types_;
  // walk_back_segments': the nodes reached, and those of the depth walked back from and of the
  // next one. Whether the relationships met are held to a budget (see walk_back_from): how many
  // were met, and what the plain walk is sure to cost so far, which twice that may not pass.
  HashSet<NodeId> reached_;
  std::vector<NodeId> frontier_;
  std::vector<NodeId> next_frontier_;
  bool budgeted_ = false;
  bool walked_ = false;
  std::uint64_t met_ = 0;
  std::uint64_t credit_ = 0;
  mutable std::vector<RelationshipId> wanted_;  // step_candidates' scratch
};

template <GraphBackend Store>
bool AnchoredPrefix::choose(const eval::Evaluator<Store>& evaluator, const PatternPart& part,
                            const Anchor& anchor, Value* frame, InterruptCheckpoint& checkpoint,
                            std::uint64_t walked, std::vector<Candidate>& starts) {
  const Store& store = evaluator.store();
  if (!reach(evaluator, part, anchor, frame, checkpoint, walked,
             plain_walk_cost(store, part, walked))) {
    return false;
  }
  order_as_walked(store, part.start, layer_);
  for (const NodeId start : layer_) starts.push_back({start});
  return true;
}

template <GraphBackend Store>
bool AnchoredPrefix::choose_bound(const eval::Evaluator<Store>& evaluator, const PatternPart& part,
                                  const Anchor& anchor, Value* frame,
                                  InterruptCheckpoint& checkpoint, NodeId start,
                                  std::vector<Candidate>& starts) {
  const Store& store = evaluator.store();
  if (anchor.lookup) {
    const NodeElement& node = part.steps[anchor.position - 1].second;
    if (!look_up_count(evaluator, lookup_label(node), *anchor.lookup, frame)) return false;
  }
  const std::uint64_t plain = 1 + step_degree(store, start, part.steps.front().first.direction);
  if (!reach(evaluator, part, anchor, frame, checkpoint, 1, plain)) return false;
  if (std::binary_search(layer_.begin(), layer_.end(), start)) starts.push_back({start});
  return true;
}

template <GraphBackend Store>
bool AnchoredPrefix::narrow(const eval::Evaluator<Store>& evaluator, const PatternPart& part,
                            Value* frame, InterruptCheckpoint& checkpoint,
                            std::vector<Candidate>& starts) {
  const bool few = starts.size() <= kFewStarts;
  const std::uint64_t plain =
      few ? sure_search_cost(evaluator.store(), part, starts) : starts.size();
  if (!reach(evaluator, part, *part.lookup_anchor, frame, checkpoint, starts.size(), plain, few)) {
    return false;
  }
  keep_reaching(starts);
  return true;
}

template <GraphBackend Store>
bool AnchoredPrefix::narrow_labelled(const Store& store, const PatternPart& part,
                                     InterruptCheckpoint& checkpoint,
                                     std::vector<Candidate>& starts) {
  if (!reach_labelled(store, part, checkpoint, starts.size())) return false;
  keep_reaching(starts);
  return true;
}

template <GraphBackend Store>
bool AnchoredPrefix::choose_labelled(const Store& store, const PatternPart& part,
                                     InterruptCheckpoint& checkpoint, std::uint64_t walked,
                                     std::vector<Candidate>& starts) {
  if (!reach_labelled(store, part, checkpoint, walked)) return false;
  order_as_walked(store, part.start, layer_);
  for (const NodeId start : layer_) starts.push_back({start});
  return true;
}

template <GraphBackend Store>
bool AnchoredPrefix::reach_labelled(const Store& store, const PatternPart& part,
                                    InterruptCheckpoint& checkpoint, std::uint64_t walked) {
  steps_.clear();
  const std::optional<LabelledAnchor> anchor = labelled_anchor(store, part, walked);
  if (!anchor) return false;
  layer_.clear();
  for (auto&& stored : store.nodes_with_label(anchor->label)) layer_.push_back(stored.id());
  // The label's members are distinct stored nodes: only the far node's other labels leave some
  // out, and without those the relationships back are counted before the members are sorted.
  const NodeElement& far = part.steps[anchor->position - 1].second;
  const bool other_labels = far.labels.size() > 1;
  if (other_labels) keep_passing(store, far, layer_);
  if (relationships_back(store, part, anchor->position, layer_, anchor->limit) > anchor->limit) {
    return false;
  }
  if (!other_labels) ascending_once(layer_, store.node_id_bound());
  if (!walk_back_from(store, part, anchor->position, checkpoint, layer_, Budget{walked, true})) {
    return false;
  }
  // No more starts reached than half the start candidates either (labelled_anchor).
  if (layer_.size() > walked / 2) {
    steps_.clear();
    return false;
  }
  return true;
}

template <GraphBackend Store>
bool AnchoredPrefix::reach(const eval::Evaluator<Store>& evaluator, const PatternPart& part,
                           const Anchor& anchor, Value* frame, InterruptCheckpoint& checkpoint,
                           std::uint64_t walked, std::uint64_t plain, bool found) {
  const Store& store = evaluator.store();
  steps_.clear();
  // A single start candidate of few relationships costs no more to search from than the anchor's
  // nodes to find, nor do more than half as many as the anchor's lookup tells it finds.
  constexpr std::uint64_t kFewRelationships = 8;
  if (walked < 2 && plain <= kFewRelationships) return false;
  if (anchor.lookup) {
    const NodeElement& node = part.steps[anchor.position - 1].second;
    const auto found = look_up_count(evaluator, lookup_label(node), *anchor.lookup, frame);
    if (found && *found > plain / 2) return false;
  }
  if (!find_anchor_nodes(evaluator, part, anchor, frame, layer_)) return false;
  if (relationships_back(store, part, anchor.position, layer_, plain / 2) > plain / 2) {
    return false;
  }
  return walk_back_from(store, part, anchor.position, checkpoint, layer_,
                        found ? Budget{plain, false} : Budget{walked, true});
}

template <GraphBackend Store>
bool AnchoredPrefix::walk_back_from(const Store& store, const PatternPart& part,
                                    std::size_t position, InterruptCheckpoint& checkpoint,
                                    std::vector<NodeId>& nodes, std::optional<Budget> budget,
                                    bool any_order) {
  any_order_ = any_order;
  steps_.clear();
  steps_.resize(position);
  budgeted_ = budget.has_value();
  walked_ = budget && budget->walked;
  met_ = 0;
  credit_ = budget ? budget->sure : 0;
  for (std::size_t step = position; step-- > 0;) {
    const RelationshipElement& relationship = part.steps[step].first;
    types_.resolve(store, relationship);
    next_layer_.clear();
    if (!relationship.variable_length) {
      walk_back_step(store, part, step, checkpoint, nodes);
    } else if (!walk_back_segments(store, part, step, checkpoint, nodes)) {
      steps_.clear();
      return false;
    }
    keep_passing(store, step == 0 ? part.start : part.steps[step - 1].second, next_layer_);
    std::swap(nodes, next_layer_);
  }
  firsts_.resize(position);
  for (std::size_t step = 0; step < position; ++step) {
    std::vector<Met>& met = steps_[step];
    std::sort(met.begin(), met.end(), [](const Met& a, const Met& b) { return a.near < b.near; });
    firsts_[step].clear();
    for (std::size_t i = 0; i < met.size(); ++i) {
      if (i == 0 || met[i].near != met[i - 1].near) firsts_[step].insert({met[i].near, i});
    }
  }
  return true;
}

template <GraphBackend Store>
void AnchoredPrefix::walk_back_step(const Store& store, const PatternPart& part, std::size_t step,
                                    InterruptCheckpoint& checkpoint,
                                    const std::vector<NodeId>& layer) {
  for_each_step_of(store, layer, reversed(part.steps[step].first.direction), types_,
                   [&](NodeId far, const Candidate& met) {
                     checkpoint.step();
                     meet(step, far, met);
                     next_layer_.push_back(met.node);
                   });
}

template <GraphBackend Store>
bool AnchoredPrefix::walk_back_segments(const Store& store, const PatternPart& part,
                                        std::size_t step, InterruptCheckpoint& checkpoint,
                                        const std::vector<NodeId>& layer) {
  const RelationshipElement& relationship = part.steps[step].first;
  const ast::RelationshipDirection back = reversed(relationship.direction);
  // The nodes met at the start are start candidates the plain walk searches from (given no
  // property entry may leave them out), where the start is walked.
  const bool credited = walked_ && step == 0 && part.start.properties.empty();
  reached_.clear();
  reached_.insert(layer.begin(), layer.end());
  frontier_ = layer;
  if (relationship.min_hops == 0) next_layer_ = layer;
  for (std::uint32_t depth = 1; depth <= relationship.max_hops && !frontier_.empty(); ++depth) {
    next_frontier_.clear();
    for (const NodeId far : frontier_) {
      const bool within =
          for_each_step(store, far, back, types_, [&](const auto& entry, NodeId near) {
            checkpoint.step();
            meet(step, far,
                 {near, entry.relationship().id(), entry.start_node_id(), entry.end_node_id()},
                 depth - 1);
            if (reached_.insert(near).second) {
              next_frontier_.push_back(near);
              next_layer_.push_back(near);
              if (credited && carries_labels(store, part.start, near)) credit_ += depth;
            } else if (relationship.min_hops > 0 &&
                       std::binary_search(layer.begin(), layer.end(), near)) {
              next_layer_.push_back(near);  // a node of the layer, reached again
            }
            return !budgeted_ || 2 * ++met_ <= credit_;
          });
      if (!within) return false;
    }
    std::swap(frontier_, next_frontier_);
  }
  return true;
}

template <GraphBackend Store>
void AnchoredPrefix::step_candidates(const Store& store, std::size_t step, NodeId node,
                                     const RelationshipElement& element, const TypeFilter& types,
                                     std::vector<Candidate>& out, std::uint32_t within) const {
  const std::vector<Met>& met = steps_[step];
  const auto found = firsts_[step].find(node);
  if (found == firsts_[step].end()) return;
  const auto first = met.begin() + static_cast<std::ptrdiff_t>(found->second);
  auto last = first;
  while (last != met.end() && last->near == node) ++last;
  wanted_.clear();
  for (auto it = first; it != last; ++it) {
    if (it->far_depth <= within) wanted_.push_back(it->candidate.relationship);
  }
  if (wanted_.size() <= 1 || any_order_) {
    for (auto it = first; it != last; ++it) {
      if (it->far_depth <= within) out.push_back(it->candidate);
    }
    return;
  }
  // Several: in the order of the node's adjacency, which a walk of its list gives.
  std::sort(wanted_.begin(), wanted_.end());
  collect_candidates_among(store, node, element, types, wanted_, out);
}

}  // namespace kestrin::match
