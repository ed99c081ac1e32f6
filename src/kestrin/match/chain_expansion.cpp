// The store-independent half of the chain expansion: which patterns qualify.
#include "kestrin/match/chain_expansion.hpp"

namespace kestrin::match {

namespace {

// Whether the step of `relationship` only follows relationships: of fixed length, neither bound
// nor pinned nor checked by properties.
bool plain_step(const RelationshipElement& relationship) {
  return !relationship.variable_length && !relationship.bound && !relationship.pin &&
         relationship.properties.empty();
}

// Whether `node` is bound to a node of the chain `chain` and checks nothing of it.
bool node_of_chain(const PatternPart& chain, const NodeElement& node) {
  return node.bound && node.labels.empty() && node.properties.empty() && !node.pin &&
         chain_place(chain, node.slot).has_value();
}

// Whether `part`, after the chain `chain`, closes it: one plain step between two nodes of the
// chain, neither labelled nor checked by properties. Its anchor, if any, is its far node, which
// the closing step reaches without it.
bool closing_part(const PatternPart& chain, const PatternPart& part) {
  if (part.shortest != ast::PatternElementKind::Chain || part.path_slot ||
      part.from_bound_relationship || !part.path_checks.empty() || part.steps.size() != 1) {
    return false;
  }
  const auto& [relationship, far] = part.steps.front();
  return plain_step(relationship) && node_of_chain(chain, part.start) && node_of_chain(chain, far);
}

}  // namespace

std::optional<std::size_t> chain_place(const PatternPart& chain, SlotIndex slot) {
  if (!chain.start.bound && chain.start.slot == slot) return 0;
  for (std::size_t s = 0; s < chain.steps.size(); ++s) {
    const NodeElement& far = chain.steps[s].second;
    if (!far.bound && far.slot == slot) return s + 1;
  }
  return std::nullopt;
}

bool expandable_chain(const CompiledPattern& pattern) {
  const PatternPart& chain = pattern.parts.front();
  if (chain.shortest != ast::PatternElementKind::Chain || chain.path_slot || chain.anchor ||
      has_pin(chain) || chain.from_bound_relationship || !chain.path_checks.empty() ||
      chain.steps.empty()) {
    return false;
  }
  for (const auto& [relationship, far] : chain.steps) {
    if (!plain_step(relationship) || !far.properties.empty() ||
        (far.bound && !node_of_chain(chain, far))) {
      return false;
    }
  }
  for (std::size_t p = 1; p < pattern.parts.size(); ++p) {
    if (chain.start.bound || !closing_part(chain, pattern.parts[p])) return false;
  }
  return chain.steps.size() + pattern.parts.size() - 1 <= kMaxExpandedSteps;
}

}  // namespace kestrin::match
