// The statement runner: runs a compiled statement (exec/plan.hpp) over a store.
//
// `Executor<Store>` lives for one call of the query entry. It runs each UNION part's clauses in
// order over a `RowSet` handed from clause to clause (the first clause gets one empty row), applies
// the part's last RETURN to the rows that reach the end, and combines the parts (concatenated,
// de-duplicated unless UNION ALL). Every row is evaluated with its own bindings and the query
// parameters only. All changes to the store go through the executor's `StoreWriter`, so the query
// entry can undo a failed call whole. Long loops poll the interrupt hook.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/exec/plan.hpp"
#include "kestrin/exec/procedures.hpp"
#include "kestrin/exec/projection.hpp"
#include "kestrin/exec/row_index.hpp"
#include "kestrin/exec/store_writer.hpp"
#include "kestrin/exec/update/stats.hpp"
#include "kestrin/exec/update/update.hpp"
#include "kestrin/match/matcher.hpp"

namespace kestrin::exec {

struct QueryResult {
  std::vector<std::string> columns;
  RowSet rows;  // one value per column
  ExecutionStats stats;
};

template <GraphBackend Store>
class Executor {
 public:
  explicit Executor(Store& store) : writer_(store), evaluator_(store) {}

  StoreWriter<Store>& writer() noexcept { return writer_; }

  QueryResult run(const StatementPlan& plan) {
    stats_ = ExecutionStats();
    QueryResult result;
    for (std::size_t p = 0; p < plan.parts.size(); ++p) {
      QueryResult part = run_part(plan.parts[p]);
      if (p == 0) {
        result = std::move(part);
        continue;
      }
      for (std::size_t r = 0; r < part.rows.size(); ++r) {
        result.rows.append_moved(part.rows.mutable_row(r));
      }
    }
    if (plan.parts.size() > 1 && !plan.union_all) {
      RowIndex index(result.rows);
      std::vector<std::uint32_t> kept;
      for (std::uint32_t r = 0; r < result.rows.size(); ++r) {
        if (index.find_or_insert(r) == r) kept.push_back(r);
      }
      result.rows.permute(kept);
    }
    result.stats = std::move(stats_);
    return result;
  }

  // Runs one part over `rows` (of the schema the part was compiled for).
  QueryResult run_part(const PartPlan& part, RowSet rows = RowSet::unit()) {
    for (const ClausePlan& clause : part.clauses) {
      rows =
          std::visit([&](const auto& plan) { return run_clause(plan, std::move(rows)); }, clause);
    }
    QueryResult result;
    if (part.result) {
      result.rows = ProjectionRun<Store>(*part.result, evaluator_).run(std::move(rows));
      result.columns = part.columns;
    } else if (part.standalone_call && !rows.empty()) {
      result.rows = std::move(rows);
      result.columns = part.columns;
    }
    return result;
  }

 private:
  // Each clause run works on a frame of its own, so a subquery run from inside an expression
  // leaves the frame of the clause around it alone.
  static void load(std::vector<Value>& frame, const RowSet& rows, std::size_t r) {
    auto row = rows.row(r);
    std::copy(row.begin(), row.end(), frame.begin());
  }
  static std::span<const Value> prefix(const std::vector<Value>& frame, std::size_t width) {
    return {frame.data(), width};
  }

  RowSet run_clause(const MatchPlan& plan, RowSet rows) {
    std::vector<Value> frame(plan.frame_size);
    RowSet out(plan.output_width);
    match::Matcher<Store> matcher(evaluator_);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      load(frame, rows, r);
      bool matched = false;
      matcher.run(plan.pattern, frame.data(), [&] {
        if (plan.where && !evaluator_.holds(*plan.where, frame.data())) return true;
        out.append(prefix(frame, plan.output_width));
        matched = true;
        return true;
      });
      if (plan.optional && !matched) {
        load(frame, rows, r);
        for (std::size_t s = rows.width(); s < plan.output_width; ++s) frame[s] = Value();
        out.append(prefix(frame, plan.output_width));
      }
    }
    return out;
  }

  RowSet run_clause(const UnwindPlan& plan, RowSet rows) {
    std::vector<Value> frame(plan.frame_size);
    RowSet out(plan.output_width);
    InterruptCheckpoint checkpoint;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      load(frame, rows, r);
      Value list = evaluator_.evaluate(plan.list, frame.data());
      if (list.is_null()) continue;
      if (!list.is(ValueKind::List)) {
        throw Error::wrong_type("UNWIND requires a list, got " +
                                std::string(Value::type_name(list)));
      }
      for (const Value& item : list.as_list()) {
        checkpoint.step();
        frame[plan.variable] = item;
        out.append(prefix(frame, plan.output_width));
      }
    }
    return out;
  }

  RowSet run_clause(const ProjectionPlan& plan, RowSet rows) {
    return ProjectionRun<Store>(plan, evaluator_).run(std::move(rows));
  }

  RowSet run_clause(const CallPlan& plan, RowSet rows) {
    std::vector<Value> frame(plan.frame_size);
    RowSet out(plan.output_width);
    const std::size_t input_width = rows.width();
    // The empty row that opens a part calls the procedure once, and its rows are the output.
    const bool per_row = !(rows.size() == 1 && input_width == 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      load(frame, rows, r);
      for (const eval::Expr& argument : plan.arguments) {
        evaluator_.evaluate(argument, frame.data());
      }
      bool yielded = false;
      for (std::vector<Value>& values : run_procedure(*plan.procedure, evaluator_.store())) {
        for (std::size_t y = 0; y < plan.yielded.size(); ++y) {
          frame[input_width + y] = values[plan.yielded[y]];
        }
        if (plan.where) {
          const Value keep = evaluator_.evaluate(*plan.where, frame.data());
          if (!(keep.is(ValueKind::Boolean) && keep.as_boolean())) continue;
        }
        out.append(prefix(frame, plan.output_width));
        yielded = true;
      }
      // A row the procedure answers with nothing passes on, its yielded columns null.
      if (!yielded && per_row) {
        for (std::size_t y = 0; y < plan.yielded.size(); ++y) frame[input_width + y] = Value();
        out.append(prefix(frame, plan.output_width));
      }
    }
    return out;
  }

  RowSet run_clause(const UpdateClausePlan& plan, RowSet rows) {
    update::UpdateContext<Store> context{writer_, evaluator_, stats_};
    return update::run_update(*plan.plan, context, std::move(rows));
  }

  StoreWriter<Store> writer_;
  eval::Evaluator<Store> evaluator_;
  ExecutionStats stats_;  // of the running statement
};

}  // namespace kestrin::exec
