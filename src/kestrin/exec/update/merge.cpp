// The compile step of MERGE, with the null checks of the pattern's literal properties and their
// error texts. The run, generic over the store, is in merge.hpp.
#include <string>
#include <utility>

#include "kestrin/exec/update/plans.hpp"

namespace kestrin::exec::update {

// Returns the error rather than throwing it. For key k on a later node the text is "Cannot merge
// node with null property value for key 'k'", without the prefix the other two places carry.
Error merge_null_property_error(const MergeNullCheck& check) {
  std::string text;
  switch (check.place) {
    case MergeNullCheck::Place::StartNode:
      text = "Semantic error: Cannot merge node with null property value for key '";
      break;
    case MergeNullCheck::Place::Relationship:
      text = "Semantic error: Cannot merge relationship with null property value for key '";
      break;
    case MergeNullCheck::Place::LaterNode:
      text = "Cannot merge node with null property value for key '";
      break;
  }
  text += check.key.view();
  text += "'";
  return Error::constraint_violation(std::move(text));
}

namespace {

void add_null_checks(const std::optional<ast::Properties>& properties, MergeNullCheck::Place place,
                     eval::Scope& scope, std::vector<MergeNullCheck>& out) {
  // Only properties written as a map have keys to list at compile time; other forms add no checks.
  if (!properties || properties->kind() != ast::PropertiesKind::Map) return;
  for (const auto& [key, expression] : properties->get<ast::PropertiesKind::Map>()) {
    out.push_back({place, Str(key), eval::compile_expression(expression, scope)});
  }
}

// An absent clause gives no plan at all.
std::optional<SetPlan> compile_actions(const std::optional<ast::SetClause>& items,
                                       eval::Scope& scope) {
  if (!items) return std::nullopt;
  return compile_set(*items, scope);
}

}  // namespace

// The order of steps matters: slots for new variables first, then null checks, the pattern, its
// creation, and last the actions.
MergePlan compile_merge(const ast::MergeClause& clause, eval::Scope& scope, Schema& schema) {
  const ast::Pattern pattern{{clause.pattern}};
  MergePlan plan;
  std::vector<std::pair<std::string, SlotIndex>> assigned;
  for (std::string& name :
       match::new_pattern_variables(pattern, scope, match::BindingOrder::Created)) {
    // This must precede any other slot allocation: bind_new_variable raises an internal error
    // unless the allocator's next slot equals the variable's schema place.
    const SlotIndex slot = bind_new_variable(name, scope.slots(), schema);
    assigned.emplace_back(std::move(name), slot);
  }
  // The null checks see the row as it comes in, before the pattern binds anything.
  if (clause.pattern.element.kind == ast::PatternElementKind::Chain) {
    const ast::PatternChain& chain = clause.pattern.element.chain;
    using Place = MergeNullCheck::Place;
    // Checks are stored in written order: (a {x: 1})-[:T {y: 2}]->(b {z: 3}) gives x, y, z.
    add_null_checks(chain.start.properties, Place::StartNode, scope, plan.null_checks);
    for (const auto& [relationship, node] : chain.chain) {
      add_null_checks(relationship.properties, Place::Relationship, scope, plan.null_checks);
      add_null_checks(node.properties, Place::LaterNode, scope, plan.null_checks);
    }
  }
  plan.pattern = match::compile_pattern(pattern, scope, assigned);
  // A shortest-path form names no entities to create.
  if (clause.pattern.element.kind == ast::PatternElementKind::Chain) {
    // The pending list is empty, so each named variable must already be in scope, or element_slot
    // raises an internal error. Compiling this before the pattern would break that for new names.
    // Unnamed elements take fresh slots here.
    plan.create = compile_create_part(clause.pattern, scope, {});
  }
  // Compiled after the pattern, so the SET items can refer to the variables it introduced.
  plan.on_create = compile_actions(clause.on_create, scope);
  plan.on_match = compile_actions(clause.on_match, scope);
  return plan;
}

}  // namespace kestrin::exec::update
