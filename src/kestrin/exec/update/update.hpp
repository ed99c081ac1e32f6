// The plug-in point of the updating clauses: CREATE, MERGE, SET, REMOVE, DELETE and FOREACH.
//
// Each updating clause is compiled once per statement by `compile_update` (declared with the plans
// in plans.hpp, so that compiling needs none of the run steps) and run by `run_update`:
//   - compile_update(clause, scope, schema): compiles the clause's expressions and patterns in
//     `scope` (the names of the input rows, as slots; the frame layout of exec/plan.hpp: the input
//     row first, then the clause's own slots taken from `scope.slots()`). A clause that binds new
//     variables (CREATE, MERGE) binds each with `schema.bind(name)` and makes it visible with
//     `scope.push(name, slot)`, where slot == the schema position. Returns the plan (plans.hpp).
//   - run_update(plan, context, rows): runs the clause over the input rows (all of them, in order)
//     and returns the output rows, of the output schema's width. Every change of the store goes
//     through `context.writer` (exec/store_writer.hpp), which records its inverse so that a failed
//     call is rolled back whole; nothing may change the store behind it. What changed is counted
//     in `context.stats` (stats.hpp). Ids are collected before the store changes
//     (graph_backend.hpp, the walk rule).
// One header per clause kind (create.hpp, merge.hpp, set.hpp, remove.hpp, delete.hpp,
// foreach.hpp) holds its run step and states its behaviour; the compile steps live beside them.
#pragma once

#include <memory>

#include "kestrin/ast/ast.hpp"
#include "kestrin/eval/compile.hpp"
#include "kestrin/exec/row.hpp"
#include "kestrin/exec/update/create.hpp"
#include "kestrin/exec/update/delete.hpp"
#include "kestrin/exec/update/foreach.hpp"
#include "kestrin/exec/update/merge.hpp"
#include "kestrin/exec/update/plans.hpp"
#include "kestrin/exec/update/remove.hpp"
#include "kestrin/exec/update/set.hpp"
#include "kestrin/exec/update/support.hpp"

namespace kestrin::exec::update {

// Runs an updating clause (see the file comment; declared in support.hpp). Throws Error.
template <GraphBackend Store>
RowSet run_update(const UpdatePlan& plan, UpdateContext<Store>& context, RowSet rows) {
  const SlotIndex frame_size = plan.frame_size;
  return std::visit(
      [&](const auto& clause) -> RowSet {
        using Plan = std::decay_t<decltype(clause)>;
        if constexpr (std::is_same_v<Plan, CreatePlan>) {
          return run_create(clause, context, std::move(rows), plan.output_width, frame_size);
        } else if constexpr (std::is_same_v<Plan, MergePlan>) {
          RowSet out = run_merge(clause, context, rows, plan.output_width, frame_size);
          RowSet::drop(std::move(rows));
          return out;
        } else if constexpr (std::is_same_v<Plan, SetPlan>) {
          return run_set(clause, context, std::move(rows), frame_size);
        } else if constexpr (std::is_same_v<Plan, RemovePlan>) {
          return run_remove(clause, context, std::move(rows), frame_size);
        } else if constexpr (std::is_same_v<Plan, DeletePlan>) {
          return run_delete(clause, context, std::move(rows), frame_size);
        } else {
          return run_foreach(clause, context, std::move(rows), frame_size);
        }
      },
      plan.clause);
}

// Runs an updating clause over the rows of `feed` (declared in support.hpp).
template <GraphBackend Store>
RowSet run_update_fed(const UpdatePlan& plan, UpdateContext<Store>& context, RowFeed feed) {
  run_set_fed(std::get<SetPlan>(plan.clause), context, plan.frame_size, feed);
  return RowSet(plan.output_width);
}

}  // namespace kestrin::exec::update
