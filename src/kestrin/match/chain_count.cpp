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

std::optional<CompiledPattern> counted_backwards(const CompiledPattern& pattern,
                                                 const eval::Expr* where) {
  if (pattern.parts.size() != 1) return std::nullopt;
  const PatternPart& part = pattern.parts.front();
  const NodeAccess start = part.start.access;
  if (part.shortest != ast::PatternElementKind::Chain || part.steps.empty() || part.path_slot ||
      (start != NodeAccess::AllNodes && start != NodeAccess::LabelWalk) || has_pin(part)) {
    return std::nullopt;
  }
  // Without a WHERE, the end node is found only by a look-up of its entries.
  const NodeElement& end = part.steps.back().second;
  if (where == nullptr && end.properties.empty()) return std::nullopt;
  // The nodes from the end to the start, each as compiled, its access chosen again below.
  std::vector<NodeElement> nodes;
  nodes.reserve(part.steps.size() + 1);
  for (std::size_t i = part.steps.size(); i-- > 0;) nodes.push_back(part.steps[i].second);
  nodes.push_back(part.start);
  for (NodeElement& node : nodes) {
    node.access = node.labels.empty() ? NodeAccess::AllNodes : NodeAccess::LabelWalk;
    node.pin.reset();
    node.lookup.reset();
  }
  CompiledPattern backwards;
  backwards.infallible = pattern.infallible;
  PatternPart& reversed_part = backwards.parts.emplace_back();
  reversed_part.start = std::move(nodes.front());
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    RelationshipElement relationship = part.steps[part.steps.size() - i].first;
    relationship.direction = reversed(relationship.direction);
    relationship.pin.reset();
    reversed_part.steps.emplace_back(std::move(relationship), std::move(nodes[i]));
  }
  choose_start_access(backwards, where);
  const NodeAccess access = reversed_part.start.access;
  if ((access != NodeAccess::ById && access != NodeAccess::PropertyLookup) ||
      !countable_chain(backwards, where)) {
    return std::nullopt;
  }
  return backwards;
}

}  // namespace kestrin::match
