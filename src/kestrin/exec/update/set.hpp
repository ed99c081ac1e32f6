// SET: writes properties of nodes and relationships, replaces or merges whole property maps, and
// adds labels.
//
// Three phases. First every item is evaluated for every row and the changes are collected in
// order (row by row, item by item) in a `ChunkedList`, which never moves the changes it holds (a
// vector that grew would copy millions of them in one step); nothing changes in the store, so
// every row sees the state from before the clause (SET a.x = b.x, b.x = a.x swaps). Then the
// changes are applied in that order, each run of labels added to one node (SET n:A:B:C, or n:A,
// n:B) in one step whose time is linear in their number; the changes applied are freed a chunk at
// a time as the applying goes on (never all in one step, and never held beside the whole undo log).
// Last the rows' nodes and relationships are re-read, so the clauses after SET see the new state.
// Where no clause reads the rows after the SET (`SetPlan::rows_read_after`), each row is freed a
// chunk at a time once its changes are collected, and none is re-read; fed by the MATCH before it
// (`run_set_fed`), the SET collects each row's changes as the MATCH finds the row, and no row is
// kept at all.
//
// A property set to null is removed; a replacing or merged map leaves out, or removes, its null
// entries. The value of a property item must be storable (`check_property_value`); it is checked
// before the target's kind is looked at. A target that is null or of another kind, and a source
// that is neither a map, a node nor a relationship, are skipped without an error.
#pragma once

#include <cstddef>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/common/chunked_list.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/exec/update/support.hpp"

namespace kestrin::exec::update {

// Refuses a value that cannot be stored as a property: a map, a node, a relationship or a path,
// also inside a list (Error WrongType, "Cannot store <kind> as property value").
void check_property_value(const Value& value);

namespace set_detail {

enum class Target : std::uint8_t { Node, Relationship };
enum class Change : std::uint8_t { Property, Replace, Merge, Label };

// A change to make. It names its key or label in the plan (no count of references to keep up),
// which outlives it.
struct Operation {
  Change change;
  Target target;
  std::uint64_t id;
  const Str* key;  // Property: the key; Label: the label; else null
  Value value;     // Property: the stored value or null; Replace, Merge: a map
};

// The changes collected, in order. They are freed without a visit of each while none holds a
// payload (a number set, a label added). Their chunks come from the heap: the memory of the rows
// freed as their changes are collected holds them, and theirs, freed as they are applied, the undo
// log.
class Operations {
 public:
  Operations() { list_.set_destroys_elements(false); }

  std::size_t size() const noexcept { return list_.size(); }
  Operation& operator[](std::size_t i) noexcept { return list_[i]; }
  const Operation& operator[](std::size_t i) const noexcept { return list_[i]; }

  void push_back(Operation operation) {
    if (operation.value.has_payload()) list_.set_destroys_elements(true);
    list_.push_back(std::move(operation));
  }
  // Frees the changes before `end` that fill whole chunks (ChunkedList::release_before).
  void release_before(std::size_t end) noexcept { list_.release_before(end); }

 private:
  ChunkedList<Operation> list_;
};

// The properties a SET source stands for, or none when it stands for nothing.
inline std::optional<ValueMap> source_properties(const Value& source) {
  switch (source.kind()) {
    case ValueKind::Map: return to_property_map(source.as_map());
    case ValueKind::Node: return source.as_node().properties;
    case ValueKind::Relationship: return source.as_relationship().properties;
    default: return std::nullopt;
  }
}

template <GraphBackend Store>
void collect(const SetItemPlan& item, const eval::Evaluator<Store>& evaluator, Value* frame,
             Operations& out) {
  switch (item.kind) {
    case ast::SetItemKind::Property: {
      const Value target = evaluator.evaluate(item.target, frame);
      Value value = evaluator.evaluate(item.value, frame);
      check_property_value(value);
      if (target.is(ValueKind::Node)) {
        out.push_back({Change::Property, Target::Node, target.as_node().id, &item.key,
                       to_property(std::move(value))});
      } else if (target.is(ValueKind::Relationship)) {
        out.push_back({Change::Property, Target::Relationship, target.as_relationship().id,
                       &item.key, to_property(std::move(value))});
      }
      return;
    }
    case ast::SetItemKind::AllProperties:
    case ast::SetItemKind::MergeProperties: {
      std::optional<ValueMap> properties = source_properties(evaluator.evaluate(item.value, frame));
      if (!properties || !item.variable) return;
      const Change change =
          item.kind == ast::SetItemKind::AllProperties ? Change::Replace : Change::Merge;
      const Value& target = frame[*item.variable];
      if (target.is(ValueKind::Node)) {
        out.push_back({change, Target::Node, target.as_node().id, nullptr,
                       Value::map(std::move(*properties))});
      } else if (target.is(ValueKind::Relationship)) {
        out.push_back({change, Target::Relationship, target.as_relationship().id, nullptr,
                       Value::map(std::move(*properties))});
      }
      return;
    }
    case ast::SetItemKind::Labels: {
      if (!item.variable || !frame[*item.variable].is(ValueKind::Node)) return;
      const NodeId id = frame[*item.variable].as_node().id;
      for (const Str& label : item.labels) {
        out.push_back({Change::Label, Target::Node, id, &label, Value()});
      }
      return;
    }
  }
}

template <GraphBackend Store>
bool exists(const Store& store, Target target, std::uint64_t id) {
  return target == Target::Node ? static_cast<bool>(store.get_node(id))
                                : static_cast<bool>(store.get_relationship(id));
}

template <GraphBackend Store>
void apply(Operation& operation, UpdateContext<Store>& context) {
  const bool node = operation.target == Target::Node;
  const std::uint64_t id = operation.id;
  auto record = [&](const Str& key) {
    if (node) {
      context.stats.node_property_set(id, key);
    } else {
      context.stats.relationship_property_set(id, key);
    }
  };
  // Null removes the key.
  auto write = [&](const Str& key, Value value) {
    if (value.is_null()) {
      if (node) {
        context.writer.remove_node_property(id, key.view());
      } else {
        context.writer.remove_relationship_property(id, key.view());
      }
    } else if (node) {
      context.writer.set_node_property(id, key, std::move(value));
    } else {
      context.writer.set_relationship_property(id, key, std::move(value));
    }
  };
  auto replace = [&](ValueMap properties) {
    if (node) {
      context.writer.replace_node_properties(id, std::move(properties));
    } else {
      context.writer.replace_relationship_properties(id, std::move(properties));
    }
  };
  if (operation.change != Change::Label) before_property_change(context, node, id);
  switch (operation.change) {
    case Change::Property:
      write(*operation.key, std::move(operation.value));
      record(*operation.key);
      return;
    case Change::Replace: {
      // Replacing the properties of an entity that is gone does nothing.
      if (!exists(context.store(), operation.target, id)) return;
      ValueMap properties;
      for (const MapEntry& entry : operation.value.as_map()) {
        charge_work(1);
        if (entry.value.is_null()) continue;
        properties.append_new(entry.key, entry.value);
        record(entry.key);
      }
      replace(std::move(properties));
      return;
    }
    case Change::Merge: {
      // Key by key, so that the store changes its map in place and the undo log holds the keys
      // written, not a copy of the map; the keys set to null go first, all together (one pass
      // over the map). The keys are distinct: the order of the writes and removals shows nowhere.
      const ValueMap& merged = operation.value.as_map();
      auto removed = merged |
                     std::views::filter([](const MapEntry& e) { return e.value.is_null(); }) |
                     std::views::transform([](const MapEntry& e) { return e.key.view(); });
      if (node) {
        context.writer.remove_node_properties(id, removed);
      } else {
        context.writer.remove_relationship_properties(id, removed);
      }
      for (const MapEntry& entry : merged) {
        charge_work(1);
        if (!entry.value.is_null()) write(entry.key, entry.value);
        record(entry.key);
      }
      return;
    }
    case Change::Label: break;  // see apply_labels
  }
}

// Applies the run of label changes from operations[first] on that add labels to the same node, in
// one step that costs time linear in their number and the node's labels (StoreWriter::add_labels);
// returns the end of the run. The labels are added in the order of the operations, as one change
// after the other would add them. `labels` is scratch room.
template <GraphBackend Store>
std::size_t apply_labels(const Operations& operations, std::size_t first,
                         UpdateContext<Store>& context, std::vector<std::string_view>& labels) {
  const std::uint64_t id = operations[first].id;
  labels.clear();
  std::size_t end = first;
  for (; end < operations.size() && operations[end].change == Change::Label &&
         operations[end].id == id;
       ++end) {
    context.stats.label_added(operations[end].key->view());
    labels.push_back(operations[end].key->view());
  }
  context.writer.add_labels(id, labels);
  return end;
}

}  // namespace set_detail

// The changes of a SET: collected row by row, then applied.
template <GraphBackend Store>
class SetRun {
 public:
  SetRun(const SetPlan& plan, UpdateContext<Store>& context, SlotIndex frame_size)
      : plan_(plan), context_(context), frame_(frame_size) {}

  // Collects the changes of the row `row`.
  void collect(std::span<const Value> row) {
    checkpoint_.step();
    frame_.load(row);
    for (const SetItemPlan& item : plan_.items) {
      set_detail::collect(item, context_.evaluator, frame_.data(), operations_);
    }
  }

  // Applies the changes collected, in order, freeing them as it goes.
  void apply() {
    std::vector<std::string_view> labels;
    for (std::size_t i = 0; i < operations_.size();) {
      checkpoint_.step();
      if (operations_[i].change == set_detail::Change::Label) {
        i = set_detail::apply_labels<Store>(operations_, i, context_, labels);
      } else {
        set_detail::apply(operations_[i++], context_);
      }
      operations_.release_before(i);
    }
  }

 private:
  const SetPlan& plan_;
  UpdateContext<Store>& context_;
  Frame frame_;
  InterruptCheckpoint checkpoint_;
  set_detail::Operations operations_;
};

// Runs SET items over the rows, in a frame of `frame_size` values; returns the rows re-read.
template <GraphBackend Store>
RowSet run_set(const SetPlan& plan, UpdateContext<Store>& context, RowSet rows,
               SlotIndex frame_size) {
  SetRun<Store> run(plan, context, frame_size);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    run.collect(rows.row(r));
    if (!plan.rows_read_after) rows.release_before(r + 1);
  }
  run.apply();
  if (!plan.rows_read_after) return RowSet(rows.width());
  refresh_entity_bindings(context.store(), rows);
  return rows;
}

// Runs SET items over the rows of `feed`, none of them kept: for a SET whose rows no clause reads,
// fed by the MATCH before it as it finds them.
template <GraphBackend Store>
void run_set_fed(const SetPlan& plan, UpdateContext<Store>& context, SlotIndex frame_size,
                 RowFeed feed) {
  SetRun<Store> run(plan, context, frame_size);
  feed([&](std::span<const Value> row) { run.collect(row); });
  run.apply();
}

}  // namespace kestrin::exec::update
