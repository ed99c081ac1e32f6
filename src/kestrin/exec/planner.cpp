// The planning step's choices, made from what each compiled expression reads: the projection paths,
// the access of each scan's start node, the scans that bind their node by id, and the batch
// programs of those scans.
#include "kestrin/exec/planner.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "kestrin/eval/aggregate.hpp"
#include "kestrin/eval/functions/integer_range.hpp"
#include "kestrin/graph/property_lookup.hpp"
#include "kestrin/match/part_order.hpp"
#include "kestrin/match/pattern.hpp"
#include "kestrin/match/plain_walk.hpp"
#include "kestrin/match/row_estimates.hpp"

namespace kestrin::exec {

namespace {

// ---- what expressions read ----------------------------------------------------------------------

// True when `e` reads no slot in [from, to), directly or by a read by id, and runs no pattern or
// subquery (which read the frame on their own).
bool reads_no_slot_in(const eval::Expr& e, std::size_t from, std::size_t to) {
  const bool reads_slot = e.op == eval::Op::Slot || eval::is_read_by_id(e.op);
  if (e.pattern || e.subquery || (reads_slot && e.slot >= from && e.slot < to)) return false;
  return std::all_of(e.args.begin(), e.args.end(),
                     [&](const eval::Expr& arg) { return reads_no_slot_in(arg, from, to); });
}

// The start slot of a pattern predicate that reads of its start node only its id: one free step
// from it, which reads nothing else of the frame and from that node only its relationships
// (match::one_free_step_from_bound); or one without a WHERE, or whose WHERE is part of what its
// anchor decides (match::CompiledPattern::anchor_filter), in which nothing can fail, answered by
// its anchor first (match::CompiledPattern::bound_start_anchor), the anchor found from constants
// alone or bound outside at another node than the start: a start its anchor does not answer is
// searched from its node value, bound for the search (Evaluator::anchored_matches).
std::optional<SlotIndex> start_read_by_id(const eval::Expr& e) {
  if (e.op != eval::Op::PatternPredicate) return std::nullopt;
  const match::CompiledPattern& pattern = *e.pattern;
  const match::PatternPart& part = pattern.parts.front();
  if ((e.flags & eval::kOneFreeStep) != 0) return part.start.slot;
  if (!pattern.bound_start_anchor || !pattern.matches_in_any_order ||
      ((e.flags & eval::kHasFilter) != 0 && !pattern.anchor_filter)) {
    return std::nullopt;
  }
  const match::Anchor& anchor = *pattern.bound_start_anchor;
  const bool reads_no_start =
      anchor.pin      ? anchor.pin->ids.value.is_constant() && anchor.pin->guards.empty()
      : anchor.lookup ? match::reads_only_constants(*anchor.lookup)
                      : part.steps[anchor.position - 1].second.slot != part.start.slot;
  if (!reads_no_start) return std::nullopt;
  return part.start.slot;
}

// Whether `pattern`, a pattern predicate's, reads `slot` (not its first part's start) as an element
// bound outside it or in a property entry.
bool pattern_reads(const match::CompiledPattern& pattern, SlotIndex slot) {
  const auto entries_read = [&](const match::PropertyEntries& entries) {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
      return !reads_no_slot_in(entry.second, slot, slot + 1);
    });
  };
  for (const match::PatternPart& part : pattern.parts) {
    if (entries_read(part.start.properties)) return true;
    for (const auto& [relationship, node] : part.steps) {
      if ((relationship.bound && relationship.slot == slot) || (node.bound && node.slot == slot) ||
          entries_read(relationship.properties) || entries_read(node.properties)) {
        return true;
      }
    }
  }
  return false;
}

// The start slot of a one-part pattern whose pattern reads of its start node only its id: the
// bound start of its one chain, named nowhere else in it, a chain without a path, without checks
// or bounds along a variable-length step (which read node values) and whose elements are found
// only along its steps (no pin, lookup or anchor of its own computes anything from the frame). Its
// anchor, if any, is found from constants alone or at a node bound outside. Its matcher then takes
// the node's id from the slot (NodeElement::binds_id) as it takes a node value's.
std::optional<SlotIndex> id_bound_start(const match::CompiledPattern& pattern) {
  if (pattern.parts.size() != 1) return std::nullopt;
  const match::PatternPart& part = pattern.parts.front();
  const match::NodeElement& start = part.start;
  const auto found_by_steps = [](const match::NodeElement& node) {
    return !node.pin && !node.lookup && node.reaching.empty();
  };
  if (!start.bound || part.path_slot || part.shortest != ast::PatternElementKind::Chain ||
      !part.path_checks.empty() || !part.hop_bounds.empty() || part.anchor || part.lookup_anchor ||
      part.from_bound_relationship || !found_by_steps(start)) {
    return std::nullopt;
  }
  for (const auto& [relationship, node] : part.steps) {
    if (relationship.slot == start.slot || node.slot == start.slot || relationship.pin ||
        !found_by_steps(node)) {
      return std::nullopt;
    }
  }
  if (pattern.bound_start_anchor) {
    const match::Anchor& anchor = *pattern.bound_start_anchor;
    const bool constant = anchor.pin
                              ? anchor.pin->ids.value.is_constant() && anchor.pin->guards.empty()
                          : anchor.lookup ? match::reads_only_constants(*anchor.lookup)
                                          : true;
    if (!constant) return std::nullopt;
  }
  if (pattern_reads(pattern, start.slot)) return std::nullopt;
  return start.slot;
}

// The start slot of a pattern comprehension, or of a pattern predicate without a WHERE that
// start_read_by_id does not answer, whose pattern reads of its start node only its id
// (id_bound_start): it is searched from the id as from a node value.
std::optional<SlotIndex> id_bound_pattern_start(const eval::Expr& e) {
  const bool searched = e.op == eval::Op::PatternComprehension ||
                        (e.op == eval::Op::PatternPredicate && (e.flags & eval::kHasFilter) == 0 &&
                         !start_read_by_id(e));
  return searched ? id_bound_start(*e.pattern) : std::nullopt;
}

// The element function `e` computes of the element in `slot`, a node with `node` (an element
// function call whose argument is the slot: eval::element_function_of).
std::optional<eval::ElementFunction> element_function_of_slot(const eval::Expr& e, SlotIndex slot,
                                                              bool node) {
  if (e.args.size() != 1 || e.args[0].op != eval::Op::Slot || e.args[0].slot != slot) {
    return std::nullopt;
  }
  return eval::element_function_of(e, node);
}

// True when every read of `slot` in `e` is a property read `slot.key`, an element function of it
// (element_function_of_slot) or, for a node (`node`), a label test `slot:L` or a pattern
// expression that reads its id alone (start_read_by_id, id_bound_pattern_start), and `e` runs no
// other pattern and no subquery (which read the frame on their own).
bool reads_only_properties_of(const eval::Expr& e, SlotIndex slot, bool node) {
  if (const auto start = start_read_by_id(e)) {
    return *start == slot ? node : !pattern_reads(*e.pattern, slot);
  }
  if (const auto start = id_bound_pattern_start(e)) {
    if (*start == slot) {
      return node && std::all_of(e.args.begin(), e.args.end(), [&](const eval::Expr& arg) {
               return reads_only_properties_of(arg, slot, node);
             });
    }
    // A predicate has no WHERE of its own to read the slot.
    if (e.op == eval::Op::PatternPredicate) return !pattern_reads(*e.pattern, slot);
  }
  if (e.pattern || e.subquery) return false;
  if (e.op == eval::Op::Slot) return e.slot != slot;
  if (e.op == eval::Op::Property && e.args[0].op == eval::Op::Slot && e.args[0].slot == slot) {
    return true;
  }
  if (e.op == eval::Op::HasLabels && e.args[0].op == eval::Op::Slot && e.args[0].slot == slot) {
    return node;
  }
  if (element_function_of_slot(e, slot, node)) return true;
  return std::all_of(e.args.begin(), e.args.end(), [&](const eval::Expr& arg) {
    return reads_only_properties_of(arg, slot, node);
  });
}

// Rewrites the property reads `slot.key` of `e` into reads by id (`stored`, a stored property
// op), collecting their keys, its label tests into StoredNodeLabels, its element functions into
// StoredElementFunction, and the free steps from `slot` into steps from its id.
void read_stored_properties(eval::Expr& e, SlotIndex slot, eval::Op stored,
                            std::vector<Str>& keys) {
  if (start_read_by_id(e) == slot) {
    e.flags |= eval::kStartById;
    return;
  }
  if (stored == eval::Op::StoredNodeProperty && id_bound_pattern_start(e) == slot) {
    auto pattern = std::make_shared<match::CompiledPattern>(*e.pattern);
    pattern->parts.front().start.binds_id = true;
    e.pattern = std::move(pattern);
  }
  if (e.op == eval::Op::Property && e.args[0].op == eval::Op::Slot && e.args[0].slot == slot) {
    e.op = stored;
    e.slot = slot;
    e.args.clear();
    const auto same = [&](const Str& key) { return key.view() == e.key.view(); };
    if (std::none_of(keys.begin(), keys.end(), same)) keys.push_back(e.key);
    return;
  }
  if (e.op == eval::Op::HasLabels && e.args[0].op == eval::Op::Slot && e.args[0].slot == slot) {
    e.op = eval::Op::StoredNodeLabels;
    e.slot = slot;
    e.args.clear();
    return;
  }
  if (const auto function =
          element_function_of_slot(e, slot, stored == eval::Op::StoredNodeProperty)) {
    e.op = eval::Op::StoredElementFunction;
    e.code = static_cast<std::uint8_t>(*function);
    e.slot = slot;
    e.args.clear();
    return;
  }
  for (eval::Expr& arg : e.args) read_stored_properties(arg, slot, stored, keys);
}

// Adds to `keys` the keys of the reads by id of the node in `slot` (`Op::StoredNodeProperty`) in
// `e` that it lacks.
void add_stored_node_keys(const eval::Expr& e, SlotIndex slot, std::vector<Str>& keys) {
  if (e.op == eval::Op::StoredNodeProperty && e.slot == slot &&
      std::none_of(keys.begin(), keys.end(), [&](const Str& key) { return key == e.key; })) {
    keys.push_back(e.key);
  }
  for (const eval::Expr& arg : e.args) add_stored_node_keys(arg, slot, keys);
}

// Adds to `slots` the slots of the nodes bound by id whose labels `e` tests
// (`Op::StoredNodeLabels`) that it lacks.
void add_label_tested_slots(const eval::Expr& e, std::vector<SlotIndex>& slots) {
  if (e.op == eval::Op::StoredNodeLabels &&
      std::find(slots.begin(), slots.end(), e.slot) == slots.end()) {
    slots.push_back(e.slot);
  }
  for (const eval::Expr& arg : e.args) add_label_tested_slots(arg, slots);
}

// Whether evaluating `e` can raise no error: a constant, a slot, or a read by id.
bool cannot_fail(const eval::Expr& e) {
  return e.op == eval::Op::Constant || e.op == eval::Op::Slot || eval::is_read_by_id(e.op);
}

// ---- projections --------------------------------------------------------------------------------

// Whether every row of `match` holds a value in `slot`: a MATCH that is not optional hands on a row
// only once each element of its pattern and each path variable is bound.
bool bound_in_every_row(const MatchPlan& match, SlotIndex slot) {
  if (match.optional) return false;
  for (const match::PatternPart& part : match.pattern.parts) {
    if (part.start.slot == slot || part.path_slot == slot) return true;
    for (const auto& [relationship, node] : part.steps) {
      if (relationship.slot == slot || node.slot == slot) return true;
    }
  }
  return false;
}

// Makes each count(x) of the projection right after `match` whose x is bound in every row a
// count(*): it counts the same rows, and the counting paths answer count(*) without the rows.
void count_rows_for_bound_variables(const MatchPlan& match, ProjectionPlan& projection) {
  for (eval::AggregateCall& call : projection.aggregates) {
    if (call.lowered_name != "count" || call.distinct || !call.argument ||
        !call.extra_arguments.empty() || call.argument->op != eval::Op::Slot ||
        !bound_in_every_row(match, call.argument->slot)) {
      continue;
    }
    call.lowered_name.clear();
    call.argument.reset();
  }
}

// A projection that groups nothing, aggregates only count(*) and reads nothing of its input.
bool reads_only_row_count(const ProjectionPlan& plan) {
  if (!plan.aggregating || !plan.grouping.empty() || plan.distinct) return false;
  for (const eval::AggregateCall& call : plan.aggregates) {
    if (!call.lowered_name.empty()) return false;
  }
  for (const auto& item : plan.items) {
    if (!reads_no_slot_in(item.expression, 0, plan.input_width)) return false;
  }
  for (const auto& key : plan.order_by) {
    if (!reads_no_slot_in(key.expression, 0, plan.input_width)) return false;
  }
  return true;
}

// Whether the projection groups its rows by reads of `slot` alone (the variable, or its
// properties), none of which can differ between two rows that hold the same node there, and
// aggregates only count(*).
bool counts_rows_per_node(const ProjectionPlan& plan, SlotIndex slot) {
  if (!plan.aggregating || plan.grouping.empty()) return false;
  for (const eval::AggregateCall& call : plan.aggregates) {
    if (!call.lowered_name.empty()) return false;
  }
  return std::all_of(plan.grouping.begin(), plan.grouping.end(), [&](const auto& item) {
    const eval::Expr& e = item.expression;
    const eval::Expr& read = e.op == eval::Op::Property ? e.args[0] : e;
    return read.op == eval::Op::Slot && read.slot == slot;
  });
}

// Whether the projection, fed by a match whose input rows are `passed` columns wide, reads
// nothing of its input but those columns (the same for every match under one input row) and
// through its aggregate calls, and aggregates only count, min and max, whose results no order of
// the rows changes but for ties of min and max (see MatchSearch::RelationshipScan): the matches
// under one input row fall into one group, opened by the first of them.
bool aggregates_blind_to_order(const ProjectionPlan& plan, std::size_t passed) {
  if (!plan.aggregating || plan.distinct) return false;
  for (const eval::AggregateCall& call : plan.aggregates) {
    const bool blind = call.lowered_name.empty() || call.lowered_name == "count" ||
                       call.lowered_name == "min" || call.lowered_name == "max";
    if (!blind || !call.extra_arguments.empty()) return false;
  }
  const auto reads_only_passed = [&](const eval::Expr& e) {
    return reads_no_slot_in(e, passed, plan.input_width);
  };
  return std::all_of(plan.grouping.begin(), plan.grouping.end(),
                     [&](const auto& item) {
                       return item.key_kind == GroupKeyKind::Value &&
                              reads_only_passed(item.expression);
                     }) &&
         std::all_of(plan.items.begin(), plan.items.end(),
                     [&](const auto& item) { return reads_only_passed(item.expression); }) &&
         std::all_of(plan.order_by.begin(), plan.order_by.end(),
                     [&](const auto& key) { return reads_only_passed(key.expression); });
}

// The output columns of `plan` that hold each group's count: an item that is a count call alone,
// whose values are Integers of zero or more.
std::vector<SlotIndex> counted_columns(const ProjectionPlan& plan) {
  std::vector<SlotIndex> columns;
  for (const ProjectionPlan::Item& item : plan.items) {
    if (item.expression.op != eval::Op::Slot) continue;
    for (const eval::AggregateCall& call : plan.aggregates) {
      if (call.slot == item.expression.slot &&
          (call.lowered_name.empty() || call.lowered_name == "count")) {
        columns.push_back(item.column);
      }
    }
  }
  return columns;
}

// Whether aggregate call `call` gives the same result and raises the same errors whatever the
// order of its rows, the input columns `counted` holding Integers of zero or more: count of an
// argument that cannot fail, and min, max and sum of such a column (no two of its values that
// differ tie, and a sum of them that overflows does so at its end in any order).
bool folds_in_any_order(const eval::AggregateCall& call, std::span<const SlotIndex> counted) {
  if (!call.extra_arguments.empty()) return false;
  if (!call.argument) return call.lowered_name.empty();
  if (call.lowered_name == "count") return match::never_fails(*call.argument);
  const bool numbers =
      call.lowered_name == "min" || call.lowered_name == "max" || call.lowered_name == "sum";
  return numbers && call.argument->op == eval::Op::Slot &&
         std::find(counted.begin(), counted.end(), call.argument->slot) != counted.end();
}

// Whether `next`, a projection, reads none of slot `slot` of its input.
bool reads_no_input_slot(const ProjectionPlan& next, SlotIndex slot) {
  const auto unread = [&](const eval::Expr& e) { return reads_no_slot_in(e, slot, slot + 1); };
  return std::all_of(next.items.begin(), next.items.end(),
                     [&](const auto& item) { return unread(item.expression); }) &&
         std::all_of(next.grouping.begin(), next.grouping.end(),
                     [&](const auto& item) { return unread(item.expression); }) &&
         std::all_of(next.order_by.begin(), next.order_by.end(),
                     [&](const auto& key) { return unread(key.expression); }) &&
         std::all_of(next.aggregates.begin(), next.aggregates.end(), [&](const auto& call) {
           return (!call.argument || unread(*call.argument)) &&
                  std::all_of(call.extra_arguments.begin(), call.extra_arguments.end(), unread);
         });
}

// Marks the grouping items of `plan` keyed by a node's id whose column nothing reads
// (ProjectionPlan::Item::unread), where the projection right after it is `next`: where the rows
// are neither compared (DISTINCT) nor sorted.
void mark_unread_node_keys(ProjectionPlan& plan, const ProjectionPlan& next) {
  if (!plan.aggregating || plan.distinct || !plan.order_by.empty()) return;
  for (ProjectionPlan::Item& item : plan.grouping) {
    // The WHERE reads output column c as slot c, and so does the projection after it.
    item.unread = item.key_kind == GroupKeyKind::NodeId &&
                  (!plan.where || reads_no_slot_in(*plan.where, item.column, item.column + 1)) &&
                  reads_no_input_slot(next, item.column);
  }
}

// Replaces the reads of the projection's output columns in `e` by the expressions of their items.
void read_items_instead_of_columns(const ProjectionPlan& plan, eval::Expr& e) {
  if (e.op == eval::Op::Slot && e.slot >= plan.input_width) {
    for (const ProjectionPlan::Item& item : plan.items) {
      if (plan.output_slot(item.column) == e.slot) {
        e = item.expression;
        return;
      }
    }
  }
  for (eval::Expr& arg : e.args) read_items_instead_of_columns(plan, arg);
}

// Makes each sort key of `plan`, a plain projection without DISTINCT, read the variables its
// items hand on as they are in place of their output columns (ORDER BY n.score after RETURN n):
// the same values, read as the items read them, and as the match before binds them.
void sort_by_passed_variables(ProjectionPlan& plan) {
  if (plan.aggregating || plan.distinct) return;
  const auto read_variables = [&](const auto& self, eval::Expr& e) -> void {
    if (e.op == eval::Op::Slot && e.slot >= plan.input_width) {
      for (const ProjectionPlan::Item& item : plan.items) {
        if (plan.output_slot(item.column) == e.slot && item.expression.op == eval::Op::Slot) {
          e = item.expression;
          return;
        }
      }
    }
    for (eval::Expr& arg : e.args) self(self, arg);
  };
  for (ProjectionPlan::SortKey& key : plan.order_by) read_variables(read_variables, key.expression);
}

// A DISTINCT over an aggregation whose grouping items all leave it does nothing: its groups'
// keys differ, under the equality DISTINCT compares rows by, and so do its rows (one group alone,
// without grouping items). It goes, so that the groups take the paths of a plain aggregation.
void drop_distinct_of_groups(ProjectionPlan& plan) {
  if (!plan.distinct || !plan.aggregating) return;
  const bool keys_leave = std::all_of(
      plan.grouping.begin(), plan.grouping.end(),
      [&](const ProjectionPlan::Item& item) { return item.column < plan.visible_width; });
  if (keys_leave) plan.distinct = false;
}

// A plain DISTINCT whose every column leaves it becomes a grouping by its items with no aggregate:
// the same rows in the same order (the first of equal rows, its sort values computed from its
// columns alone, after DISTINCT as before), its keys then found by hash and computed a batch at a
// time as a grouping's are. One with a LIMIT stays a DISTINCT, which can end the clauses before it
// once it has its rows (plan_stop_early); a grouping waits for every row.
void group_distinct_rows(ProjectionPlan& plan) {
  if (!plan.distinct || plan.aggregating || plan.items.empty() || plan.limit ||
      plan.visible_width != plan.output.size()) {
    return;
  }
  plan.aggregating = true;
  plan.distinct = false;
  plan.grouping = std::move(plan.items);
  plan.items.clear();
}

// Whether `plan`, aggregating, sorts its groups apart (ProjectionPlan::sorted_apart): an ORDER BY
// with a key that is each grouping item's column, neither DISTINCT, SKIP, LIMIT nor WHERE, and
// items and aggregate results that cannot fail, so that nothing but the sort orders its groups.
bool sorts_groups_apart(const ProjectionPlan& plan) {
  if (plan.grouping.empty() || plan.order_by.empty() || plan.distinct || plan.skip || plan.limit ||
      plan.where ||
      std::any_of(plan.items.begin(), plan.items.end(),
                  [](const auto& item) { return !match::never_fails(item.expression); }) ||
      std::any_of(plan.aggregates.begin(), plan.aggregates.end(), [](const auto& call) {
        return AggregateColumn(call.lowered_name, call.distinct).finish_may_fail();
      })) {
    return false;
  }
  return std::all_of(plan.grouping.begin(), plan.grouping.end(), [&](const auto& item) {
    return std::any_of(plan.order_by.begin(), plan.order_by.end(), [&](const auto& key) {
      return key.expression.op == eval::Op::Slot &&
             key.expression.slot == plan.output_slot(item.column);
    });
  });
}

// Whether `plan`, a projection that does not aggregate, has the shape of a selection of its top
// rows (ProjectionPath::TopK, where its items cannot fail): ORDER BY and LIMIT without DISTINCT.
bool may_select_top_rows(const ProjectionPlan& plan) {
  return !plan.distinct && plan.limit && !plan.order_by.empty();
}

// The path of a projection. An ordered and limited one whose items cannot fail takes TopK: a
// sort key that reads an output column (ORDER BY n.score after RETURN n.score, or by an alias)
// reads its item's expression instead, which gives the same value.
void plan_projection(ProjectionPlan& plan) {
  if (plan.aggregating) {
    plan.path = ProjectionPath::Aggregate;
    const auto reads_input = [&](const eval::Expr& e) {
      return !reads_no_slot_in(e, 0, plan.input_width);
    };
    plan.reads_group_rows =
        std::any_of(plan.items.begin(), plan.items.end(),
                    [&](const auto& item) { return reads_input(item.expression); }) ||
        std::any_of(plan.order_by.begin(), plan.order_by.end(),
                    [&](const auto& key) { return reads_input(key.expression); });
    for (ProjectionPlan::Item& item : plan.grouping) {
      const SlotIndex column = plan.output_slot(item.column);
      const auto unread = [&](const eval::Expr& e) {
        return reads_no_slot_in(e, column, column + 1);
      };
      item.made_when_kept =
          item.key_kind == GroupKeyKind::NodeId && !plan.distinct &&
          std::all_of(plan.items.begin(), plan.items.end(),
                      [&](const auto& other) { return unread(other.expression); }) &&
          std::all_of(plan.order_by.begin(), plan.order_by.end(),
                      [&](const auto& key) { return unread(key.expression); });
    }
    plan.sorted_apart = sorts_groups_apart(plan);
    // The WHERE reads output column c as slot c.
    plan.filters_groups =
        plan.where && !plan.distinct && plan.order_by.empty() && !plan.skip && !plan.limit &&
        std::none_of(plan.grouping.begin(), plan.grouping.end(), [&](const auto& item) {
          return item.key_kind == GroupKeyKind::NodeId &&
                 !reads_no_slot_in(*plan.where, item.column, item.column + 1);
        });
    return;
  }
  plan.path = ProjectionPath::RowByRow;
  if (!may_select_top_rows(plan) ||
      !std::all_of(plan.items.begin(), plan.items.end(),
                   [](const auto& item) { return cannot_fail(item.expression); })) {
    return;
  }
  for (ProjectionPlan::SortKey& key : plan.order_by) {
    read_items_instead_of_columns(plan, key.expression);
  }
  const auto from = static_cast<SlotIndex>(plan.input_width);
  const auto to = static_cast<SlotIndex>(plan.input_width + plan.output.size());
  if (std::all_of(plan.order_by.begin(), plan.order_by.end(),
                  [&](const auto& key) { return reads_no_slot_in(key.expression, from, to); })) {
    plan.path = ProjectionPath::TopK;
  }
}

// ---- node scans ---------------------------------------------------------------------------------

// The batch programs of a match's rows, under `where` (its WHERE, or what is left of it to
// compute per row), and of the projection after it (see MatchPlan), each compiled by
// `compile(e, batches)`; null where something per row has none.
template <typename Compile>
std::shared_ptr<ScanBatches> plan_batches(const std::optional<eval::Expr>& where,
                                          const ProjectionPlan& projection, Compile&& compile_in) {
  auto batches = std::make_shared<ScanBatches>();
  auto compile = [&](const eval::Expr& e) { return compile_in(e, *batches); };
  if (where && !(batches->where = compile(*where))) return nullptr;
  if (projection.aggregating) {
    for (const ProjectionPlan::Item& item : projection.grouping) {
      // labels(n) keyed by the node's labels: the program gives the node's id, whose labels the
      // projection looks up (ProjectionPlan::Item::key_kind).
      auto key = compile(item.key_kind == GroupKeyKind::NodeLabels ? item.expression.args[0]
                                                                   : item.expression);
      if (!key) return nullptr;
      batches->group_keys.push_back(std::move(*key));
    }
    for (const eval::AggregateCall& call : projection.aggregates) {
      auto& argument = batches->arguments.emplace_back();
      if (call.argument && !(argument = compile(*call.argument))) return nullptr;
      // A count reads of its argument only whether it is null.
      if (argument && call.lowered_name == "count" && !call.distinct) {
        argument->read_presence_only();
      }
    }
    return batches;
  }
  for (const ProjectionPlan::SortKey& key : projection.order_by) {
    auto program = compile(key.expression);
    if (!program) return nullptr;
    batches->sort_keys.push_back(std::move(*program));
  }
  return batches;
}

// Whether `e` reads property `key` of the node bound by id in `slot`.
bool reads_stored_node_property(const eval::Expr& e, SlotIndex slot, const Str& key) {
  if (e.op == eval::Op::StoredNodeProperty && e.slot == slot && e.key == key) return true;
  return std::any_of(e.args.begin(), e.args.end(), [&](const eval::Expr& arg) {
    return reads_stored_node_property(arg, slot, key);
  });
}

// Whether `batches` (none: null) compute anything: where they do not, the rows go as they are.
bool computes_something(const ScanBatches* batches) {
  return batches != nullptr &&
         (batches->where || !batches->group_keys.empty() || !batches->sort_keys.empty() ||
          std::any_of(batches->arguments.begin(), batches->arguments.end(),
                      [](const auto& argument) { return argument.has_value(); }));
}

// Appends to the batches' `relationship_keys` those their programs read.
void collect_relationship_keys(ScanBatches& batches) {
  if (batches.where) batches.where->add_relationship_keys(batches.relationship_keys);
  for (const BatchProgram& key : batches.group_keys) {
    key.add_relationship_keys(batches.relationship_keys);
  }
  for (const auto& argument : batches.arguments) {
    if (argument) argument->add_relationship_keys(batches.relationship_keys);
  }
  for (const BatchProgram& key : batches.sort_keys) {
    key.add_relationship_keys(batches.relationship_keys);
  }
}

// Whether `e` is the AND of two conditions.
bool is_and(const eval::Expr& e) {
  return e.op == eval::Op::Logical && static_cast<BinaryOperator>(e.code) == BinaryOperator::And;
}

// `e` without its leading conjuncts that `take(conjunct)` takes, in the order they are evaluated,
// up to the first it does not take: the rest of the AND, or none when it takes them all. Where
// every conjunct taken is true, the rest is what `e` is, wherever it is a Boolean or null.
// Recursion follows the expression's depth, which the syntax tree bounds.
template <typename Take>
std::optional<eval::Expr> without_leading_conjuncts(const eval::Expr& e, Take& take) {
  if (!is_and(e)) {
    if (take(e)) return std::nullopt;
    return e;
  }
  std::optional<eval::Expr> left = without_leading_conjuncts(e.args[0], take);
  if (!left) return without_leading_conjuncts(e.args[1], take);
  eval::Expr rest = e;
  rest.args[0] = std::move(*left);
  return rest;
}

// The end filters of a RelationshipScan's batches (ScanBatches::end_filters): the leading
// conjuncts of its WHERE that each have a program reading one end node bound by id alone. A row
// the WHERE holds for has every one of them true, and a row one of them is false for is one the
// WHERE is false for, without evaluating anything after it.
void plan_end_filters(const MatchPlan& match, std::optional<SlotIndex> relationship_slot,
                      std::span<const SlotIndex> id_slots, ScanBatches& batches) {
  const match::PatternPart& part = match.pattern.parts.front();
  const match::NodeElement* ends[] = {&part.start, &part.steps.front().second};
  const auto take = [&](const eval::Expr& conjunct) {
    for (std::size_t side = 0; side < 2; ++side) {
      if (!ends[side]->binds_id) continue;
      const SlotIndex slot = ends[side]->slot;
      // The columns of the other end are no reads of this one.
      std::vector<ColumnRead> own = match.column_reads;
      for (ColumnRead& read : own) {
        if (read.slot != slot) read.slot = std::numeric_limits<SlotIndex>::max();
      }
      if (auto program = BatchProgram::compile(conjunct, own, std::nullopt, {&slot, 1})) {
        batches.end_filters.push_back({side, std::move(*program)});
        return true;
      }
    }
    return false;
  };
  const std::optional<eval::Expr> rest = without_leading_conjuncts(*match.where, take);
  if (!rest || batches.end_filters.empty()) return;
  batches.where_past_ends =
      BatchProgram::compile(*rest, match.column_reads, relationship_slot, id_slots);
  if (!batches.where_past_ends) batches.end_filters.clear();
}

// The slots of the nodes that grouping items of `projection` key by their ids (mark_node_keys).
std::vector<SlotIndex> node_key_slots(const ProjectionPlan& projection) {
  std::vector<SlotIndex> slots;
  for (const ProjectionPlan::Item& item : projection.grouping) {
    if (item.key_kind == GroupKeyKind::NodeId) slots.push_back(item.expression.slot);
  }
  return slots;
}

// Whether aggregate `call` counts the values of a node or relationship variable of `match` alone,
// which their ids count alike (the same entity, the same id; a null stays null).
bool counts_entities(const MatchPlan& match, const eval::AggregateCall& call) {
  if (call.lowered_name != "count" || !call.argument || call.argument->op != eval::Op::Slot) {
    return false;
  }
  const SlotIndex slot = call.argument->slot;
  for (const match::PatternPart& part : match.pattern.parts) {
    if (part.start.slot == slot) return true;
    for (const auto& [relationship, node] : part.steps) {
      if (node.slot == slot || (relationship.slot == slot && !relationship.variable_length)) {
        return true;
      }
    }
  }
  return false;
}

// Whether the pattern element of `match` in `slot` is bound by its id: a node, or with
// `relationships` a relationship too (NodeElement::binds_id, RelationshipElement::binds_id).
bool element_binds_id(const MatchPlan& match, SlotIndex slot, bool relationships) {
  for (const match::PatternPart& part : match.pattern.parts) {
    if (part.start.slot == slot) return part.start.binds_id;
    for (const auto& [relationship, node] : part.steps) {
      if (node.slot == slot) return node.binds_id;
      if (relationship.slot == slot) return relationships && relationship.binds_id;
    }
  }
  return false;
}

// The slots whose ids the batch programs of `match` read: the nodes the grouping keys by
// (node_key_slots), and the entities counted (counts_entities) or whose id() its WHERE or the
// projection reads that `match` binds by id: its nodes, and with `relationships` its
// relationships too; and the nodes whose labels() or keys() they read.
std::vector<SlotIndex> id_read_slots(const MatchPlan& match, const ProjectionPlan& projection,
                                     bool relationships) {
  std::vector<SlotIndex> slots = node_key_slots(projection);
  const auto add = [&](SlotIndex slot) {
    if (element_binds_id(match, slot, relationships) &&
        std::find(slots.begin(), slots.end(), slot) == slots.end()) {
      slots.push_back(slot);
    }
  };
  const auto add_ids_read = [&](const auto& self, const eval::Expr& e) -> void {
    if (e.op == eval::Op::StoredElementFunction) {
      switch (static_cast<eval::ElementFunction>(e.code)) {
        case eval::ElementFunction::Id:
        case eval::ElementFunction::NodeLabels:
        case eval::ElementFunction::NodeKeys: add(e.slot); break;
        default: break;
      }
    }
    for (const eval::Expr& arg : e.args) self(self, arg);
  };
  if (match.where) add_ids_read(add_ids_read, *match.where);
  for (const auto* items : {&projection.items, &projection.grouping}) {
    for (const ProjectionPlan::Item& item : *items) add_ids_read(add_ids_read, item.expression);
  }
  for (const ProjectionPlan::SortKey& key : projection.order_by) {
    add_ids_read(add_ids_read, key.expression);
  }
  for (const eval::AggregateCall& call : projection.aggregates) {
    if (counts_entities(match, call)) add(call.argument->slot);
    if (call.argument) add_ids_read(add_ids_read, *call.argument);
    for (const eval::Expr& argument : call.extra_arguments) add_ids_read(add_ids_read, argument);
  }
  return slots;
}

// The batch programs of a RelationshipScan over its `column_reads`, its relationship's properties
// read from the store's relationship columns or its map; null where its WHERE or an aggregate
// argument has none, or where there is nothing to compute.
std::shared_ptr<const ScanBatches> plan_scan_batches(const MatchPlan& match,
                                                     const ProjectionPlan& projection) {
  // A scan holds every column it reads, so that none is dropped while it runs.
  if (match.column_reads.size() >= NodeColumns::kMaxColumns) return nullptr;
  const match::RelationshipElement& relationship = match.pattern.parts.front().steps.front().first;
  const auto relationship_slot =
      relationship.binds_id ? std::optional(relationship.slot) : std::nullopt;
  std::vector<SlotIndex> id_slots = id_read_slots(match, projection, false);
  auto batches = plan_batches(match.where, projection, [&](const eval::Expr& e, ScanBatches&) {
    return BatchProgram::compile(e, match.column_reads, relationship_slot, id_slots);
  });
  if (!computes_something(batches.get())) return nullptr;
  if (match.where) plan_end_filters(match, relationship_slot, id_slots, *batches);
  collect_relationship_keys(*batches);
  batches->id_slots = std::move(id_slots);
  return batches;
}

// The batch programs of the one-node parts of `product`, the part product of a MATCH (see
// MatchPlan::product_batches): a part's conjuncts with its node's property reads made reads by id,
// each compiled over the columns of the keys they read; null where no part has them all.
std::shared_ptr<const ProductBatches> plan_product_batches(const match::PartProduct& product) {
  auto batches = std::make_shared<ProductBatches>();
  bool any = false;
  for (const match::PartProduct::Part& part : product.parts) {
    std::optional<ProductBatches::Part>& out = batches->parts.emplace_back();
    if (!part.one_node || part.owned.empty()) continue;
    const match::NodeElement& node = part.pattern.parts.front().start;
    std::vector<eval::Expr> conjuncts;
    std::vector<Str> keys;
    for (const std::size_t c : part.owned) {
      eval::Expr conjunct = *product.conjuncts[c];
      if (!reads_only_properties_of(conjunct, node.slot, true)) break;
      read_stored_properties(conjunct, node.slot, eval::Op::StoredNodeProperty, keys);
      add_stored_node_keys(conjunct, node.slot, keys);
      conjuncts.push_back(std::move(conjunct));
    }
    // A run holds every column it reads, so that none is dropped while it runs.
    if (conjuncts.size() < part.owned.size() || keys.size() >= NodeColumns::kMaxColumns) continue;
    ProductBatches::Part programs{
        node.labels.empty() ? std::nullopt : std::optional(node.labels.front()), keys, {}};
    for (const eval::Expr& conjunct : conjuncts) {
      auto program = BatchProgram::compile(conjunct, node.slot, keys);
      if (!program) break;
      programs.conjuncts.push_back(std::move(*program));
    }
    if (programs.conjuncts.size() < conjuncts.size()) continue;
    out = std::move(programs);
    any = true;
  }
  return any ? batches : nullptr;
}

// The node of `match` that `e`, a grouping item of the projection after it, keys its groups by:
// the node whole, its id (`id(n)` read by id), or its labels (`labels(n)`). With the node bound
// by id, the item reads the node's id, which stands for the node (the values of one node in one
// match are all alike) and is the value of id(n), or its labels from the store by that id; the
// projection makes the node or the list of each group once (ProjectionPlan::Item::key_kind).
std::optional<std::pair<SlotIndex, GroupKeyKind>> node_key(const MatchPlan& match,
                                                           const eval::Expr& e) {
  const bool labels = e.op == eval::Op::Labels && e.args.size() == 1 && e.function != nullptr;
  const bool id = e.op == eval::Op::StoredElementFunction &&
                  static_cast<eval::ElementFunction>(e.code) == eval::ElementFunction::Id;
  const eval::Expr& node = labels ? e.args[0] : e;
  if (node.op != eval::Op::Slot && !id) return std::nullopt;
  const bool of_match =
      std::any_of(match.pattern.parts.begin(), match.pattern.parts.end(), [&](const auto& part) {
        return part.start.slot == node.slot ||
               std::any_of(part.steps.begin(), part.steps.end(),
                           [&](const auto& step) { return step.second.slot == node.slot; });
      });
  if (!of_match) return std::nullopt;
  return std::pair(node.slot, labels ? GroupKeyKind::NodeLabels
                              : id   ? GroupKeyKind::IdOfNode
                                     : GroupKeyKind::NodeId);
}

// Marks the grouping items of `projection` that key by a node of `match` bound by id (node_key).
void mark_node_keys(const MatchPlan& match, ProjectionPlan& projection) {
  if (!projection.aggregating) return;
  // The first part's start node of a NodeScan or StepCount is bound by id by the match itself.
  const auto bound_by_id = [&](SlotIndex slot) {
    return element_binds_id(match, slot, false) ||
           (match.binds_node_id && match.pattern.parts.front().start.slot == slot);
  };
  for (ProjectionPlan::Item& item : projection.grouping) {
    const auto key = node_key(match, item.expression);
    item.key_kind = key && bound_by_id(key->first) ? key->second : GroupKeyKind::Value;
  }
}

// Whether `plan` takes every row of its input one by one: it does not aggregate, and has no LIMIT
// that could stop its input early, as one without an ORDER BY does.
bool takes_every_row(const ProjectionPlan& plan) {
  return !plan.aggregating && (!plan.limit || !plan.order_by.empty());
}

// The fixed-length relationship of `match` in `slot`, if any.
const match::RelationshipElement* relationship_in(const MatchPlan& match, SlotIndex slot) {
  for (const match::PatternPart& part : match.pattern.parts) {
    for (const auto& step : part.steps) {
      if (step.first.slot == slot && !step.first.variable_length) return &step.first;
    }
  }
  return nullptr;
}

// Whether `item` of `projection`, after `match`, is a node or relationship of the match that the
// projection need not hold before its rows are cut to those it keeps: an ordered and limited
// projection without DISTINCT, which keeps few of the rows it sees, makes the elements of those
// alone (ProjectionPlan::Item::made_when_kept) where the match binds them by id; so does one
// without DISTINCT that takes every row of a RelationshipScan, which hands them on once it has
// found them all.
bool takes_element_when_kept(const MatchPlan& match, const ProjectionPlan& projection,
                             const ProjectionPlan::Item& item) {
  const bool cut = !projection.order_by.empty() && projection.limit;
  const bool scanned = match.search == MatchSearch::RelationshipScan && takes_every_row(projection);
  if (projection.aggregating || projection.distinct || !(cut || scanned) ||
      item.expression.op != eval::Op::Slot) {
    return false;
  }
  const auto key = node_key(match, item.expression);
  const bool element = (key && key->second == GroupKeyKind::NodeId) ||
                       relationship_in(match, item.expression.slot) != nullptr;
  const SlotIndex column = projection.output_slot(item.column);
  return element &&
         std::all_of(projection.order_by.begin(), projection.order_by.end(), [&](const auto& k) {
           return reads_no_slot_in(k.expression, column, column + 1);
         });
}

// Marks the items of `projection` that take the element `match` binds by id when kept
// (takes_element_when_kept).
void mark_elements_made_when_kept(const MatchPlan& match, ProjectionPlan& projection) {
  for (ProjectionPlan::Item& item : projection.items) {
    const SlotIndex slot = item.expression.slot;
    const bool bound_by_id =
        element_binds_id(match, slot, true) ||
        (match.binds_node_id && match.pattern.parts.front().start.slot == slot);
    item.made_when_kept = takes_element_when_kept(match, projection, item) && bound_by_id;
    item.relationship_made = item.made_when_kept && relationship_in(match, slot) != nullptr;
  }
}

// The expressions that may read a MATCH's elements once they are bound: its WHERE and what the
// projection after it computes per row, but, where `node_keys_by_id`, grouping items keyed by a
// node (node_key), counts of an entity variable (counts_entities) and elements taken when kept
// (takes_element_when_kept), which read only what the id tells. The projection's WITH ... WHERE
// runs over its output and never sees the nodes.
class ExprReads {
 public:
  ExprReads(MatchPlan& match, ProjectionPlan& projection, bool node_keys_by_id);

  // All of them, the match's first.
  std::span<eval::Expr* const> all() const noexcept { return reads_; }
  // Those that may read the element in `slot`: the projection's only where the match hands the
  // slot on; a slot past those is the match's own (an anonymous element), which the projection's
  // frame numbers as one of its own columns or locals.
  std::span<eval::Expr* const> of(SlotIndex slot) const noexcept {
    return slot < handed_on_ ? all() : all().first(of_match_);
  }
  // Makes `where` (null: none) the match's only read, in place of its WHERE.
  void replace_where(eval::Expr* where);

 private:
  // A list that holds as many as a clause usually has without allocating.
  absl::InlinedVector<eval::Expr*, 8> reads_;
  std::size_t of_match_ = 0;
  std::size_t handed_on_;
};

ExprReads::ExprReads(MatchPlan& match, ProjectionPlan& projection, bool node_keys_by_id)
    : handed_on_(match.output_width) {
  if (match.where) reads_.push_back(&*match.where);
  if (match.where_sought) reads_.push_back(&*match.where_sought);
  of_match_ = reads_.size();
  for (auto& item : projection.items) {
    if (!node_keys_by_id || !takes_element_when_kept(match, projection, item)) {
      reads_.push_back(&item.expression);
    }
  }
  for (auto& item : projection.grouping) {
    if (!node_keys_by_id || !projection.aggregating || !node_key(match, item.expression)) {
      reads_.push_back(&item.expression);
    }
  }
  for (auto& key : projection.order_by) reads_.push_back(&key.expression);
  for (auto& call : projection.aggregates) {
    if (call.argument && !(node_keys_by_id && counts_entities(match, call))) {
      reads_.push_back(&*call.argument);
    }
    for (auto& argument : call.extra_arguments) reads_.push_back(&argument);
  }
}

void ExprReads::replace_where(eval::Expr* where) {
  reads_.erase(reads_.begin(), reads_.begin() + static_cast<std::ptrdiff_t>(of_match_));
  of_match_ = where != nullptr ? 1 : 0;
  if (where != nullptr) reads_.insert(reads_.begin(), where);
}

// The node columns a RelationshipScan or a Pattern search in batches reads (see MatchPlan): of
// each of its nodes bound by id, the read keys it reads in `reads`, over its first label, or over
// every node for a node without a label. A key read of one node only makes no column of another,
// whose label may have none.
std::vector<ColumnRead> scan_column_reads(const MatchPlan& match, const ExprReads& reads) {
  std::vector<ColumnRead> columns;
  for (const match::PatternPart& part : match.pattern.parts) {
    std::vector<const match::NodeElement*> nodes = {&part.start};
    for (const auto& step : part.steps) nodes.push_back(&step.second);
    for (const match::NodeElement* node : nodes) {
      if (!node->binds_id || node->bound) continue;
      const std::optional<Str> label =
          node->labels.empty() ? std::nullopt : std::optional(node->labels.front());
      const auto node_reads = reads.of(node->slot);
      for (const Str& key : match.read_keys) {
        if (std::any_of(node_reads.begin(), node_reads.end(), [&](const eval::Expr* e) {
              return reads_stored_node_property(*e, node->slot, key);
            })) {
          columns.push_back({node->slot, label, key});
        }
      }
    }
  }
  return columns;
}

// Whether the node or relationship in `slot` may be bound by its id: `reads`, and what the search
// of a later part computes to find its candidates (a lookup by `a.k + 1`), read nothing of it but
// its properties (and a node's label tests), and no property entry of the pattern (which may run
// before the element is bound) reads it at all. Then rewrites those reads into `stored`, reads by
// id (and label tests by id).
bool read_by_id(match::CompiledPattern& pattern, SlotIndex slot, std::span<eval::Expr* const> reads,
                std::vector<Str>& keys, eval::Op stored = eval::Op::StoredNodeProperty) {
  const auto entries_ignore = [&](const match::PropertyEntries& entries) {
    return std::all_of(entries.begin(), entries.end(), [&](const auto& entry) {
      return reads_no_slot_in(entry.second, slot, slot + 1);
    });
  };
  absl::InlinedVector<eval::Expr*, 8> all(reads.begin(), reads.end());
  for (match::PatternPart& part : pattern.parts) {
    if (!entries_ignore(part.start.properties)) return false;
    for (const auto& [relationship, node] : part.steps) {
      if (!entries_ignore(relationship.properties) || !entries_ignore(node.properties)) {
        return false;
      }
    }
    match::for_each_search_expression(part, [&](eval::Expr& e) {
      if (!reads_no_slot_in(e, slot, slot + 1)) all.push_back(&e);
    });
  }
  const bool node = stored == eval::Op::StoredNodeProperty;
  if (!std::all_of(all.begin(), all.end(),
                   [&](const eval::Expr* e) { return reads_only_properties_of(*e, slot, node); })) {
    return false;
  }
  for (eval::Expr* e : all) read_stored_properties(*e, slot, stored, keys);
  return true;
}

// Binds the node of a NodeScan or StepCount by id when the projection after it reads nothing of
// the node but its properties and labels, and rewrites those reads (see MatchPlan).
void bind_node_by_id(MatchPlan& match, ProjectionPlan& projection) {
  const SlotIndex slot = match.pattern.parts.front().start.slot;
  match.binds_node_id =
      read_by_id(match.pattern, slot, ExprReads(match, projection, true).of(slot), match.read_keys);
  mark_node_keys(match, projection);
  mark_elements_made_when_kept(match, projection);
}

// Binds by id each node and fixed-length relationship of a Pattern search that nothing reads but
// its properties (NodeElement::binds_id, RelationshipElement::binds_id): in chains without a path,
// where every element is bound by the match itself (the matcher compares a bound element with a
// node value). A start node the matcher walks is bound by id only when nothing reads it at all:
// its value is made once for all the rows from it, where each read by id would look the node up
// again per row. A RelationshipScan binds it per row, as the others, and so does a Pattern search
// in batches (`walked_start_by_id`).
void bind_pattern_nodes_by_id(MatchPlan& match, ProjectionPlan& projection,
                              bool walked_start_by_id) {
  // The nodes of the steps that close an expandable chain (its own, or its later parts') are bound
  // by the chain: they bind ids where the chain's nodes do (the matcher then compares ids).
  const match::PatternPart& chain = match.pattern.parts.front();
  const bool closed = !chain.start.bound && match::expandable_chain(match.pattern);
  for (const match::PatternPart& part : match.pattern.parts) {
    if (part.path_slot || part.shortest != ast::PatternElementKind::Chain ||
        (part.start.bound && !closed)) {
      return;
    }
    for (const auto& [relationship, node] : part.steps) {
      if (relationship.bound || (node.bound && !closed)) return;
    }
  }
  const auto binds_id_in_chain = [&](SlotIndex slot) {
    const std::size_t place = *match::chain_place(chain, slot);
    return place == 0 ? chain.start.binds_id : chain.steps[place - 1].second.binds_id;
  };
  const ExprReads reads(match, projection, true);
  std::vector<Str> keys;
  for (match::PatternPart& part : match.pattern.parts) {
    const SlotIndex start = part.start.slot;
    const auto start_reads = reads.of(start);
    part.start.binds_id =
        part.start.bound
            ? binds_id_in_chain(start)
            : (walked_start_by_id || std::all_of(start_reads.begin(), start_reads.end(),
                                                 [&](const eval::Expr* e) {
                                                   return reads_no_slot_in(*e, start, start + 1);
                                                 })) &&
                  read_by_id(match.pattern, start, start_reads, keys);
    for (auto& [relationship, node] : part.steps) {
      node.binds_id = node.bound ? binds_id_in_chain(node.slot)
                                 : node.value_needed && read_by_id(match.pattern, node.slot,
                                                                   reads.of(node.slot), keys);
      std::vector<Str> relationship_keys;
      relationship.binds_id =
          relationship.value_needed && !relationship.variable_length &&
          read_by_id(match.pattern, relationship.slot, reads.of(relationship.slot),
                     relationship_keys, eval::Op::StoredRelationshipProperty);
    }
  }
  match.read_keys = std::move(keys);
  mark_node_keys(match, projection);
  mark_elements_made_when_kept(match, projection);
}

// Appends the slots the conjunct `e` reads to `out`, as match::add_reads does, but for a pattern
// predicate answered from its start node's id (start_read_by_id) or searched from it
// (id_bound_pattern_start), or its negation, whose pattern binds nothing else outside it and whose
// property entries are constants: it reads that node alone, and gives the same answer each time in
// a store that does not change while it runs.
bool add_conjunct_reads(const eval::Expr& e, std::vector<SlotIndex>& out) {
  const bool negated =
      e.op == eval::Op::Unary && static_cast<ast::UnaryOperator>(e.code) == ast::UnaryOperator::Not;
  const eval::Expr& tested = negated ? e.args[0] : e;
  std::optional<SlotIndex> start = start_read_by_id(tested);
  if (!start && tested.op == eval::Op::PatternPredicate) start = id_bound_pattern_start(tested);
  if (!start) return match::add_reads(e, out);
  const auto constants = [](const match::PropertyEntries& entries) {
    return std::all_of(entries.begin(), entries.end(),
                       [](const auto& entry) { return entry.second.is_constant(); });
  };
  for (const match::PatternPart& part : tested.pattern->parts) {
    if ((part.start.bound && part.start.slot != *start) || !constants(part.start.properties)) {
      return false;
    }
    for (const auto& [relationship, node] : part.steps) {
      if (relationship.bound || (node.bound && node.slot != *start) ||
          !constants(relationship.properties) || !constants(node.properties)) {
        return false;
      }
    }
  }
  out.push_back(*start);
  return true;
}

// `where`, the WHERE of `match`, without its leading conjuncts that each read one node of its
// first part's chain alone and give the same value each time they are computed
// (add_conjunct_reads): those that read the start node (and the input row), up to the first that
// does not, appended to `batches.start_filters`; the others, which read no input, to
// `batches.node_filters`, in their order. None when it takes them all.
std::optional<eval::Expr> without_node_conjuncts(const MatchPlan& match, const eval::Expr& where,
                                                 ScanBatches& batches) {
  const match::PatternPart& chain = match.pattern.parts.front();
  const SlotIndex start = chain.start.slot;
  const auto take = [&](const eval::Expr& conjunct) {
    std::vector<SlotIndex> reads;
    if (!add_conjunct_reads(conjunct, reads)) return false;
    std::optional<SlotIndex> node;
    bool input = false;
    for (const SlotIndex slot : reads) {
      if (slot < match.input_width) {
        input = true;
      } else if (node.value_or(slot) != slot || !match::chain_place(chain, slot)) {
        return false;
      } else {
        node = slot;
      }
    }
    if (batches.node_filters.empty() && node.value_or(start) == start) {
      batches.start_filters.push_back(conjunct);
    } else if (node && !input) {
      batches.node_filters.push_back({*match::chain_place(chain, *node), *node, conjunct});
    } else {
      return false;
    }
    return true;
  };
  return without_leading_conjuncts(where, take);
}

// The batch programs of a Pattern search (see MatchPlan::batches) and the projection after it,
// over the columns of its nodes and the properties of its one relationship bound by id, setting
// its `column_reads`; null where an element that anything reads is not bound by id, or where the
// WHERE or what the projection computes per row has no program.
std::shared_ptr<const ScanBatches> pattern_batches(MatchPlan& match, ProjectionPlan& projection) {
  std::optional<SlotIndex> relationship_slot;
  std::size_t relationships_by_id = 0;
  for (const match::PatternPart& part : match.pattern.parts) {
    if (part.path_slot || (part.start.value_needed && !part.start.binds_id)) return nullptr;
    for (const auto& [relationship, node] : part.steps) {
      if ((node.value_needed && !node.binds_id) ||
          (relationship.value_needed && !relationship.binds_id)) {
        return nullptr;
      }
      if (relationship.binds_id) {
        relationship_slot = relationship.slot;
        ++relationships_by_id;
      }
    }
  }
  if (relationships_by_id > 1) relationship_slot.reset();
  ExprReads after(match, projection, false);
  std::vector<ColumnRead> reads = scan_column_reads(match, after);
  std::vector<SlotIndex> id_slots = id_read_slots(match, projection, true);
  for (const eval::Expr* e : after.all()) add_label_tested_slots(*e, id_slots);
  const auto compile = [&](const eval::Expr& e, ScanBatches& batches) {
    return BatchProgram::compile(e, reads, relationship_slot, id_slots, &batches.labels);
  };
  auto batches = plan_batches(match.where, projection, compile);
  // Where they have none, a WHERE leaves its leading conjuncts that read one node alone to be
  // computed once per node (the start and node filters), where the chain expands a batch at a
  // time; those read the nodes' records, and the columns are those the rest reads.
  const bool expandable = match::expandable_chain(match.pattern);
  ScanBatches filters;
  std::optional<eval::Expr> where = match.where;
  if (batches == nullptr && where && expandable) {
    where = without_node_conjuncts(match, *where, filters);
    if (filters.start_filters.empty() && filters.node_filters.empty()) return nullptr;
    after.replace_where(where ? &*where : nullptr);
    reads = scan_column_reads(match, after);
    batches = plan_batches(where, projection, compile);
  }
  // The run holds every column it reads, so that none is dropped while it runs.
  if (reads.size() >= NodeColumns::kMaxColumns) return nullptr;
  // Rows only counted are worth batches with nothing to compute where the chain that finds them
  // expands a batch at a time (match/chain_expansion.hpp).
  const bool counted_expansion = batches != nullptr && match.counted_only && expandable;
  const bool filtered = !filters.start_filters.empty() || !filters.node_filters.empty();
  if (batches == nullptr ||
      (!computes_something(batches.get()) && !counted_expansion && !filtered)) {
    return nullptr;
  }
  const std::vector<SlotIndex> nodes = match::node_slots_of(match.pattern);
  batches->null_drops = (!where || match::never_fails(*where, nodes)) &&
                        std::all_of(filters.node_filters.begin(), filters.node_filters.end(),
                                    [&](const ScanBatches::NodeFilter& filter) {
                                      return match::never_fails(filter.condition, nodes);
                                    });
  batches->start_filters = std::move(filters.start_filters);
  batches->node_filters = std::move(filters.node_filters);
  collect_relationship_keys(*batches);
  batches->id_slots = std::move(id_slots);
  match.column_reads = std::move(reads);
  return batches;
}

// Plans a Pattern search whose rows feed an aggregation or the top rows' selection to run in
// batches: on copies of the two plans, its walked start nodes bound by id as well, which replace
// the plans where they have batches (pattern_batches); true then.
bool plan_pattern_batches(MatchPlan& match, ProjectionPlan& projection) {
  if (!projection.aggregating && !may_select_top_rows(projection)) return false;
  MatchPlan batched = match;
  ProjectionPlan fed = projection;
  bind_pattern_nodes_by_id(batched, fed, true);
  // Its path, over the reads by id; planned again with the others, the same.
  plan_projection(fed);
  if (!fed.aggregating && fed.path != ProjectionPath::TopK) return false;
  batched.batches = pattern_batches(batched, fed);
  if (batched.batches == nullptr) return false;
  match = std::move(batched);
  projection = std::move(fed);
  return true;
}

// Plans `match`, a one-step pattern planned to be scanned, as a Pattern search in batches instead
// (plan_pattern_batches), on a copy that replaces it where it has them; true then.
bool plan_walk_in_batches(MatchPlan& match, ProjectionPlan& projection) {
  MatchPlan walked = match;
  walked.search = MatchSearch::Pattern;
  walked.hand_off = ScanHandOff::Placed;
  if (walked.where) {
    match::choose_path_checks(walked.pattern, *walked.where, walked.where_sought,
                              walked.frame_size);
  }
  if (!plan_pattern_batches(walked, projection)) return false;
  match = std::move(walked);
  return true;
}

// Leaves unbound the nodes of a RelationshipScan that nothing reads (NodeElement::value_needed),
// so that the scan looks up no end it need not check.
void leave_unread_nodes_unbound(MatchPlan& match, ProjectionPlan& projection) {
  const ExprReads reads(match, projection, false);
  match::PatternPart& part = match.pattern.parts.front();
  for (match::NodeElement* node : {&part.start, &part.steps.front().second}) {
    const SlotIndex slot = node->slot;
    const auto node_reads = reads.of(slot);
    if (std::all_of(node_reads.begin(), node_reads.end(),
                    [&](const eval::Expr* e) { return reads_no_slot_in(*e, slot, slot + 1); })) {
      node->value_needed = false;
      node->binds_id = false;
    }
  }
}

// Whether `plan` groups its rows into aggregates that the order of a group's rows cannot change
// (count alone), so that only its groups' order shows the order of its rows: that of their first
// rows.
bool groups_blind_to_row_order(const ProjectionPlan& plan) {
  return plan.aggregating && !plan.grouping.empty() && !plan.distinct && !plan.reads_group_rows &&
         std::all_of(plan.aggregates.begin(), plan.aggregates.end(), [](const auto& call) {
           return (call.lowered_name.empty() || call.lowered_name == "count") &&
                  call.extra_arguments.empty();
         });
}

// Plans a one-step pattern (match::scannable_step) whose rows feed only the top rows' selection, a
// grouping blind to its rows' order (groups_blind_to_row_order), or, behind a WHERE, a projection
// that takes every row one by one (takes_every_row) or, behind one that reads the relationship,
// any other grouping, to be scanned in store order (MatchSearch::RelationshipScan), on copies of
// the two plans, which replace them where it fits: every element anything reads bound by id, the
// walked start included, and batch programs for the WHERE and the sort keys, or the grouping keys
// and aggregate arguments (the WHERE alone for rows taken one by one); true then. Each row is
// placed where the matcher would give it (match::StepPlaces), the start walked in the walk's order:
// the selection keeps the first of tied rows, a grouping blind to its rows' order opens its groups
// in that order, and the others take the rows in it (ScanHandOff).
bool plan_placed_scan(MatchPlan& match, ProjectionPlan& projection) {
  MatchPlan scanned = match;
  scanned.search = MatchSearch::RelationshipScan;
  ProjectionPlan fed = projection;
  bind_pattern_nodes_by_id(scanned, fed, true);
  // A grouping that leaves the scan is walked in batches, which bind the start by id; the scan
  // looks every end up in its batches either way.
  if (!fed.aggregating) leave_unread_nodes_unbound(scanned, fed);
  // Its path, over the reads by id (which cannot fail); planned again with the others, the same.
  plan_projection(fed);
  const bool placed = fed.path == ProjectionPath::TopK || groups_blind_to_row_order(fed);
  const match::PatternPart& part = scanned.pattern.parts.front();
  const auto& [relationship, end] = part.steps.front();
  // A grouping whose WHERE reads no relationship's property is served as well by the walk in
  // batches, which computes the nodes' conditions a batch at a time from their columns too.
  const bool filtered_by_relationship =
      scanned.where && !reads_no_slot_in(*scanned.where, relationship.slot, relationship.slot + 1);
  const bool in_order = !placed && scanned.where &&
                        (takes_every_row(fed) || (fed.aggregating && filtered_by_relationship));
  if (!placed && !in_order) return false;
  if ((part.start.value_needed && !part.start.binds_id) || (end.value_needed && !end.binds_id) ||
      (relationship.value_needed && !relationship.binds_id)) {
    return false;
  }
  const auto reads_only_start = [&](const ProjectionPlan::Item& item) {
    return reads_no_slot_in(item.expression, end.slot, end.slot + 1) &&
           reads_no_slot_in(item.expression, relationship.slot, relationship.slot + 1);
  };
  scanned.groups_by_start = placed && fed.aggregating &&
                            std::all_of(fed.grouping.begin(), fed.grouping.end(), reads_only_start);
  // A node key makes a group per node, each of a few rows, whose first rows the walk finds in
  // order where the scan would place them one by one: unless their order is not seen, or the
  // groups are the start's nodes, whose walk gives that order (run_placed_scan).
  if (placed && !fed.order_unseen && !scanned.groups_by_start &&
      std::any_of(fed.grouping.begin(), fed.grouping.end(),
                  [](const auto& item) { return item.keyed_by_node_id(); })) {
    return false;
  }
  scanned.column_reads = scan_column_reads(scanned, ExprReads(scanned, fed, false));
  // Rows taken one by one are computed, but for the WHERE, by the projection; a grouping's
  // batches serve the walk in batches it leaves the scan for.
  const bool one_by_one = in_order && !fed.aggregating;
  scanned.batches = plan_scan_batches(scanned, one_by_one ? ProjectionPlan() : fed);
  if (scanned.batches == nullptr) return false;
  scanned.hand_off = in_order ? ScanHandOff::InOrder : ScanHandOff::Placed;
  match = std::move(scanned);
  projection = std::move(fed);
  return true;
}

// The access of a scanned node: through the columns where the store keeps them for it (its first
// property entry is a constant to filter by, or it has none and only its id is bound).
void choose_scan_access(MatchPlan& match) {
  match::NodeElement& node = match.pattern.parts.front().start;
  if (node.access != match::NodeAccess::LabelWalk) return;
  const bool filtered = !node.properties.empty() && node.properties.front().second.is_constant();
  const bool ids_only = match.binds_node_id && node.labels.size() == 1 && node.properties.empty();
  if (filtered || ids_only) node.access = match::NodeAccess::ColumnFilter;
}

// ---- clauses ------------------------------------------------------------------------------------

// `rows_read_after`: whether anything reads the clause's output rows.
void plan_update(update::UpdatePlan& plan, bool rows_read_after) {
  if (auto* merge = std::get_if<update::MergePlan>(&plan.clause)) {
    match::choose_start_access(merge->pattern, nullptr);
    match::choose_anchors(merge->pattern, nullptr, 0, true);
  } else if (auto* set = std::get_if<update::SetPlan>(&plan.clause)) {
    set->rows_read_after = rows_read_after;
  } else if (auto* foreach = std::get_if<update::ForeachPlan>(&plan.clause)) {
    for (update::UpdatePlanPtr& clause : foreach->body) plan_update(*clause, true);
  }
}

// The slots of a clause's rows that hold a stored node or null, and those that hold a
// relationship or null; of the first, those bound by a node element with a label, with its
// first label; and those that hold null or a narrow Integer (match::NarrowSlot).
struct EntitySlots {
  std::vector<SlotIndex> nodes;
  std::vector<SlotIndex> relationships;
  std::vector<std::pair<SlotIndex, Str>> labelled;
  std::vector<match::NarrowSlot> integers;

  // Whether `e` cannot fail; with `held`, while the properties it appends there hold only values
  // of their kinds (see match::HeldProof).
  bool never_fails(const eval::Expr& e, std::vector<HeldKey>* held = nullptr) const {
    // Properties are claimed only for a caller that takes the claims.
    match::HeldProof proof{
        held != nullptr ? std::span<const SlotIndex>(nodes) : std::span<const SlotIndex>(),
        {},
        integers};
    if (!match::never_fails(e, nodes, relationships, &proof)) return false;
    for (auto& claim : proof.claims) {
      held->push_back({label_of(claim.slot), std::move(claim.key), claim.held});
    }
    return true;
  }

  // Forgets what `slot` held: a clause binds it anew.
  void rebind(SlotIndex slot) {
    std::erase(nodes, slot);
    std::erase(relationships, slot);
    std::erase_if(integers, [&](const match::NarrowSlot& n) { return n.slot == slot; });
  }

  // The label every node in `slot` carries, if one is known.
  std::optional<Str> label_of(SlotIndex slot) const {
    for (const auto& [labelled_slot, label] : labelled) {
      if (labelled_slot == slot) return label;
    }
    return std::nullopt;
  }
};

// A projection that hands on every row it gets, in order, up to its SKIP and LIMIT.
bool keeps_row_order(const ProjectionPlan& plan) {
  return !plan.aggregating && !plan.distinct && plan.order_by.empty();
}

// A projection whose rows, up to its SKIP and LIMIT, are the first of its input in order: one
// that keeps the row order, or a DISTINCT one that keeps the first of equal rows, where nothing
// but its output columns takes part (see ProjectionRun::has_its_rows).
bool keeps_first_rows(const ProjectionPlan& plan) {
  return keeps_row_order(plan) ||
         (!plan.aggregating && plan.order_by.empty() && plan.visible_width == plan.output.size());
}

// Whether the items of `plan` can raise no error, the slots `entities` of its input holding what
// they say; with `held`, where the properties it appends hold only values of their kinds (see
// match::HeldProof).
bool items_never_fail(const ProjectionPlan& plan, const EntitySlots& entities,
                      std::vector<HeldKey>* held = nullptr) {
  return std::all_of(plan.items.begin(), plan.items.end(), [&](const ProjectionPlan::Item& item) {
    return entities.never_fails(item.expression, held);
  });
}

// Adds the slots of `match`'s elements to `entities`: its nodes, and its relationships that are
// not variable-length (a path variable holds neither). A node bound before an OPTIONAL MATCH keeps
// its value where the match fails: the labels written there are not known to be its own.
void add_entities(const MatchPlan& match, EntitySlots& entities) {
  const auto add_node = [&](const match::NodeElement& node) {
    entities.nodes.push_back(node.slot);
    if (!node.labels.empty() && !(match.optional && node.bound)) {
      entities.labelled.emplace_back(node.slot, node.labels.front());
    }
  };
  for (const match::PatternPart& part : match.pattern.parts) {
    add_node(part.start);
    for (const auto& [relationship, node] : part.steps) {
      add_node(node);
      if (!relationship.variable_length) entities.relationships.push_back(relationship.slot);
    }
  }
  for (const match::PatternPart& part : match.pattern.parts) {
    if (part.path_slot) {
      std::erase(entities.nodes, *part.path_slot);
      std::erase(entities.relationships, *part.path_slot);
    }
  }
}

// Whether `e` reads no slot but by `Op::Slot` below `width`: it binds no variable of its own,
// runs no pattern or subquery and reads nothing by id.
bool reads_only_columns(const eval::Expr& e, std::size_t width) {
  using eval::Op;
  if (e.pattern || e.subquery || e.op == Op::ListComprehension || e.op == Op::Reduce ||
      e.op == Op::Quantifier || eval::is_read_by_id(e.op) ||
      (e.op == Op::Slot && e.slot >= width)) {
    return false;
  }
  return std::all_of(e.args.begin(), e.args.end(),
                     [&](const eval::Expr& arg) { return reads_only_columns(arg, width); });
}

// `e`, the WHERE of `projection` (which reads output column c as slot c), reading the items'
// expressions in place of their columns: computed in the frame of the MATCH before the
// projection, whose first `width` slots are the projection's input. None where `e` or an item it
// reads binds a variable of its own, runs a pattern or subquery, or reads a slot past `width`.
std::optional<eval::Expr> read_through_items(const eval::Expr& e, const ProjectionPlan& projection,
                                             std::size_t width) {
  if (!reads_only_columns(e, std::numeric_limits<std::size_t>::max())) return std::nullopt;
  eval::Expr out = e;
  bool readable = true;
  const auto replace = [&](const auto& self, eval::Expr& x) -> void {
    if (x.op == eval::Op::Slot) {
      const auto item = std::find_if(projection.items.begin(), projection.items.end(),
                                     [&](const auto& i) { return i.column == x.slot; });
      readable =
          readable && item != projection.items.end() && reads_only_columns(item->expression, width);
      if (readable) x = item->expression;
      return;
    }
    for (eval::Expr& arg : x.args) self(self, arg);
  };
  replace(replace, out);
  if (!readable) return std::nullopt;
  return out;
}

// Adds the WHERE of the projection `next` right after `match` to the MATCH's own, reading the
// items in place of their columns, where that keeps every row and error: `next` hands on each row
// in order and its items cannot fail, so a row the WHERE drops early would have shown nothing;
// and the WHERE moved either cannot fail or comes to a MATCH without a WHERE whose pattern's
// checks cannot fail, so it sees the rows the projection would, and no error comes before
// another that the plain run raises first. The MATCH may then find its rows by what the WHERE asks
// (a lookup, a batch program); the projection's WHERE goes, every row reaching it passing it.
void filter_in_match(MatchPlan& match, ProjectionPlan& next) {
  if (!next.where || match.optional || !keeps_row_order(next) || next.skip || next.limit) return;
  EntitySlots entities;
  add_entities(match, entities);
  if (!items_never_fail(next, entities)) return;
  auto moved = read_through_items(*next.where, next, match.output_width);
  if (!moved) return;
  // A WHERE moved that may fail must see exactly the rows the projection would: the MATCH keeps
  // every match it finds, and raises no error of its own that the plain run would raise first.
  if (!entities.never_fails(*moved) && (match.where || !match.pattern.infallible)) return;
  match::add_conjunct(match.where, std::move(*moved));
  next.where.reset();
  next.where_frame_size = 0;
}

// Moves the conjuncts of the WHERE of `match`, a MATCH after `before` (a projection or a MATCH),
// that read only values of its input rows, to the WHERE of `before`, which then drops the rows
// they would leave without a match: where the match is not optional and neither its WHERE nor
// its pattern can fail, a row whose values make such a conjunct other than true has no match, and
// no error is lost by not searching it. A MATCH before it reads those values in its own frame,
// a projection as its output columns (which its WHERE reads, after its SKIP and LIMIT).
void lift_input_filters(MatchPlan& match, ClausePlan& before) {
  auto* projection = std::get_if<ProjectionPlan>(&before);
  auto* earlier = std::get_if<MatchPlan>(&before);
  if (match.optional || !match.pattern.infallible ||
      (projection == nullptr && (earlier == nullptr || earlier->optional))) {
    return;
  }
  std::optional<eval::Expr>& lifted_into =
      projection != nullptr ? projection->where : earlier->where;
  match::input_node_entries_as_conditions(match.pattern, match.input_width, lifted_into);
  EntitySlots entities;
  add_entities(match, entities);
  if (match.where && entities.never_fails(*match.where)) {
    std::vector<const eval::Expr*> conjuncts;
    match::add_conjuncts(*match.where, conjuncts);
    std::vector<std::size_t> lifted;
    for (std::size_t c = 0; c < conjuncts.size(); ++c) {
      const eval::Expr& conjunct = *conjuncts[c];
      if (!conjunct.is_constant() && reads_only_columns(conjunct, match.input_width)) {
        match::add_conjunct(lifted_into, conjunct);
        lifted.push_back(c);
      }
    }
    std::size_t at = 0;
    if (!lifted.empty() && match::remove_conjuncts(*match.where, lifted, at)) match.where.reset();
  }
  // The WHERE reads output column c as slot c.
  if (projection != nullptr && lifted_into) {
    projection->where_frame_size = std::max<SlotIndex>(
        projection->where_frame_size, static_cast<SlotIndex>(projection->output.size()));
  }
}

// Whether running `match` can raise no error (only an interrupt).
bool never_fails(const MatchPlan& match) {
  return match.pattern.infallible && (!match.where || match::never_fails(*match.where));
}

// Leaves unbound the paths of the chains of a match whose rows are only counted, where neither
// its WHERE, nor a property entry of its pattern, nor a check of the path (match::PathCheck)
// reads them, and the relationships of their anonymous elements: the search keeps none of their
// steps. Every match binds its path (its nodes exist while the match is found), so the count
// stays.
void leave_unread_paths_unbound(MatchPlan& match) {
  const auto read = [&](SlotIndex slot) {
    const auto reads = [&](const match::PropertyEntries& entries) {
      return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
        return !reads_no_slot_in(entry.second, slot, slot + 1);
      });
    };
    if (match.where && !reads_no_slot_in(*match.where, slot, slot + 1)) return true;
    for (const match::PatternPart& part : match.pattern.parts) {
      if (reads(part.start.properties)) return true;
      for (const auto& [relationship, node] : part.steps) {
        if (reads(relationship.properties) || reads(node.properties)) return true;
      }
    }
    return false;
  };
  for (match::PatternPart& part : match.pattern.parts) {
    if (!part.path_slot || part.shortest != ast::PatternElementKind::Chain ||
        !part.path_checks.empty() || read(*part.path_slot)) {
      continue;
    }
    part.path_slot.reset();
    for (auto& step : part.steps) {
      if (!step.first.named) step.first.value_needed = false;
    }
  }
}

void plan_match_in_order(MatchPlan& match, ProjectionPlan* next, bool last);

// The product search of a Pattern search's parts under its WHERE, where it may be used.
void plan_product(MatchPlan& match) {
  if (match.search != MatchSearch::Pattern || !match.where) return;
  match.product = match::plan_part_product(match.pattern, *match.where);
  if (match.product) match.product_batches = plan_product_batches(*match.product);
}

// Whether every part of `pattern` is a lone node.
bool lone_nodes(const match::CompiledPattern& pattern) {
  return std::all_of(pattern.parts.begin(), pattern.parts.end(),
                     [](const match::PatternPart& part) { return part.steps.empty(); });
}

// Whether the parts of `match`, not planned yet, may be searched in another order than written
// (match/part_order.hpp): a projection `next` follows that reads only their count, or they are
// lone nodes whose matches can be put back in the written order (MatchPlan::written_walks), before
// any clause; and neither its WHERE nor its pattern can fail, so that every order finds the same
// rows and raises nothing, and no lookup needs a guard. Where the WHERE cannot fail only while
// properties hold values of their kinds (match::HeldProof), appends those to `held`.
bool parts_reorderable(const MatchPlan& match, const ProjectionPlan* next,
                       std::vector<HeldKey>& held) {
  if (match::RowEstimates::current() == nullptr || match.optional || !match.pattern.infallible ||
      !((next != nullptr && reads_only_row_count(*next)) || lone_nodes(match.pattern)) ||
      !match::reorderable(match.pattern, match.where ? &*match.where : nullptr)) {
    return false;
  }
  EntitySlots entities;
  add_entities(match, entities);
  return !match.where || entities.never_fails(*match.where, &held);
}

void plan_match(MatchPlan& match, ProjectionPlan* next, bool last) {
  if (next != nullptr) count_rows_for_bound_variables(match, *next);
  if (match.where) match::push_negations_inward(*match.where);
  match::relationship_entries_as_conditions(match.pattern, match.where);
  match::label_tests_as_labels(match.pattern, match.where,
                               last && next != nullptr && reads_only_row_count(*next));
  std::vector<HeldKey> held;
  if (!parts_reorderable(match, next, held)) {
    plan_match_in_order(match, next, last);
    return;
  }
  // The parts in the order of fewest estimated rows, where the written order makes many more.
  // A run that starts where the properties `held` do not hold only their kinds takes the match
  // planned in its written order (MatchPlan::as_written).
  MatchPlan reordered = match;
  std::optional<ProjectionPlan> fed;
  if (next != nullptr) fed = *next;
  plan_match_in_order(match, next, last);
  const match::RowEstimates& estimates = *match::RowEstimates::current();
  const auto order =
      match::cheaper_part_order(reordered.pattern, reordered.where ? &*reordered.where : nullptr,
                                estimates, match::partial_rows(match.pattern, estimates));
  if (!order) return;
  // A projection that reads only the count is the same for either plan. One that reads the rows
  // is not, where a plan binds its nodes by id for it or streams into it: both plans then hand on
  // their rows as they are, the reordered one in the written order.
  const bool rows_go_on = !fed || !reads_only_row_count(*fed);
  if (rows_go_on) {
    if (fed) *next = std::move(*fed);
    match = reordered;
    plan_match_in_order(match, nullptr, last);
    for (const match::PatternPart& part : reordered.pattern.parts) {
      const std::vector<Str>& labels = part.start.labels;
      reordered.written_walks.push_back(
          {part.start.slot, labels.empty() ? std::nullopt : std::optional<Str>(labels.front())});
    }
  }
  plan_product(match);
  match::reorder_parts(reordered.pattern, *order);
  reordered.as_written = std::make_shared<MatchPlan>(std::move(match));
  reordered.order_held = std::move(held);
  plan_match_in_order(reordered, rows_go_on ? nullptr : &*fed, last);
  match = std::move(reordered);
  if (!rows_go_on) *next = std::move(*fed);
}

void plan_match_in_order(MatchPlan& match, ProjectionPlan* next, bool last) {
  // A reordered match runs only where its WHERE cannot fail (see parts_reorderable).
  match::choose_start_access(match.pattern, match.where ? &*match.where : nullptr,
                             match.as_written != nullptr);
  match::choose_anchors(match.pattern, match.where ? &*match.where : nullptr, match.input_width,
                        true);
  match::choose_end_checks(match.pattern, match.where ? &*match.where : nullptr);
  if (match.where) match.where_sought = match::without_sought(match.pattern, *match.where);
  if (last && next != nullptr && reads_only_row_count(*next)) {
    match.counted_only = true;
    const eval::Expr* where = match.where ? &*match.where : nullptr;
    // A chain pinned or looked up at its end is counted from there; any other anchored part is
    // matched from its anchor, which beats a count over the whole store.
    if (auto backwards = match::counted_backwards(match.pattern, where)) {
      match.pattern = std::move(*backwards);
      match.search = MatchSearch::ChainCount;
      return;
    }
    if (!match::anchored(match.pattern) && match::countable_chain(match.pattern, where)) {
      match.search = MatchSearch::ChainCount;
      return;
    }
    // Segments to a pinned, looked-up or bound end are found from there, each once.
    if (auto backwards = match::segments_backwards(match.pattern, where)) {
      match.pattern = std::move(*backwards);
      if (match.where) match.where_sought = match::without_sought(match.pattern, *match.where);
    }
  }
  const match::NodeElement* counted_from = match::node_with_counted_step(match.pattern);
  const bool bindable = next != nullptr && !match.optional;
  bool batched = false;  // planned with its batches
  if (counted_from != nullptr && bindable && !match.where && match.pattern.infallible &&
      counts_rows_per_node(*next, counted_from->slot)) {
    match.search = MatchSearch::StepCount;  // streamed: nothing in it can fail
  } else if (match::single_free_node(match.pattern) != nullptr) {
    match.search = MatchSearch::NodeScan;
  } else if (bindable && match::scannable_step(match.pattern) &&
             aggregates_blind_to_order(*next, match.input_width)) {
    match.search = MatchSearch::RelationshipScan;
    match.hand_off = ScanHandOff::Folded;
  } else if (bindable && match::scannable_step(match.pattern)) {
    batched = plan_placed_scan(match, *next);
  }
  if (match.search == MatchSearch::Pattern && match.where) {
    match::choose_path_checks(match.pattern, *match.where, match.where_sought, match.frame_size);
  }
  // In batches, rows of starts found by a seek or a lookup compute the whole WHERE, which their
  // conditions made true by the seek hold for.
  // Rows only counted, of parts that share nothing and that the WHERE filters each, are counted
  // over their product (match::PartProduct), which filters each part once, where batches of the
  // pattern's rows would walk every combination. Rows handed on are handed on faster in batches.
  const bool product = match.counted_only && match.where && match.pattern.parts.size() > 1 &&
                       match::plan_part_product(match.pattern, *match.where) != nullptr;
  batched = batched || (match.search == MatchSearch::Pattern && bindable && !product &&
                        plan_pattern_batches(match, *next));
  if (!batched && match.search == MatchSearch::RelationshipScan) {  // chosen only where bindable
    MatchPlan scanned = match;
    ProjectionPlan fed = *next;
    bind_pattern_nodes_by_id(scanned, fed, true);
    leave_unread_nodes_unbound(scanned, fed);
    scanned.column_reads = scan_column_reads(scanned, ExprReads(scanned, fed, false));
    // Its groups are its input rows', found once per input row: the batches compute no key.
    ProjectionPlan ungrouped = fed;
    ungrouped.grouping.clear();
    scanned.batches = plan_scan_batches(scanned, ungrouped);
    // A scan whose WHERE has no batch program folds its rows one by one; the walk in batches
    // computes instead what it can once per node (its start and node filters).
    batched = scanned.batches == nullptr && match.where && plan_walk_in_batches(match, *next);
    if (!batched) {
      match = std::move(scanned);
      *next = std::move(fed);
    }
  } else if (!batched && match.search == MatchSearch::Pattern) {
    if (bindable) bind_pattern_nodes_by_id(match, *next, false);
  }
  if (batched ||
      (match.search != MatchSearch::Pattern && match.search != MatchSearch::RelationshipScan)) {
    if (bindable) bind_node_by_id(match, *next);
    choose_scan_access(match);
  }
  if (match.counted_only && match.search == MatchSearch::Pattern) leave_unread_paths_unbound(match);
  // After the binding by id, whose reads cannot fail.
  match.streamed = next != nullptr && never_fails(match);
}

// ---- a LIMIT stopping the clauses before it
// -------------------------------------------------------

// The most clauses that stop early before one projection: the run takes a frame per clause (and a
// matcher per MATCH) and recurses once per clause; longer runs start that many clauses back.
constexpr std::size_t kMaxStoppedClauses = 8;

bool contains(const std::vector<SlotIndex>& slots, SlotIndex slot) {
  return std::find(slots.begin(), slots.end(), slot) != slots.end();
}

// What the output columns of `projection` that pass on a slot of `entities` unchanged hold, by
// column: those visible to the clause after it when `visible`, else to its WHERE.
EntitySlots passed_on(const ProjectionPlan& projection, const EntitySlots& entities, bool visible) {
  EntitySlots columns;
  if (!keeps_row_order(projection)) return columns;
  for (const ProjectionPlan::Item& item : projection.items) {
    if (item.expression.op != eval::Op::Slot ||
        (visible && item.column >= projection.visible_width)) {
      continue;
    }
    const SlotIndex slot = item.expression.slot;
    if (contains(entities.nodes, slot)) columns.nodes.push_back(item.column);
    if (contains(entities.relationships, slot)) columns.relationships.push_back(item.column);
    for (const match::NarrowSlot& integer : entities.integers) {
      if (integer.slot == slot) columns.integers.push_back({item.column, integer.bits});
    }
  }
  return columns;
}

// The value of `e` where it is a constant, or the negation of an Integer constant (as a negative
// number is written) other than the lowest; else none.
std::optional<Value> constant_value(const eval::Expr& e) {
  if (e.is_constant()) return e.value;
  const bool negated_integer =
      e.op == eval::Op::Unary &&
      static_cast<ast::UnaryOperator>(e.code) == ast::UnaryOperator::Negate &&
      e.args[0].is_constant() && e.args[0].value.is(ValueKind::Integer);
  if (!negated_integer ||
      e.args[0].value.as_integer() == std::numeric_limits<std::int64_t>::min()) {
    return std::nullopt;
  }
  return Value::integer(-e.args[0].value.as_integer());
}

// Whether `clause` can stop between any two of its output rows without leaving out an error: a
// reading clause that can raise none, the slots `entities` of its input holding what they say;
// with `held`, where the properties it appends hold only values of their kinds (see
// match::HeldProof). Updates `entities` to the slots of its output that do.
bool stoppable(const ClausePlan& clause, EntitySlots& entities, std::vector<HeldKey>* held) {
  if (const auto* match = std::get_if<MatchPlan>(&clause)) {
    // A shortest-path part may fail when reached.
    const bool chains = std::all_of(
        match->pattern.parts.begin(), match->pattern.parts.end(),
        [](const auto& part) { return part.shortest == ast::PatternElementKind::Chain; });
    add_entities(*match, entities);
    const bool enumerated =
        match->search == MatchSearch::Pattern || match->search == MatchSearch::NodeScan;
    return chains && match->pattern.infallible && enumerated && !match->streamed_into_set &&
           (!match->where || entities.never_fails(*match->where, held));
  }
  if (const auto* unwind = std::get_if<UnwindPlan>(&clause)) {
    entities.rebind(unwind->variable);
    const eval::Expr& list = unwind->list;
    if (list.is_constant()) return list.value.is_null() || list.value.is(ValueKind::List);
    // A range of constants gives the same integers under every row; one that fails fails under
    // every row, which a run stopped before its first row would not show.
    if (!unwind->ranged) return false;
    std::array<Value, 3> arguments;
    for (std::size_t a = 0; a < list.args.size(); ++a) {
      auto argument = constant_value(list.args[a]);
      if (!argument) return false;
      arguments[a] = std::move(*argument);
    }
    try {
      const auto range = integer_range(std::span<const Value>(arguments.data(), list.args.size()));
      if (range && range->count > 0) {
        const auto last = range->at(range->count - 1);
        const auto bits = std::max(magnitude_width(range->start), magnitude_width(last));
        entities.integers.push_back({unwind->variable, static_cast<std::uint8_t>(bits)});
      }
    } catch (const Error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  if (const auto* projection = std::get_if<ProjectionPlan>(&clause)) {
    const bool passes = keeps_row_order(*projection) && !projection->skip && !projection->limit &&
                        items_never_fail(*projection, entities, held);
    // Output column c is slot c of the WITH's WHERE and of the clause after it.
    const EntitySlots columns = passed_on(*projection, entities, false);
    const bool where_passes = !projection->where || columns.never_fails(*projection->where, held);
    entities = passed_on(*projection, entities, true);
    return passes && where_passes;
  }
  entities = EntitySlots();
  return false;
}

// The projection that clause `c` of `part` is, the part's result at `c` = its clause count; null
// for another clause, or past the end of a part without a result.
ProjectionPlan* projection_at(PartPlan& part, std::size_t c) {
  if (c < part.clauses.size()) return std::get_if<ProjectionPlan>(&part.clauses[c]);
  return part.result && c == part.clauses.size() ? &*part.result : nullptr;
}

// Whether a clause of `part` or its result has a LIMIT.
bool has_limit(const PartPlan& part) {
  return (part.result && part.result->limit) ||
         std::any_of(part.clauses.begin(), part.clauses.end(), [](const ClausePlan& clause) {
           const auto* projection = std::get_if<ProjectionPlan>(&clause);
           return projection != nullptr && projection->limit;
         });
}

// The runs of clauses that stop once the projection after them has its rows (PartPlan::stop_early):
// before a projection with a LIMIT that keeps its input's first rows and whose items cannot fail,
// the stoppable clauses right before it, none of them after a write, each with the values held that
// it and the projection's items need (StopEarly::held). And, for a part of a subquery
// (`in_subquery`), PartPlan::stops_at_any_row, which needs none. Nothing to choose: returns at
// once.
void plan_stop_early(PartPlan& part, bool in_subquery) {
  if (!in_subquery && !has_limit(part)) return;
  const std::size_t count = part.clauses.size();
  EntitySlots entities;
  std::size_t run = 0;                            // the stoppable clauses right before clause c
  std::vector<std::vector<HeldKey>> held(count);  // what each stoppable clause needs held
  bool all_sure = true;                           // no clause before c needs anything held
  for (std::size_t c = 0; c <= count; ++c) {
    const ProjectionPlan* projection = projection_at(part, c);
    std::vector<HeldKey> needed;
    if (projection != nullptr && run > 0 && projection->limit && keeps_first_rows(*projection) &&
        items_never_fail(*projection, entities, &needed)) {
      const std::size_t first = c - std::min(run, kMaxStoppedClauses);
      for (std::size_t stopped = first; stopped < c; ++stopped) {
        needed.insert(needed.end(), held[stopped].begin(), held[stopped].end());
      }
      part.stop_early.push_back({first, c, std::move(needed)});
    }
    if (c == count || std::holds_alternative<UpdateClausePlan>(part.clauses[c])) break;
    run = stoppable(part.clauses[c], entities, &held[c]) ? run + 1 : 0;
    all_sure = all_sure && held[c].empty();
  }
  const ProjectionPlan* result = part.result ? &*part.result : nullptr;
  part.stops_at_any_row =
      in_subquery && run == count && all_sure && count <= kMaxStoppedClauses &&
      (result == nullptr || (keeps_row_order(*result) && !result->skip && !result->limit &&
                             !result->where && items_never_fail(*result, entities)));
}

// Whether nothing after `plan`, an aggregating projection, can tell the order of its rows, where
// `next` is the projection right after it: each of its groups makes its row alone (no DISTINCT,
// ORDER BY, SKIP or LIMIT) and none of those can fail (its items, its aggregates' results, its
// WHERE), so that any order of its groups gives the same rows and errors; and `next` folds them
// into aggregates that any order gives alike (folds_in_any_order), reading nothing of a group's
// first row, its grouping keys unable to fail, into groups whose order nothing sees in turn (one,
// or `next.order_unseen`). `columns`: the output columns of `plan` that hold nodes and
// relationships (or null), which its WHERE and `next` read as slots of the same numbers.
bool order_unseen_into(const ProjectionPlan& plan, const ProjectionPlan& next,
                       const EntitySlots& columns) {
  if (!plan.aggregating || plan.distinct || !plan.order_by.empty() || plan.skip || plan.limit ||
      (plan.where && !columns.never_fails(*plan.where)) ||
      std::any_of(plan.items.begin(), plan.items.end(),
                  [](const auto& item) { return !match::never_fails(item.expression); }) ||
      std::any_of(plan.aggregates.begin(), plan.aggregates.end(), [](const auto& call) {
        return AggregateColumn(call.lowered_name, call.distinct).finish_may_fail();
      })) {
    return false;
  }
  if (!next.aggregating || next.distinct || (!next.grouping.empty() && !next.order_unseen)) {
    return false;
  }
  const std::vector<SlotIndex> counted = counted_columns(plan);
  const auto reads_input = [&](const eval::Expr& e) {
    return !reads_no_slot_in(e, 0, next.input_width);
  };
  return std::all_of(next.aggregates.begin(), next.aggregates.end(),
                     [&](const auto& call) { return folds_in_any_order(call, counted); }) &&
         std::all_of(next.grouping.begin(), next.grouping.end(),
                     [&](const auto& item) { return columns.never_fails(item.expression); }) &&
         std::none_of(next.items.begin(), next.items.end(),
                      [&](const auto& item) { return reads_input(item.expression); }) &&
         std::none_of(next.order_by.begin(), next.order_by.end(),
                      [&](const auto& key) { return reads_input(key.expression); });
}

// Marks the projections of `part` whose rows' order nothing after them can tell
// (ProjectionPlan::order_unseen), from the last back: a projection's mark reads the next one's. A
// grouping item that passes on a node or relationship of the MATCH right before it holds one (or
// null) in its column.
void mark_unseen_orders(PartPlan& part) {
  const std::size_t count = part.clauses.size();
  for (std::size_t c = count; c-- > 0;) {
    auto* projection = std::get_if<ProjectionPlan>(&part.clauses[c]);
    if (projection == nullptr) continue;
    const ProjectionPlan* next = projection_at(part, c + 1);
    EntitySlots matched;
    if (const auto* match = c > 0 ? std::get_if<MatchPlan>(&part.clauses[c - 1]) : nullptr) {
      add_entities(*match, matched);
    }
    EntitySlots columns;
    for (const ProjectionPlan::Item& item : projection->grouping) {
      if (item.expression.op != eval::Op::Slot) continue;
      if (contains(matched.nodes, item.expression.slot)) columns.nodes.push_back(item.column);
      if (contains(matched.relationships, item.expression.slot)) {
        columns.relationships.push_back(item.column);
      }
    }
    projection->order_unseen = next != nullptr && order_unseen_into(*projection, *next, columns);
  }
}

// ---- clauses folded together --------------------------------------------------------------------

// Whether `plan` hands on each input row as one row of its columns and constants, which cannot
// fail: without aggregation, DISTINCT, ORDER BY, SKIP, LIMIT or WHERE.
bool passes_columns_on(const ProjectionPlan& plan) {
  return keeps_row_order(plan) && !plan.skip && !plan.limit && !plan.where &&
         std::all_of(plan.items.begin(), plan.items.end(), [&](const ProjectionPlan::Item& item) {
           const eval::Expr& e = item.expression;
           return e.is_constant() || (e.op == eval::Op::Slot && e.slot < plan.input_width);
         });
}

// Whether every slot `e` reads or binds is an `Op::Slot`'s or a local variable's (a list
// comprehension's, reduce's or quantifier's): it runs no pattern or subquery and reads no node by
// id.
bool slots_movable(const eval::Expr& e) {
  if (e.pattern || e.subquery || eval::is_read_by_id(e.op)) return false;
  return std::all_of(e.args.begin(), e.args.end(), slots_movable);
}

// Makes `e` (slots_movable), of a projection whose input is the output of `passing`
// (passes_columns_on), read what `passing` reads instead: its input column c is read as the
// expression of passing's item for c (the last item of that column), and its own slots, from
// `width` on, move by `shift` (from passing's input width on).
void read_through(eval::Expr& e, std::span<const eval::Expr* const> columns, std::size_t width,
                  std::int64_t shift) {
  const auto moved = [&](SlotIndex slot) { return static_cast<SlotIndex>(slot + shift); };
  if (e.op == eval::Op::Slot && e.slot < width) {
    e = *columns[e.slot];
    return;
  }
  if (e.op == eval::Op::Slot || e.op == eval::Op::ListComprehension ||
      e.op == eval::Op::Quantifier || e.op == eval::Op::Reduce) {
    e.slot = moved(e.slot);
  }
  if (e.op == eval::Op::Reduce) e.slot2 = moved(e.slot2);
  for (eval::Expr& arg : e.args) read_through(arg, columns, width, shift);
}

// Folds projection `c` of `part`, where it passes columns on (passes_columns_on), into the
// projection right after it, which then reads its input directly: the same rows reach it, in the
// same order, and nothing of the one folded can fail. So the clause before them feeds the later
// projection directly (a count after it is counted as without it).
void fold_into_next(PartPlan& part, std::size_t c) {
  const auto* passing = std::get_if<ProjectionPlan>(&part.clauses[c]);
  ProjectionPlan* next = projection_at(part, c + 1);
  if (passing == nullptr || next == nullptr || !passes_columns_on(*passing)) return;
  std::vector<eval::Expr*> reads;
  for (ProjectionPlan::Item& item : next->items) reads.push_back(&item.expression);
  for (ProjectionPlan::Item& item : next->grouping) reads.push_back(&item.expression);
  for (eval::AggregateCall& call : next->aggregates) {
    if (call.argument) reads.push_back(&*call.argument);
    for (eval::Expr& argument : call.extra_arguments) reads.push_back(&argument);
  }
  for (ProjectionPlan::SortKey& key : next->order_by) reads.push_back(&key.expression);
  if (next->skip) reads.push_back(&*next->skip);
  if (next->limit) reads.push_back(&*next->limit);
  if (!std::all_of(reads.begin(), reads.end(),
                   [](const eval::Expr* e) { return slots_movable(*e); })) {
    return;
  }
  std::vector<const eval::Expr*> columns(passing->output.size());
  for (const ProjectionPlan::Item& item : passing->items) columns[item.column] = &item.expression;
  const std::int64_t shift = static_cast<std::int64_t>(passing->input_width) -
                             static_cast<std::int64_t>(next->input_width);
  for (eval::Expr* e : reads) read_through(*e, columns, next->input_width, shift);
  for (eval::AggregateCall& call : next->aggregates) {
    call.slot = static_cast<SlotIndex>(call.slot + shift);
  }
  next->input_width = passing->input_width;
  next->frame_size = static_cast<SlotIndex>(next->frame_size + shift);
  part.clauses.erase(part.clauses.begin() + static_cast<std::ptrdiff_t>(c));
}

// Whether `plan` is a WITH whose one column is the list of collect(e) over all its input rows:
// no grouping, DISTINCT aside nothing after the aggregation (one row).
bool collects_one_list(const ProjectionPlan& plan) {
  if (!plan.aggregating || !plan.grouping.empty() || plan.aggregates.size() != 1 ||
      plan.items.size() != 1 || plan.output.size() != 1 || plan.where || !plan.order_by.empty() ||
      plan.skip || plan.limit) {
    return false;
  }
  const eval::AggregateCall& call = plan.aggregates.front();
  const eval::Expr& item = plan.items.front().expression;
  return call.lowered_name == "collect" && call.argument && call.extra_arguments.empty() &&
         item.op == eval::Op::Slot && item.slot == call.slot;
}

// Folds each `WITH collect(e) AS xs` of `part` and the `UNWIND xs AS x` right after it, where no
// clause after them reads xs, into one plain projection that hands on e's value of each input row
// (of each first of equal values for collect(DISTINCT e)) but null, with the UNWIND's columns
// (xs null, read by nothing, and x; x alone where it is xs): the list holds those values in the
// order of the rows, and the UNWIND hands them on in that order. So a LIMIT after them may stop
// the clauses before; and where nothing is left out (e a node every match of one MATCH part
// binds) the projection is folded into the one after it (fold_into_next), so that a count after
// them counts the matches. The errors are the WITH's: e
// evaluated row by row in order before any clause after it runs.
void fold_unwound_collects(PartPlan& part) {
  for (std::size_t c = 0; c + 1 < part.clauses.size(); ++c) {
    auto* collecting = std::get_if<ProjectionPlan>(&part.clauses[c]);
    const auto* unwind = std::get_if<UnwindPlan>(&part.clauses[c + 1]);
    if (collecting == nullptr || unwind == nullptr || !collects_one_list(*collecting) ||
        unwind->list.op != eval::Op::Slot || unwind->list.slot != 0) {
      continue;
    }
    const bool list_rebound = unwind->variable == 0;
    const ProjectionPlan* after = projection_at(part, c + 2);
    if (!list_rebound && (after == nullptr || !reads_no_input_slot(*after, 0))) continue;
    ProjectionPlan& folded = *collecting;
    eval::AggregateCall call = std::move(folded.aggregates.front());
    const eval::Expr& value = *call.argument;
    const auto* before = c > 0 ? std::get_if<MatchPlan>(&part.clauses[c - 1]) : nullptr;
    const bool never_null = (value.is_constant() && !value.value.is_null()) ||
                            (value.op == eval::Op::Slot && before != nullptr &&
                             bound_in_every_row(*before, value.slot));
    folded.aggregating = false;
    folded.aggregates.clear();
    folded.distinct = call.distinct;
    folded.items.clear();
    if (!list_rebound) {
      folded.items.push_back({eval::Expr::constant(Value()), 0});
      folded.output.bind(unwind->name);
    }
    folded.items.push_back({std::move(*call.argument), unwind->variable});
    folded.visible_width = folded.output.size();
    const auto width = static_cast<SlotIndex>(folded.output.size());
    folded.frame_size = std::max(folded.frame_size, folded.output_slot(width));
    if (!never_null) {
      eval::Expr test;
      test.op = eval::Op::IsNotNull;
      test.args.push_back(eval::Expr::slot_of(unwind->variable));
      folded.where = std::move(test);
      folded.where_frame_size = width;
    }
    part.clauses.erase(part.clauses.begin() + static_cast<std::ptrdiff_t>(c + 1));
    // A count of one part's matches is answered without them; a product's is not (it joins
    // nothing while it counts), so its rows stay counted one by one.
    if (before != nullptr && before->pattern.parts.size() == 1) fold_into_next(part, c);
  }
}

// The end of `e` where it is a slice xs[from..to] of the list `list_slot` with integer constant
// bounds, `from` none or at least 0 and `to` at least 0: the slice reads only the first `to`
// items of the list.
std::optional<std::int64_t> slice_end(const eval::Expr& e, SlotIndex list_slot) {
  const auto non_negative = [](const eval::Expr& bound) {
    return bound.is_constant() && bound.value.is(ValueKind::Integer) &&
           bound.value.as_integer() >= 0;
  };
  if (e.op != eval::Op::Slice || e.args[0].op != eval::Op::Slot || e.args[0].slot != list_slot ||
      (e.flags & eval::kHasTo) == 0 || !non_negative(e.args[2]) ||
      ((e.flags & eval::kHasFrom) != 0 && !non_negative(e.args[1]))) {
    return std::nullopt;
  }
  return e.args[2].value.as_integer();
}

// Limits each ordered WITH of `part` whose rows only feed the slices, from the start, of lists
// that the WITH right after it collects: `WITH x ORDER BY k WITH collect(x)[0..10] AS xs`. Where
// the values collected are never null (a node or relationship every match of the MATCH before
// binds) and the slices end at constants past 0, the rows past the last end never reach a slice,
// so the ordered WITH keeps only the first of them (a top k, not a sort of every row). The rows'
// sort keys and items are evaluated for every row either way, so the errors stay.
void limit_through_collected_slices(PartPlan& part) {
  for (std::size_t c = 1; c + 1 < part.clauses.size(); ++c) {
    const auto* before = std::get_if<MatchPlan>(&part.clauses[c - 1]);
    auto* ordered = std::get_if<ProjectionPlan>(&part.clauses[c]);
    const auto* collecting = std::get_if<ProjectionPlan>(&part.clauses[c + 1]);
    if (before == nullptr || ordered == nullptr || collecting == nullptr ||
        ordered->order_by.empty() || ordered->aggregating || ordered->skip || ordered->limit ||
        ordered->where || !collecting->aggregating || !collecting->grouping.empty() ||
        collecting->distinct || collecting->where || !collecting->order_by.empty() ||
        collecting->skip || collecting->limit) {
      continue;
    }
    const auto never_null = [&](const eval::Expr& value) {
      if (value.op != eval::Op::Slot) return false;
      const auto item =
          std::find_if(ordered->items.begin(), ordered->items.end(),
                       [&](const ProjectionPlan::Item& it) { return it.column == value.slot; });
      return item != ordered->items.end() && item->expression.op == eval::Op::Slot &&
             bound_in_every_row(*before, item->expression.slot);
    };
    // The collect whose list `item` slices, if it does.
    const auto sliced_call = [&](const ProjectionPlan::Item& item) -> const eval::AggregateCall* {
      const eval::Expr& e = item.expression;
      if (e.op != eval::Op::Slice || e.args[0].op != eval::Op::Slot) return nullptr;
      for (const eval::AggregateCall& call : collecting->aggregates) {
        if (call.slot == e.args[0].slot) return &call;
      }
      return nullptr;
    };
    std::int64_t kept = 0;
    const bool sliced = std::all_of(
        collecting->items.begin(), collecting->items.end(), [&](const ProjectionPlan::Item& item) {
          const eval::AggregateCall* call = sliced_call(item);
          if (call == nullptr || call->lowered_name != "collect" || call->distinct ||
              !call->argument || !call->extra_arguments.empty() || !never_null(*call->argument)) {
            return false;
          }
          const std::optional<std::int64_t> end = slice_end(item.expression, call->slot);
          if (end) kept = std::max(kept, *end);
          return end.has_value();
        });
    if (sliced && kept > 0) {
      ordered->limit = eval::Expr::constant(Value::integer(kept));
    }
  }
}

// Moves each filter of `part` to the earliest clause that can apply it, so that the rows it drops
// are never found (lift_input_filters, then filter_in_match, from the last clause back); a WITH
// left handing its rows on as they are is folded into the projection after it (fold_into_next).
void move_filters_back(PartPlan& part) {
  for (std::size_t c = part.clauses.size(); c-- > 1;) {
    if (auto* match = std::get_if<MatchPlan>(&part.clauses[c])) {
      lift_input_filters(*match, part.clauses[c - 1]);
    }
  }
  for (std::size_t c = part.clauses.size(); c-- > 0;) {
    auto* match = std::get_if<MatchPlan>(&part.clauses[c]);
    ProjectionPlan* next = projection_at(part, c + 1);
    if (match == nullptr || next == nullptr || !next->where) continue;
    filter_in_match(*match, *next);
    if (!next->where && c + 1 < part.clauses.size()) fold_into_next(part, c + 1);
  }
}

}  // namespace

void plan_part(PartPlan& part, bool in_subquery, bool deduplicated) {
  if (match::plain_walk()) {
    // Every choice at its default; an aggregation has no other path.
    const auto plain = [](ProjectionPlan& projection) {
      if (projection.aggregating) projection.path = ProjectionPath::Aggregate;
    };
    for (ClausePlan& clause : part.clauses) {
      if (auto* projection = std::get_if<ProjectionPlan>(&clause)) plain(*projection);
    }
    if (part.result) plain(*part.result);
    return;
  }
  fold_unwound_collects(part);
  limit_through_collected_slices(part);
  move_filters_back(part);
  for (ClausePlan& clause : part.clauses) {
    if (auto* projection = std::get_if<ProjectionPlan>(&clause)) {
      sort_by_passed_variables(*projection);
    }
  }
  if (part.result) sort_by_passed_variables(*part.result);
  // Rows cut by SKIP or LIMIT, or reordered, keep their duplicates up to the de-duplication;
  // a RETURN of one group has no duplicate (and a DISTINCT would bar its counted paths).
  if (deduplicated && part.result && !part.result->skip && !part.result->limit &&
      part.result->order_by.empty() &&
      (!part.result->aggregating || !part.result->grouping.empty())) {
    part.result->distinct = true;
  }
  for (ClausePlan& clause : part.clauses) {
    if (auto* projection = std::get_if<ProjectionPlan>(&clause)) {
      drop_distinct_of_groups(*projection);
      group_distinct_rows(*projection);
    }
  }
  if (part.result) {
    drop_distinct_of_groups(*part.result);
    group_distinct_rows(*part.result);
  }
  mark_unseen_orders(part);
  const std::size_t count = part.clauses.size();
  for (std::size_t c = 0; c < count; ++c) {
    ClausePlan& clause = part.clauses[c];
    if (auto* update = std::get_if<UpdateClausePlan>(&clause)) {
      plan_update(*update->plan, c + 1 < count || part.result.has_value());
      continue;
    }
    if (auto* unwind = std::get_if<UnwindPlan>(&clause)) {
      const eval::Expr& list = unwind->list;
      unwind->ranged = list.op == eval::Op::Call && list.name == "range" &&
                       list.function != nullptr && (list.args.size() == 2 || list.args.size() == 3);
      continue;
    }
    auto* match = std::get_if<MatchPlan>(&clause);
    if (match == nullptr) continue;
    ProjectionPlan* next = projection_at(part, c + 1);
    plan_match(*match, next, c + 1 == count);
    // A SET that ends the query, right after the match.
    const auto* update = c + 2 == count && !part.result
                             ? std::get_if<UpdateClausePlan>(&part.clauses[c + 1])
                             : nullptr;
    match->streamed_into_set = update != nullptr &&
                               std::holds_alternative<update::SetPlan>(update->plan->clause) &&
                               never_fails(*match);
    if (!match->streamed_into_set) plan_product(*match);
  }
  for (ClausePlan& clause : part.clauses) {
    if (auto* projection = std::get_if<ProjectionPlan>(&clause)) plan_projection(*projection);
  }
  if (part.result) plan_projection(*part.result);
  for (std::size_t c = 0; c < count; ++c) {
    auto* projection = std::get_if<ProjectionPlan>(&part.clauses[c]);
    const ProjectionPlan* next = projection_at(part, c + 1);
    if (projection != nullptr && next != nullptr) mark_unread_node_keys(*projection, *next);
  }
  if (count > 0 && part.result && reads_only_row_count(*part.result)) {
    if (auto* last = std::get_if<ProjectionPlan>(&part.clauses[count - 1])) {
      last->rows_only_counted = last->aggregating;
    }
  }
  if (!part.standalone_call) plan_stop_early(part, in_subquery);
  // Batches, once the projections' paths are known.
  for (std::size_t c = 0; c < count; ++c) {
    auto* match = std::get_if<MatchPlan>(&part.clauses[c]);
    ProjectionPlan* next = projection_at(part, c + 1);
    // A Pattern search into the top rows' selection, whose elements are bound by id as they are.
    if (match != nullptr && match->search == MatchSearch::Pattern && !match->batches &&
        !match->optional && !match->where_sought && match->written_walks.empty() &&
        next != nullptr && next->path == ProjectionPath::TopK) {
      match->batches = pattern_batches(*match, *next);
      continue;
    }
    if (match == nullptr || match->search != MatchSearch::NodeScan || !match->binds_node_id ||
        !match->streamed) {
      continue;
    }
    const match::NodeElement& node = match->pattern.parts.front().start;
    // A start found by lookup is scanned in batches where the store declines the lookup
    // (match/node_scan.hpp); so is every node, for a start without a label.
    const bool members =
        node.access == match::NodeAccess::ColumnFilter ||
        (node.access == match::NodeAccess::PropertyLookup && node.labels.size() == 1) ||
        (node.access == match::NodeAccess::AllNodes && node.labels.empty());
    if (members && node.properties.empty() && next->path != ProjectionPath::RowByRow) {
      match->batches =
          plan_batches(match->where, *next, [&](const eval::Expr& e, ScanBatches& batches) {
            return BatchProgram::compile(e, node.slot, match->read_keys, &batches.start_predicates);
          });
    }
  }
}

void plan_pattern_comprehension(eval::Expr& e) {
  if (match::plain_walk()) return;
  match::CompiledPattern pattern = *e.pattern;
  std::vector<SlotIndex> slots;
  for (const match::PatternPart& part : pattern.parts) {
    if (part.path_slot || part.shortest != ast::PatternElementKind::Chain ||
        !part.path_checks.empty()) {
      return;
    }
    slots.push_back(part.start.slot);
    for (const auto& step : part.steps) slots.push_back(step.second.slot);
  }
  // An element named twice is compared with what its first place bound.
  const auto named_once = [&](SlotIndex slot) {
    return std::count(slots.begin(), slots.end(), slot) == 1;
  };
  std::vector<eval::Expr*> reads;
  for (eval::Expr& arg : e.args) reads.push_back(&arg);
  bool chosen = false;
  std::vector<Str> keys;
  for (match::PatternPart& part : pattern.parts) {
    for (auto& step : part.steps) {
      match::NodeElement& node = step.second;
      if (!node.bound && node.value_needed && named_once(node.slot) &&
          read_by_id(pattern, node.slot, reads, keys)) {
        node.binds_id = chosen = true;
      }
    }
  }
  if (chosen) e.pattern = std::make_shared<const match::CompiledPattern>(std::move(pattern));
}

}  // namespace kestrin::exec
