// The pattern matcher: enumerates the matches of a compiled pattern (match/pattern.hpp) in a store.
//
// `Matcher<Store>::run(pattern, frame, on_match)` writes each match into the frame slots of the
// pattern's elements and calls `on_match()`, which reads the frame (a WHERE, a projection, a copy
// into the next row set) and answers whether to go on. Parts are matched one after another under
// the bindings of the parts before them, so a variable shared between parts joins them and parts
// without shared variables combine as a cross product; the order of matches is that of the start
// candidates and then of each node's relationships, part by part.
//
// The search is an explicit stack of levels, one per element (the start node of a part, then one
// per relationship step), each with its own candidate list; no recursion follows the pattern's
// shape. Candidate lists are collected from the store before they are walked (node ids from the
// label index or the node scan; relationship ids from the adjacency lists, filtered by type), and
// every candidate is looked up again by id when it is checked. Matching never changes the store.
//
// Checks per candidate, in this order (errors of property expressions surface only when reached):
// start node: labels, properties; relationship step: uniqueness within the part, the bound
// relationship, the far node's existence, labels and properties, the bound far node, the
// relationship's properties. Relationships are unique within one part; nodes may repeat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/match/pattern.hpp"

namespace kestrin::match {

template <GraphBackend Store>
class Matcher {
 public:
  explicit Matcher(const eval::Evaluator<Store>& evaluator) : evaluator_(evaluator) {}

  // Calls `on_match()` for every match, in order, until it returns false. Returns false when it
  // was stopped that way. Throws the first error of a property expression, or Interrupted.
  template <typename OnMatch>
  bool run(const CompiledPattern& pattern, Value* frame, OnMatch&& on_match);

 private:
  static constexpr std::size_t kStart = static_cast<std::size_t>(-1);

  struct Candidate {
    NodeId node = 0;
    RelationshipId relationship = 0;
    NodeId start = 0;
    NodeId end = 0;
  };

  struct Level {
    const PatternPart* part = nullptr;
    std::size_t step = kStart;
    std::vector<NodeId> nodes;          // start level
    std::vector<Candidate> candidates;  // step levels
    std::size_t next = 0;
    bool first_label_checked = false;  // start nodes came from the first label's index
  };

  const Store& store() const { return evaluator_.store(); }

  void prepare(Level& level, Value* frame);
  void prepare_start(Level& level, const NodeElement& node, Value* frame);
  void prepare_step(Level& level, Value* frame);
  bool advance(Level& level, Value* frame);
  bool advance_start(Level& level, Value* frame);
  bool advance_step(Level& level, Value* frame);

  template <typename View>
  bool properties_match(const PropertyEntries& entries, const View& view, Value* frame) const;
  template <typename View>
  bool node_matches(const NodeElement& element, const View& view, Value* frame,
                    std::size_t first_label = 0) const;
  void bind_path(const PatternPart& part, Value* frame) const;

  const eval::Evaluator<Store>& evaluator_;
  std::vector<Level> levels_;
  InterruptCheckpoint checkpoint_;
};

template <GraphBackend Store>
template <typename OnMatch>
bool Matcher<Store>::run(const CompiledPattern& pattern, Value* frame, OnMatch&& on_match) {
  if (pattern.unsupported_feature) {
    throw Error::internal_error(*pattern.unsupported_feature + " are not supported yet");
  }
  std::size_t count = 0;
  for (const PatternPart& part : pattern.parts) count += 1 + part.steps.size();
  if (levels_.size() < count) levels_.resize(count);
  std::size_t at = 0;
  for (const PatternPart& part : pattern.parts) {
    levels_[at].part = &part;
    levels_[at++].step = kStart;
    for (std::size_t step = 0; step < part.steps.size(); ++step) {
      levels_[at].part = &part;
      levels_[at++].step = step;
    }
  }
  std::size_t depth = 0;
  prepare(levels_[0], frame);
  while (true) {
    if (!advance(levels_[depth], frame)) {
      if (depth == 0) return true;
      --depth;
      continue;
    }
    if (depth + 1 == count) {
      if (!on_match()) return false;
      continue;
    }
    ++depth;
    prepare(levels_[depth], frame);
  }
}

template <GraphBackend Store>
void Matcher<Store>::prepare(Level& level, Value* frame) {
  level.nodes.clear();
  level.candidates.clear();
  level.next = 0;
  level.first_label_checked = false;
  if (level.step == kStart) {
    prepare_start(level, level.part->start, frame);
  } else {
    prepare_step(level, frame);
  }
}

template <GraphBackend Store>
void Matcher<Store>::prepare_start(Level& level, const NodeElement& node, Value* frame) {
  if (node.bound) {
    if (frame[node.slot].is(ValueKind::Node)) level.nodes.push_back(frame[node.slot].as_node().id);
    return;
  }
  if (!node.labels.empty()) {
    for (auto&& stored : store().nodes_with_label(node.labels.front().view())) {
      level.nodes.push_back(stored.id());
    }
    level.first_label_checked = true;
    return;
  }
  for (auto&& stored : store().all_nodes()) level.nodes.push_back(stored.id());
}

template <GraphBackend Store>
void Matcher<Store>::prepare_step(Level& level, Value* frame) {
  const PatternPart& part = *level.part;
  const auto& [relationship, far] = part.steps[level.step];
  (void)far;
  if (relationship.bound && !frame[relationship.slot].is(ValueKind::Relationship)) return;
  const NodeElement& near = level.step == 0 ? part.start : part.steps[level.step - 1].second;
  const NodeId node = frame[near.slot].as_node().id;
  auto type_matches = [&](const auto& stored) {
    if (relationship.types.empty()) return true;
    const auto& type = stored.rel_type();
    for (const Str& wanted : relationship.types) {
      if (type == wanted) return true;
    }
    return false;
  };
  using ast::RelationshipDirection;
  if (relationship.direction != RelationshipDirection::Incoming) {
    for (auto&& entry : store().outgoing_relationships(node)) {
      if (!type_matches(entry.relationship())) continue;
      level.candidates.push_back({entry.end_node_id(), entry.relationship().id(),
                                  entry.start_node_id(), entry.end_node_id()});
    }
  }
  if (relationship.direction != RelationshipDirection::Outgoing) {
    const bool both = relationship.direction == RelationshipDirection::Both;
    for (auto&& entry : store().incoming_relationships(node)) {
      // Under both directions a self-loop was already listed with the outgoing relationships.
      if (both && entry.start_node_id() == entry.end_node_id()) continue;
      if (!type_matches(entry.relationship())) continue;
      level.candidates.push_back({entry.start_node_id(), entry.relationship().id(),
                                  entry.start_node_id(), entry.end_node_id()});
    }
  }
}

template <GraphBackend Store>
bool Matcher<Store>::advance(Level& level, Value* frame) {
  return level.step == kStart ? advance_start(level, frame) : advance_step(level, frame);
}

template <GraphBackend Store>
template <typename View>
bool Matcher<Store>::properties_match(const PropertyEntries& entries, const View& view,
                                      Value* frame) const {
  static const Value kMissing;
  for (const auto& [key, expression] : entries) {
    // The expression is evaluated before the property is read (its error comes first).
    const Value computed =
        expression.is_constant() ? Value() : evaluator_.evaluate(expression, frame);
    const Value& expected = expression.is_constant() ? expression.value : computed;
    const Value* stored = view.properties().find(key.view());
    if (!Value::equals(expected, stored != nullptr ? *stored : kMissing)) return false;
  }
  return true;
}

template <GraphBackend Store>
template <typename View>
bool Matcher<Store>::node_matches(const NodeElement& element, const View& view, Value* frame,
                                  std::size_t first_label) const {
  for (std::size_t i = first_label; i < element.labels.size(); ++i) {
    if (!view.has_label(element.labels[i].view())) return false;
  }
  return properties_match(element.properties, view, frame);
}

template <GraphBackend Store>
bool Matcher<Store>::advance_start(Level& level, Value* frame) {
  const NodeElement& element = level.part->start;
  while (level.next < level.nodes.size()) {
    checkpoint_.step();
    const NodeId id = level.nodes[level.next++];
    const auto stored = store().get_node(id);
    if (!stored || !node_matches(element, *stored, frame, level.first_label_checked ? 1 : 0)) {
      continue;
    }
    if (!element.bound) frame[element.slot] = Value::node(node_value_from_stored(*stored));
    if (level.part->steps.empty() && level.part->path_slot) bind_path(*level.part, frame);
    return true;
  }
  return false;
}

template <GraphBackend Store>
bool Matcher<Store>::advance_step(Level& level, Value* frame) {
  const PatternPart& part = *level.part;
  const auto& [relationship, far] = part.steps[level.step];
  while (level.next < level.candidates.size()) {
    checkpoint_.step();
    const Candidate candidate = level.candidates[level.next++];
    bool used = false;
    for (std::size_t earlier = 0; earlier < level.step && !used; ++earlier) {
      used = frame[part.steps[earlier].first.slot].as_relationship().id == candidate.relationship;
    }
    if (used) continue;
    if (relationship.bound &&
        frame[relationship.slot].as_relationship().id != candidate.relationship) {
      continue;
    }
    const auto node = store().get_node(candidate.node);
    if (!node || !node_matches(far, *node, frame)) continue;
    if (far.bound &&
        !(frame[far.slot].is(ValueKind::Node) && frame[far.slot].as_node().id == candidate.node)) {
      continue;
    }
    const auto stored = store().get_relationship(candidate.relationship);
    if (!stored) throw Error::relationship_not_found(candidate.relationship);
    if (!properties_match(relationship.properties, *stored, frame)) continue;
    if (!relationship.bound) {
      frame[relationship.slot] = Value::relationship(
          relationship_value_from_stored(*stored, candidate.start, candidate.end));
    }
    if (!far.bound) frame[far.slot] = Value::node(node_value_from_stored(*node));
    if (level.step + 1 == part.steps.size() && part.path_slot) bind_path(part, frame);
    return true;
  }
  return false;
}

template <GraphBackend Store>
void Matcher<Store>::bind_path(const PatternPart& part, Value* frame) const {
  PathValue path;
  path.nodes.reserve(part.steps.size() + 1);
  path.relationships.reserve(part.steps.size());
  path.nodes.push_back(frame[part.start.slot].as_node());
  for (const auto& [relationship, node] : part.steps) {
    path.relationships.push_back(frame[relationship.slot].as_relationship());
    path.nodes.push_back(frame[node.slot].as_node());
  }
  frame[*part.path_slot] = Value::path(std::move(path));
}

}  // namespace kestrin::match
