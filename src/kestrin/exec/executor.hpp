// The statement runner: runs a compiled statement (exec/plan.hpp) over a store.
//
// `Executor<Store>` lives for one call of the query entry. It runs each UNION part's clauses in
// order over a `RowSet` handed from clause to clause (the first clause gets one empty row), applies
// the part's last RETURN to the rows that reach the end, and combines the parts (concatenated,
// de-duplicated unless UNION ALL). Every row is evaluated with its own bindings and the query
// parameters only. All changes to the store go through the executor's `StoreWriter`, so the query
// entry can undo a failed call whole. Long loops poll the interrupt hook.
#pragma once

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/exec/clause_runner.hpp"
#include "kestrin/exec/plan.hpp"
#include "kestrin/exec/procedures.hpp"
#include "kestrin/exec/projection.hpp"
#include "kestrin/exec/query_result.hpp"
#include "kestrin/exec/row_index.hpp"
#include "kestrin/exec/store_writer.hpp"
#include "kestrin/exec/update/stats.hpp"
#include "kestrin/exec/update/support.hpp"
#include "kestrin/match/matcher.hpp"

namespace kestrin::exec {

template <GraphBackend Store>
class Executor {
 public:
  explicit Executor(Store& store) : writer_(store), evaluator_(store) {}

  StoreWriter<Store>& writer() noexcept { return writer_; }

  // Runs `plan`, whose parts' columns the result takes.
  QueryResult run(StatementPlan&& plan) {
    stats_ = ExecutionStats();
    QueryResult result = plan.parts.empty() ? QueryResult() : run_part(plan.parts.front());
    for (std::size_t p = 1; p < plan.parts.size(); ++p) {
      QueryResult part = run_part(plan.parts[p]);
      if (!result.absent.empty() || !part.absent.empty()) {
        const std::size_t width = result.columns.size();
        result.absent.resize(result.rows.size() * width);
        if (part.absent.empty()) part.absent.resize(part.rows.size() * width);
        result.absent.insert(result.absent.end(), part.absent.begin(), part.absent.end());
      }
      for (std::size_t r = 0; r < part.rows.size(); ++r) {
        result.rows.append_moved(part.rows.mutable_row(r));
      }
    }
    if (plan.parts.size() > 1 && !plan.union_all) {
      RowIndex index(result.rows, &result.absent);
      std::vector<std::uint32_t> kept;
      for (std::uint32_t r = 0; r < result.rows.size(); ++r) {
        if (index.find_or_insert(r) == r) kept.push_back(r);
      }
      result.rows.permute(kept);
      if (!result.absent.empty()) {
        const std::size_t width = result.columns.size();
        std::vector<bool> absent;
        for (std::uint32_t r : kept) {
          for (std::size_t c = 0; c < width; ++c) absent.push_back(result.absent[r * width + c]);
        }
        result.absent = std::move(absent);
      }
    }
    result.stats = std::move(stats_);
    return result;
  }

  // Runs one part over `rows` (of the schema the part was compiled for). A part's columns are its
  // RETURN's, or a lone CALL's yielded ones, whether or not any row results; the result takes them.
  QueryResult run_part(PartPlan& part, RowSet rows = RowSet::unit()) {
    QueryResult result;
    if (part.standalone_call) {
      result.rows = reader_.run_clause(std::get<CallPlan>(part.clauses.front()), std::move(rows),
                                       &result.absent);
      if (std::find(result.absent.begin(), result.absent.end(), true) == result.absent.end()) {
        result.absent.clear();
      }
      result.columns = std::move(part.columns);
      return result;
    }
    rows = reader_.run_part(part, std::move(rows), [&](const UpdateClausePlan& plan, auto&& input) {
      return run_update(plan, std::forward<decltype(input)>(input));
    });
    if (part.result) {
      result.rows = std::move(rows);
      result.columns = std::move(part.columns);
    } else {
      RowSet::drop(std::move(rows));
    }
    return result;
  }

 private:
  RowSet run_update(const UpdateClausePlan& plan, RowSet rows) {
    update::UpdateContext<Store> context{writer_, evaluator_, stats_};
    return update::run_update(*plan.plan, context, std::move(rows));
  }
  // The same, over the rows `feed` hands over one at a time (update::run_update_fed).
  RowSet run_update(const UpdateClausePlan& plan, update::RowFeed feed) {
    update::UpdateContext<Store> context{writer_, evaluator_, stats_};
    return update::run_update_fed(*plan.plan, context, feed);
  }

  StoreWriter<Store> writer_;
  eval::Evaluator<Store> evaluator_;
  ExecutionStats stats_;  // of the running statement
  ClauseRunner<Store> reader_{evaluator_};
};

}  // namespace kestrin::exec
