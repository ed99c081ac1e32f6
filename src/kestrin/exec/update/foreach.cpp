// The compile step of FOREACH: the list expression, the loop variable's slot and the nested
// clauses. The run, generic over the store, is in foreach.hpp.
#include "kestrin/exec/update/plans.hpp"

namespace kestrin::exec::update {

ForeachPlan compile_foreach(const ast::ForeachClause& clause, eval::Scope& scope,
                            const Schema& schema) {
  ForeachPlan plan;
  plan.list = eval::compile_expression(clause.expression, scope);
  Schema body = schema;
  plan.variable = body.bind(clause.variable);
  plan.body_width = body.size();
  plan.body.reserve(clause.clauses.size());
  for (const ast::Clause& nested : clause.clauses) {
    plan.body.push_back(compile_update(nested, body, scope.parameters(), scope.patterns()));
  }
  return plan;
}

}  // namespace kestrin::exec::update
