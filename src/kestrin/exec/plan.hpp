// Statement plans: the compiled form of a statement, made once before any row exists.
//
// `compile_statement` walks a query's UNION parts and their clauses, keeping the `Schema` of the
// rows between clauses, and compiles every clause against it (eval/compile.hpp): variables become
// slots, parameters constants, function names resolved entries, patterns compiled patterns. Then
// the planning step (exec/planner.hpp) chooses how each part runs and records it on the plan: the
// fields marked "chosen by the planning step" below, and each start node's access
// (match/pattern.hpp). A plan holds everything the run needs and nothing that depends on the
// store; the executor (exec/executor.hpp) runs it over any store as it is planned.
//
// Frames. Each clause runs its expressions over one scratch frame of `frame_size` values whose
// first slots are the input row (`input_width` values, the previous clause's schema); the slots
// after them are the clause's own (new variables, projected columns, aggregate results,
// comprehension variables, anonymous pattern elements). A clause's output row is a prefix or a
// listed selection of its frame.
//
// Errors found while compiling (a refused variable after DISTINCT or aggregation, UNION parts with
// different columns, an updating clause that is not available, an unknown procedure) are thrown
// as Error before the statement runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrin/ast/ast.hpp"
#include "kestrin/eval/compile.hpp"
#include "kestrin/eval/expr.hpp"
#include "kestrin/exec/batch_program.hpp"
#include "kestrin/exec/row.hpp"
#include "kestrin/exec/test_procedures.hpp"
#include "kestrin/exec/update/plans.hpp"
#include "kestrin/match/part_product.hpp"
#include "kestrin/match/pattern.hpp"

namespace kestrin::exec {

struct Procedure;  // exec/procedures.hpp

// How a projection computes its rows (exec/projection.hpp). Chosen by the planning step.
enum class ProjectionPath : std::uint8_t {
  // Each row's items, then the sort keys; an ordered and limited projection cuts the rows that can
  // no longer be among the first skip + limit back as they come.
  RowByRow,
  // Ordered and limited, its items unable to fail and its sort keys reading none of them: each
  // row's sort keys first, and its items only when it may be among the best skip + limit rows
  // (the top rows' selection). It may take its rows computed in batches (`MatchPlan::batches`).
  TopK,
  // Grouping and aggregation. It may take its rows computed in batches.
  Aggregate,
};

// WITH and RETURN: items, grouping and aggregation, DISTINCT, ORDER BY, SKIP, LIMIT, and the WHERE
// of a WITH. Frame: [input row | output columns | aggregate results | locals].
// What a grouping item's key is (ProjectionPlan::Item::key_kind).
enum class GroupKeyKind : std::uint8_t {
  Value,       // the item's value
  NodeId,      // the id of the node the item is
  IdOfNode,    // id(node) of a node bound by id: keyed as NodeId, the key its value too
  NodeLabels,  // labels(node) of a node bound by id
};

struct ProjectionPlan {
  struct Item {
    eval::Expr expression;
    SlotIndex column;  // index into `output`
    // A grouping item over a node the MATCH before binds by id (exec/planner.cpp, node_key):
    // the item that is the node reads its id, the group's key, and the column is the node of that
    // id; id(node) reads the same id, which is its column too; labels(node) is keyed by the
    // store's labels of that id, the list made once per group.
    GroupKeyKind key_kind = GroupKeyKind::Value;
    // A grouping item keyed by a node's id whose column nothing reads, neither the projection's
    // WHERE nor the projection right after it (exec/planner.cpp, mark_unread_node_keys): the
    // column holds null, no node made.
    bool unread = false;
    // A grouping item keyed by a node's id whose output column no item or sort key of the
    // projection reads, nor a DISTINCT compares; or an item of an ordered and limited projection,
    // or of one that takes a scan's rows in order, that is a node or a relationship its MATCH
    // binds by id (takes_element_when_kept in exec/planner.cpp): the column holds the element's id
    // until the rows are cut to those SKIP and LIMIT keep, whose elements are made then.
    bool made_when_kept = false;
    // With `made_when_kept`: the element is a relationship.
    bool relationship_made = false;

    // Whether the key is the id of a node bound by id: the item is the node, or its id().
    bool keyed_by_node_id() const noexcept {
      return key_kind == GroupKeyKind::NodeId || key_kind == GroupKeyKind::IdOfNode;
    }
  };
  struct SortKey {
    eval::Expr expression;
    bool descending = false;
  };

  Schema output;
  std::size_t input_width = 0;
  SlotIndex frame_size = 0;
  bool aggregating = false;
  bool distinct = false;
  // Plain projection: every item in written order. Aggregating: the aggregate items; the grouping
  // items are `grouping`, whose values are the group key.
  std::vector<Item> items;
  std::vector<Item> grouping;
  std::vector<eval::AggregateCall> aggregates;
  std::vector<SortKey> order_by;
  // Evaluated with the parameters only.
  std::optional<eval::Expr> skip;
  std::optional<eval::Expr> limit;
  // WITH ... WHERE: evaluated on the finished output rows, whose frame is [output | locals].
  std::optional<eval::Expr> where;
  SlotIndex where_frame_size = 0;
  // The output columns that leave the projection; the ones after them are read by the WHERE
  // alone (variables it reads only inside patterns and subqueries).
  std::size_t visible_width = 0;
  // Chosen by the planning step.
  ProjectionPath path = ProjectionPath::RowByRow;
  // Aggregating: whether its items or sort keys read the input row (then each group keeps its
  // first row, which they read), or only the group's key and aggregates.
  bool reads_group_rows = true;
  // Aggregating: whether the clause after it only counts its rows, reading none of their values.
  bool rows_only_counted = false;
  // Aggregating, with a WHERE and neither DISTINCT, ORDER BY, SKIP nor LIMIT: whether the WHERE
  // reads no node keyed by its id (GroupKeyKind::NodeId), so that it may keep or drop each group
  // before the group's row is made, the node made only for a group kept.
  bool filters_groups = false;
  // Aggregating: whether nothing after it can tell the order of its rows (planner.cpp,
  // order_unseen_into), so that its groups may leave in any order.
  bool order_unseen = false;
  // Aggregating: whether its ORDER BY sorts by every grouping item's column, with neither DISTINCT,
  // SKIP, LIMIT nor WHERE, and nothing of it can fail (planner.cpp, sorts_groups_apart), so that
  // its groups, made in any order, leave in the sort's, but for groups whose keys compare equal
  // though they differ (1 and 1.0), which ProjectionRun::sort_tied tells.
  bool sorted_apart = false;

  SlotIndex output_slot(SlotIndex column) const {
    return static_cast<SlotIndex>(input_width) + column;
  }
};

// How a MATCH finds its matches. Chosen by the planning step.
enum class MatchSearch : std::uint8_t {
  Pattern,     // the matcher (match/matcher.hpp)
  NodeScan,    // a pattern of one free node, scanned in place (match/node_scan.hpp)
  ChainCount,  // counted without enumerating the matches (match/chain_count.hpp)
  // A free start node and one step that nothing names or checks (match::node_with_counted_step),
  // streamed into a projection that groups by the start node alone and aggregates only count(*):
  // the start nodes are scanned as by a NodeScan, and each hands the projection one row counted
  // once per step it can take (match::StepCounter), none when it takes none.
  StepCount,
  // A one-step pattern (match::scannable_step) whose rows feed only a projection that groups by
  // nothing but values of the input row and aggregates only count, min and max, whose results the
  // order of the rows cannot change: the relationships are walked in store order under each input
  // row (match/relationship_scan.hpp) and folded into the aggregates of its group as found. min and
  // max keep the first of equal values, so a tie between values that differ (1 and 1.0) is left to
  // the matcher's order; so is any error, which the order of the rows would choose: the clause then
  // runs as a Pattern search. Also a one-step pattern whose rows feed only the top rows' selection,
  // or a grouping whose aggregates are count alone, with batch programs: its rows are found in
  // store order and each placed where the matcher would give it (the selection's ties, the groups'
  // order of first rows; not the groups of a grouping whose order nothing sees,
  // ProjectionPlan::order_unseen); where the walk is the cheaper, or a row fails, the clause runs
  // as a Pattern search in batches.
  RelationshipScan,
};

// How a RelationshipScan hands the rows it finds in store order to the projection after it.
enum class ScanHandOff : std::uint8_t {
  // Each placed where the matcher would give it as it is found: into the top rows' selection, or
  // a grouping whose aggregates the order of its rows cannot change (count alone).
  Placed,
  // Folded straight into the aggregates of a projection that groups at most by the input row and
  // aggregates only count, min and max.
  Folded,
  // Every row kept first, then all handed on in the matcher's order: into a projection that takes
  // every row one by one (no aggregate, no LIMIT that could stop the walk early), or into any
  // other grouping; where the WHERE keeps many of the rows scanned, the clause leaves the scan for
  // the walk (in batches, into a grouping).
  InOrder,
};

// A claim that every node of `label` (every node, without one) holds only values of the kind of
// `held` under `key`, checked against the store when a run that relies on it starts.
struct HeldKey {
  std::optional<Str> label;
  Str key;
  HeldValues held;
};

// The node in `slot` of a lone-node part, and the walk of the part's candidates without a seek:
// its first label's members, or every node without one (match::walk_place).
struct WalkedSlot {
  SlotIndex slot = 0;
  std::optional<Str> label;
};

// MATCH and OPTIONAL MATCH. Frame: [input row | new variables | anonymous elements, locals].
struct MatchPlan {
  match::CompiledPattern pattern;
  std::optional<eval::Expr> where;
  bool optional = false;
  std::size_t input_width = 0;
  std::size_t output_width = 0;
  SlotIndex frame_size = 0;

  // ---- chosen by the planning step ----
  MatchSearch search = MatchSearch::Pattern;
  // The WHERE with its conjuncts that pin elements by id, or by which a part's start is looked up
  // in a list, made true (match::without_sought), for a Pattern or NodeScan search's match whose
  // elements of those conjuncts were all found by their seeks or lookups; none when there are none.
  std::optional<eval::Expr> where_sought;
  // Only the number of rows is read after this clause (a RETURN of count(*) alone): the rows are
  // counted, as rows of width zero, not copied. A ChainCount search counts them all at once.
  bool counted_only = false;
  // Of a RelationshipScan into a grouping: its grouping keys read nothing of a match but its
  // start node (and the input row), so that all the matches from one start node under one input
  // row fall into one group, whose first row is then told by its start alone.
  bool groups_by_start = false;
  // Of a RelationshipScan: how its rows reach the projection after it.
  ScanHandOff hand_off = ScanHandOff::Placed;
  // The rows go straight into the projection after this clause as they are found, none kept
  // between them: no error can come from this clause (only an interrupt), so the projection's
  // errors cannot overtake one of the match.
  bool streamed = false;
  // The rows go straight into the SET right after this clause as they are found, none kept: the
  // SET ends the query, so no clause reads its rows (update::run_set_fed). As with `streamed`, no
  // error can come from this clause.
  bool streamed_into_set = false;
  // A NodeScan or StepCount whose rows go straight into a projection that reads nothing of the
  // node but its properties and labels: the node's slot holds its id (an Integer) instead of a node
  // value, and those reads are compiled to `Op::StoredNodeProperty` (`Op::StoredNodeLabels`).
  bool binds_node_id = false;
  // With `binds_node_id`: the property keys read by id, once each; for a RelationshipScan, those
  // of its nodes.
  std::vector<Str> read_keys;
  // With `binds_node_id` and the ColumnFilter access (or a PropertyLookup the store may decline)
  // of one label without property entries, when the projection after it takes computed rows
  // (TopK, Aggregate) and the WHERE and what the projection computes per row all have batch
  // programs: those programs. The scan then hands the projection its rows a batch at a time. For
  // a RelationshipScan whose WHERE and aggregate arguments (and grouping keys, or sort keys) all
  // have programs over `column_reads`: those programs. For a Pattern search whose rows feed an
  // aggregation or the top rows' selection right after it, whose every element read is bound by id
  // (for an aggregation, its walked start nodes too) and whose WHERE and what the projection
  // computes per row all have programs over `column_reads`, one at least (none where its rows are
  // only counted and its chain expands a batch at a time, match::expandable_chain): those programs.
  // The matcher's rows, in its order, are then gathered and computed a batch at a time.
  std::shared_ptr<const ScanBatches> batches;
  // Of a RelationshipScan or a Pattern search in batches: the node columns its rows read, by
  // column number (the keys each node bound by id is read for, over its first label or every
  // node), which its batches compute from.
  std::vector<ColumnRead> column_reads;
  // Of a Pattern search whose parts share nothing and whose WHERE's conjuncts each read at most
  // one part: the parts matched once per search each, filtered by their own conjuncts
  // (match/part_product.hpp). Not where the rows stream into a SET, which could change what a
  // part's conjuncts read between rows.
  std::shared_ptr<const match::PartProduct> product;
  // Of a `product`: the programs that compute the conjuncts of its one-node parts over the
  // node columns a batch of nodes at a time, where each conjunct of a part has one; none where no
  // part has them.
  std::shared_ptr<const ProductBatches> product_batches;
  // Of a match whose rows are only counted and whose parts are searched in another order than
  // written (match/part_order.hpp), its WHERE unable to fail only while each of `order_held` holds
  // (HeldKey): the match planned in its written order, run instead where the store does not answer
  // so when the clause starts, so that the errors are those of the written order.
  std::shared_ptr<const MatchPlan> as_written;
  std::vector<HeldKey> order_held;
  // Of a match of lone-node parts searched in another order than written whose rows go on: its
  // parts' nodes in the written order. The written order makes each input row's matches in the
  // order of their nodes' places in those walks, the first part's first; the search puts its
  // matches back in that order before handing them on.
  std::vector<WalkedSlot> written_walks;
};

// UNWIND. Frame: [input row | the variable when new | locals].
struct UnwindPlan {
  eval::Expr list;
  std::string name;  // the variable's
  SlotIndex variable = 0;
  std::size_t output_width = 0;
  SlotIndex frame_size = 0;
  // Chosen by the planning step: `list` is a call of range() with 2 or 3 arguments. Where the
  // clause runs until a LIMIT has its rows (PartPlan::stop_early, stops_at_any_row), its integers
  // are made one at a time as the rows after it need them, the list never built; elsewhere the
  // list is built, its memory asked for at once.
  bool ranged = false;
};

// CALL ... YIELD. Frame: [input row | yielded columns new to it | locals].
struct CallPlan {
  struct Yielded {
    SlotIndex slot;        // a new column, or an input column the yield replaces in place
    std::uint32_t output;  // the procedure's output column
  };
  // A built-in procedure, or else the test procedure of the name as the registry held it when
  // the statement was compiled.
  const Procedure* procedure = nullptr;
  std::shared_ptr<const TestProcedure> test_procedure;
  std::vector<std::string_view> outputs;  // the procedure's output columns
  std::vector<eval::Expr> arguments;      // evaluated per call; no built-in reads them
  // The CALL opens its part: its input is the one row without bindings that every part starts
  // from, so the procedure runs once and its rows are the output. Otherwise it runs per input row,
  // however many rows there are and whatever they bind.
  bool opens_part = false;
  // A CALL written without arguments whose name has a test procedure with inputs takes, when it
  // runs once for the part, the parameters of the inputs' names (none: one is missing).
  bool implicit_arguments = false;
  std::optional<std::vector<Value>> parameter_arguments;
  // One per YIELD item in written order (without items: per output); items that yield one name
  // write its one slot in turn, so the later value stays.
  std::vector<Yielded> yielded;
  // YIELD names its columns: a row that lacks one of them is an error, not a null.
  bool explicit_yield = false;
  std::optional<eval::Expr> where;  // after YIELD: keeps rows whose value is exactly true
  std::size_t output_width = 0;
  SlotIndex frame_size = 0;
};

struct UpdateClausePlan {
  update::UpdatePlanPtr plan;
};

using ClausePlan = std::variant<MatchPlan, UnwindPlan, ProjectionPlan, CallPlan, UpdateClausePlan>;

// Reading clauses that stop once the projection after them has its rows (chosen by the planning
// step): the clauses [first, projection) run row by row into the projection at `projection` (a
// clause of the part, or its result when that is the number of clauses), which has a LIMIT and
// neither ORDER BY, DISTINCT nor aggregation; once it holds the rows its SKIP and LIMIT keep, the
// clauses stop. None of them can raise an error, nor can the projection's items where, for each
// of `held`, every node of its label (every node, without one) holds only values of its kind
// under its key (HeldKey): the run stops early only where the store answers so when it starts (the
// clauses and items read those properties as texts or numbers, see match::HeldProof).
struct StopEarly {
  std::size_t first = 0;
  std::size_t projection = 0;
  std::vector<HeldKey> held;
};

struct PartPlan {
  std::vector<ClausePlan> clauses;
  // The last RETURN of the part, applied to the rows that reach the end; none: no rows result.
  std::optional<ProjectionPlan> result;
  // The result's column names (the RETURN's, or a standalone CALL's yielded columns).
  std::vector<std::string> columns;
  bool standalone_call = false;
  // Chosen by the planning step, in clause order, none overlapping.
  std::vector<StopEarly> stop_early;
  // Chosen by the planning step: no clause of the part, nor its RETURN (which has no SKIP or
  // LIMIT), can raise an error or change the store, so a caller that asks only whether the part
  // gives a row (EXISTS) may stop at its first.
  bool stops_at_any_row = false;
};

struct StatementPlan {
  std::vector<PartPlan> parts;  // empty for an index statement
  bool union_all = false;
};

// EXISTS { ... }: the parts of a subquery, compiled over a first row that carries every variable
// the enclosing expression sees (`imported`: their slots in the enclosing frame, in column order).
// A part's rows are its RETURN's, or without one the rows after its last clause.
struct SubqueryPlan {
  std::vector<PartPlan> parts;
  bool union_all = false;
  std::vector<SlotIndex> imported;
};

// Compiles the subquery of an EXISTS expression met in `enclosing`. Throws Error for what
// `compile_statement` refuses and InternalError for an updating clause before the first RETURN.
SubqueryPlan compile_subquery(const ast::Query& query, const eval::Scope& enclosing);

// Compiles one statement. Throws Error (see the file comment).
StatementPlan compile_statement(const ast::Statement& statement, const ValueMap& parameters);

// Compiles one query part whose first clause receives rows of the schema `input` (a subquery
// over its outer row, say; empty for a part of a statement). `deduplicated`: as plan_part takes it.
PartPlan compile_part(const ast::SingleQuery& query, const ValueMap& parameters,
                      const Schema& input = Schema(), bool deduplicated = false);

}  // namespace kestrin::exec
