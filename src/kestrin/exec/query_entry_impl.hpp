// The definition of the query entry (query.hpp) over the statement runner (executor.hpp). The
// pieces of the engine it runs are declared only: query_impl.hpp brings their definitions for any
// store, and the two store layouts instantiate them in two units each (engine_instances.hpp).
#pragma once

#include <memory>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/exec/engine_instances.hpp"
#include "kestrin/exec/executor.hpp"
#include "kestrin/exec/query.hpp"
#include "kestrin/exec/statement_cache.hpp"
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
    // An interrupt that arrived while nothing asked for one (a stretch that charges no work, or
    // the handing over of the result) would otherwise reach the caller right after the call
    // returned, its changes kept; asked for here, it undoes the call.
    check_interrupt();
  } catch (...) {
    executor.writer().rollback();
    throw;
  }
}

}  // namespace kestrin::exec
