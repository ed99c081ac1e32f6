// The store-independent half of chain counting, compiled once: which patterns qualify, and the
// error of a count beyond the integer range. The count itself walks a store and is generic over it.
#include "kestrin/match/chain_count.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace kestrin::match {

Error count_beyond_range() {
  return Error::aggregation_error("count(*) is beyond the integer range");
}

bool countable_chain(const CompiledPattern& pattern, const eval::Expr* where) {
  if (pattern.parts.size() != 1) return false;
  const PatternPart& part = pattern.parts.front();
  if (part.shortest != ast::PatternElementKind::Chain || part.path_slot || part.steps.size() > 2 ||
      part.start.bound || !constant_entries(part.start.properties)) {
    return false;
  }
  for (const auto& [relationship, node] : part.steps) {
    if (relationship.bound || relationship.variable_length || !relationship.properties.empty() ||
        node.bound || !constant_entries(node.properties)) {
      return false;
    }
  }
  return where == nullptr || only_pins_start(pattern, *where);
}

namespace {

// `part`, a chain, taken from its end node backwards: its nodes from the end to the start, each
// walked until choose_start_access chooses again under `where`, and its relationships in the
// reversed direction.
CompiledPattern backwards(const CompiledPattern& pattern, const PatternPart& part,
                          const eval::Expr* where) {
  std::vector<NodeElement> nodes;
  nodes.reserve(part.steps.size() + 1);
  for (std::size_t i = part.steps.size(); i-- > 0;) nodes.push_back(part.steps[i].second);
  nodes.push_back(part.start);
  for (NodeElement& node : nodes) {
    node.access = node.labels.empty() ? NodeAccess::AllNodes : NodeAccess::LabelWalk;
    node.pin.reset();
    node.lookup.reset();
  }
  CompiledPattern reversed_pattern;
  reversed_pattern.infallible = pattern.infallible;
  PatternPart& reversed_part = reversed_pattern.parts.emplace_back();
  reversed_part.start = std::move(nodes.front());
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    RelationshipElement relationship = part.steps[part.steps.size() - i].first;
    relationship.direction = reversed(relationship.direction);
    relationship.pin.reset();
    reversed_part.steps.emplace_back(std::move(relationship), std::move(nodes[i]));
  }
  choose_start_access(reversed_pattern, where);
  return reversed_pattern;
}

// Whether a node of `part` takes the slot of a node before it: its later place then reads what the
// earlier one bound, which the chain taken backwards reads before binding it.
bool names_a_node_twice(const PatternPart& part) {
  std::vector<SlotIndex> slots{part.start.slot};
  for (const auto& step : part.steps) {
    if (std::find(slots.begin(), slots.end(), step.second.slot) != slots.end()) return true;
    slots.push_back(step.second.slot);
  }
  return false;
}

// Whether `part`, a chain, has a walked start and at least one step.
bool walked_chain(const PatternPart& part) {
  const NodeAccess start = part.start.access;
  return part.shortest == ast::PatternElementKind::Chain && !part.steps.empty() &&
         !part.start.bound && (start == NodeAccess::AllNodes || start == NodeAccess::LabelWalk) &&
         !has_pin(part);
}

}  // namespace

std::optional<CompiledPattern> counted_backwards(const CompiledPattern& pattern,
                                                 const eval::Expr* where) {
  if (pattern.parts.size() != 1) return std::nullopt;
  const PatternPart& part = pattern.parts.front();
  if (!walked_chain(part) || part.path_slot) return std::nullopt;
  // Without a WHERE, the end node is found only by a look-up of its entries.
  const NodeElement& end = part.steps.back().second;
  if (where == nullptr && end.properties.empty()) return std::nullopt;
  CompiledPattern reversed_pattern = backwards(pattern, part, where);
  const NodeAccess access = reversed_pattern.parts.front().start.access;
  if ((access != NodeAccess::ById && access != NodeAccess::PropertyLookup) ||
      !countable_chain(reversed_pattern, where)) {
    return std::nullopt;
  }
  return reversed_pattern;
}

std::optional<CompiledPattern> segments_backwards(const CompiledPattern& pattern,
                                                  const eval::Expr* where) {
  if (pattern.parts.size() != 1 || !pattern.infallible) return std::nullopt;
  const PatternPart& part = pattern.parts.front();
  if (!walked_chain(part) || part.path_slot || !constant_entries(part.start.properties) ||
      names_a_node_twice(part)) {
    return std::nullopt;
  }
  bool variable_length = false;
  for (const auto& [relationship, node] : part.steps) {
    if ((relationship.variable_length && relationship.bound) ||
        !constant_entries(relationship.properties) || !constant_entries(node.properties)) {
      return std::nullopt;
    }
    variable_length |= relationship.variable_length;
  }
  if (!variable_length || (where != nullptr && !never_fails(*where, node_slots_of(pattern)))) {
    return std::nullopt;
  }
  CompiledPattern reversed_pattern = backwards(pattern, part, where);
  const NodeElement& start = reversed_pattern.parts.front().start;
  if (!start.bound && start.access != NodeAccess::ById &&
      start.access != NodeAccess::PropertyLookup) {
    return std::nullopt;
  }
  return reversed_pattern;
}

}  // namespace kestrin::match
