// Running WITH and RETURN projections (plans in exec/plan.hpp).
//
// Stages, in order: items per row (plain) or grouping and aggregation (aggregating); the sort
// keys, kept beside the rows; DISTINCT; ORDER BY (a stable sort; with a LIMIT only the rows that
// can be kept are ordered, in the same order the full sort gives); SKIP; LIMIT; the WHERE of a
// WITH. Groups leave an aggregating projection in order of first appearance (in any order where
// nothing after it can tell, ProjectionPlan::order_unseen).
//
// Input rows are fed one at a time (`add`), so a MATCH can hand its rows over as it finds them;
// only the rows that can still reach the output, or one row per group, are kept. A projection
// reads no store: it runs over any store's evaluator and is compiled once.
//
// An ORDER BY expression that fails sorts its row as null. SKIP and LIMIT fail with
// InvalidArgument for values that are not non-negative integers (null: no effect).
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "kestrin/common/charged_sort.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/aggregate.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/exec/batch_program.hpp"
#include "kestrin/exec/key_order.hpp"
#include "kestrin/exec/plan.hpp"
#include "kestrin/exec/row_index.hpp"

namespace kestrin::exec {

// A row's place in the order its clause gives its rows without a shortcut, compared word by word:
// an ordered projection keeps equal sort keys in that order, and an aggregating one opens its
// groups in that order. Rows fed in that order need no place; a caller that feeds them in another
// order places each itself.
using RowPlace = std::array<std::uint64_t, 3>;
// What a caller that places rows needs to place a row whole again once its batch is gone.
using RowStep = std::array<std::uint64_t, 2>;

// The row count a SKIP or LIMIT value allows; none for null. `clause` is "SKIP" or "LIMIT".
std::optional<std::uint64_t> row_count_argument(const Value& value, bool skip);

class ProjectionRun {
 public:
  ProjectionRun(const ProjectionPlan& plan, const eval::ExpressionEvaluator& evaluator);
  ProjectionRun(const ProjectionRun&) = delete;
  ProjectionRun& operator=(const ProjectionRun&) = delete;

  // Feeds the next input row: the plan's input row, or no values when the plan reads none of it.
  void add(std::span<const Value> row);

  // Feeds `count` rows equal to `row`, as `count` calls of `add` would. REQUIRES: the projection
  // aggregates only count(*).
  void add_counted(std::span<const Value> row, std::uint64_t count);

  // The group of the input row `row`, opened (with `row` as its first row) where it is new: a
  // caller that feeds rows in an order the aggregates cannot tell, each group's first row aside,
  // folds them into it directly (`aggregate`, `count_rows`).
  std::uint32_t group_of(std::span<const Value> row) {
    load(row);
    return find_group(row);
  }
  // The groups opened so far.
  std::uint32_t group_count() const noexcept { return group_count_; }
  // The accumulators of aggregate call `a`, by group.
  AggregateColumn& aggregate(std::size_t a) { return aggregates_[a]; }
  // Counts `rows` more rows into group `group` (count(*)).
  void count_rows(std::uint32_t group, std::int64_t rows) { row_counts_[group] += rows; }

  // Feeds the rows of `batch`, as `add` would, from the values computed for them: the grouping
  // key and aggregate arguments, or the sort values. `row_at(r)` gives row r itself; it is asked
  // for only where the row opens a group or is kept.
  template <typename RowAt>
  void add_computed(const ScanBatchRun& batch, RowAt&& row_at) {
    if (plan_.aggregating) {
      aggregate_computed(batch, row_at, [](std::uint32_t, std::size_t) {});
      return;
    }
    Arrivals arrivals;
    offer_computed(batch, row_at, arrivals);
  }

  // For a grouping by one node key or node id alone (keyed_by_node_id) that aggregates only
  // count(*) and reads no group's row: makes `add` and `add_computed` count the rows of each node
  // id below `id_bound` in an array by id, rather than find their groups, which
  // open_counted_nodes opens, or else finish() in the order of their ids (where nothing sees
  // their order). A row whose key is not such an id is grouped as before, its group opened as it
  // comes. True then; false, and nothing changes, for another projection.
  // REQUIRES: no row has been fed, and none will be by add_placed or add_computed_placed.
  bool count_by_node_ids(std::size_t id_bound);
  // Opens the groups of the node ids counted (count_by_node_ids) in the order `walk(open)` hands
  // their ids to `open`, each id once and every id counted among them, after the groups opened
  // as their rows came (none, where every row's key was such an id).
  template <typename Walk>
  void open_counted_nodes(Walk&& walk) {
    walk([&](NodeId id) { open_counted_id(id); });
    id_counts_ = {};
  }

  // For the top rows' selection (ProjectionPath::TopK), or a grouping whose aggregates the order of
  // its rows cannot change (only count), fed out of order: feeds `row`, row r of `placer`, as
  // `add` would; or the rows of `batch` as add_computed does, placed by `placer`.
  // `placer.place(r)` is row r's place, and `placer.lead(r)` its first two words (the last zero),
  // which alone order two rows whose first two words differ. The selection asks for them only
  // where the row's sort keys do not put it after the worst row kept, and the place only where the
  // lead does not tell. A grouping keeps the place of each group's first row in the clause's order:
  // it asks for every row's lead, and for its `placer.step(r)` where the lead is the group's first
  // so far; `placed_groups` then orders the groups. Where `placer.leads_tie()` is false, no two
  // groups' first rows share their lead, which then alone orders them. REQUIRES for a grouping: the
  // plan reads no group row (ProjectionPlan::reads_group_rows) and has no DISTINCT.
  template <typename Placer>
  void add_placed(std::span<const Value> row, Placer&& placer, std::size_t r) {
    checkpoint_.step();
    load(row);
    if (!plan_.aggregating) {
      offer_row(placer, r);
      return;
    }
    const std::uint32_t group = find_group(row);
    place_group(group, placer, r);
    fold_row(group);
  }
  template <typename RowAt, typename Placer>
  void add_computed_placed(const ScanBatchRun& batch, RowAt&& row_at, Placer&& placer) {
    if (!plan_.aggregating) {
      offer_computed(batch, row_at, placer);
      return;
    }
    aggregate_computed(batch, row_at,
                       [&](std::uint32_t group, std::size_t r) { place_group(group, placer, r); });
  }
  // After the last row fed by add_placed or add_computed_placed into a grouping: puts its groups
  // in the order of their first rows, `placer.step_place(step)` giving the last word of the place
  // of the row whose step (`placer.step(r)`) is `step`, asked for where groups' first rows share
  // their lead.
  template <typename Placer>
  void placed_groups(Placer&& placer) {
    std::vector<std::uint32_t> order(group_places_.size());
    std::iota(order.begin(), order.end(), 0u);
    const auto by_lead = [&](std::uint32_t a, std::uint32_t b) {
      const RowPlace& x = group_places_[a].place;
      const RowPlace& y = group_places_[b].place;
      return x[0] != y[0] ? x[0] < y[0] : x[1] < y[1];
    };
    std::sort(order.begin(), order.end(), charged_order(by_lead));
    for (std::size_t i = 0; i + 1 < order.size() && placer.leads_tie(); ++i) {
      if (by_lead(order[i], order[i + 1])) continue;
      for (const std::uint32_t g : {order[i], order[i + 1]}) {
        checkpoint_.step();
        GroupPlace& first = group_places_[g];
        if (!first.whole) first.place[2] = placer.step_place(first.step);
        first.whole = true;
      }
    }
    std::sort(order.begin(), order.end(), charged_order([&](std::uint32_t a, std::uint32_t b) {
                return group_places_[a].place < group_places_[b].place;
              }));
    group_order_ = std::move(order);
  }

  // Whether the rows fed so far hold every row the SKIP and LIMIT keep, for a projection that
  // keeps its rows' order (no aggregation, DISTINCT or ORDER BY), or the first of equal rows (a
  // DISTINCT over its output columns alone): no later row can be among them.
  bool has_its_rows() const {
    return stops_at_limit_ &&
           (arrived_distinct_ ? distinct_rows_ : out_.size()) >= counts_->skip + *counts_->limit;
  }

  // For a projection that hands on every row (no aggregation, DISTINCT, ORDER BY, SKIP or LIMIT):
  // the output row of `row`, or none when the WHERE drops it; valid until the next call.
  std::optional<std::span<const Value>> pass(std::span<const Value> row);

  // The output rows; call once, after the last input row.
  RowSet finish();
  // After finish, of groups sorted apart (ProjectionPlan::sorted_apart): whether two of them
  // compared equal on every sort key, so that their order is that in which they were made.
  bool sort_tied() const noexcept { return sort_tied_; }

  RowSet run(RowSet input);

 private:
  struct RowCounts {
    std::uint64_t skip = 0;
    std::optional<std::uint64_t> limit;
  };

  RowCounts row_counts();

  // An output column of a group: grouping item `index`, or aggregate call `index`.
  struct ColumnSource {
    bool is_key;
    std::uint32_t index;
  };

  void load(std::span<const Value> row) { std::copy(row.begin(), row.end(), frame_.begin()); }

  void evaluate_items();

  std::span<const Value> output_columns() const;

  // The sort values of the frame's row; an ORDER BY expression that fails sorts its row as null.
  void evaluate_sort_keys(std::vector<Value>& keys);

  void emit_output();

  void project_row();

  // ---- top rows, sort keys first (ProjectionPath::TopK) ----
  //
  // A row's sort keys are computed first, and its items only when it may be among the `kept_` best
  // rows: all rows are taken until the first cut (keep_first), and after it only those that sort
  // before the worst row it kept (`worst_`); the rows taken are cut back again as they pile up.
  // Ties go to the row placed first, as in the stable full sort.

  // Rows fed in the order they arrive, which place no row before one taken earlier.
  struct Arrivals {};

  // Offers the loaded row, row r of `placer` (see add_placed).
  template <typename Placer>
  void offer_row(Placer& placer, std::size_t r) {
    if (*kept_ == 0) return;
    candidate_keys_.clear();
    evaluate_sort_keys(candidate_keys_);
    if (worst_) {
      const int order = compare_keys(std::as_const(candidate_keys_).data(),
                                     &keys_[*worst_ * plan_.order_by.size()]);
      if (order > 0 || (order == 0 && !placed_before_worst(placer, r))) return;
    }
    take_candidate(placer, r);
  }

  // Takes the loaded row, row r of `placer`, whose sort values are `candidate_keys_`; its place is
  // kept where the rows are not fed in the order they arrive.
  template <typename Placer>
  void take_candidate(Placer& placer, std::size_t r) {
    if constexpr (!std::is_same_v<std::remove_cvref_t<Placer>, Arrivals>) {
      places_.push_back(placer.place(r));
    }
    keep_candidate();
  }
  // Takes the loaded row, whose sort values are `candidate_keys_`, and cuts the rows taken back to
  // the `kept_` best when they have piled up.
  void keep_candidate();

  // ---- grouping and aggregation ----

  bool only_counts(const RowSet& input) const;

  // Opens the accumulators of the next group: each call's extra arguments are evaluated on the
  // base row (the first input row, or none), in the calls' order. Their first error is the
  // projection's, raised once every row's grouping keys are computed (see opening_error_).
  void start_group();
  // start_group for calls whose opening evaluates something: a call's extra arguments (the
  // percentile's takes its value, the others' only their errors), then its AggregateState where
  // it keeps one (kept apart from start_group, which most groupings run without it).
  [[gnu::noinline]] void open_evaluated_accumulators();
  // fold_row once a call failed to open: the calls before it are fed; an error of theirs is
  // raised for the first group, the opening error for any other.
  [[gnu::noinline]] void fold_row_after_opening_error(std::uint32_t group);

  // Opens a group for the loaded row `row`, whose key is the last of `group_keys_`.
  std::uint32_t open_group(std::span<const Value> row) {
    const std::uint32_t group = number_group(row);
    start_group();
    return group;
  }
  // The part of open_group that numbers the group and keeps its row where the items read it.
  std::uint32_t number_group(std::span<const Value> row) {
    if (plan_.reads_group_rows) {
      if (group_count_ == 0) group_rows_ = RowSet(row.size());
      group_rows_.append(row);
    }
    return group_count_++;
  }
  // Counts the rows of the batch folded (`batch_groups_`) into their groups, a run of rows of one
  // group at once.
  void count_batch_rows() {
    if (batch_groups_.empty()) return;
    std::uint32_t group = batch_groups_[0];
    std::int64_t run = 0;
    for (const std::uint32_t next : batch_groups_) {
      if (next != group) {
        row_counts_[group] += run;
        group = next;
        run = 0;
      }
      ++run;
    }
    row_counts_[group] += run;
  }
  // Opens the accumulators of the groups numbered but not opened, up to `count` groups in all.
  // REQUIRES: opening a group evaluates nothing (!opens_by_evaluating_).
  void open_accumulators_to(std::uint32_t count) {
    if (row_counts_.size() == count) return;
    row_counts_.resize(count);
    for (AggregateColumn& column : aggregates_) column.add_groups_to(count);
  }

  // The group of the loaded row (its first row opens it), found by its key in `group_keys_`.
  std::uint32_t find_group(std::span<const Value> row);

  // The store's labels of the node whose id is `id` (a GroupKeyKind::NodeLabels item's); null
  // where it names none.
  const TextList* node_labels(const Value& id) const;
  // The key of such an item: the list of those labels, or null.
  Value labels_list(const Value& id) const;

  // A grouping of no aggregate call (a DISTINCT's) reads no row count.
  void aggregate_row(std::span<const Value> row) {
    const std::uint32_t group = find_group(row);
    if (!plan_.aggregates.empty()) fold_row(group);
  }
  // Folds the loaded row into group `group`.
  void fold_row(std::uint32_t group);

  // Folds the computed rows of `batch` into their groups, calling `placed(group, r)` with row r's.
  template <typename RowAt, typename Placed>
  void aggregate_computed(const ScanBatchRun& batch, RowAt& row_at, Placed&& placed) {
    const auto keys = batch.group_keys();
    if (keys.size() > 1) {
      fold_computed(batch, [&](std::size_t r) {
        const std::uint32_t group = computed_group(keys, r, row_at);
        placed(group, r);
        return group;
      });
      return;
    }
    const Lane* key = keys.empty() ? nullptr : keys[0];
    if (!id_counts_.empty() && count_ids(key, batch.count())) return;
    if (keyed_by_labels_) {
      // The nodes' labels are looked up a batch at a time.
      look_up_labels(key, batch.count());
      fold_computed(batch, [&](std::size_t r) {
        const TextList* labels = batch_labels_[r];
        const auto [found, added] = labels != nullptr ? group_keys_.find_or_add_texts(*labels)
                                                      : group_keys_.find_or_add(Value());
        const std::uint32_t group = added ? open_computed_group(r, row_at) : found;
        placed(group, r);
        return group;
      });
      return;
    }
    if (key != nullptr && group_keys_.size() >= kFetchedAheadKeys) {
      // Keys looked up in a table larger than the caches are hashed first and their places
      // fetched ahead, so that the lookups of a batch wait for memory together, not one by one.
      batch_hashes_.resize(batch.count());
      for (std::size_t r = 0; r < batch.count(); ++r) {
        if (key[r].kind == ValueKind::Integer) continue;
        batch_hashes_[r] = GroupKeys::hash_of(key[r].to_value());
        group_keys_.prefetch(batch_hashes_[r]);
      }
      fold_computed(batch, [&](std::size_t r) {
        const Lane& lane = key[r];
        const auto [found, added] =
            lane.kind == ValueKind::Integer
                ? group_keys_.find_or_add(lane.integer)
                : group_keys_.find_or_add(lane.to_value(), batch_hashes_[r]);
        const std::uint32_t group = added ? open_computed_group(r, row_at) : found;
        placed(group, r);
        return group;
      });
      return;
    }
    // Without grouping items every row is of the one group, once it is open.
    fold_computed(batch, [&](std::size_t r) {
      const std::uint32_t group =
          key == nullptr && group_count_ != 0 ? 0 : computed_group(key, r, row_at);
      placed(group, r);
      return group;
    });
  }

  // The place of the first row of each group fed out of order, so far: its lead, the whole place
  // where it was asked for, and its step to ask for it with.
  struct GroupPlace {
    RowPlace place;
    bool whole = false;
    RowStep step;
  };
  // Takes row r of `placer`, of group `group`, into the group's first row's place.
  template <typename Placer>
  void place_group(std::uint32_t group, Placer& placer, std::size_t r) {
    const RowPlace lead = placer.lead(r);
    if (group == group_places_.size()) {
      group_places_.push_back({lead, false, placer.step(r)});
      return;
    }
    GroupPlace& first = group_places_[group];
    if (lead[0] != first.place[0] || lead[1] != first.place[1]) {
      if (lead < first.place) first = {lead, false, placer.step(r)};
      return;
    }
    if (!placer.leads_tie()) return;
    if (!first.whole) first.place[2] = placer.step_place(first.step);
    first.whole = true;
    const RowPlace place = placer.place(r);
    if (place < first.place) first = {place, true, placer.step(r)};
  }

  // Charges the rows of `batch` at once, one unit each, rather than one call a row.
  static void charge_batch(const ScanBatchRun& batch) { charge_work(batch.count()); }

  // Folds the computed rows of `batch` into their groups, row `r`'s being `group_of(r)`.
  template <typename GroupOf>
  void fold_computed(const ScanBatchRun& batch, GroupOf&& group_of) {
    const auto arguments = batch.arguments();
    const std::span<const std::uint32_t> fed_calls = fed_calls_;
    if (folds_by_call_) {
      // Every row's group first, the new ones numbered only; then their accumulators, all at
      // once; then each call's values in row order.
      batch_groups_.resize(batch.count());
      charge_batch(batch);
      for (std::size_t r = 0; r < batch.count(); ++r) batch_groups_[r] = group_of(r);
      open_accumulators_to(group_count_);
      count_batch_rows();
      for (const std::uint32_t a : fed_calls) {
        const Lane* argument = arguments[a];
        if (argument != nullptr) {
          aggregates_[a].update_cells(std::span<const std::uint32_t>(batch_groups_), argument);
        } else {
          for (const std::uint32_t group : batch_groups_) {
            aggregates_[a].update(group, Value::integer(1));
          }
        }
      }
      return;
    }
    charge_batch(batch);
    for (std::size_t r = 0; r < batch.count(); ++r) {
      const std::uint32_t group = group_of(r);
      ++row_counts_[group];
      const auto fold = [&] {
        for (const std::uint32_t a : fed_calls) {
          if (a >= opened_calls_) break;
          const Lane* argument = arguments[a];
          aggregates_[a].update(group,
                                argument != nullptr ? argument[r].to_value() : Value::integer(1));
        }
      };
      if (!opening_error_) {
        fold();
        continue;
      }
      try {
        fold();
      } catch (const Error&) {
        if (group == 0) throw;  // see fold_row_after_opening_error
        throw *opening_error_;
      }
    }
  }

  // The group of computed row `r`, whose key is `key[r]` (no grouping items: `key` is null).
  template <typename RowAt>
  std::uint32_t computed_group(const Lane* key, std::size_t r, RowAt& row_at) {
    if (key == nullptr) return group_count_ != 0 ? 0 : open_computed_group(r, row_at);
    const Lane& lane = key[r];
    const auto [group, added] = lane.kind == ValueKind::Integer
                                    ? group_keys_.find_or_add(lane.integer)
                                    : find_or_add_key(lane);
    if (!added) return group;
    return open_computed_group(r, row_at);
  }
  // The group of the key computed as `lane` for the one grouping item, as GroupKeys::find_or_add
  // gives it. REQUIRES: the item is not keyed by labels.
  std::pair<std::uint32_t, bool> find_or_add_key(const Lane& lane) {
    return group_keys_.find_or_add(lane.to_value());
  }
  // Sets batch_labels_[r] to the labels of the node whose id is ids[r] (node_labels), for the
  // `count` rows of a batch.
  void look_up_labels(const Lane* ids, std::size_t count);
  // The same for several grouping items: the key of row `r` is `keys[k][r]` for each item k.
  template <typename RowAt>
  std::uint32_t computed_group(std::span<const Lane* const> keys, std::size_t r, RowAt& row_at) {
    if (!keyed_by_any_labels_) {
      const auto [group, added] =
          group_keys_.find_or_add_cells([&](std::size_t k) -> const Lane& { return keys[k][r]; });
      return added ? open_computed_group(r, row_at) : group;
    }
    key_.resize(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const Lane& lane = keys[k][r];
      key_[k] = plan_.grouping[k].key_kind == GroupKeyKind::NodeLabels
                    ? labels_list(lane.to_value())
                    : lane.to_value();
    }
    const auto [group, added] = group_keys_.find_or_add(key_);
    if (!added) return group;
    return open_computed_group(r, row_at);
  }

  // Opens a group for computed row `r`, asking for the row only where the group reads it. Where
  // the calls fold a batch at a time (`folds_by_call_`), the group is numbered and its row kept,
  // and fold_computed opens its accumulators.
  template <typename RowAt>
  std::uint32_t open_computed_group(std::size_t r, RowAt& row_at) {
    if (!opens_from_row_) return folds_by_call_ ? number_group({}) : open_group({});
    const auto row = row_at(r);
    load(row);
    return folds_by_call_ ? number_group(row) : open_group(row);
  }

  // Of a row whose sort keys tie with the worst kept row's: whether `placer` places row `r`
  // before it.
  template <typename Placer>
  bool placed_before_worst(Placer& placer, std::size_t r) const {
    if constexpr (std::is_same_v<std::remove_cvref_t<Placer>, Arrivals>) {
      return false;  // a row that arrives comes after every row kept
    } else {
      const RowPlace& worst = places_[*worst_];
      const RowPlace lead = placer.lead(r);
      if (lead[0] != worst[0] || lead[1] != worst[1]) return lead < worst;
      return placer.place(r) < worst;
    }
  }

  template <typename RowAt, typename Placer>
  void offer_computed(const ScanBatchRun& batch, RowAt& row_at, Placer& placer) {
    const auto sort_keys = batch.sort_keys();
    charge_batch(batch);
    for (std::size_t r = 0; r < batch.count(); ++r) {
      if (*kept_ == 0) continue;
      if (worst_) {
        // Most rows sort after the worst kept one: they are turned down from their lanes.
        const int order = compare_keys([&](std::size_t k) { return sort_keys[k][r].to_value(); },
                                       &keys_[*worst_ * plan_.order_by.size()]);
        if (order > 0 || (order == 0 && !placed_before_worst(placer, r))) continue;
      }
      candidate_keys_.clear();
      for (const Lane* key : sort_keys) candidate_keys_.push_back(key[r].to_value());
      load(row_at(r));
      take_candidate(placer, r);
    }
  }

  // The output column whose value sort key `key` is: none where the key is computed otherwise.
  std::optional<std::size_t> sort_key_column(const ProjectionPlan::SortKey& key) const;
  // The sources of the output columns (column_sources_); none where an item must be evaluated.
  std::vector<ColumnSource> direct_column_sources() const;

  // The value of grouping item `k` of group `group`: its key, or the node a node id key stands for
  // (null where nothing reads it).
  Value key_value(std::uint32_t group, std::size_t k) const {
    const ProjectionPlan::Item& item = plan_.grouping[k];
    const Value& key = group_keys_.key(group)[k];
    if (item.key_kind != GroupKeyKind::NodeId || !key.is(ValueKind::Integer)) return key;
    if (item.unread) return Value();
    if (item.made_when_kept) return key;
    return evaluator_.node_of(static_cast<NodeId>(key.as_integer()));
  }
  // Makes the nodes of the output rows' columns `kept_node_columns_`, and the relationships of
  // `kept_relationship_columns_`, from the ids they hold.
  void make_kept_elements();

  // The result of aggregate call `a` for group `group`, once.
  Value aggregate_value(std::uint32_t group, std::size_t a) {
    AggregateColumn& column = aggregates_[a];
    return column.counts_rows() ? Value::integer(row_counts_[group]) : column.finish(group);
  }

  void finish_groups();
  // Counts a row for each of the node ids `ids` of a batch of `count` rows (count_by_node_ids);
  // false, having counted none, where one is not an Integer below the array's end.
  bool count_ids(const Lane* ids, std::size_t count) {
    for (std::size_t r = 0; r < count; ++r) {
      if (ids[r].kind != ValueKind::Integer ||
          static_cast<std::uint64_t>(ids[r].integer) >= id_counts_.size()) {
        return false;
      }
    }
    charge_work(count);
    for (std::size_t r = 0; r < count; ++r) ++id_counts_[static_cast<std::size_t>(ids[r].integer)];
    return true;
  }
  // Counts the loaded row by its key's node id (count_by_node_ids); false, having counted
  // nothing, where the key is not an Integer below the array's end.
  bool count_loaded_id();
  // Opens the groups of the node ids counted (count_by_node_ids), in the order of their ids, or
  // adds their counts to those opened already.
  void open_counted_ids();
  // The same for the one node id `id`, counted or not.
  void open_counted_id(std::size_t id) {
    if (id >= id_counts_.size() || id_counts_[id] == 0) return;
    checkpoint_.step();
    const auto [group, added] = group_keys_.find_or_add(static_cast<std::int64_t>(id));
    if (added) open_group({});
    // A node's rows are far fewer than the integer range holds.
    row_counts_[group] += static_cast<std::int64_t>(std::exchange(id_counts_[id], 0));
  }
  // The groups' rows that the WHERE keeps, made from their keys and accumulators
  // (`filters_groups_`): the node of a node key only for a group kept.
  void filter_groups();
  // The group that leaves the projection `i`-th: groups fed out of order leave in the order of
  // their first rows (placed_groups).
  std::uint32_t group_at(std::uint32_t i) const {
    return group_order_.empty() ? i : group_order_[i];
  }

  void deduplicate();

  void permute(const std::vector<std::uint32_t>& order);

  // `Value::order_cmp`, with two Integers, or two Floats that differ, ordered in place.
  static std::weak_ordering sort_order(const Value& a, const Value& b) {
    if (a.is(ValueKind::Integer) && b.is(ValueKind::Integer))
      return a.as_integer() <=> b.as_integer();
    if (a.is(ValueKind::Float) && b.is(ValueKind::Float)) {
      if (a.as_float() < b.as_float()) return std::weak_ordering::less;
      if (a.as_float() > b.as_float()) return std::weak_ordering::greater;
    }
    return Value::order_cmp(a, b);
  }

  // Negative when the sort values `a` sort before `b`, positive when after, zero for a tie.
  int compare_keys(const Value* a, const Value* b) const {
    return compare_keys([a](std::size_t k) -> const Value& { return a[k]; }, b);
  }
  // The same with the sort values `a(k)`.
  template <typename KeyAt>
  int compare_keys(KeyAt&& a, const Value* b) const {
    for (std::size_t k = 0; k < plan_.order_by.size(); ++k) {
      const auto c = sort_order(a(k), b[k]);
      if (c != 0) return (c < 0) == plan_.order_by[k].descending ? 1 : -1;
    }
    return 0;
  }

  // `select(tie_before)`, given the order of output rows whose sort values tie: by their places
  // where the rows were fed placed (keys_first_), else by their positions. Ties so kept make a
  // selection agree with a stable full sort.
  template <typename Select>
  auto by_tie_order(Select&& select) const {
    if (places_.empty()) return select(ByRowNumber());
    return select([this](std::uint32_t a, std::uint32_t b) { return places_[a] < places_[b]; });
  }

  // Keeps the first `count` rows in sort order, in the order they came in, and notes the one of
  // them that sorts last (`worst_`).
  void keep_first(std::uint64_t count);

  // Orders the rows by their sort values and keeps those that SKIP `skip` and LIMIT `limit` leave,
  // dropping the sort values.
  void sort(std::uint64_t skip, std::optional<std::uint64_t> limit);

  // Keeps the rows the WHERE holds for, without the columns only the WHERE reads.
  void filter();

  // Room for rows beyond the kept ones before they are cut back (see project_row): rows whose
  // items are computed anyway, and rows whose items are computed only when taken (TopK).
  static constexpr std::uint64_t kPruneSlack = 1024;
  static constexpr std::uint64_t kTakenSlack = 64;
  // Beyond this SKIP or LIMIT, rows whose items are computed first are not cut back while they
  // arrive; beyond this SKIP plus LIMIT, no rows are (more than any store holds).
  static constexpr std::uint64_t kMaxKeptRows = std::uint64_t{1} << 24;
  static constexpr std::uint64_t kMaxCutRows = std::uint64_t{1} << 40;

  const ProjectionPlan& plan_;
  const eval::ExpressionEvaluator& evaluator_;
  std::vector<Value> frame_;
  RowSet out_;
  std::vector<Value> keys_;  // order_by.size() sort values per output row
  InterruptCheckpoint checkpoint_;

  // Plain projections limited (SKIP and LIMIT known up front: has_its_rows), and ordered.
  std::optional<RowCounts> counts_;
  bool stops_at_limit_ = false;        // not ordered, and the counts known with a limit
  std::vector<Value> where_frame_;     // pass()
  std::optional<std::uint64_t> kept_;  // skip + limit: the ordered rows wanted at most
  // A DISTINCT projection that stops at its limit: the output rows so far, the first of equal
  // ones indexed (finish() still drops the others), and how many those are.
  std::optional<RowIndex> arrived_distinct_;
  std::uint64_t distinct_rows_ = 0;
  bool keys_first_ = false;  // ProjectionPath::TopK
  bool sort_tied_ = false;   // see sort_tied
  // The place of each output row, where they are fed placed (keys_first_); none where they come in
  // the order they arrive.
  std::vector<RowPlace> places_;
  // The number of rows at which those taken are cut back to `kept_`; none where no cut is made
  // (kMaxKeptRows, kMaxCutRows).
  std::optional<std::uint64_t> cut_at_;
  std::optional<std::uint32_t> worst_;  // the row that sorts last of those kept at the last cut
  std::vector<Value> candidate_keys_;

  // Aggregating projections: the groups, numbered in order of first appearance, each with its key
  // (the key of group g is number g in `group_keys_`), its accumulators (number g of each
  // aggregate call's) and, where the items read it (`ProjectionPlan::reads_group_rows`), its
  // first input row.
  std::uint32_t group_count_ = 0;
  std::vector<AggregateColumn> aggregates_;
  // The calls fed a value per row: all but count(*), whose value is the group's row count.
  std::vector<std::uint32_t> fed_calls_;
  std::vector<std::int64_t> row_counts_;
  GroupKeys group_keys_{plan_.grouping.size()};
  RowSet group_rows_;
  // Whether opening a group reads its first row: it keeps it, or evaluates extra arguments there.
  bool opens_from_row_ = false;
  // Whether opening a group evaluates something that may fail: a call's extra arguments, or the
  // making of an AggregateState (open_evaluated_accumulators).
  bool opens_by_evaluating_ = false;
  // The row extra arguments are evaluated on: the first group's opening row, kept when it opens;
  // or, where no row came in (`no_input_row_`), none, their variables bound to nothing.
  std::vector<Value> base_frame_;
  bool no_input_row_ = false;
  // The first error of opening a group, which every group meets alike at call `opened_calls_`:
  // the calls from there on are neither opened nor fed, and the error is raised when the groups
  // are finished, after every row's grouping keys, or at once by an error of a later group's row
  // (its calls' errors come after the first group's).
  std::optional<Error> opening_error_;
  std::size_t opened_calls_ = 0;
  // Whether fold_computed folds a batch call by call rather than row by row, which fails with the
  // same first error: opening a group evaluates nothing (which may fail), and at most one call may
  // refuse a value of a batch (the rows before the failing one are then all folded in either way).
  bool folds_by_call_ = false;
  std::vector<std::uint32_t> batch_groups_;  // the group of each row of the batch folded
  std::vector<std::uint32_t> batch_hashes_;  // the hash of each key of the batch (GroupKeys)
  // The number of keys past which a batch's keys are fetched ahead.
  static constexpr std::size_t kFetchedAheadKeys = 4096;
  std::vector<NodeId> batch_ids_;              // look_up_labels: the node ids of a batch
  std::vector<const TextList*> batch_labels_;  // and their labels
  // Where each output column of a group comes from when it is written straight from the group's
  // key and accumulators: every item an aggregate call alone, each call read by one item, and
  // every sort key an output column, copied from the row. Empty otherwise: the items and sort keys
  // are evaluated over the group's frame.
  std::vector<ColumnSource> column_sources_;
  // Whether the output rows are made of no column (ProjectionPlan::rows_only_counted): the
  // projection aggregates, their columns come straight from the groups (`column_sources_`), none
  // can fail, and neither a DISTINCT nor a WHERE reads them; nor does a sort, whose order the
  // count cannot tell.
  bool rows_only_counted_ = false;
  // Whether the WHERE keeps or drops each group before its row is made (filter_groups): the plan
  // says so (ProjectionPlan::filters_groups), its columns come straight from the groups
  // (`column_sources_`), and none can fail.
  bool filters_groups_ = false;
  // The output columns of the items whose nodes, or relationships, are made for the rows kept
  // (ProjectionPlan::Item::made_when_kept).
  std::vector<std::size_t> kept_node_columns_;
  std::vector<std::size_t> kept_relationship_columns_;
  // The rows counted by node id (count_by_node_ids); empty where they are not.
  std::vector<std::uint64_t> id_counts_;
  std::vector<Value> key_;  // the loaded row's key
  // The group find_group gave last: rows of one node's walk mostly share their key, which a key
  // of the same bytes as its kept key tells without hashing it (the kept key holds its payloads,
  // so that no other value takes their place).
  std::uint32_t last_group_ = 0;
  // Whether the output rows are the groups' keys as kept, in order (a DISTINCT's grouping): no
  // aggregate call, each column the key of its place, none a node's id.
  bool rows_are_keys_ = false;
  // Whether a grouping item is labels(n) keyed by the node's labels (GroupKeyKind).
  bool keyed_by_any_labels_ =
      std::any_of(plan_.grouping.begin(), plan_.grouping.end(),
                  [](auto& item) { return item.key_kind == GroupKeyKind::NodeLabels; });
  // Of groups fed out of order: the places of their first rows by group, and the order they
  // leave in (placed_groups); both empty otherwise.
  std::vector<GroupPlace> group_places_;
  std::vector<std::uint32_t> group_order_;
  // Whether the one grouping item is labels(n) keyed by the node's labels (GroupKeyKind).
  bool keyed_by_labels_ =
      plan_.grouping.size() == 1 && plan_.grouping[0].key_kind == GroupKeyKind::NodeLabels;
};

}  // namespace kestrin::exec
