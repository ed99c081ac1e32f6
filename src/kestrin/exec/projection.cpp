// Running WITH and RETURN projections (projection.hpp), compiled once for every store.
#include "kestrin/exec/projection.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "kestrin/common/charged_sort.hpp"
#include "kestrin/common/error.hpp"

namespace kestrin::exec {

std::optional<std::uint64_t> row_count_argument(const Value& value, bool skip) {
  const std::string clause = skip ? "SKIP" : "LIMIT";
  switch (value.kind()) {
    case ValueKind::Null: return std::nullopt;
    case ValueKind::Integer: {
      const std::int64_t n = value.as_integer();
      if (n >= 0) return static_cast<std::uint64_t>(n);
      throw Error::invalid_argument(
          skip ? "SKIP: Cannot skip a negative number of rows: " + std::to_string(n)
               : "LIMIT: Cannot limit to a negative number of rows: " + std::to_string(n));
    }
    case ValueKind::Float:
      throw Error::invalid_argument("Syntax error: " + clause +
                                    " requires an integer value, got float");
    default:
      throw Error::invalid_argument(clause + ": Expected integer, got " +
                                    std::string(Value::type_name(value)));
  }
}

ProjectionRun::ProjectionRun(const ProjectionPlan& plan, const eval::ExpressionEvaluator& evaluator)
    : plan_(plan), evaluator_(evaluator), frame_(plan.frame_size), out_(plan.output.size()) {
  // A plain projection limited knows its SKIP and LIMIT up front (they read parameters only): not
  // ordered, it tells when it has its rows (has_its_rows); ordered, it keeps only the rows that
  // can still be among the first skip + limit while it runs. When the counts fail, they fail again
  // in finish(), where the error belongs (TopK takes no row meanwhile: its items cannot fail, so
  // no other error could come first).
  keys_first_ = plan_.path == ProjectionPath::TopK;
  if (plan_.aggregating) {
    aggregates_.reserve(plan_.aggregates.size());
    opens_from_row_ = plan_.reads_group_rows;
    for (const eval::AggregateCall& call : plan_.aggregates) {
      const auto a = static_cast<std::uint32_t>(aggregates_.size());
      const AggregateColumn& column = aggregates_.emplace_back(call.lowered_name, call.distinct);
      if (!column.counts_rows()) fed_calls_.push_back(a);
      opens_from_row_ = opens_from_row_ || !call.extra_arguments.empty();
      ++opened_calls_;
      opens_by_evaluating_ =
          opens_by_evaluating_ || !call.extra_arguments.empty() || column.keeps_states();
    }
    column_sources_ = direct_column_sources();
    rows_are_keys_ = plan_.aggregates.empty() && !column_sources_.empty();
    for (std::size_t k = 0; k < plan_.grouping.size(); ++k) {
      rows_are_keys_ = rows_are_keys_ && plan_.grouping[k].column == k &&
                       plan_.grouping[k].key_kind != GroupKeyKind::NodeId;
    }
    const bool finish_never_fails =
        std::none_of(aggregates_.begin(), aggregates_.end(),
                     [](const AggregateColumn& c) { return c.finish_may_fail(); });
    // Making a group's row from its key and accumulators cannot fail: the WHERE's errors come in
    // the groups' order either way.
    filters_groups_ = plan_.filters_groups && !column_sources_.empty() && finish_never_fails;
    // A grouping of no aggregate call (a DISTINCT's) still makes its rows: they are the work it
    // is charged for beyond a plain projection's.
    rows_only_counted_ = plan_.rows_only_counted && !plan_.aggregates.empty() &&
                         !column_sources_.empty() && (!plan_.where || filters_groups_) &&
                         !plan_.distinct && finish_never_fails;
    for (const ProjectionPlan::Item& item : plan_.grouping) {
      if (item.made_when_kept && !item.unread) kept_node_columns_.push_back(item.column);
    }
    const auto refusing = std::count_if(aggregates_.begin(), aggregates_.end(),
                                        [](const auto& c) { return c.may_refuse_scalars(); });
    folds_by_call_ = refusing <= 1 && !opens_by_evaluating_;
  } else {
    for (const ProjectionPlan::Item& item : plan_.items) {
      if (item.made_when_kept) {
        (item.relationship_made ? kept_relationship_columns_ : kept_node_columns_)
            .push_back(item.column);
      }
    }
  }
  // Without ORDER BY, so is a DISTINCT projection whose output columns alone take part, which
  // counts the distinct rows as they arrive.
  const bool distinct_on_output = plan_.distinct && plan_.visible_width == out_.width();
  if (!plan_.aggregating && (!plan_.distinct || distinct_on_output) && plan_.limit) {
    try {
      counts_ = row_counts();
    } catch (const Error&) {
    }
    stops_at_limit_ = plan_.order_by.empty() && counts_ && counts_->limit;
    if (plan_.distinct) {
      if (stops_at_limit_) arrived_distinct_.emplace(out_);
      return;
    }
    if (plan_.order_by.empty()) return;
    if (keys_first_) {
      // Both counts are at most the largest Integer: their sum fits, and so does twice a sum of
      // no more rows than a store holds.
      kept_ = !counts_         ? 0
              : counts_->limit ? counts_->skip + *counts_->limit
                               : std::numeric_limits<std::uint64_t>::max();
      if (*kept_ <= kMaxCutRows) cut_at_ = 2 * *kept_ + kTakenSlack;
    } else if (counts_ && counts_->limit && counts_->skip <= kMaxKeptRows &&
               *counts_->limit <= kMaxKeptRows) {
      kept_ = counts_->skip + *counts_->limit;
      cut_at_ = 2 * *kept_ + kPruneSlack;
    }
  }
}

bool ProjectionRun::count_by_node_ids(std::size_t id_bound) {
  const bool counts_only =
      std::all_of(plan_.aggregates.begin(), plan_.aggregates.end(),
                  [](const eval::AggregateCall& call) { return call.lowered_name.empty(); });
  if (!plan_.aggregating || !counts_only || plan_.reads_group_rows || plan_.grouping.size() != 1 ||
      !plan_.grouping[0].keyed_by_node_id()) {
    return false;
  }
  id_counts_.assign(id_bound, 0);
  return true;
}

bool ProjectionRun::count_loaded_id() {
  const Value key = evaluator_.evaluate(plan_.grouping[0].expression, frame_.data());
  if (!key.is(ValueKind::Integer) ||
      static_cast<std::uint64_t>(key.as_integer()) >= id_counts_.size()) {
    return false;
  }
  ++id_counts_[static_cast<std::size_t>(key.as_integer())];
  return true;
}

void ProjectionRun::open_counted_ids() {
  for (std::size_t id = 0; id < id_counts_.size(); ++id) open_counted_id(id);
  id_counts_ = {};
}

void ProjectionRun::add(std::span<const Value> row) {
  checkpoint_.step();
  load(row);
  if (plan_.aggregating) {
    if (!id_counts_.empty() && count_loaded_id()) return;
    aggregate_row(row);
  } else if (keys_first_) {
    Arrivals arrival;
    offer_row(arrival, 0);
  } else {
    project_row();
  }
}

std::optional<std::span<const Value>> ProjectionRun::pass(std::span<const Value> row) {
  checkpoint_.step();
  load(row);
  evaluate_items();
  const auto columns = output_columns();
  if (!plan_.where) return columns;
  where_frame_.resize(plan_.where_frame_size);
  std::copy(columns.begin(), columns.end(), where_frame_.begin());
  if (!evaluator_.holds(*plan_.where, where_frame_.data())) return std::nullopt;
  return columns.first(plan_.visible_width);
}

void ProjectionRun::add_counted(std::span<const Value> row, std::uint64_t count) {
  checkpoint_.step();
  load(row);
  // A group counts steps over stored relationships, far fewer than the integer range holds.
  count_rows(find_group(row), static_cast<std::int64_t>(count));
}

RowSet ProjectionRun::finish() {
  if (plan_.aggregating) finish_groups();
  // Columns that only the WHERE reads take no part in DISTINCT, which then follows the WHERE.
  const bool distinct_after_where = plan_.distinct && plan_.visible_width < out_.width();
  if (plan_.distinct && !distinct_after_where) deduplicate();
  if (!counts_) counts_ = row_counts();
  const auto [skip, limit] = *counts_;
  // Rows only counted have no sort values: their number is all that is read.
  if (plan_.order_by.empty() || rows_only_counted_) {
    out_.keep_range(skip, limit.value_or(out_.size()));
  } else {
    sort(skip, limit);
  }
  make_kept_elements();
  if (plan_.where && !filters_groups_) filter();
  if (distinct_after_where) deduplicate();
  return std::move(out_);
}

RowSet ProjectionRun::run(RowSet input) {
  if (only_counts(input)) {
    // Rows that only count(*) reads (a MATCH that counted its matches, rows of which nothing is
    // read) are counted at once, not one by one.
    count_rows(find_group({}), static_cast<std::int64_t>(input.size()));
  } else {
    if (!plan_.aggregating && !kept_) out_.reserve(input.size());
    for (std::size_t r = 0; r < input.size(); ++r) add(input.row(r));
  }
  RowSet::drop(std::move(input));
  return finish();
}

ProjectionRun::RowCounts ProjectionRun::row_counts() {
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

void ProjectionRun::evaluate_items() {
  for (const auto& item : plan_.items) {
    frame_[plan_.output_slot(item.column)] = evaluator_.evaluate(item.expression, frame_.data());
  }
}

// data(), not &*begin(): a projection of no columns (RETURN * with nothing bound) has no frame.
std::span<const Value> ProjectionRun::output_columns() const {
  return {frame_.data() + plan_.input_width, plan_.output.size()};
}

void ProjectionRun::evaluate_sort_keys(std::vector<Value>& keys) {
  for (const ProjectionPlan::SortKey& key : plan_.order_by) {
    try {
      keys.push_back(evaluator_.evaluate(key.expression, frame_.data()));
    } catch (const Error&) {
      keys.emplace_back();
    }
  }
}

void ProjectionRun::emit_output() {
  out_.append(output_columns());
  if (!plan_.order_by.empty()) evaluate_sort_keys(keys_);
}

void ProjectionRun::project_row() {
  evaluate_items();
  emit_output();
  if (out_.size() == cut_at_) keep_first(*kept_);
  if (arrived_distinct_) {
    const auto last = static_cast<std::uint32_t>(out_.size() - 1);
    if (arrived_distinct_->find_or_insert(last) == last) ++distinct_rows_;
  }
}

void ProjectionRun::keep_candidate() {
  evaluate_items();
  out_.append(output_columns());
  keys_.insert(keys_.end(), std::make_move_iterator(candidate_keys_.begin()),
               std::make_move_iterator(candidate_keys_.end()));
  if (out_.size() == cut_at_) keep_first(*kept_);
}

bool ProjectionRun::only_counts(const RowSet& input) const {
  return plan_.aggregating && (input.width() == 0 || !plan_.reads_group_rows) && !input.empty() &&
         plan_.grouping.empty() &&
         std::all_of(plan_.aggregates.begin(), plan_.aggregates.end(),
                     [](const eval::AggregateCall& call) { return call.lowered_name.empty(); });
}

void ProjectionRun::start_group() {
  row_counts_.push_back(0);
  if (opens_by_evaluating_) {
    open_evaluated_accumulators();
    return;
  }
  for (AggregateColumn& column : aggregates_) column.add_group();
}

void ProjectionRun::open_evaluated_accumulators() {
  // The first group opens on the first input row, or on no row: the base row.
  if (base_frame_.empty()) base_frame_ = frame_;
  std::vector<Value> extra;
  for (std::size_t a = 0; a < opened_calls_; ++a) {
    const eval::AggregateCall& call = plan_.aggregates[a];
    try {
      extra.clear();
      for (const eval::Expr& argument :
           no_input_row_ ? call.unbound_extra_arguments : call.extra_arguments) {
        extra.push_back(evaluator_.evaluate(argument, base_frame_.data()));
      }
      AggregateColumn& column = aggregates_[a];
      if (column.keeps_states()) {
        column.add_group(
            AggregateState::create(call.lowered_name, call.written_name, call.distinct, extra));
      } else {
        column.add_group();
      }
    } catch (const Error& error) {
      // The same for every group: the first group's, which the grouping keys of every row
      // precede. The calls from this one on are no longer opened nor fed.
      opening_error_ = error;
      opened_calls_ = a;
      return;
    }
  }
}

std::uint32_t ProjectionRun::find_group(std::span<const Value> row) {
  if (plan_.grouping.empty()) return group_count_ == 0 ? open_group(row) : 0;
  const ProjectionPlan::Item& first = plan_.grouping.front();
  if (plan_.grouping.size() == 1 && first.key_kind == GroupKeyKind::NodeLabels) {
    // The node's labels are looked up as the store holds them; their list is made for a new key.
    const TextList* labels = node_labels(frame_[first.expression.args[0].slot]);
    if (labels != nullptr) {
      const auto [group, added] = group_keys_.find_or_add_texts(*labels);
      return added ? open_group(row) : group;
    }
  }
  key_.resize(plan_.grouping.size());
  for (std::size_t g = 0; g < plan_.grouping.size(); ++g) {
    const ProjectionPlan::Item& item = plan_.grouping[g];
    if (item.key_kind == GroupKeyKind::NodeLabels) {
      key_[g] = labels_list(frame_[item.expression.args[0].slot]);
    } else {
      key_[g] = evaluator_.evaluate(item.expression, frame_.data());
    }
  }
  const auto same_bytes = [](const Value& a, const Value& b) {
    return std::memcmp(static_cast<const void*>(&a), static_cast<const void*>(&b), sizeof(Value)) ==
           0;
  };
  if (last_group_ < group_keys_.size() &&
      std::ranges::equal(key_, group_keys_.key(last_group_), same_bytes)) {
    return last_group_;
  }
  const auto [group, added] = group_keys_.find_or_add(key_);
  last_group_ = added ? open_group(row) : group;
  return last_group_;
}

void ProjectionRun::look_up_labels(const Lane* ids, std::size_t count) {
  batch_ids_.resize(count);
  batch_labels_.resize(count);
  for (std::size_t r = 0; r < count; ++r) {
    batch_ids_[r] = ids[r].kind == ValueKind::Integer ? static_cast<NodeId>(ids[r].integer) : 0;
  }
  evaluator_.node_labels(batch_ids_, batch_labels_);
  // A row whose lane holds no id names no node.
  for (std::size_t r = 0; r < count; ++r) {
    if (ids[r].kind != ValueKind::Integer) batch_labels_[r] = nullptr;
  }
}

const TextList* ProjectionRun::node_labels(const Value& id) const {
  return id.is(ValueKind::Integer) ? evaluator_.node_labels(static_cast<NodeId>(id.as_integer()))
                                   : nullptr;
}

Value ProjectionRun::labels_list(const Value& id) const {
  const TextList* labels = node_labels(id);
  return labels != nullptr ? GroupKeys::texts_list(*labels) : Value();
}

void ProjectionRun::fold_row(std::uint32_t group) {
  ++row_counts_[group];
  if (opening_error_) {
    fold_row_after_opening_error(group);
    return;
  }
  for (const std::uint32_t a : fed_calls_) {
    const eval::AggregateCall& call = plan_.aggregates[a];
    aggregates_[a].update(group, call.argument ? evaluator_.evaluate(*call.argument, frame_.data())
                                               : Value::integer(1));
  }
}

void ProjectionRun::fold_row_after_opening_error(std::uint32_t group) {
  for (const std::uint32_t a : fed_calls_) {
    if (a >= opened_calls_) break;
    const eval::AggregateCall& call = plan_.aggregates[a];
    try {
      aggregates_[a].update(group, call.argument
                                       ? evaluator_.evaluate(*call.argument, frame_.data())
                                       : Value::integer(1));
    } catch (const Error&) {
      // Only the first group's calls before the one that failed to open come before its error.
      if (group == 0) throw;
      throw *opening_error_;
    }
  }
}

std::optional<std::size_t> ProjectionRun::sort_key_column(
    const ProjectionPlan::SortKey& key) const {
  const eval::Expr& e = key.expression;
  if (e.op != eval::Op::Slot || e.slot < plan_.input_width ||
      e.slot >= plan_.input_width + plan_.output.size()) {
    return std::nullopt;
  }
  return e.slot - plan_.input_width;
}

std::vector<ProjectionRun::ColumnSource> ProjectionRun::direct_column_sources() const {
  const std::size_t width = plan_.output.size();
  const bool keys_are_columns =
      std::all_of(plan_.order_by.begin(), plan_.order_by.end(),
                  [&](const auto& key) { return sort_key_column(key).has_value(); });
  if (!keys_are_columns || plan_.grouping.size() + plan_.items.size() != width ||
      plan_.items.size() != plan_.aggregates.size()) {
    return {};
  }
  std::vector<ColumnSource> sources(width);
  std::vector<bool> read(plan_.aggregates.size());
  for (std::size_t k = 0; k < plan_.grouping.size(); ++k) {
    sources[plan_.grouping[k].column] = {true, static_cast<std::uint32_t>(k)};
  }
  for (const ProjectionPlan::Item& item : plan_.items) {
    if (item.expression.op != eval::Op::Slot) return {};
    const auto call = std::find_if(plan_.aggregates.begin(), plan_.aggregates.end(),
                                   [&](const auto& c) { return c.slot == item.expression.slot; });
    if (call == plan_.aggregates.end()) return {};
    const auto a = static_cast<std::size_t>(call - plan_.aggregates.begin());
    if (read[a]) return {};
    read[a] = true;
    sources[item.column] = {false, static_cast<std::uint32_t>(a)};
  }
  return sources;
}

void ProjectionRun::finish_groups() {
  open_counted_ids();
  // Without grouping items an empty input still makes one group, of no row.
  if (group_count_ == 0 && plan_.grouping.empty()) {
    no_input_row_ = true;
    start_group();
    ++group_count_;
  }
  if (opening_error_) throw *opening_error_;
  if (filters_groups_) {
    filter_groups();
    return;
  }
  if (rows_only_counted_) {
    // Nothing reads the rows but their number, and making them could not fail.
    out_ = RowSet(0);
    out_.append_empty(group_count_);
    return;
  }
  // The sort values of the rows made straight from the groups: columns of theirs.
  const auto keep_sort_keys = [&](std::span<const Value> row) {
    for (const ProjectionPlan::SortKey& key : plan_.order_by) {
      keys_.push_back(row[*sort_key_column(key)]);
    }
  };
  if (rows_are_keys_ && group_order_.empty()) {
    // A unit a row, as a row made from its group is charged.
    charge_work(group_count_);
    out_ = group_keys_.take_keys();
    for (std::size_t r = 0; r < out_.size() && !plan_.order_by.empty(); ++r) {
      checkpoint_.step();
      keep_sort_keys(out_.row(r));
    }
    return;
  }
  out_.reserve(group_count_);
  if (!column_sources_.empty()) {
    for (std::uint32_t i = 0; i < group_count_; ++i) {
      checkpoint_.step();
      const std::uint32_t g = group_at(i);
      out_.append_made([&](std::size_t c) {
        const auto [is_key, index] = column_sources_[c];
        return is_key ? key_value(g, index) : aggregate_value(g, index);
      });
      keep_sort_keys(out_.row(out_.size() - 1));
    }
    return;
  }
  // A group of no row, or whose row nothing reads, reads null for its input.
  std::fill(frame_.begin(), frame_.end(), Value());
  for (std::uint32_t i = 0; i < group_count_; ++i) {
    checkpoint_.step();
    const std::uint32_t g = group_at(i);
    if (g < group_rows_.size()) load(group_rows_.row(g));
    for (std::size_t k = 0; k < plan_.grouping.size(); ++k) {
      frame_[plan_.output_slot(plan_.grouping[k].column)] = key_value(g, k);
    }
    for (std::size_t a = 0; a < plan_.aggregates.size(); ++a) {
      frame_[plan_.aggregates[a].slot] = aggregate_value(g, a);
    }
    evaluate_items();
    emit_output();
  }
}

void ProjectionRun::filter_groups() {
  std::vector<Value> frame(plan_.where_frame_size);
  // Nothing reads the rows but their number (rows_only_counted_): the kept ones have no column.
  const std::size_t width = rows_only_counted_ ? 0 : plan_.visible_width;
  RowSet kept(width);
  // A node key's node is made for a kept group alone: the WHERE reads none.
  const auto node_key = [&](const ColumnSource& source) {
    return source.is_key && plan_.grouping[source.index].key_kind == GroupKeyKind::NodeId;
  };
  for (std::uint32_t i = 0; i < group_count_; ++i) {
    checkpoint_.step();
    const std::uint32_t g = group_at(i);
    for (std::size_t c = 0; c < column_sources_.size(); ++c) {
      const ColumnSource source = column_sources_[c];
      if (node_key(source)) continue;
      frame[c] = source.is_key ? key_value(g, source.index) : aggregate_value(g, source.index);
    }
    if (!evaluator_.holds(*plan_.where, frame.data())) continue;
    if (width == 0) {
      kept.append_empty(1);
      continue;
    }
    for (std::size_t c = 0; c < width; ++c) {
      if (node_key(column_sources_[c])) frame[c] = key_value(g, column_sources_[c].index);
    }
    kept.append({frame.data(), width});
  }
  RowSet::drop(std::exchange(out_, std::move(kept)));
}

void ProjectionRun::make_kept_elements() {
  const auto make = [&](std::span<const std::size_t> columns, auto&& made) {
    for (const std::size_t c : columns) {
      // Rows only counted, or cut to the columns past the WHERE, may hold no such column.
      if (c >= out_.width()) continue;
      for (std::size_t r = 0; r < out_.size(); ++r) {
        checkpoint_.step();
        Value& cell = out_.mutable_row(r)[c];
        if (cell.is(ValueKind::Integer)) cell = made(cell.as_integer());
      }
    }
  };
  make(kept_node_columns_,
       [&](std::int64_t id) { return evaluator_.node_of(static_cast<NodeId>(id)); });
  make(kept_relationship_columns_, [&](std::int64_t id) {
    return evaluator_.relationship_of(static_cast<RelationshipId>(id));
  });
}

void ProjectionRun::deduplicate() {
  RowIndex index(out_);
  std::vector<std::uint32_t> kept;
  for (std::uint32_t r = 0; r < out_.size(); ++r) {
    checkpoint_.step();
    if (index.find_or_insert(r) == r) kept.push_back(r);
  }
  if (kept.size() == out_.size()) return;
  permute(kept);
}

void ProjectionRun::permute(const std::vector<std::uint32_t>& order) {
  out_.permute(order);
  if (!places_.empty()) {
    std::vector<RowPlace> places(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) places[i] = places_[order[i]];
    places_ = std::move(places);
  }
  if (keys_.empty()) return;
  const std::size_t width = plan_.order_by.size();
  std::vector<Value> keys;
  keys.reserve(order.size() * width);
  for (std::uint32_t r : order) {
    checkpoint_.step();
    for (std::size_t k = 0; k < width; ++k) keys.push_back(std::move(keys_[r * width + k]));
  }
  keys_ = std::move(keys);
}

void ProjectionRun::keep_first(std::uint64_t count) {
  const KeyOrder order(keys_, plan_.order_by);
  const std::vector<std::uint32_t> first =
      by_tie_order([&](auto tie_before) { return order.first_rows(count, tie_before); });
  // The kept rows in arrival order: a pass over the rows, linear like the selection before it.
  std::vector<bool> kept(out_.size());
  for (const std::uint32_t row : first) kept[row] = true;
  std::vector<std::uint32_t> rows;
  rows.reserve(first.size());
  worst_.reset();
  for (std::uint32_t row = 0; row < kept.size(); ++row) {
    if (!kept[row]) continue;
    if (row == first.back()) worst_ = static_cast<std::uint32_t>(rows.size());
    rows.push_back(row);
  }
  permute(rows);
}

void ProjectionRun::sort(std::uint64_t skip, std::optional<std::uint64_t> limit) {
  // Both counts are at most the largest Integer: their sum fits.
  const std::uint64_t to = limit ? skip + *limit : out_.size();
  std::vector<std::uint32_t> rows;
  {
    const KeyOrder order(keys_, plan_.order_by);
    rows = by_tie_order([&](auto tie_before) { return order.rows_between(skip, to, tie_before); });
    for (std::size_t r = 1; plan_.sorted_apart && r < rows.size() && !sort_tied_; ++r) {
      sort_tied_ = order.compare(rows[r - 1], rows[r]) == 0;
    }
  }
  keys_.clear();
  permute(rows);
}

void ProjectionRun::filter() {
  std::vector<Value> frame(plan_.where_frame_size);
  RowSet kept(plan_.visible_width);
  for (std::size_t r = 0; r < out_.size(); ++r) {
    checkpoint_.step();
    auto row = out_.row(r);
    std::copy(row.begin(), row.end(), frame.begin());
    if (evaluator_.holds(*plan_.where, frame.data())) kept.append(row.first(kept.width()));
  }
  RowSet::drop(std::exchange(out_, std::move(kept)));
}

}  // namespace kestrin::exec
