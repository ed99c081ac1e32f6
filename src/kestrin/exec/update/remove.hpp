// REMOVE: takes properties off nodes and relationships and labels off nodes.
//
// Like SET: every item is evaluated for every row before anything is removed (a failing row
// removes nothing), then the removals are made in row order, then the rows' nodes and
// relationships are re-read. The properties a row's items take off one entity go together, in
// one pass over its map. A removal asked for twice is made once; removing what is absent is no
// error. Targets that are null or of another kind, and label items on a name that is not bound
// to a node, are skipped.
#pragma once

#include <ranges>
#include <span>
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
  // Each run of removals from one entity at once.
  const auto remove_runs = [&](std::span<const Removal> removals, bool node) {
    for (std::size_t begin = 0, end = 0; begin < removals.size(); begin = end) {
      const std::uint64_t id = removals[begin].id;
      while (end < removals.size() && removals[end].id == id) ++end;
      before_property_change(context, node, id);
      auto keys = removals.subspan(begin, end - begin) |
                  std::views::transform([](const Removal& removal) { return removal.key->view(); });
      if (node) {
        context.writer.remove_node_properties(id, keys);
      } else {
        context.writer.remove_relationship_properties(id, keys);
      }
    }
  };
  remove_runs(node_properties, true);
  remove_runs(relationship_properties, false);
  for (const Removal& removal : labels) {
    checkpoint.step();
    if (context.writer.remove_label(removal.id, removal.key->view())) {
      context.stats.label_removed(removal.key->view());
    }
  }
  refresh_entity_bindings(context.store(), rows);
  return rows;
}

}  // namespace kestrin::exec::update
