// Running WITH and RETURN projections (plans in exec/plan.hpp).
//
// Stages, in order: items per row (plain) or grouping and aggregation (aggregating); the sort
// keys, kept beside the rows; DISTINCT; ORDER BY (a stable sort; with a LIMIT only the rows that
// can be kept are ordered, in the same order the full sort gives); SKIP; LIMIT; the WHERE of a
// WITH. Groups leave an aggregating projection in order of first appearance.
//
// An ORDER BY expression that fails sorts its row as null. SKIP and LIMIT fail with
// InvalidArgument for values that are not non-negative integers (null: no effect).
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/aggregate.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/exec/plan.hpp"
#include "kestrin/exec/row_index.hpp"

namespace kestrin::exec {

// The row count a SKIP or LIMIT value allows; none for null. `clause` is "SKIP" or "LIMIT".
std::optional<std::uint64_t> row_count_argument(const Value& value, bool skip);

template <GraphBackend Store>
class ProjectionRun {
 public:
  ProjectionRun(const ProjectionPlan& plan, const eval::Evaluator<Store>& evaluator)
      : plan_(plan), evaluator_(evaluator), frame_(plan.frame_size), out_(plan.output.size()) {}

  RowSet run(RowSet input) {
    // A plain projection ordered and limited keeps only the rows that can still be among the first
    // skip + limit while it runs. SKIP and LIMIT read parameters only, so their values are known
    // up front; when they fail, they fail again below, where the error belongs.
    std::optional<RowCounts> counts;
    if (!plan_.aggregating && !plan_.distinct && plan_.limit && !plan_.order_by.empty()) {
      try {
        counts = row_counts();
      } catch (const Error&) {
      }
    }
    if (plan_.aggregating) {
      aggregate(input);
    } else {
      std::optional<std::uint64_t> kept;
      if (counts && counts->limit) kept = counts->skip + *counts->limit;
      project(input, kept);
    }
    input = RowSet();
    if (plan_.distinct) deduplicate();
    if (!counts) counts = row_counts();
    const auto [skip, limit] = *counts;
    if (!plan_.order_by.empty()) sort(skip, limit);
    out_.keep_range(skip, limit.value_or(out_.size()));
    if (plan_.where) filter();
    return std::move(out_);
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

  void emit_output() {
    // data(), not &*begin(): a projection of no columns (RETURN * with nothing bound) has no frame.
    out_.append(std::span<const Value>(frame_.data() + plan_.input_width, plan_.output.size()));
    if (plan_.order_by.empty()) return;
    for (const ProjectionPlan::SortKey& key : plan_.order_by) {
      try {
        keys_.push_back(evaluator_.evaluate(key.expression, frame_.data()));
      } catch (const Error&) {
        keys_.emplace_back();
      }
    }
  }

  // `kept`: the ordered rows wanted at most (skip + limit); the others are dropped as they fall
  // behind.
  void project(const RowSet& input, std::optional<std::uint64_t> kept) {
    const bool bounded = kept && *kept < input.size();
    out_.reserve(bounded ? 2 * *kept + kPruneSlack : input.size());
    InterruptCheckpoint checkpoint;
    for (std::size_t r = 0; r < input.size(); ++r) {
      checkpoint.step();
      load(input.row(r));
      for (const auto& item : plan_.items) {
        frame_[plan_.output_slot(item.column)] =
            evaluator_.evaluate(item.expression, frame_.data());
      }
      emit_output();
      if (bounded && out_.size() == 2 * *kept + kPruneSlack) keep_first(*kept);
    }
  }

  struct Group {
    std::uint32_t first_row;  // in the input; kNoRow for the group of an empty input
    std::vector<AggregateState> states;
  };
  static constexpr std::uint32_t kNoRow = 0xFFFFFFFFu;

  std::vector<AggregateState> start_group() {
    std::vector<AggregateState> states;
    states.reserve(plan_.aggregates.size());
    for (const eval::AggregateCall& call : plan_.aggregates) {
      if (call.lowered_name.empty()) {
        states.push_back(AggregateState::count_star());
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

  void aggregate(const RowSet& input) {
    RowSet keys(plan_.grouping.size());
    RowIndex index(keys);
    std::vector<Group> groups;
    std::vector<Value> key(plan_.grouping.size());
    InterruptCheckpoint checkpoint;
    // Rows of width zero that only count(*) reads (a MATCH that counted its matches) are counted
    // at once, not one by one.
    const bool only_counted =
        input.width() == 0 && !input.empty() && plan_.grouping.empty() &&
        std::all_of(plan_.aggregates.begin(), plan_.aggregates.end(),
                    [](const eval::AggregateCall& call) { return call.lowered_name.empty(); });
    if (only_counted) {
      groups.push_back(Group{0, start_group()});
      keys.append({});
      for (AggregateState& state : groups.front().states) state.count_rows(input.size());
    }
    for (std::size_t r = 0; r < input.size() && !only_counted; ++r) {
      checkpoint.step();
      load(input.row(r));
      for (std::size_t g = 0; g < plan_.grouping.size(); ++g) {
        key[g] = evaluator_.evaluate(plan_.grouping[g].expression, frame_.data());
      }
      keys.append_moved(key);
      const auto candidate = static_cast<std::uint32_t>(groups.size());
      // Without grouping items every row is in the one group.
      const std::uint32_t found =
          plan_.grouping.empty() && candidate > 0 ? 0 : index.find_or_insert(candidate);
      if (found == candidate) {
        groups.push_back(Group{static_cast<std::uint32_t>(r), start_group()});
      } else {
        keys.keep_range(0, candidate);
      }
      Group& group = groups[found];
      for (std::size_t a = 0; a < plan_.aggregates.size(); ++a) {
        const eval::AggregateCall& call = plan_.aggregates[a];
        group.states[a].update(call.argument ? evaluator_.evaluate(*call.argument, frame_.data())
                                             : Value::integer(1));
      }
    }
    if (input.empty() && plan_.grouping.empty()) {
      groups.push_back(Group{kNoRow, start_group()});
      keys.append({});
    }
    out_.reserve(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      Group& group = groups[g];
      if (group.first_row == kNoRow) {
        std::fill(frame_.begin(), frame_.end(), Value());
      } else {
        load(input.row(group.first_row));
      }
      auto key_values = keys.row(g);
      for (std::size_t k = 0; k < plan_.grouping.size(); ++k) {
        frame_[plan_.output_slot(plan_.grouping[k].column)] = key_values[k];
      }
      for (std::size_t a = 0; a < plan_.aggregates.size(); ++a) {
        frame_[plan_.aggregates[a].slot] = group.states[a].finish();
      }
      for (const auto& item : plan_.items) {
        frame_[plan_.output_slot(item.column)] =
            evaluator_.evaluate(item.expression, frame_.data());
      }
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

  // Whether output row `a` sorts before row `b`. Ties keep their earlier order: the comparison ends
  // with the row position, which makes a partial sort agree with a stable full sort.
  bool sorts_before(std::uint32_t a, std::uint32_t b) const {
    const std::size_t width = plan_.order_by.size();
    for (std::size_t k = 0; k < width; ++k) {
      const auto c = Value::order_cmp(keys_[a * width + k], keys_[b * width + k]);
      if (c != 0) return plan_.order_by[k].descending ? c > 0 : c < 0;
    }
    return a < b;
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

  void filter() {
    std::vector<Value> frame(plan_.where_frame_size);
    RowSet kept(out_.width());
    for (std::size_t r = 0; r < out_.size(); ++r) {
      auto row = out_.row(r);
      std::copy(row.begin(), row.end(), frame.begin());
      if (evaluator_.holds(*plan_.where, frame.data())) kept.append(row);
    }
    out_ = std::move(kept);
  }

  // Room for rows beyond the kept ones before they are cut back (see project).
  static constexpr std::uint64_t kPruneSlack = 1024;

  const ProjectionPlan& plan_;
  const eval::Evaluator<Store>& evaluator_;
  std::vector<Value> frame_;
  RowSet out_;
  std::vector<Value> keys_;  // order_by.size() sort values per output row
};

}  // namespace kestrin::exec
