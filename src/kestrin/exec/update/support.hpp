// What the running updating clauses share: their context, the frame they evaluate in, and the
// conversions between stored entities and the values rows bind.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/exec/row.hpp"
#include "kestrin/exec/store_writer.hpp"
#include "kestrin/exec/update/plans.hpp"
#include "kestrin/exec/update/stats.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/value/property.hpp"

namespace kestrin::exec::update {

// What a running updating clause works with. Every change of the store goes through `writer`.
template <GraphBackend Store>
struct UpdateContext {
  StoreWriter<Store>& writer;
  const eval::Evaluator<Store>& evaluator;
  ExecutionStats& stats;

  const Store& store() const noexcept { return writer.store(); }
};

// Runs an updating clause: declared here for the clauses that run others (FOREACH) and for the
// statement runner, defined in update.hpp. Throws Error.
template <GraphBackend Store>
RowSet run_update(const UpdatePlan& plan, UpdateContext<Store>& context, RowSet rows);

// Rows handed over one at a time: a feed calls the taker it is given with each row (a MATCH
// feeding the SET after it as it finds the rows).
using RowTaker = absl::FunctionRef<void(std::span<const Value>)>;
using RowFeed = absl::FunctionRef<void(RowTaker)>;

// Runs an updating clause over the rows of `feed`, as a MATCH marked `streamed_into_set` hands
// them over: a SET whose rows no clause reads. Returns no rows. Defined in update.hpp.
template <GraphBackend Store>
RowSet run_update_fed(const UpdatePlan& plan, UpdateContext<Store>& context, RowFeed feed);

// Tells the summary that the properties of a node (`node`) or relationship `id` are about to
// change (ExecutionStats::before_property_change).
template <GraphBackend Store>
void before_property_change(UpdateContext<Store>& context, bool node, std::uint64_t id) {
  const Store& store = context.store();
  context.stats.before_property_change(node, id, [&]() -> const ValueMap* {
    if (node) {
      const auto stored = store.get_node(id);
      return stored ? &(*stored).properties() : nullptr;
    }
    const auto stored = store.get_relationship(id);
    return stored ? &(*stored).properties() : nullptr;
  });
}

// The scratch frame of one clause run: `load` puts a row in front and clears the clause's own
// slots, so nothing of the previous row is seen.
class Frame {
 public:
  explicit Frame(SlotIndex size) : values_(size) {}

  void load(std::span<const Value> row) {
    std::copy(row.begin(), row.end(), values_.begin());
    std::fill(values_.begin() + static_cast<std::ptrdiff_t>(row.size()), values_.end(), Value());
  }
  // The same, taking the row's values over.
  void load_moved(std::span<Value> row) {
    std::move(row.begin(), row.end(), values_.begin());
    std::fill(values_.begin() + static_cast<std::ptrdiff_t>(row.size()), values_.end(), Value());
  }
  Value* data() noexcept { return values_.data(); }
  Value& operator[](SlotIndex slot) noexcept { return values_[slot]; }
  std::span<const Value> prefix(std::size_t width) const { return {values_.data(), width}; }
  std::span<Value> mutable_prefix(std::size_t width) { return {values_.data(), width}; }

 private:
  std::vector<Value> values_;
};

// The stored form of a pattern's property entries: each value converted for the store, in written
// order; a null value stores nothing (a property is either set or absent).
template <GraphBackend Store>
ValueMap evaluate_properties(const match::PropertyEntries& entries,
                             const eval::Evaluator<Store>& evaluator, Value* frame) {
  ValueMap properties;
  if (entries.empty()) return properties;
  properties.reserve(entries.size());
  for (const auto& [key, expression] : entries) {
    charge_work(1);
    Value value = evaluator.evaluate(expression, frame);
    // The keys of a pattern's map, literal or parameter, are distinct.
    if (!value.is_null()) properties.append_new(key, to_property(std::move(value)));
  }
  return properties;
}

// Re-reads every node and relationship bound in the rows that still exists, so that the clauses
// after a change see the stored state. Entities inside lists, maps and paths are left as they are.
template <GraphBackend Store>
void refresh_entity_bindings(const Store& store, RowSet& rows) {
  InterruptCheckpoint checkpoint;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    checkpoint.step();
    for (Value& value : rows.mutable_row(r)) {
      if (value.is(ValueKind::Node)) {
        const NodeId id = value.as_node().id;
        if (store.get_node(id)) value = node_value(store, id);
      } else if (value.is(ValueKind::Relationship)) {
        const RelationshipId id = value.as_relationship().id;
        if (store.get_relationship(id)) value = relationship_value(store, id);
      }
    }
  }
}

}  // namespace kestrin::exec::update
