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
#include "kestrin/match/row_estimates.hpp"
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
      // The planning step prices its choices by what this store holds before the statement.
      const match::StoreRowEstimates<Store> estimates(store);
      const match::RowEstimatesScope estimating(estimates);
      result = executor.run(compile_statement(statement, parameters));
    }
    consume(result);
    RowSet::drop(std::move(result.rows));
    // An interrupt that arrived while nothing asked for one (a stretch that charges no work, or
    // the handing over of the result) would otherwise reach the caller right after the call
    // returned, its changes kept; asked for here, it undoes the call.
    check_interrupt();
  } catch (...) {
    executor.writer().rollback();
    if constexpr (requires { store.end_call(false); }) store.end_call(false);
    throw;
  }
  if constexpr (requires { store.end_call(true); }) store.end_call(true);
  // The call has succeeded: the executor's undo log goes with it, after the last check, and asks
  // the hook nothing. Taken apart before that check it would leave nothing to undo an interrupt
  // with; asking the hook while taking it apart would change nothing either, since the changes
  // are kept and the log must be freed all the same before the call returns. An interrupt in this
  // stretch, whose length is the log's (a read of its entries), reaches the caller right after.
}

}  // namespace kestrin::exec
