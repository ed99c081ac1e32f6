// The compile steps of the updating clauses, compiled once (their runs are generic over the store):
// the dispatch to each clause kind's own, the compile step of DELETE, and the frame of a clause
// compiled on its own.
#include <algorithm>

#include "kestrin/exec/update/plans.hpp"

namespace kestrin::exec::update {

namespace {

using Compiled = decltype(UpdatePlan::clause);

// These overloads give every clause kind the same three arguments and one result type, the variant
// that `run_update` later visits, whatever its own compile step takes or returns.
Compiled compile_payload(const ast::CreateClause& clause, eval::Scope& scope, Schema& schema) {
  return compile_create(clause, scope, schema);
}
Compiled compile_payload(const ast::MergeClause& clause, eval::Scope& scope, Schema& schema) {
  return compile_merge(clause, scope, schema);
}
// The schema goes unused here because SET binds no new variables, so its output columns are its
// input columns; REMOVE and DELETE below are alike.
Compiled compile_payload(const ast::SetClause& clause, eval::Scope& scope, Schema&) {
  return compile_set(clause, scope);
}
Compiled compile_payload(const ast::RemoveClause& clause, eval::Scope& scope, Schema&) {
  return compile_remove(clause, scope);
}
Compiled compile_payload(const ast::DeleteClause& clause, eval::Scope& scope, Schema&) {
  return compile_delete(clause, scope);
}
Compiled compile_payload(const ast::ForeachClause& clause, eval::Scope& scope, Schema& schema) {
  return compile_foreach(clause, scope, schema);
}

}  // namespace

DeletePlan compile_delete(const ast::DeleteClause& clause, eval::Scope& scope) {
  DeletePlan plan;
  plan.detach = clause.detach;
  plan.expressions.reserve(clause.expressions.size());
  for (const ast::Expression& expression : clause.expressions) {
    plan.expressions.push_back(eval::compile_expression(expression, scope));
  }
  return plan;
}

// Fills only `clause`. `output_width` and `frame_size` stay for the caller to set, since the scope
// and its slots belong to the caller; the overload below shows how.
UpdatePlanPtr compile_update(const ast::Clause& clause, eval::Scope& scope, Schema& schema) {
  auto plan = std::make_unique<UpdatePlan>();
  switch (clause.kind()) {
    case ast::ClauseKind::Create:
      plan->clause = compile_payload(clause.get<ast::ClauseKind::Create>(), scope, schema);
      break;
    case ast::ClauseKind::Merge:
      plan->clause = compile_payload(clause.get<ast::ClauseKind::Merge>(), scope, schema);
      break;
    case ast::ClauseKind::Set:
      plan->clause = compile_payload(clause.get<ast::ClauseKind::Set>(), scope, schema);
      break;
    case ast::ClauseKind::Remove:
      plan->clause = compile_payload(clause.get<ast::ClauseKind::Remove>(), scope, schema);
      break;
    case ast::ClauseKind::Delete:
      plan->clause = compile_payload(clause.get<ast::ClauseKind::Delete>(), scope, schema);
      break;
    case ast::ClauseKind::Foreach:
      plan->clause = compile_payload(clause.get<ast::ClauseKind::Foreach>(), scope, schema);
      break;
    // Reading clauses such as MATCH have no case above, so passing one is a caller's mistake
    // rather than an error in the query.
    default: throw Error::internal_error("not an updating clause");
  }
  return plan;
}

UpdatePlanPtr compile_update(const ast::Clause& clause, Schema& schema, const ValueMap& parameters,
                             const eval::PatternExpressionCompiler& patterns) {
  eval::SlotAllocator slots;
  eval::Scope scope(slots, parameters, patterns);
  // The input names must take their slots before the clause compiles: a row is loaded at the front
  // of the frame, so name i has to sit in slot i, with the clause's own slots after it.
  for (std::size_t i = 0; i < schema.size(); ++i) {
    scope.push(schema.name(static_cast<SlotIndex>(i)), slots.allocate());
  }
  UpdatePlanPtr plan = compile_update(clause, scope, schema);
  // Read only after compiling, because CREATE and MERGE may bind new names in `schema`: two input
  // columns and one new variable give a width of 3.
  plan->output_width = schema.size();
  // The frame must hold the whole row as well as the clause's own slots, as `Frame::load` copies
  // without a bounds check. With 3 names and 5 slots it has 5 places.
  plan->frame_size = std::max<SlotIndex>(slots.size(), static_cast<SlotIndex>(schema.size()));
  return plan;
}

}  // namespace kestrin::exec::update
