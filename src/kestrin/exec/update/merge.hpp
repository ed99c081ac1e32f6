// MERGE: for every row, the matches of the pattern, or the pattern created once when it has none.
//
// Rows are handled one after the other, each completely, against the live store: what one row
// creates can be matched by the next. Before a row is matched, the properties written as literals
// in the pattern are evaluated and a null among them is refused. Every match becomes an output row
// (ON MATCH SET applied to it); without a match the pattern is created as CREATE creates it, the
// nodes the row already binds reused, and the created row gets ON CREATE SET. A path variable is
// bound to the path matched or created.
#pragma once

#include <string>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/exec/update/create.hpp"
#include "kestrin/exec/update/set.hpp"
#include "kestrin/match/matcher.hpp"

namespace kestrin::exec::update {

template <GraphBackend Store>
RowSet run_merge(const MergePlan& plan, UpdateContext<Store>& context, const RowSet& rows,
                 std::size_t output_width, SlotIndex frame_size) {
  Frame frame(frame_size);
  RowSet out(output_width);
  match::Matcher<Store> matcher(context.evaluator);
  InterruptCheckpoint checkpoint;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    checkpoint.step();
    frame.load(rows.row(r));
    for (const MergeNullCheck& check : plan.null_checks) {
      if (context.evaluator.evaluate(check.value, frame.data()).is_null()) {
        throw merge_null_property_error(check);
      }
    }
    RowSet matches(output_width);
    matcher.run(plan.pattern, frame.data(), [&] {
      matches.append(frame.prefix(output_width));
      return true;
    });
    const std::optional<SetPlan>* actions = &plan.on_match;
    if (matches.empty()) {
      frame.load(rows.row(r));
      if (plan.create) create_part(*plan.create, context, frame.data());
      matches.append(frame.prefix(output_width));
      actions = &plan.on_create;
    }
    if (*actions) matches = run_set(**actions, context, std::move(matches), frame_size);
    for (std::size_t m = 0; m < matches.size(); ++m) out.append_moved(matches.mutable_row(m));
  }
  return out;
}

}  // namespace kestrin::exec::update
