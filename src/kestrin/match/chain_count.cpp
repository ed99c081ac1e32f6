// The store-independent half of chain counting, compiled once: which patterns qualify, and the
// error of a count beyond the integer range. The count itself walks a store and is generic over it.
#include "kestrin/match/chain_count.hpp"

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

}  // namespace kestrin::match
