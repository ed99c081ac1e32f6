// The store-independent half of the relationship scan: which patterns qualify.
#include "kestrin/match/relationship_scan.hpp"

namespace kestrin::match {

bool scannable_step(const CompiledPattern& pattern) {
  if (pattern.parts.size() != 1) return false;
  const PatternPart& part = pattern.parts.front();
  if (part.shortest != ast::PatternElementKind::Chain || part.path_slot || part.anchor ||
      part.steps.size() != 1) {
    return false;
  }
  const NodeElement& start = part.start;
  const auto& [relationship, end] = part.steps.front();
  // A start found by a property lookup is walked as well: the walk checks every candidate the
  // lookup would give against the same entries and WHERE, so it finds the same matches.
  const bool walked = start.access == NodeAccess::AllNodes ||
                      start.access == NodeAccess::LabelWalk ||
                      start.access == NodeAccess::PropertyLookup;
  return walked && !start.bound && constant_entries(start.properties) && !relationship.bound &&
         !relationship.variable_length && relationship.properties.empty() && !relationship.pin &&
         !end.bound && constant_entries(end.properties);
}

}  // namespace kestrin::match
