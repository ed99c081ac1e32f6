// The compile step of REMOVE. The run, generic over the store, is in remove.hpp.
#include "kestrin/exec/update/plans.hpp"

namespace kestrin::exec::update {

// Turns each REMOVE item into a plan item in clause order, its target expression compiled or its
// variable resolved to a slot, so that run_remove needs only a row's frame.
RemovePlan compile_remove(const ast::RemoveClause& clause, eval::Scope& scope) {
  RemovePlan plan;
  plan.items.reserve(clause.items.size());
  for (const ast::RemoveItem& item : clause.items) {
    RemoveItemPlan compiled;
    compiled.kind = item.kind();
    if (item.kind() == ast::RemoveItemKind::Labels) {
      const ast::VariableLabels& labels = item.get<ast::RemoveItemKind::Labels>();
      // An unbound name leaves the slot empty instead of failing here; run_remove then skips the
      // item.
      compiled.variable = scope.find(labels.variable);
      for (const std::string& label : labels.labels) compiled.labels.emplace_back(label);
    } else {
      const ast::RemoveProperty& property = item.get<ast::RemoveItemKind::Property>();
      compiled.target = eval::compile_expression(property.target, scope);
      compiled.key = Str(property.key);
    }
    plan.items.push_back(std::move(compiled));
  }
  return plan;
}

}  // namespace kestrin::exec::update
