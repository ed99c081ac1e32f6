// EXISTS subqueries at run time: whether a compiled subquery (exec/plan.hpp) has a row under the
// enclosing frame. The evaluator (eval/evaluator.hpp) declares the member that runs one and the
// clause runner runs the evaluator, so its definition lives here and is included where the engine
// is instantiated (exec/query_impl.hpp).
//
// Each UNION part starts from one row holding the imported variables' values, runs its clauses
// with the read-only clause runner (exec/clause_runner.hpp) and then its RETURN, if any. Every part
// runs to its end, so an error anywhere in the subquery fails the expression even when an earlier
// part already has a row; but a part that can raise no error (PartPlan::stops_at_any_row) stops at
// its first row, and is not run once a row is found. The subquery never changes the store:
// updating clauses are refused when it is compiled.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/exec/clause_runner.hpp"
#include "kestrin/exec/plan.hpp"
#include "kestrin/exec/projection.hpp"

namespace kestrin::exec {

template <GraphBackend Store>
bool subquery_has_row(const SubqueryPlan& plan, const eval::Evaluator<Store>& evaluator,
                      Value* frame) {
  ClauseRunner<Store> runner(evaluator);
  std::vector<Value> imported;
  imported.reserve(plan.imported.size());
  for (SlotIndex slot : plan.imported) imported.push_back(frame[slot]);
  bool found = false;
  for (const PartPlan& part : plan.parts) {
    if (found && part.stops_at_any_row) continue;
    RowSet rows(imported.size());
    rows.append(imported);
    if (part.stops_at_any_row) {
      found = runner.has_row(part, rows);
      continue;
    }
    rows = runner.run_part(part, std::move(rows), [](const UpdateClausePlan&, auto&&) -> RowSet {
      throw Error::internal_error("Mutating clause in read-only EXISTS subquery");
    });
    found = found || !rows.empty();
  }
  return found;
}

}  // namespace kestrin::exec

namespace kestrin::eval {

template <GraphBackend Store>
Value Evaluator<Store>::exists_subquery(const Expr& e, Value* frame) const {
  check_stack();
  return Value::boolean(exec::subquery_has_row(*e.subquery, *this, frame));
}

}  // namespace kestrin::eval
