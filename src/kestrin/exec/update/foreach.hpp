// FOREACH (x IN list | clauses): runs the nested updating clauses once per list element.
//
// The list of every row is evaluated before any nested clause runs (each sees the store as the
// clause began); a value that is not a list (null included) runs nothing for that row. For each
// element the nested clauses run in written order as a chain over one row: the row with the loop
// variable bound, each clause seeing what the earlier ones bound (FOREACH (x IN [1, 2] | CREATE
// (n:N) SET n.v = x) sets v on each new node). The input rows pass on unchanged.
#pragma once

#include <utility>
#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/exec/update/support.hpp"

namespace kestrin::exec::update {

template <GraphBackend Store>
RowSet run_foreach(const ForeachPlan& plan, UpdateContext<Store>& context, RowSet rows,
                   SlotIndex frame_size) {
  std::vector<std::pair<std::size_t, ValueList>> lists;
  Frame frame(frame_size);
  InterruptCheckpoint checkpoint;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    checkpoint.step();
    frame.load(rows.row(r));
    const Value list = context.evaluator.evaluate(plan.list, frame.data());
    if (list.is(ValueKind::List)) lists.emplace_back(r, list.as_list());
  }
  std::vector<Value> body_row(plan.body_width);
  for (const auto& [r, list] : lists) {
    const auto row = rows.row(r);
    std::copy(row.begin(), row.end(), body_row.begin());
    for (const Value& element : list) {
      checkpoint.step();
      body_row[plan.variable] = element;
      RowSet body(plan.body_width);
      body.append(body_row);
      for (const UpdatePlanPtr& clause : plan.body) {
        body = run_update(*clause, context, std::move(body));
      }
    }
  }
  return rows;
}

}  // namespace kestrin::exec::update
