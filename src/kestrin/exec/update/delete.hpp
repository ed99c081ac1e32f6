// DELETE and DETACH DELETE: remove the nodes, relationships and paths the expressions give, over
// all rows together.
//
// Every expression of every row is evaluated first (null is ignored; a value that is neither a
// node, a relationship nor a path is refused with "Cannot delete <TYPE>"), so a failing row deletes
// nothing. Then every relationship is deleted, then every node, each once however often it was
// named, in the order first named. Because the relationships go first, a plain DELETE naming a
// node with all its relationships succeeds; a node left with relationships is refused by the store
// unless DETACH was written. The rows pass on unchanged: values bound to deleted entities keep
// what they held.
#pragma once

#include <string>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/exec/update/support.hpp"

namespace kestrin::exec::update {

template <GraphBackend Store>
RowSet run_delete(const DeletePlan& plan, UpdateContext<Store>& context, RowSet rows,
                  SlotIndex frame_size) {
  std::vector<NodeId> nodes;
  std::vector<RelationshipId> relationships;
  HashSet<NodeId> nodes_seen;
  HashSet<RelationshipId> relationships_seen;
  auto add_node = [&](NodeId id) {
    if (nodes_seen.insert(id).second) nodes.push_back(id);
  };
  auto add_relationship = [&](RelationshipId id) {
    if (relationships_seen.insert(id).second) relationships.push_back(id);
  };
  Frame frame(frame_size);
  InterruptCheckpoint checkpoint;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    checkpoint.step();
    frame.load(rows.row(r));
    for (const eval::Expr& expression : plan.expressions) {
      const Value value = context.evaluator.evaluate(expression, frame.data());
      switch (value.kind()) {
        case ValueKind::Null: break;
        case ValueKind::Node: add_node(value.as_node().id); break;
        case ValueKind::Relationship: add_relationship(value.as_relationship().id); break;
        case ValueKind::Path:
          for (const RelationshipValue& relationship : value.as_path().relationships) {
            add_relationship(relationship.id);
          }
          for (const NodeValue& node : value.as_path().nodes) add_node(node.id);
          break;
        default: throw Error::delete_error("Cannot delete " + std::string(Value::type_name(value)));
      }
    }
  }
  ExecutionStats& stats = context.stats;
  for (RelationshipId id : relationships) {
    checkpoint.step();
    context.writer.delete_relationship(id);
    stats.relationship_deleted(id);
  }
  for (NodeId id : nodes) {
    checkpoint.step();
    const auto stored = context.store().get_node(id);
    if (stored && !stats.holds_created_node(id)) {
      for (const Str& label : (*stored).labels()) stats.label_removed(label.view());
    }
    if (plan.detach) {
      const std::uint64_t degree = context.store().degree(id);
      context.writer.detach_delete_node(id);
      stats.relationships_deleted += degree;
    } else {
      context.writer.delete_node(id);
    }
    stats.node_deleted(id);
  }
  return rows;
}

}  // namespace kestrin::exec::update
