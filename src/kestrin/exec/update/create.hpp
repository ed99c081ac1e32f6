// CREATE: for every row, the nodes and relationships of the pattern, bound in the row.
//
// Rows are handled one after the other, each completely, so a later row sees what an earlier one
// created. Within a row the parts are created in written order and each chain from its start: the
// far node of a step before the relationship that joins it, the relationship's properties
// evaluated before its far node. A node whose slot already holds a node is used, not created (its
// labels and properties in the pattern are not looked at). Every variable of the pattern, the
// path variable included, is bound in the row and seen by the later parts.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "absl/container/inlined_vector.h"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/exec/update/support.hpp"

namespace kestrin::exec::update {

template <GraphBackend Store>
NodeId resolve_create_node(const CreateNode& node, UpdateContext<Store>& context, Value* frame) {
  if (frame[node.slot].is(ValueKind::Node)) return frame[node.slot].as_node().id;
  ValueMap properties = evaluate_properties(node.properties, context.evaluator, frame);
  absl::InlinedVector<std::string_view, 4> labels;
  for (const Str& label : node.labels) {
    labels.push_back(label.view());
    // A label no node carried before this one is new to the store.
    if (!context.stats.has_label_added(label.view())) {
      auto carriers = context.store().nodes_with_label(label.view());
      if (carriers.begin() == carriers.end()) {
        context.stats.label_added(label.view());
      }
    }
  }
  const std::size_t property_count = properties.size();
  const NodeId id = context.writer.create_node(labels, std::move(properties));
  context.stats.node_created(id, property_count);
  if (node.keep_value) frame[node.slot] = node_value(context.store(), id);
  return id;
}

// Creates one part in the frame. The path variable gets the entities as they are resolved, not read
// back from the frame: one name may stand for a relationship and a node of the same pattern, so a
// slot can hold either.
template <GraphBackend Store>
void create_part(const CreatePart& part, UpdateContext<Store>& context, Value* frame) {
  std::optional<PathValue> path;
  if (part.path_slot) path.emplace();
  const auto add_node = [&](NodeId id) {
    if (path) path->nodes.push_back(node_value(context.store(), id).as_node());
  };
  NodeId current = resolve_create_node(part.start, context, frame);
  add_node(current);
  for (const auto& [relationship, node] : part.steps) {
    ValueMap properties = evaluate_properties(relationship.properties, context.evaluator, frame);
    const NodeId far = resolve_create_node(node, context, frame);
    const NodeId start = relationship.incoming ? far : current;
    const NodeId end = relationship.incoming ? current : far;
    const std::size_t property_count = properties.size();
    const RelationshipId id = context.writer.create_relationship(
        start, end, relationship.type.view(), std::move(properties));
    context.stats.relationship_created(id, property_count);
    if (relationship.keep_value || path) {
      RelationshipValue value =
          relationship_value_from_stored(*context.store().get_relationship(id), start, end);
      if (path) path->relationships.push_back(value);
      if (relationship.keep_value) frame[relationship.slot] = Value::relationship(std::move(value));
    }
    add_node(far);
    current = far;
  }
  if (path) frame[*part.path_slot] = Value::path(std::move(*path));
}

template <GraphBackend Store>
RowSet run_create(const CreatePlan& plan, UpdateContext<Store>& context, RowSet rows,
                  std::size_t output_width, SlotIndex frame_size) {
  Frame frame(frame_size);
  RowSet out(output_width);
  out.reserve(rows.size());
  InterruptCheckpoint checkpoint;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    checkpoint.step();
    frame.load_moved(rows.mutable_row(r));
    for (const CreatePart& part : plan.parts) create_part(part, context, frame.data());
    out.append_moved(frame.mutable_prefix(output_width));
  }
  RowSet::drop(std::move(rows));
  return out;
}

}  // namespace kestrin::exec::update
