// The batches of a relationship scan (exec/plan.hpp, MatchSearch::RelationshipScan with
// `MatchPlan::batches`): the ids of the nodes each row binds by id and its relationship's property
// map, gathered kBatchSize rows at a time, and the WHERE and aggregate arguments computed for a
// whole batch by its batch programs (exec/batch_program.hpp) from the node columns of
// `MatchPlan::column_reads` and the relationships' columns (graph/relationship_columns.hpp) or,
// where the store keeps none, their maps.
//
// The WHERE's leading conditions that each read one end (ScanBatches::end_filters) are computed
// once per node that end may be, into a bit per node id that narrows the scan's check of the end
// (match::ScanEndCheck); the rows then compute only the rest of the WHERE.
//
// The batches may instead be computed by a ScanBatchRun of the same programs (an ordered
// projection's sort keys), which reads the relationships' properties from columns alone.
//
// A batch the programs cannot compute (a value they do not handle, a WHERE that is neither a
// Boolean nor null) goes row by row: `bind` puts a row's node ids back in the frame for the row
// evaluator, which gives the same values and raises the same errors. Nothing here fails.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kestrin/exec/batch_program.hpp"
#include "kestrin/exec/plan.hpp"
#include "kestrin/graph/column_cache.hpp"
#include "kestrin/graph/node_columns.hpp"
#include "kestrin/graph/relationship_columns.hpp"
#include "kestrin/match/node_scan.hpp"
#include "kestrin/match/relationship_scan.hpp"

namespace kestrin::exec {

// The columns of `reads` (a RelationshipScan's `column_reads`) that `store` keeps, asked for as a
// scan asks (asked again after `calls` calls that ran to their end, or by this one, builds them, as
// does a first ask that `rows` rows will read, where that pays for them:
// NodeColumns::column_on_second_ask), in order, null for one it does not keep yet: the first
// kMaxColumns - 1 of them, so that none is dropped while they are held. None where the store keeps
// no columns.
template <GraphBackend Store>
std::vector<match::ColumnPtr> held_columns(const Store& store, std::span<const ColumnRead> reads,
                                           std::uint64_t rows = 0, std::uint32_t calls = 1) {
  std::vector<match::ColumnPtr> held;
  if constexpr (requires { store.node_columns(); }) {
    for (const ColumnRead& read :
         reads.first(std::min(reads.size(), NodeColumns::kMaxColumns - 1))) {
      const LookupLabel label = read.label ? LookupLabel(read.label->view()) : std::nullopt;
      held.push_back(
          store.node_columns().column_on_second_ask(store, label, read.key.view(), rows, calls));
    }
  }
  return held;
}

// Holds in `held` the store's columns of the relationship properties `keys`, and their addresses
// in `columns`: those it keeps, and where `calls` is not 0, those asked for as a scan asks (asked
// again by this call, or after `calls` calls that ran to their end, builds them). True when it
// holds them all (none to hold included); false where the store keeps no column of one of them
// (yet), or no relationship columns at all, or too many keys are asked for to hold at once. Where
// it asks, each key is asked for even where one before it has no column yet, so that the run that
// makes them holds them all.
template <GraphBackend Store>
bool hold_relationship_columns(
    const Store& store, std::span<const Str> keys, std::uint32_t calls,
    std::vector<std::shared_ptr<const RelationshipColumns::Column>>& held,
    std::vector<const RelationshipColumns::Column*>& columns) {
  if (keys.empty()) return true;
  if constexpr (requires { store.relationship_columns(); }) {
    if (keys.size() >= RelationshipColumns::kMaxColumns) return false;
    RelationshipColumns& kept = store.relationship_columns();
    bool all = true;
    for (const Str& key : keys) {
      auto column =
          calls != 0 ? kept.column_on_second_ask(store, key.view(), calls) : kept.kept(key.view());
      all = all && column != nullptr;
      if (column == nullptr) continue;
      columns.push_back(column.get());
      held.push_back(std::move(column));
    }
    return all;
  } else {
    return false;
  }
}

// What making the columns of `reads` and of the relationship properties `keys` reads of the store:
// per node column, its label's members (every node, without one); per relationship column, every
// relationship.
template <GraphBackend Store>
std::uint64_t column_entries(const Store& store, std::span<const ColumnRead> reads,
                             std::span<const Str> keys) {
  std::uint64_t entries = keys.size() * store.edge_count();
  for (const ColumnRead& read : reads) {
    entries += searched_count(store, read.label ? LookupLabel(read.label->view()) : std::nullopt);
  }
  return entries;
}

class RelationshipBatches {
 public:
  // The columns are held_columns' of the plan's column reads, for as many rows as the scan reads
  // relationships (a row without them reads its nodes' records at random). The relationships'
  // columns are those the store keeps, made first where they are asked for again, with the table
  // of the step type's ends (match::make_asked_again): a scan without them reads each
  // relationship's map in order. Without them, the caller computes its rows in batches from the
  // maps (`batches_read_maps`), or else one by one.
  template <GraphBackend Store>
  RelationshipBatches(const Store& store, const MatchPlan& plan, bool batches_read_maps)
      : batches_(*plan.batches),
        held_(held_columns(
            store, plan.column_reads,
            match::scanned_relationships(store, plan.pattern.parts.front().steps.front().first))),
        arguments_(batches_.arguments.size()) {
    const match::PatternPart& part = plan.pattern.parts.front();
    const match::NodeElement* ends[] = {&part.start, &part.steps.front().second};
    const match::RelationshipElement& relationship = part.steps.front().first;
    if (relationship.binds_id) relationship_slot_ = relationship.slot;
    for (std::size_t side = 0; side < 2; ++side) {
      bound_[side] = ends[side]->binds_id;
      slots_[side] = ends[side]->slot;
    }
    // A node key of a grouping reads the ids of its end (ScanBatches::id_slots).
    for (const SlotIndex slot : batches_.id_slots) {
      slot_ids_.push_back(ids_[slot == slots_[0] ? 0 : 1].data());
    }
    if constexpr (requires { store.node_columns(); }) {
      ready_ = held_.size() == plan.column_reads.size() &&
               std::all_of(held_.begin(), held_.end(),
                           [](const auto& column) { return column != nullptr; });
    }
    match::make_asked_again(
        store, relationship, batches_.relationship_keys,
        batches_read_maps || batches_.relationship_keys.empty() ? 1 : column_cache::kRowInEntries);
    reads_maps_ = !exec::hold_relationship_columns(
        store, batches_.relationship_keys, 0, held_relationship_columns_, relationship_columns_);
    if (!ready_) return;
    for (std::size_t c = 0; c < held_.size(); ++c) {
      values_[c] = &held_[c]->values;
      column_ids_[c] = ids_[plan.column_reads[c].slot == slots_[0] ? 0 : 1].data();
    }
    if constexpr (requires { store.node_columns(); }) filter_ends(store, ends);
    std::size_t lanes =
        std::max(batches_.where ? batches_.where->scratch_size() : 0,
                 batches_.where_past_ends ? batches_.where_past_ends->scratch_size() : 0);
    for (const auto& argument : batches_.arguments) {
      if (argument) lanes += argument->scratch_size();
    }
    scratch_.resize(lanes);
    if (batches_.hold_values()) held_values_.resize(lanes);
    elements_ = std::make_unique<StoreElementReads<Store>>(store);
  }

  // Whether the store keeps every column the programs read; if not, no row is batched.
  bool ready() const noexcept { return ready_; }
  // The nodes end `side` (0: the pattern's start, 1: its end) may be by the WHERE's end filters
  // (ScanBatches::end_filters), a bit per node id; null where that end has none, or the filters
  // are not used (then the rows' WHERE is computed whole).
  const std::vector<std::uint64_t>* end_bits(std::size_t side) const noexcept {
    return filtered_ends_[side] ? &end_bits_[side] : nullptr;
  }
  // Whether the programs read relationship properties from the maps (the store keeps no column
  // of them, or not of all): the walk then fetches the maps ahead.
  bool reads_maps() const noexcept { return reads_maps_; }

  // Adds the row from node `from` to node `to` over `relationship` (valid until the batch is
  // computed); true when the batch is full.
  template <RelationshipView View>
  bool add(NodeId from, NodeId to, const View& relationship) noexcept {
    properties_[rows_] = &relationship.properties();
    return add(from, to, relationship.id());
  }
  // The same by the relationship's id, where the programs read no maps (`reads_maps()` false).
  bool add(NodeId from, NodeId to, RelationshipId relationship) noexcept {
    const std::size_t row = rows_;  // read once: the ids' stores may alias it
    ids_[0][row] = from;
    ids_[1][row] = to;
    relationships_[row] = relationship;
    rows_ = row + 1;
    return row + 1 == kBatchSize;
  }

  // Adds the rows of match::scan_relationship_ends, calling `run_batch()` whenever the batch is
  // full; false where it walks nothing (as it).
  template <GraphBackend Store, typename RunBatch>
  bool add_from_ends_table(const Store& store, const match::CompiledPattern& pattern,
                           const match::NarrowedEnds& narrowed, RunBatch&& run_batch) {
    match::MatchColumns columns{ids_[0].data(), ids_[1].data(), relationships_.data(), kBatchSize,
                                rows_};
    const bool walked = match::scan_relationship_ends(store, pattern, narrowed, columns, [&] {
      rows_ = columns.size;
      run_batch();
      columns.size = rows_;
    });
    rows_ = columns.size;
    return walked;
  }

  // Computes the rows added since the last call; returns their number. Rows r below it are read
  // with the functions below until the next row is added.
  std::size_t compute() {
    computed_ = run_programs();
    return std::exchange(rows_, 0);
  }

  // The same with `run`, whose values are read from it; without `run`, the rows are left to the
  // row evaluator. REQUIRES: with `run`, ready() and !reads_maps().
  std::size_t compute(ScanBatchRun* run) {
    computed_ = run != nullptr && run->compute(batch_rows());
    return std::exchange(rows_, 0);
  }

  // Whether the programs computed the batch; if not, each row goes through the row evaluator.
  bool computed() const noexcept { return computed_; }
  // Of the last batch: row `r`'s start node and relationship.
  NodeId from(std::size_t r) const noexcept { return ids_[0][r]; }
  RelationshipId relationship(std::size_t r) const noexcept { return relationships_[r]; }
  // Binds row `r`'s nodes and relationship in `frame`, for the row evaluator.
  void bind(std::size_t r, Value* frame) const {
    if (relationship_slot_) {
      frame[*relationship_slot_] = Value::integer(static_cast<std::int64_t>(relationships_[r]));
    }
    for (std::size_t side = 0; side < 2; ++side) {
      if (bound_[side])
        frame[slots_[side]] = Value::integer(static_cast<std::int64_t>(ids_[side][r]));
    }
  }
  // Of a computed batch: whether a WHERE chose its rows (else it kept them all).
  bool filtered() const noexcept { return where_ != nullptr; }
  // Of a computed batch: whether the WHERE holds for row `r`, and its argument of call `a`.
  bool kept(std::size_t r) const noexcept {
    return where_ == nullptr || (where_[r].kind == ValueKind::Boolean && where_[r].boolean);
  }
  Value argument(std::size_t a, std::size_t r) const { return arguments_[a][r].to_value(); }
  // The arguments of call `a`, by row.
  const Lane* arguments(std::size_t a) const noexcept { return arguments_[a]; }

 private:
  // Computes the end filters over every node of their end's first label (every node, without
  // one) into end_bits_, where each is a Boolean for each node, or null where no condition
  // follows them (a row it is null for is then not kept either); else uses none.
  template <GraphBackend Store>
  void filter_ends(const Store& store, const match::NodeElement* const (&ends)[2]) {
    if (batches_.end_filters.empty()) return;
    const std::size_t words = (std::size_t{store.node_id_bound()} + 63) / 64;
    std::array<std::vector<std::uint64_t>, 2> bits;
    std::array<bool, 2> filtered = {false, false};
    std::vector<Lane> scratch;
    std::vector<std::uint64_t> passing;
    std::array<const NodeId*, NodeColumns::kMaxColumns> member_ids;
    for (const ScanBatches::EndFilter& filter : batches_.end_filters) {
      const match::NodeElement& end = *ends[filter.side];
      const LookupLabel label =
          end.labels.empty() ? std::nullopt : LookupLabel(end.labels.front().view());
      const auto members = store.node_columns().members(store, label);
      if (members == nullptr) return;
      const std::span<const NodeId> ids = members->ids;
      scratch.resize(filter.program.scratch_size());
      passing.assign(words, 0);
      for (std::size_t at = 0; at < ids.size(); at += kBatchSize) {
        const auto part = ids.subspan(at, std::min(kBatchSize, ids.size() - at));
        charge_work(part.size());
        member_ids.fill(part.data());
        const BatchRows rows{part.size(),
                             std::span(member_ids.data(), held_.size()),
                             ColumnSet(values_.data(), held_.size()),
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             {},
                             std::span(member_ids.data(), 1)};
        const Lane* holds = filter.program.run(rows, scratch.data());
        if (holds == nullptr) return;
        for (std::size_t r = 0; r < part.size(); ++r) {
          if (holds[r].kind == ValueKind::Boolean) {
            passing[part[r] / 64] |= std::uint64_t{holds[r].boolean} << (part[r] % 64);
          } else if (holds[r].kind != ValueKind::Null || batches_.where_past_ends) {
            return;
          }
        }
      }
      std::vector<std::uint64_t>& kept = bits[filter.side];
      if (filtered[filter.side]) {
        for (std::size_t w = 0; w < words; ++w) kept[w] &= passing[w];
      } else {
        kept = passing;
        filtered[filter.side] = true;
      }
    }
    end_bits_ = std::move(bits);
    filtered_ends_ = filtered;
  }

  BatchRows batch_rows() const {
    return {
        rows_,
        std::span(column_ids_.data(), held_.size()),
        ColumnSet(values_.data(), held_.size()),
        properties_.data(),
        nullptr,
        nullptr,
        relationships_.data(),
        reads_maps_ ? std::span<const RelationshipColumns::Column* const>() : relationship_columns_,
        slot_ids_,
        {},
        elements_.get()};
  }
  // The part of held_values_ beside the scratch from `lane` on; null where nothing holds values.
  Value* held_at(const Lane* lane) noexcept {
    return held_values_.empty() ? nullptr : held_values_.data() + (lane - scratch_.data());
  }

  bool run_programs() {
    const BatchRows rows = batch_rows();
    Lane* scratch = scratch_.data();
    where_ = nullptr;
    // Past the end filters, the rows' ends hold them: the rest of the WHERE is theirs.
    const bool ends_filtered = filtered_ends_[0] || filtered_ends_[1];
    const std::optional<BatchProgram>& where =
        ends_filtered ? batches_.where_past_ends : batches_.where;
    if (where) {
      where_ = where->run(rows, scratch, held_at(scratch));
      if (where_ == nullptr) return false;
      scratch += where->scratch_size();
      for (std::size_t r = 0; r < rows_; ++r) {
        // Other kinds count by their truthiness: the row evaluator's case.
        if (where_[r].kind != ValueKind::Boolean && where_[r].kind != ValueKind::Null) return false;
      }
    }
    for (std::size_t a = 0; a < arguments_.size(); ++a) {
      const std::optional<BatchProgram>& program = batches_.arguments[a];
      if (!program) continue;
      arguments_[a] = program->run(rows, scratch, held_at(scratch));
      if (arguments_[a] == nullptr) return false;
      scratch += program->scratch_size();
    }
    return true;
  }

  const ScanBatches& batches_;
  std::vector<match::ColumnPtr> held_;
  bool bound_[2] = {false, false};  // start and end node: bound by id
  SlotIndex slots_[2] = {0, 0};
  std::array<std::array<NodeId, kBatchSize>, 2> ids_;
  std::vector<const NodeId*> slot_ids_;  // per slot of `ScanBatches::id_slots`, its end's ids
  std::optional<SlotIndex> relationship_slot_;  // bound by id
  std::array<RelationshipId, kBatchSize> relationships_;
  std::array<const ValueMap*, kBatchSize> properties_;
  std::size_t rows_ = 0;
  std::array<const std::vector<Value>*, NodeColumns::kMaxColumns> values_{};
  std::array<const NodeId*, NodeColumns::kMaxColumns> column_ids_{};
  bool ready_ = false;
  std::array<bool, 2> filtered_ends_ = {false, false};
  std::array<std::vector<std::uint64_t>, 2> end_bits_;  // by the end filters, of a filtered end
  bool reads_maps_ = false;
  std::vector<std::shared_ptr<const RelationshipColumns::Column>> held_relationship_columns_;
  std::vector<const RelationshipColumns::Column*> relationship_columns_;
  std::vector<Lane> scratch_;
  // The values the programs hold (beside scratch_), and the element functions they read.
  std::vector<Value> held_values_;
  std::unique_ptr<const ElementReads> elements_;
  bool computed_ = false;
  const Lane* where_ = nullptr;
  std::vector<const Lane*> arguments_;
};

// Adds each match of `plan` (a RelationshipScan), in store order, to `batches`, calling
// `run_batch()` whenever the batch is full: from the store's table of the step type's relationship
// ends where the programs read no maps.
template <GraphBackend Store, typename RunBatch>
void add_scanned_rows(const Store& store, const MatchPlan& plan, RelationshipBatches& batches,
                      RunBatch&& run_batch) {
  const auto add = [&](NodeId from, NodeId to, const auto& relationship) {
    if (batches.add(from, to, relationship)) run_batch();
  };
  const match::NarrowedEnds narrowed = {batches.end_bits(0), batches.end_bits(1)};
  if (batches.reads_maps() ||
      !batches.add_from_ends_table(store, plan.pattern, narrowed, run_batch)) {
    match::scan_relationships(
        store, plan.pattern, nullptr, batches.reads_maps(), narrowed,
        [&](const auto& stored, NodeId from, NodeId to) { add(from, to, stored); });
  }
}

}  // namespace kestrin::exec
