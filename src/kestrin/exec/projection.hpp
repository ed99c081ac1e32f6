// Running WITH and RETURN projections (plans in exec/plan.hpp).
//
// Stages, in order: items per row (plain) or grouping and aggregation (aggregating); the sort
// keys, kept beside the rows; DISTINCT; ORDER BY (a stable sort; with a LIMIT only the rows that
// can be kept are ordered, in the same order the full sort gives); SKIP; LIMIT; the WHERE of a
// WITH. Groups leave an aggregating projection in order of first appearance.
//
// Input rows are fed one at a time (`add`), so a MATCH can hand its rows over as it finds them;
// only the rows that can still reach the output, or one row per group, are kept.
//
// An ORDER BY expression that fails sorts its row as null. SKIP and LIMIT fail with
// InvalidArgument for values that are not non-negative integers (null: no effect).
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/aggregate.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/exec/batch_program.hpp"
#include "kestrin/exec/plan.hpp"
#include "kestrin/exec/row_index.hpp"

namespace kestrin::exec {

// The row count a SKIP or LIMIT value allows; none for null. `clause` is "SKIP" or "LIMIT".
std::optional<std::uint64_t> row_count_argument(const Value& value, bool skip);

template <GraphBackend Store>
class ProjectionRun {
 public:
  ProjectionRun(const ProjectionPlan& plan, const eval::Evaluator<Store>& evaluator)
      : plan_(plan), evaluator_(evaluator), frame_(plan.frame_size), out_(plan.output.size()) {
    small_key_groups_.fill(kNoGroup);
    // A plain projection ordered and limited keeps only the rows that can still be among the first
    // skip + limit while it runs. SKIP and LIMIT read parameters only, so their values are known
    // up front; when they fail, they fail again in finish(), where the error belongs (the heap
    // keeps no row meanwhile: its items cannot fail, so no other error could come first).
    keys_first_ = plan_.path == ProjectionPath::TopKHeap;
    if (!plan_.aggregating && !plan_.distinct && plan_.limit && !plan_.order_by.empty()) {
      try {
        counts_ = row_counts();
      } catch (const Error&) {
      }
      if (keys_first_) {
        // Both counts are at most the largest Integer: their sum fits.
        kept_ = !counts_         ? 0
                : counts_->limit ? counts_->skip + *counts_->limit
                                 : std::numeric_limits<std::uint64_t>::max();
      } else if (counts_ && counts_->limit && counts_->skip <= kMaxKeptRows &&
                 *counts_->limit <= kMaxKeptRows) {
        kept_ = counts_->skip + *counts_->limit;
      }
    }
  }
  ProjectionRun(const ProjectionRun&) = delete;
  ProjectionRun& operator=(const ProjectionRun&) = delete;

  // Feeds the next input row: the plan's input row, or no values when the plan reads none of it.
  void add(std::span<const Value> row) {
    checkpoint_.step();
    load(row);
    if (plan_.aggregating) {
      aggregate_row(row);
    } else if (keys_first_) {
      offer_row();
    } else {
      project_row();
    }
  }

  // Feeds the rows of `batch`, as `add` would, from the values computed for them: the grouping
  // key and aggregate arguments, or the sort values. `row_at(r)` gives row r itself; it is asked
  // for only where the row opens a group or is kept.
  template <typename RowAt>
  void add_computed(const ScanBatchRun& batch, RowAt&& row_at) {
    if (plan_.aggregating) {
      aggregate_computed(batch, row_at);
    } else {
      offer_computed(batch, row_at);
    }
  }

  // The output rows; call once, after the last input row.
  RowSet finish() {
    if (plan_.aggregating) finish_groups();
    if (keys_first_) restore_arrival_order();
    // Columns that only the WHERE reads take no part in DISTINCT, which then follows the WHERE.
    const bool distinct_after_where = plan_.distinct && plan_.visible_width < out_.width();
    if (plan_.distinct && !distinct_after_where) deduplicate();
    if (!counts_) counts_ = row_counts();
    const auto [skip, limit] = *counts_;
    if (!plan_.order_by.empty()) sort(skip, limit);
    keys_.clear();
    out_.keep_range(skip, limit.value_or(out_.size()));
    if (plan_.where) filter();
    if (distinct_after_where) deduplicate();
    return std::move(out_);
  }

  RowSet run(RowSet input) {
    if (only_counts(input)) {
      // Rows of no values that only count(*) reads (a MATCH that counted its matches) are counted
      // at once, not one by one.
      groups_[find_group({})].rows += static_cast<std::int64_t>(input.size());
      return finish();
    }
    if (!plan_.aggregating && !kept_) out_.reserve(input.size());
    for (std::size_t r = 0; r < input.size(); ++r) add(input.row(r));
    input = RowSet();
    return finish();
  }

 private:
  struct RowCounts {
    std::uint64_t skip = 0;
    std::optional<std::uint64_t> limit;
  };

  RowCounts row_counts() {
    RowCounts counts;
    if (plan_.skip) {
      counts.skip =
          row_count_argument(evaluator_.evaluate(*plan_.skip, frame_.data()), true).value_or(0);
    }
    if (plan_.limit) {
      counts.limit = row_count_argument(evaluator_.evaluate(*plan_.limit, frame_.data()), false);
    }
    return counts;
  }

  void load(std::span<const Value> row) { std::copy(row.begin(), row.end(), frame_.begin()); }

  void evaluate_items() {
    for (const auto& item : plan_.items) {
      frame_[plan_.output_slot(item.column)] = evaluator_.evaluate(item.expression, frame_.data());
    }
  }

  // data(), not &*begin(): a projection of no columns (RETURN * with nothing bound) has no frame.
  std::span<const Value> output_columns() const {
    return {frame_.data() + plan_.input_width, plan_.output.size()};
  }

  // The sort values of the frame's row; an ORDER BY expression that fails sorts its row as null.
  void evaluate_sort_keys(std::vector<Value>& keys) {
    for (const ProjectionPlan::SortKey& key : plan_.order_by) {
      try {
        keys.push_back(evaluator_.evaluate(key.expression, frame_.data()));
      } catch (const Error&) {
        keys.emplace_back();
      }
    }
  }

  void emit_output() {
    out_.append(output_columns());
    if (!plan_.order_by.empty()) evaluate_sort_keys(keys_);
  }

  void project_row() {
    evaluate_items();
    emit_output();
    if (kept_ && out_.size() == 2 * *kept_ + kPruneSlack) keep_first(*kept_);
  }

  // ---- top rows by a bounded heap (ProjectionPath::TopKHeap) ----
  //
  // A row's sort keys are computed first, and its items only when it enters the `kept_` best rows
  // so far. The heap's top is the row that sorts last; ties go to the earlier row, as in the
  // stable full sort.

  bool heap_before(std::uint32_t a, std::uint32_t b) const {
    const int c =
        compare_keys(&keys_[a * plan_.order_by.size()], &keys_[b * plan_.order_by.size()]);
    return c != 0 ? c < 0 : arrivals_[a] < arrivals_[b];
  }

  void offer_row() {
    const std::uint64_t arrival = arrived_++;
    if (*kept_ == 0) return;
    candidate_keys_.clear();
    evaluate_sort_keys(candidate_keys_);
    if (candidate_enters()) keep_candidate(arrival);
  }

  // Whether the row of `candidate_keys_` is among the `kept_` best so far.
  bool candidate_enters() const {
    return out_.size() < *kept_ ||
           compare_keys(candidate_keys_.data(), &keys_[heap_.front() * plan_.order_by.size()]) < 0;
  }

  // Keeps the loaded row, whose sort values are `candidate_keys_`, in place of the worst kept one
  // when all `kept_` are taken.
  void keep_candidate(std::uint64_t arrival) {
    auto heap_order = [this](std::uint32_t a, std::uint32_t b) { return heap_before(a, b); };
    if (out_.size() < *kept_) {
      evaluate_items();
      out_.append(output_columns());
      keys_.insert(keys_.end(), std::make_move_iterator(candidate_keys_.begin()),
                   std::make_move_iterator(candidate_keys_.end()));
      arrivals_.push_back(arrival);
      heap_.push_back(static_cast<std::uint32_t>(out_.size() - 1));
      std::push_heap(heap_.begin(), heap_.end(), heap_order);
      return;
    }
    const std::size_t width = plan_.order_by.size();
    const std::uint32_t last = heap_.front();
    std::pop_heap(heap_.begin(), heap_.end(), heap_order);
    evaluate_items();
    const auto columns = output_columns();
    std::copy(columns.begin(), columns.end(), out_.mutable_row(last).begin());
    std::move(candidate_keys_.begin(), candidate_keys_.end(), keys_.begin() + last * width);
    arrivals_[last] = arrival;
    std::push_heap(heap_.begin(), heap_.end(), heap_order);
  }

  // Puts the kept rows back in arrival order, so positions break ties in sort() as they did.
  void restore_arrival_order() {
    std::vector<std::uint32_t> order(out_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [this](std::uint32_t a, std::uint32_t b) { return arrivals_[a] < arrivals_[b]; });
    permute(order);
  }

  // ---- grouping and aggregation ----

  bool only_counts(const RowSet& input) const {
    return plan_.aggregating && input.width() == 0 && !input.empty() && plan_.grouping.empty() &&
           std::all_of(plan_.aggregates.begin(), plan_.aggregates.end(),
                       [](const eval::AggregateCall& call) { return call.lowered_name.empty(); });
  }

  struct Group {
    std::int64_t rows = 0;
    // One per aggregate call; none for count(*), which is `rows`.
    std::vector<std::optional<AggregateState>> states;
  };

  std::vector<std::optional<AggregateState>> start_group() {
    std::vector<std::optional<AggregateState>> states;
    states.reserve(plan_.aggregates.size());
    for (const eval::AggregateCall& call : plan_.aggregates) {
      if (call.lowered_name.empty()) {
        states.emplace_back();
        continue;
      }
      std::vector<Value> extra;
      for (const eval::Expr& argument : call.extra_arguments) {
        extra.push_back(evaluator_.evaluate(argument, frame_.data()));
      }
      states.push_back(
          AggregateState::create(call.lowered_name, call.written_name, call.distinct, extra));
    }
    return states;
  }

  // Opens a group for the loaded row, whose key is the last row of `group_keys_`.
  std::uint32_t open_group(std::span<const Value> row) {
    if (groups_.empty()) group_rows_ = RowSet(row.size());
    groups_.push_back(Group{0, start_group()});
    group_rows_.append(row);
    return static_cast<std::uint32_t>(groups_.size() - 1);
  }

  // The group of the loaded row (its first row opens it). One Integer key is looked up among a
  // few such keys directly (a small non-negative one by its value); past kFewGroups of them every
  // key goes through the row index.
  std::uint32_t find_group(std::span<const Value> row) {
    if (plan_.grouping.empty()) return groups_.empty() ? open_group(row) : 0;
    key_.resize(plan_.grouping.size());
    for (std::size_t g = 0; g < plan_.grouping.size(); ++g) {
      key_[g] = evaluator_.evaluate(plan_.grouping[g].expression, frame_.data());
    }
    return group_of_key(row);
  }

  // The group whose key is `key_`; the loaded row `row` opens it when it is new.
  std::uint32_t group_of_key(std::span<const Value> row) {
    if (few_integer_keys_ && key_.size() == 1 && key_[0].is(ValueKind::Integer)) {
      const std::int64_t key = key_[0].as_integer();
      const bool small = key >= 0 && key < kSmallKeys;
      if (small && small_key_groups_[key] != kNoGroup) return small_key_groups_[key];
      if (!small) {
        for (const auto& [known, group] : integer_groups_) {
          if (known == key) return group;
        }
      }
      group_keys_.append_moved(key_);
      const std::uint32_t group = open_group(row);
      if (small) small_key_groups_[key] = group;
      integer_groups_.emplace_back(key, group);
      if (integer_groups_.size() > kFewGroups) {
        for (const auto& entry : integer_groups_) group_index_.find_or_insert(entry.second);
        integer_groups_.clear();
        few_integer_keys_ = false;
      }
      return group;
    }
    const auto candidate = static_cast<std::uint32_t>(groups_.size());
    group_keys_.append_moved(key_);
    const std::uint32_t found = group_index_.find_or_insert(candidate);
    if (found == candidate) return open_group(row);
    group_keys_.keep_range(0, candidate);
    return found;
  }

  void aggregate_row(std::span<const Value> row) {
    Group& group = groups_[find_group(row)];
    ++group.rows;
    for (std::size_t a = 0; a < plan_.aggregates.size(); ++a) {
      const eval::AggregateCall& call = plan_.aggregates[a];
      if (!group.states[a]) continue;
      group.states[a]->update(call.argument ? evaluator_.evaluate(*call.argument, frame_.data())
                                            : Value::integer(1));
    }
  }

  template <typename RowAt>
  void aggregate_computed(const ScanBatchRun& batch, RowAt& row_at) {
    const Lane* keys = batch.group_key();
    const auto arguments = batch.arguments();
    // count(*) alone (no state per group) only counts the rows of each group.
    const bool rows_only = std::all_of(plan_.aggregates.begin(), plan_.aggregates.end(),
                                       [](const auto& call) { return call.lowered_name.empty(); });
    for (std::size_t r = 0; r < batch.count(); ++r) {
      checkpoint_.step();
      Group& group = groups_[computed_group(keys, r, row_at)];
      ++group.rows;
      if (rows_only) continue;
      for (std::size_t a = 0; a < arguments.size(); ++a) {
        if (!group.states[a]) continue;
        group.states[a]->update(arguments[a] != nullptr ? arguments[a][r].to_value()
                                                        : Value::integer(1));
      }
    }
  }

  // The group of computed row `r`, whose key is `keys[r]` (no grouping items: `keys` is null).
  template <typename RowAt>
  std::uint32_t computed_group(const Lane* keys, std::size_t r, RowAt& row_at) {
    if (keys == nullptr) {
      if (!groups_.empty()) return 0;
    } else if (keys[r].kind == ValueKind::Integer && keys[r].integer >= 0 &&
               keys[r].integer < kSmallKeys && small_key_groups_[keys[r].integer] != kNoGroup) {
      return small_key_groups_[keys[r].integer];
    }
    const auto row = row_at(r);
    load(row);
    if (keys == nullptr) return open_group(row);
    key_.assign(1, keys[r].to_value());
    return group_of_key(row);
  }

  template <typename RowAt>
  void offer_computed(const ScanBatchRun& batch, RowAt& row_at) {
    const auto sort_keys = batch.sort_keys();
    for (std::size_t r = 0; r < batch.count(); ++r) {
      checkpoint_.step();
      const std::uint64_t arrival = arrived_++;
      if (*kept_ == 0) continue;
      // Most rows sort after the worst kept one: they are turned down from their lanes.
      if (out_.size() == *kept_ &&
          compare_keys([&](std::size_t k) { return sort_keys[k][r].to_value(); },
                       &keys_[heap_.front() * plan_.order_by.size()]) >= 0) {
        continue;
      }
      candidate_keys_.clear();
      for (const Lane* key : sort_keys) candidate_keys_.push_back(key[r].to_value());
      load(row_at(r));
      keep_candidate(arrival);
    }
  }

  void finish_groups() {
    // Without grouping items an empty input still makes one group, of no row.
    if (groups_.empty() && plan_.grouping.empty()) {
      groups_.push_back(Group{0, start_group()});
      group_keys_.append({});
    }
    out_.reserve(groups_.size());
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      Group& group = groups_[g];
      if (g < group_rows_.size()) {
        load(group_rows_.row(g));
      } else {
        std::fill(frame_.begin(), frame_.end(), Value());
      }
      auto key_values = group_keys_.row(g);
      for (std::size_t k = 0; k < plan_.grouping.size(); ++k) {
        frame_[plan_.output_slot(plan_.grouping[k].column)] = key_values[k];
      }
      for (std::size_t a = 0; a < plan_.aggregates.size(); ++a) {
        frame_[plan_.aggregates[a].slot] =
            group.states[a] ? group.states[a]->finish() : Value::integer(group.rows);
      }
      evaluate_items();
      emit_output();
    }
  }

  void deduplicate() {
    RowIndex index(out_);
    std::vector<std::uint32_t> kept;
    for (std::uint32_t r = 0; r < out_.size(); ++r) {
      if (index.find_or_insert(r) == r) kept.push_back(r);
    }
    if (kept.size() == out_.size()) return;
    permute(kept);
  }

  void permute(const std::vector<std::uint32_t>& order) {
    out_.permute(order);
    if (keys_.empty()) return;
    const std::size_t width = plan_.order_by.size();
    std::vector<Value> keys;
    keys.reserve(order.size() * width);
    for (std::uint32_t r : order) {
      for (std::size_t k = 0; k < width; ++k) keys.push_back(std::move(keys_[r * width + k]));
    }
    keys_ = std::move(keys);
  }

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

  // Whether output row `a` sorts before row `b`. Ties keep their earlier order: the comparison ends
  // with the row position, which makes a partial sort agree with a stable full sort.
  bool sorts_before(std::uint32_t a, std::uint32_t b) const {
    const std::size_t width = plan_.order_by.size();
    const int c = compare_keys(&keys_[a * width], &keys_[b * width]);
    return c != 0 ? c < 0 : a < b;
  }

  // Keeps the first `count` rows in sort order, in their arrival order (so positions still break
  // ties as they did).
  void keep_first(std::uint64_t count) {
    std::vector<std::uint32_t> order(out_.size());
    std::iota(order.begin(), order.end(), 0u);
    const auto middle = order.begin() + static_cast<std::ptrdiff_t>(count);
    std::nth_element(order.begin(), middle, order.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return sorts_before(a, b); });
    order.erase(middle, order.end());
    std::sort(order.begin(), order.end());
    permute(order);
  }

  void sort(std::uint64_t skip, std::optional<std::uint64_t> limit) {
    std::vector<std::uint32_t> order(out_.size());
    std::iota(order.begin(), order.end(), 0u);
    auto before = [this](std::uint32_t a, std::uint32_t b) { return sorts_before(a, b); };
    const std::uint64_t wanted =
        limit ? skip + std::min<std::uint64_t>(*limit, out_.size()) : order.size();
    if (wanted < order.size()) {
      std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(wanted),
                        order.end(), before);
      order.resize(wanted);
    } else {
      std::sort(order.begin(), order.end(), before);
    }
    permute(order);
  }

  // Keeps the rows the WHERE holds for, without the columns only the WHERE reads.
  void filter() {
    std::vector<Value> frame(plan_.where_frame_size);
    RowSet kept(plan_.visible_width);
    for (std::size_t r = 0; r < out_.size(); ++r) {
      auto row = out_.row(r);
      std::copy(row.begin(), row.end(), frame.begin());
      if (evaluator_.holds(*plan_.where, frame.data())) kept.append(row.first(kept.width()));
    }
    out_ = std::move(kept);
  }

  // Room for rows beyond the kept ones before they are cut back (see project_row).
  static constexpr std::uint64_t kPruneSlack = 1024;
  // Beyond this SKIP or LIMIT, rows are not cut back while they arrive.
  static constexpr std::uint64_t kMaxKeptRows = std::uint64_t{1} << 24;
  // Integer group keys looked up directly, before the row index takes over.
  static constexpr std::size_t kFewGroups = 16;

  const ProjectionPlan& plan_;
  const eval::Evaluator<Store>& evaluator_;
  std::vector<Value> frame_;
  RowSet out_;
  std::vector<Value> keys_;  // order_by.size() sort values per output row
  InterruptCheckpoint checkpoint_;

  // Plain projections ordered and limited.
  std::optional<RowCounts> counts_;
  std::optional<std::uint64_t> kept_;  // skip + limit: the ordered rows wanted at most
  bool keys_first_ = false;            // ProjectionPath::TopKHeap
  std::uint64_t arrived_ = 0;
  std::vector<std::uint64_t> arrivals_;  // input position of each output row
  std::vector<std::uint32_t> heap_;      // output rows
  std::vector<Value> candidate_keys_;

  // Aggregating projections: the groups in order of first appearance, each with its key and its
  // first input row.
  std::vector<Group> groups_;
  RowSet group_keys_{plan_.grouping.size()};
  RowIndex group_index_{group_keys_};
  RowSet group_rows_;
  std::vector<Value> key_;
  static constexpr std::int64_t kSmallKeys = 16;
  static constexpr std::uint32_t kNoGroup = 0xFFFFFFFFu;
  std::vector<std::pair<std::int64_t, std::uint32_t>> integer_groups_;
  std::array<std::uint32_t, kSmallKeys> small_key_groups_;
  bool few_integer_keys_ = true;
};

}  // namespace kestrin::exec
