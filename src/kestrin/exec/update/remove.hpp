// REMOVE: takes properties off nodes and relationships and labels off nodes.
//
// Like SET: every item is evaluated for every row before anything is removed (a failing row
// removes nothing), then the removals are made in row order, then the rows' nodes and
// relationships are re-read. A removal asked for twice is made once; removing what is absent is
// no error. Targets that are null or of another kind, and label items on a name that is not bound
// to a node, are skipped.
#pragma once

#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/exec/update/support.hpp"

namespace kestrin::exec::update {

template <GraphBackend Store>
RowSet run_remove(const RemovePlan& plan, UpdateContext<Store>& context, RowSet rows,
                  SlotIndex frame_size) {
  struct Removal {
    std::uint64_t id;
    const Str* key;  // the property key or the label, owned by the plan
  };
  std::vector<Removal> node_properties;
  std::vector<Removal> relationship_properties;
  std::vector<Removal> labels;
  Frame frame(frame_size);
  InterruptCheckpoint checkpoint;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    checkpoint.step();
    frame.load(rows.row(r));
    for (const RemoveItemPlan& item : plan.items) {
      if (item.kind == ast::RemoveItemKind::Labels) {
        if (!item.variable || !frame[*item.variable].is(ValueKind::Node)) continue;
        const NodeId id = frame[*item.variable].as_node().id;
        for (const Str& label : item.labels) labels.push_back({id, &label});
        continue;
      }
      const Value target = context.evaluator.evaluate(item.target, frame.data());
      if (target.is(ValueKind::Node)) {
        node_properties.push_back({target.as_node().id, &item.key});
      } else if (target.is(ValueKind::Relationship)) {
        relationship_properties.push_back({target.as_relationship().id, &item.key});
      }
    }
  }
  for (const Removal& removal : node_properties) {
    checkpoint.step();
    before_property_change(context, true, removal.id);
    context.writer.remove_node_property(removal.id, removal.key->view());
  }
  for (const Removal& removal : relationship_properties) {
    checkpoint.step();
    before_property_change(context, false, removal.id);
    context.writer.remove_relationship_property(removal.id, removal.key->view());
  }
  for (const Removal& removal : labels) {
    checkpoint.step();
    if (context.writer.remove_label(removal.id, removal.key->view())) {
      ExecutionStats::add_label_name(context.stats.label_names_removed, removal.key->view());
    }
  }
  refresh_entity_bindings(context.store(), rows);
  return rows;
}

}  // namespace kestrin::exec::update
