// The plug-in point of the updating clauses: CREATE, MERGE, SET, REMOVE, DELETE and FOREACH.
//
// Each updating clause is compiled once per statement by `compile_update` and run by `run_update`:
//   - compile_update(clause, scope, schema): compiles the clause's expressions and patterns in
//     `scope` (the names of the input rows, as slots; the frame layout of exec/plan.hpp: the input
//     row first, then the clause's own slots taken from `scope.slots()`). A clause that binds new
//     variables (CREATE, MERGE) binds each with `schema.bind(name)` and makes it visible with
//     `scope.push(name, slot)`, where slot == the schema position. Returns the plan.
//   - run_update(plan, context, rows): runs the clause over the input rows (all of them, in order)
//     and returns the output rows, of the output schema's width. Every change of the store goes
//     through `context.writer` (exec/store_writer.hpp), which records its inverse so that a failed
//     call is rolled back whole; nothing may change the store behind it. Act on ids collected
//     before changing the store (graph_backend.hpp, the walk rule).
// One function per clause kind (compile_create, run_create, ...) lives beside this header; the
// two entry points dispatch on the clause kind. A FOREACH body is a list of `ast::Clause`s of the
// updating kinds, so FOREACH compiles and runs its body through these same two entry points. Until a kind is built, compile_update refuses it
// with an InvalidArgument error naming the clause, before anything runs.
#pragma once

#include <memory>

#include "kestrin/ast/ast.hpp"
#include "kestrin/eval/compile.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/exec/row.hpp"
#include "kestrin/exec/store_writer.hpp"
#include "kestrin/graph/graph_backend.hpp"

namespace kestrin::exec::update {

// The compiled form of one updating clause.
struct UpdatePlan {
  ast::ClauseKind kind;
  std::size_t output_width = 0;
  eval::SlotIndex frame_size = 0;
};

using UpdatePlanPtr = std::unique_ptr<UpdatePlan>;

// What a running updating clause works with.
template <GraphBackend Store>
struct UpdateContext {
  StoreWriter<Store>& writer;
  const eval::Evaluator<Store>& evaluator;
};

// Compiles an updating clause (see the file comment). Throws Error.
UpdatePlanPtr compile_update(const ast::Clause& clause, eval::Scope& scope, Schema& schema);

// Runs an updating clause (see the file comment). Throws Error.
template <GraphBackend Store>
RowSet run_update(const UpdatePlan& plan, UpdateContext<Store>& context, RowSet rows) {
  (void)context;
  (void)rows;
  throw Error::internal_error("no updating clause of kind " +
                              std::to_string(static_cast<int>(plan.kind)) + " is compiled");
}

}  // namespace kestrin::exec::update
