// The definition of the query entry (query.hpp), included by the per-store instantiation units.
// It also brings in the evaluator members that run the matcher and subqueries, which are defined
// above the evaluator's layer (see eval/evaluator.hpp), and declares the engine's pieces that the
// two store layouts instantiate in units of their own (engine_instances.hpp).
#pragma once

#include <memory>

#include "kestrin/exec/engine_instances.hpp"
#include "kestrin/exec/executor.hpp"
#include "kestrin/exec/query.hpp"
#include "kestrin/exec/statement_cache.hpp"
#include "kestrin/exec/subquery.hpp"
#include "kestrin/match/pattern_expressions.hpp"
#include "kestrin/temporal/clock.hpp"

namespace kestrin::exec {

template <GraphBackend Store>
void execute_with_params(Store& store, std::string_view query, const ValueMap& parameters,
                         ResultConsumer consume) {
  const StatementClockScope clock_scope;
  const std::shared_ptr<const Statements> statements = parsed_statements(query);
  Executor<Store> executor(store);
  try {
    QueryResult result;
    for (const ast::Statement& statement : *statements) {
      result = QueryResult();
      if (statement.kind() != ast::StatementKind::Query) continue;
      reset_statement_clock();
      result = executor.run(compile_statement(statement, parameters));
    }
    consume(result);
  } catch (...) {
    executor.writer().rollback();
    throw;
  }
}

}  // namespace kestrin::exec
