// The clauses that only read: MATCH and OPTIONAL MATCH, UNWIND, WITH, and CALL of a procedure.
//
// `ClauseRunner<Store>` runs one compiled clause (exec/plan.hpp) over the rows of the clause before
// it and returns the rows after it, or a whole query part (`run_part`). The statement runner
// (exec/executor.hpp) uses it beside the updating clauses; EXISTS subqueries (exec/subquery.hpp),
// which never change the store, use it alone. Long loops poll the interrupt hook.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/evaluator.hpp"
#include "kestrin/eval/functions/integer_range.hpp"
#include "kestrin/exec/plan.hpp"
#include "kestrin/exec/procedures.hpp"
#include "kestrin/exec/product_batches.hpp"
#include "kestrin/exec/projection.hpp"
#include "kestrin/exec/relationship_batches.hpp"
#include "kestrin/exec/test_procedures.hpp"
#include "kestrin/match/chain_count.hpp"
#include "kestrin/match/chain_expansion.hpp"
#include "kestrin/match/matcher.hpp"
#include "kestrin/match/node_scan.hpp"
#include "kestrin/match/part_product_search.hpp"
#include "kestrin/match/relationship_scan.hpp"

namespace kestrin::exec {

// The test whether a node bound by id can take a free step (the pattern of a pattern predicate of
// match::one_free_step_from_bound), or its negation, answered for many nodes at once, the step's
// types resolved once (the store keeps no relationship types a read could add), and the check of
// the node across made once for all the batches of a run. Nothing in it can fail, so it may be
// answered for nodes that conditions before it would have passed over.
template <GraphBackend Store>
class StepTest {
 public:
  StepTest(const Store& store, const match::CompiledPattern& pattern, bool negated)
      : negated_(negated),
        relationship_(&pattern.parts.front().steps.front().first),
        far_(&pattern.parts.front().steps.front().second),
        types_(store, *relationship_) {}

  // The test of a node filter's condition, where it is such a predicate answered from its node's
  // id, or its negation; else none.
  static std::optional<StepTest> of(const Store& store, const eval::Expr& condition) {
    const bool negated = condition.op == eval::Op::Unary &&
                         static_cast<ast::UnaryOperator>(condition.code) == ast::UnaryOperator::Not;
    const eval::Expr& tested = negated ? condition.args[0] : condition;
    constexpr std::uint8_t kById = eval::kOneFreeStep | eval::kStartById;
    if (tested.op != eval::Op::PatternPredicate || (tested.flags & kById) != kById) {
      return std::nullopt;
    }
    return StepTest(store, *tested.pattern, negated);
  }

  // Sets out[i] to whether the test holds for node ids[i]: false for an unknown id, unnegated.
  void answer(const Store& store, std::span<const NodeId> ids, bool* out) const {
    match::can_step_to(store, ids, relationship_->direction, types_, *far_, out, &far_check_);
    if (negated_) std::for_each(out, out + ids.size(), [](bool& holds) { holds = !holds; });
  }

 private:
  bool negated_;
  const match::RelationshipElement* relationship_;
  const match::NodeElement* far_;
  match::TypeFilter types_;
  mutable std::optional<match::ScanEndCheck<Store>> far_check_;
};

// The answers to the start predicates of a scan's batch programs under the scan's frame: a free
// step's read off the store (StepTest); the others' by their anchor first.
template <GraphBackend Store>
class StoreStartPredicateAnswers final : public StartPredicateAnswers {
 public:
  StoreStartPredicateAnswers(const eval::Evaluator<Store>& evaluator,
                             const StartPredicates& predicates, Value* frame)
      : evaluator_(evaluator), predicates_(predicates), frame_(frame) {
    free_steps_.reserve(predicates.size());
    for (const auto& pattern : predicates) {
      if (pattern->bound_start_anchor) {
        free_steps_.emplace_back();
      } else {
        free_steps_.emplace_back(StepTest<Store>(evaluator.store(), *pattern, false));
      }
    }
  }

  void answer(std::size_t predicate, std::span<const NodeId> ids, Lane* out) const override {
    std::array<bool, kBatchSize> holds;
    if (free_steps_[predicate]) {
      free_steps_[predicate]->answer(evaluator_.store(), ids, holds.data());
    } else {
      evaluator_.anchored_matches(predicates_[predicate], ids, frame_, holds.data());
    }
    for (std::size_t r = 0; r < ids.size(); ++r) {
      out[r].kind = ValueKind::Boolean;
      out[r].boolean = holds[r];
    }
  }

 private:
  const eval::Evaluator<Store>& evaluator_;
  const StartPredicates& predicates_;
  Value* frame_;
  std::vector<std::optional<StepTest<Store>>> free_steps_;  // by predicate; none: anchored
};

template <GraphBackend Store>
class ClauseRunner {
 public:
  explicit ClauseRunner(const eval::Evaluator<Store>& evaluator) : evaluator_(evaluator) {}

  RowSet run_clause(const ProjectionPlan& plan, RowSet rows);

  RowSet run_clause(const MatchPlan& plan, RowSet rows);

  // Runs the clauses of `part` over `rows`, then its RETURN if it has one, and returns the rows
  // after it. A streamed MATCH hands each row straight to the WITH or RETURN right after it (no
  // rows kept between them), in batches where it has them; the clauses of a `PartPlan::stop_early`
  // run each row through to the projection after them until it has its rows. Updating clauses go to
  // `run_update(plan, rows)`, which returns the rows after them; the SET after a MATCH
  // `streamed_into_set` goes to `run_update(plan, feed)`, where `feed(take)` runs the MATCH and
  // hands each row it finds to `take`.
  template <typename RunUpdate>
  RowSet run_part(const PartPlan& part, RowSet rows, RunUpdate&& run_update) {
    const std::size_t count = part.clauses.size();
    bool result_done = false;
    auto stop = part.stop_early.begin();
    for (std::size_t c = 0; c < count; ++c) {
      if (stop != part.stop_early.end() && stop->first == c && !holds_only(stop->held)) {
        ++stop;  // run as written, to the errors the proof of the values held would have ruled out
      }
      if (stop != part.stop_early.end() && stop->first == c) {
        const std::size_t at = stop->projection;
        const ProjectionPlan& next =
            at < count ? std::get<ProjectionPlan>(part.clauses[at]) : *part.result;
        RowSet after = run_stopping(std::span(part.clauses).subspan(c, at - c), next, rows);
        RowSet::drop(std::move(rows));
        rows = std::move(after);
        ++stop;
        result_done = at == count;
        c = at;
        continue;
      }
      const ClausePlan& clause = part.clauses[c];
      if (const auto* planned = std::get_if<MatchPlan>(&clause)) {
        const MatchPlan* match = &in_runnable_order(*planned);
        if (match->streamed_into_set) {
          RowSet after = run_update(std::get<UpdateClausePlan>(part.clauses[c + 1]),
                                    [&](auto&& take) { run_match(*match, rows, take); });
          RowSet::drop(std::move(rows));
          rows = std::move(after);
          ++c;
          continue;
        }
        const ProjectionPlan* next = c + 1 < count
                                         ? std::get_if<ProjectionPlan>(&part.clauses[c + 1])
                                         : (part.result ? &*part.result : nullptr);
        std::optional<RowSet> scanned;
        const bool scan = match->search == MatchSearch::RelationshipScan;
        if (scan && match->hand_off == ScanHandOff::Folded) {
          scanned = run_relationship_scan(*match, *next, rows);
        } else if (scan && match->hand_off == ScanHandOff::InOrder) {
          scanned = run_rows_in_order(*match, *next, rows);
          if (!scanned && next->aggregating) scanned = run_pattern_in_batches(*match, *next, rows);
        } else if (scan) {
          scanned = run_placed_scan(*match, *next, rows);
          // Where the matcher's walk is the shorter, or a row fails: its rows in batches.
          if (!scanned) scanned = run_pattern_in_batches(*match, *next, rows);
        } else if (match->search == MatchSearch::Pattern && match->batches) {
          scanned = run_pattern_in_batches(*match, *next, rows);
        }
        if (scanned || match->streamed) {
          RowSet matched = scanned ? std::move(*scanned) : run_streamed(*match, *next, rows);
          RowSet::drop(std::move(rows));
          rows = std::move(matched);
          result_done = c + 1 == count;
          ++c;
          continue;
        }
        rows = run_clause(*match, std::move(rows));
        continue;
      }
      rows = std::visit(
          [&](const auto& plan) {
            if constexpr (std::is_same_v<std::decay_t<decltype(plan)>, UpdateClausePlan>) {
              return run_update(plan, std::move(rows));
            } else {
              return run_clause(plan, std::move(rows));
            }
          },
          clause);
    }
    if (part.result && !result_done) rows = run_clause(*part.result, std::move(rows));
    return rows;
  }

  RowSet run_clause(const UnwindPlan& plan, RowSet rows);

  // Whether `part` gives a row when run over `rows`, stopping at its first.
  // REQUIRES: part.stops_at_any_row.
  bool has_row(const PartPlan& part, const RowSet& rows);

  // With `absent` (a CALL that is its part's whole query), a yielded value that the procedure's
  // row lacks is marked there, one flag per output cell, instead of reading as null.
  RowSet run_clause(const CallPlan& plan, RowSet rows, std::vector<bool>* absent = nullptr);

 private:
  // Runs `plan`, a streamed MATCH, under each row of `rows` into the projection `next` after it
  // and returns the projection's rows.
  RowSet run_streamed(const MatchPlan& plan, const ProjectionPlan& next, const RowSet& rows);

  // `plan`, or the plan of its match in the written order where its own order relies on values
  // the store does not hold only (MatchPlan::as_written).
  const MatchPlan& in_runnable_order(const MatchPlan& plan) const {
    return plan.as_written && !holds_only(plan.order_held) ? *plan.as_written : plan;
  }

  // Whether, for each of `held`, every node of its label (every node, without one) holds only
  // values of its kind under its key (see StopEarly); false when the store cannot tell (out of
  // memory).
  bool holds_only(const std::vector<HeldKey>& held) const {
    try {
      return std::all_of(held.begin(), held.end(), [&](const HeldKey& key) {
        const LookupLabel label = key.label ? LookupLabel(key.label->view()) : LookupLabel();
        return evaluator_.store().holds_only(label, key.key.view(), key.held);
      });
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  // Runs `chain`, the clauses of a PartPlan::stop_early, under each row of `rows`, each row they
  // give going on through them into the projection `next`, until it has its rows; returns the
  // projection's rows.
  RowSet run_stopping(std::span<const ClausePlan> chain, const ProjectionPlan& next,
                      const RowSet& rows);

  // The searches of a MATCH, kept across its input rows: the matcher, and the product search of a
  // plan with a `MatchPlan::product` and the batches of its parts, made when first run.
  struct Searches {
    Searches(const eval::Evaluator<Store>& evaluator, std::size_t first_walked)
        : matcher(evaluator, first_walked), first_walked(first_walked) {}

    // Runs `plan`'s product search under `frame`, as PartProductSearch::run.
    template <typename OnMatch>
    bool run_product(const eval::Evaluator<Store>& evaluator, const MatchPlan& plan, Value* frame,
                     OnMatch&& on_match) {
      if (!product_search) {
        product_search.emplace(evaluator, first_walked);
        if (plan.product_batches) {
          product_batches.emplace(evaluator.store(), *plan.product, *plan.product_batches);
        }
      }
      return product_search->run(*plan.product, frame, on_match,
                                 product_batches ? &*product_batches : nullptr);
    }

    match::Matcher<Store> matcher;
    std::size_t first_walked;
    std::optional<match::PartProductSearch<Store>> product_search;
    std::optional<ProductPartBatches<Store>> product_batches;
  };

  // The state of a run of clauses that may stop between rows (run_from): per clause its frame,
  // and the searches of a MATCH or a projection.
  struct Stopping {
    // `first_walked`: the first go of the matchers' walks (match::Matcher).
    Stopping(std::span<const ClausePlan> clauses, const eval::Evaluator<Store>& evaluator,
             std::size_t first_walked);

    std::span<const ClausePlan> chain;
    std::vector<std::vector<Value>> frames;
    std::vector<std::unique_ptr<Searches>> searches;
    std::vector<std::unique_ptr<ProjectionRun>> projections;
    InterruptCheckpoint checkpoint;
  };

  // Runs clause `c` of `run.chain` and those after it under `row`, handing each row after the last
  // to `sink`, until it answers false; false when it was stopped that way.
  template <typename Sink>
  bool run_from(Stopping& run, std::size_t c, std::span<const Value> row, Sink& sink) {
    if (c == run.chain.size()) return sink(row);
    auto next = [&](std::span<const Value> out) { return run_from(run, c + 1, out, sink); };
    std::vector<Value>& frame = run.frames[c];
    const ClausePlan& clause = run.chain[c];
    if (const auto* match = std::get_if<MatchPlan>(&clause)) {
      return match_row(in_runnable_order(*match), *run.searches[c], frame, row, next);
    }
    if (const auto* unwind = std::get_if<UnwindPlan>(&clause)) {
      load(frame, row);
      const UnwoundItems items = unwound_items(*unwind, frame.data());
      for (std::uint64_t k = 0; k < items.size(); ++k) {
        run.checkpoint.step();
        frame[unwind->variable] = items[k];
        if (!next(prefix(frame, unwind->output_width))) return false;
      }
      return true;
    }
    const auto out = run.projections[c]->pass(row);
    return !out || next(*out);
  }

  // Matches `plan` under each row of `rows` and hands each output row to `emit` (of no values
  // when only the rows are counted).
  template <typename Emit>
  void run_match(const MatchPlan& plan, const RowSet& rows, Emit&& emit) {
    std::vector<Value> frame(plan.frame_size);
    Searches searches(evaluator_, plan.streamed_into_set ? match::Matcher<Store>::kWholeWalk
                                                         : match::Matcher<Store>::kFirstWalked);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      match_row(plan, searches, frame, rows.row(r), [&](std::span<const Value> row) {
        emit(row);
        return true;
      });
    }
  }

  // Matches `plan` under `row` with `searches` in `frame` and hands each output row to `emit`,
  // until it answers false; false when it was stopped that way.
  template <typename Emit>
  bool match_row(const MatchPlan& plan, Searches& searches, std::vector<Value>& frame,
                 std::span<const Value> row, Emit&& emit) {
    if (!plan.written_walks.empty()) {
      return match_in_written_order(plan, searches, frame, row, emit);
    }
    return search_row(plan, searches, frame, row, emit);
  }

  // match_row for a plan whose matches are put back in the written order: that of their nodes'
  // places in the written parts' walks, the first part's first (MatchPlan::written_walks).
  template <typename Emit>
  [[gnu::noinline]] bool match_in_written_order(const MatchPlan& plan, Searches& searches,
                                                std::vector<Value>& frame,
                                                std::span<const Value> row, Emit& emit) {
    const Store& store = evaluator_.store();
    const std::size_t parts = plan.written_walks.size();
    RowSet found(plan.output_width);
    std::vector<std::size_t> places;
    search_row(plan, searches, frame, row, [&](std::span<const Value> match) {
      found.append(match);
      for (const WalkedSlot& walk : plan.written_walks) {
        const Value& node = frame[walk.slot];
        const NodeId id = node.is(ValueKind::Integer) ? static_cast<NodeId>(node.as_integer())
                                                      : node.as_node().id;
        places.push_back(walk.label ? store.label_place(id, walk.label->view())
                                    : store.node_place(id));
      }
      return true;
    });
    std::vector<std::size_t> order(found.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto placed = [&](std::size_t m) {
      return places.begin() + static_cast<std::ptrdiff_t>(m * parts);
    };
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      return std::lexicographical_compare(placed(x), placed(x + 1), placed(y), placed(y + 1));
    });
    for (const std::size_t m : order) {
      if (!emit(found.row(m))) return false;
    }
    return true;
  }

  // match_row for matches handed on in the order the search finds them.
  template <typename Emit>
  bool search_row(const MatchPlan& plan, Searches& searches, std::vector<Value>& frame,
                  std::span<const Value> row, Emit&& emit) {
    match::Matcher<Store>& matcher = searches.matcher;
    const std::size_t width = plan.counted_only ? 0 : plan.output_width;
    load(frame, row);
    bool matched = false;
    const bool scanned = plan.search == MatchSearch::NodeScan;
    bool looked_up = false;  // a NodeScan's nodes came from its lookup
    // A match the WHERE keeps (the product search applies the WHERE itself).
    auto on_kept = [&] {
      matched = true;
      return static_cast<bool>(emit(prefix(frame, width)));
    };
    auto on_match = [&] {
      const bool sought = scanned ? looked_up : matcher.all_sought();
      const eval::Expr* where = plan.where_sought && sought ? &*plan.where_sought
                                : plan.where                ? &*plan.where
                                                            : nullptr;
      if (where != nullptr && !evaluator_.holds(*where, frame.data())) return true;
      return on_kept();
    };
    const bool finished =
        scanned ? match::scan_nodes(evaluator_, plan.pattern.parts.front().start, frame.data(),
                                    plan.binds_node_id, plan.read_keys, on_match, &looked_up)
        : plan.product ? searches.run_product(evaluator_, plan, frame.data(), on_kept)
                       : matcher.run(plan.pattern, frame.data(), on_match);
    if (!finished) return false;
    if (plan.optional && !matched) {
      load(frame, row);
      for (std::size_t s = row.size(); s < plan.output_width; ++s) frame[s] = Value();
      return emit(prefix(frame, width));
    }
    return true;
  }

  // The list `plan` unwinds under `frame`: null, or a List. Throws WrongType for anything else.
  Value unwound_list(const UnwindPlan& plan, Value* frame) const {
    Value list = evaluator_.evaluate(plan.list, frame);
    if (!list.is_null() && !list.is(ValueKind::List)) {
      throw Error::wrong_type("UNWIND requires a list, got " + std::string(Value::type_name(list)));
    }
    return list;
  }

  // The items an UNWIND that may stop early hands on for one row: those of its list, or of its
  // range call's integers, made one at a time (UnwindPlan::ranged).
  struct UnwoundItems {
    Value list;  // null, or the List unwound
    std::optional<IntegerRange> range;

    std::uint64_t size() const {
      return range ? range->count : list.is_null() ? 0 : list.as_list().size();
    }
    Value operator[](std::uint64_t k) const {
      return range ? Value::integer(range->at(k)) : list.as_list()[k];
    }
  };

  // The items `plan` unwinds under `frame`, with the errors of unwound_list.
  UnwoundItems unwound_items(const UnwindPlan& plan, Value* frame) const {
    if (!plan.ranged) return {unwound_list(plan, frame), std::nullopt};
    std::array<Value, 3> arguments;
    const std::size_t count = plan.list.args.size();
    for (std::size_t a = 0; a < count; ++a) {
      arguments[a] = evaluator_.evaluate(plan.list.args[a], frame);
    }
    return {Value(), integer_range(std::span<const Value>(arguments.data(), count))};
  }

  // `run_match` of a scan of node ids (`plan.batches`) into `projection`: the ids the scan hands
  // over are computed a batch at a time and fed as computed rows. A batch the programs
  // cannot compute (nothing of it applied yet), or a scan without the columns the programs read,
  // goes row by row as in `run_match`, which gives its rows' values and errors.
  void run_match_in_batches(const MatchPlan& plan, const ScanBatches& batches, const RowSet& rows,
                            ProjectionRun& projection);

  // The rows of the projection `next` after `plan`, a RelationshipScan, run under each row of
  // `rows`: the matches found in store order and folded straight into the aggregates of the
  // input row's group, which its first match opens. None when
  // that order could show (a tie of min or max between values that differ, or an error, which
  // the first failing row would choose), or where the matcher's walk is the cheaper
  // (walk_cheaper_than_scan): the clause is then run by the matcher.
  std::optional<RowSet> run_relationship_scan(const MatchPlan& plan, const ProjectionPlan& next,
                                              const RowSet& rows);

  // Whether the matcher's walk of `plan`, a RelationshipScan, reads fewer relationships than the
  // scan (match::walk_cheaper_than_scan), or its walk back from a rarer labelled far node does
  // (match::labelled_step_cheaper), its start looked up under the first row of `rows` where it is
  // looked up (the number found may differ under another).
  bool walk_cheaper_than_scan(const MatchPlan& plan, const RowSet& rows);

  // The rows of the projection `next` after `plan`, a RelationshipScan into the top rows'
  // selection (ProjectionPath::TopK) or into a grouping that counts only, run under each row of
  // `rows`: the matches found in store order, computed a batch at a time (row by row where the
  // programs cannot compute a batch, or the store keeps no column they read: a second ask makes
  // it), each placed where the matcher would give it (match::StepPlaces) when its sort keys tie
  // with a row kept, or where it may be its group's first row (a grouping whose order nothing sees
  // opens its groups as they come). None where the matcher's walk is the cheaper
  // (match::walk_cheaper_than_scan), or where a row raises an error, which the matcher's order
  // would choose, or where the groups placed are many and small.
  std::optional<RowSet> run_placed_scan(const MatchPlan& plan, const ProjectionPlan& next,
                                        const RowSet& rows);

  // Scans the matches of `plan`, a RelationshipScan, into `batched` under each row of `rows` in
  // turn, loaded into `frame` with `input` its index, calling `run_batch()` on every batch.
  template <typename RunBatch>
  void scan_under_rows(const MatchPlan& plan, const RowSet& rows, std::vector<Value>& frame,
                       RelationshipBatches& batched, std::uint64_t& input, RunBatch&& run_batch) {
    for (input = 0; input < rows.size(); ++input) {
      load(frame, rows, input);
      add_scanned_rows(evaluator_.store(), plan, batched, run_batch);
      run_batch();
    }
  }

  // The rows of the projection `next` after `plan`, a RelationshipScan that hands its rows on in
  // order (ScanHandOff::InOrder), run under each row of `rows`: the matches found in store order
  // and filtered a batch at a time (row by row where the programs cannot compute a batch), then
  // handed on in the order the matcher would give them (match::StepPlaces). None where the
  // matcher's walk is the cheaper (match::walk_cheaper_than_scan), where the WHERE raises an
  // error for a row, which the matcher's order would choose, or where the WHERE keeps many of the
  // rows scanned; an error of the projection is its own, met in that order.
  std::optional<RowSet> run_rows_in_order(const MatchPlan& plan, const ProjectionPlan& next,
                                          const RowSet& rows);

  // The rows of the projection `next` after `plan`, a Pattern search with batches, run under each
  // row of `rows`: the matcher's rows, in its order, gathered by the ids they bind and computed a
  // batch at a time (row by row where the programs cannot compute a batch, or the store keeps no
  // column they read), the starts and rows its start and node filters hold for alone. None where
  // a row raises an error, which the plain run gives in its own order, or where a filter cannot
  // tell a start's or a row's part in the WHERE: the clause is then run that way.
  std::optional<RowSet> run_pattern_in_batches(const MatchPlan& plan, const ProjectionPlan& next,
                                               const RowSet& rows);

  // `run_match` of a StepCount search into `projection`: each start node that can take the step
  // hands its row over once, counted once per step.
  void run_step_counts(const MatchPlan& plan, const RowSet& rows, ProjectionRun& projection) {
    std::vector<Value> frame(plan.frame_size);
    const match::PatternPart& part = plan.pattern.parts.front();
    const SlotIndex slot = part.start.slot;
    match::StepCounter<Store> counter(evaluator_.store(), part.steps.front().first);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      load(frame, rows, r);
      match::scan_nodes(
          evaluator_, part.start, frame.data(), plan.binds_node_id, plan.read_keys, [&] {
            const Value& node = frame[slot];
            const std::uint64_t steps = counter.steps_from(
                plan.binds_node_id ? static_cast<NodeId>(node.as_integer()) : node.as_node().id);
            if (steps != 0) projection.add_counted(prefix(frame, plan.output_width), steps);
            return true;
          });
    }
  }

  // Each clause run works on a frame of its own, so a run started from inside an expression (a
  // subquery) leaves the frame of the clause around it alone.
  static void load(std::vector<Value>& frame, const RowSet& rows, std::size_t r) {
    load(frame, rows.row(r));
  }
  static void load(std::vector<Value>& frame, std::span<const Value> row) {
    std::copy(row.begin(), row.end(), frame.begin());
  }
  static std::span<const Value> prefix(const std::vector<Value>& frame, std::size_t width) {
    return {frame.data(), width};
  }

  const eval::Evaluator<Store>& evaluator_;
};

template <GraphBackend Store>
RowSet ClauseRunner<Store>::run_clause(const ProjectionPlan& plan, RowSet rows) {
  return ProjectionRun(plan, evaluator_).run(std::move(rows));
}

template <GraphBackend Store>
RowSet ClauseRunner<Store>::run_clause(const MatchPlan& plan, RowSet rows) {
  RowSet out(plan.counted_only ? 0 : plan.output_width);
  if (plan.search == MatchSearch::ChainCount) {
    // The pattern reads nothing of the input row: every row has the same number of matches.
    if (rows.empty()) return out;
    std::uint64_t matches = match::ChainCounter<Store>(evaluator_.store(), plan.pattern).count();
    if (plan.optional) matches = std::max<std::uint64_t>(matches, 1);
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(matches, rows.size(), &total) || total > match::kCountLimit) {
      throw match::count_beyond_range();
    }
    out.append_empty(total);
  } else {
    run_match(plan, rows, [&](std::span<const Value> row) { out.append(row); });
  }
  RowSet::drop(std::move(rows));
  return out;
}

template <GraphBackend Store>
RowSet ClauseRunner<Store>::run_clause(const UnwindPlan& plan, RowSet rows) {
  std::vector<Value> frame(plan.frame_size);
  RowSet out(plan.output_width);
  InterruptCheckpoint checkpoint;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    load(frame, rows, r);
    const Value list = unwound_list(plan, frame.data());
    if (list.is_null()) continue;
    // One input row (the usual UNWIND of a parameter) sizes the output once; reserving per row
    // of many would defeat the rows' geometric growth.
    if (rows.size() == 1) out.reserve(list.as_list().size());
    for (const Value& item : list.as_list()) {
      checkpoint.step();
      frame[plan.variable] = item;
      out.append(prefix(frame, plan.output_width));
    }
  }
  RowSet::drop(std::move(rows));
  return out;
}

template <GraphBackend Store>
RowSet ClauseRunner<Store>::run_clause(const CallPlan& plan, RowSet rows,
                                       std::vector<bool>* absent) {
  std::vector<Value> frame(plan.frame_size);
  RowSet out(plan.output_width);
  const std::size_t input_width = rows.width();
  const bool once = plan.opens_part;
  std::vector<Value> arguments;
  InterruptCheckpoint checkpoint;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    checkpoint.step();
    load(frame, rows, r);
    arguments.clear();
    if (once && plan.implicit_arguments) {
      if (!plan.parameter_arguments) {
        throw Error::invalid_argument("Missing parameter for implicit argument resolution");
      }
      arguments = *plan.parameter_arguments;
    } else {
      for (const eval::Expr& argument : plan.arguments) {
        arguments.push_back(evaluator_.evaluate(argument, frame.data()));
      }
    }
    bool yielded = false;
    // `cell(output)` is the procedure row's value of an output column, or nullptr.
    auto emit = [&](auto&& cell) {
      checkpoint.step();
      const std::size_t first_flag = absent ? absent->size() : 0;
      if (absent) absent->resize(first_flag + plan.output_width);
      for (const CallPlan::Yielded& y : plan.yielded) {
        const Value* value = cell(y.output);
        if (value == nullptr && plan.explicit_yield) {
          throw Error::variable_not_found(std::string(plan.outputs[y.output]));
        }
        if (value != nullptr) {
          frame[y.slot] = *value;
        } else if (y.slot < input_width) {
          frame[y.slot] = rows.row(r)[y.slot];  // the input row keeps a binding the row lacks
        } else {
          frame[y.slot] = Value();
          if (absent) (*absent)[first_flag + y.slot] = true;
        }
      }
      if (plan.where) {
        const Value keep = evaluator_.evaluate(*plan.where, frame.data());
        if (!(keep.is(ValueKind::Boolean) && keep.as_boolean())) {
          if (absent) absent->resize(first_flag);
          return;
        }
      }
      out.append(prefix(frame, plan.output_width));
      yielded = true;
    };
    if (plan.procedure != nullptr) {
      for (const std::vector<Value>& values : run_procedure(*plan.procedure, evaluator_.store())) {
        emit([&](std::uint32_t output) { return &values[output]; });
      }
    } else {
      for (const Record& record : run_test_procedure(*plan.test_procedure, arguments)) {
        emit([&](std::uint32_t output) { return record.find(plan.outputs[output]); });
      }
    }
    // A row the procedure answers with nothing passes on, its new yielded columns null.
    if (!yielded && !once) {
      load(frame, rows, r);
      for (std::size_t s = input_width; s < plan.output_width; ++s) frame[s] = Value();
      out.append(prefix(frame, plan.output_width));
    }
  }
  RowSet::drop(std::move(rows));
  return out;
}

template <GraphBackend Store>
RowSet ClauseRunner<Store>::run_streamed(const MatchPlan& plan, const ProjectionPlan& next,
                                         const RowSet& rows) {
  ProjectionRun projection(next, evaluator_);
  if (plan.search == MatchSearch::StepCount) {
    run_step_counts(plan, rows, projection);
  } else if (plan.batches && plan.search == MatchSearch::NodeScan) {
    run_match_in_batches(plan, *plan.batches, rows, projection);
  } else {
    run_match(plan, rows, [&](std::span<const Value> row) { projection.add(row); });
  }
  return projection.finish();
}

// The first of the values that order first (`sign` -1, min) or last (`sign` 1, max), and whether
// a value that differs from it ties with it, so that another order of the same values could give
// that value instead.
struct Extreme {
  Value value;
  bool tied = false;

  void offer(const Value& candidate, int sign) {
    if (candidate.is_null() || below(candidate, sign)) return;
    if (value.is_null()) {
      value = candidate;
      return;
    }
    const auto order = Value::order_cmp(candidate, value);
    if (sign < 0 ? order < 0 : order > 0) {
      value = candidate;
      tied = false;
    } else if (order == 0 && !Value::key_equals(candidate, value)) {
      tied = true;
    }
  }

  // Whether `candidate` orders strictly before the extreme (after it, for min), told without the
  // general order for two numbers of one kind; false when it would take that order to tell.
  bool below(const Value& candidate, int sign) const {
    if (candidate.is(ValueKind::Float) && value.is(ValueKind::Float)) {
      return sign > 0 ? candidate.as_float() < value.as_float()
                      : candidate.as_float() > value.as_float();
    }
    if (candidate.is(ValueKind::Integer) && value.is(ValueKind::Integer)) {
      return sign > 0 ? candidate.as_integer() < value.as_integer()
                      : candidate.as_integer() > value.as_integer();
    }
    return false;
  }

  // Offers at once the arguments `lanes` of the rows of a computed batch that `kept` keeps, where
  // they are all Integers or all Floats but NaN and zero (nulls aside): their extreme is found
  // over the numbers alone, and no two of them can tie. False, having offered nothing, otherwise.
  template <typename Kept>
  bool offer_numbers(const Lane* lanes, std::size_t rows, const Kept& kept, int sign) {
    return sign > 0 ? offer_numbers<true>(lanes, rows, kept)
                    : offer_numbers<false>(lanes, rows, kept);
  }

  // The same for max (`kMax`) or min, in one pass without a branch on the values.
  template <bool kMax, typename Kept>
  bool offer_numbers(const Lane* lanes, std::size_t rows, const Kept& kept) {
    bool integers = false;
    bool floats = false;
    bool refused = false;  // another kind, NaN or a zero
    std::int64_t integer =
        kMax ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    double floating =
        kMax ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    for (std::size_t r = 0; r < rows; ++r) {
      const Lane& lane = lanes[r];
      const bool taken = kept(r);
      const bool is_integer = taken && lane.kind == ValueKind::Integer;
      const bool is_float = taken && lane.kind == ValueKind::Float;
      std::int64_t as_integer;
      double as_float;
      std::memcpy(&as_integer, &lane.integer, sizeof as_integer);
      std::memcpy(&as_float, &lane.integer, sizeof as_float);
      refused |= taken && !is_integer && !is_float && lane.kind != ValueKind::Null;
      refused |= is_float && (std::isnan(as_float) || as_float == 0);
      integers |= is_integer;
      floats |= is_float;
      integer =
          is_integer && (kMax ? as_integer > integer : as_integer < integer) ? as_integer : integer;
      floating =
          is_float && (kMax ? as_float > floating : as_float < floating) ? as_float : floating;
    }
    if (refused || (integers && floats)) return false;
    const int sign = kMax ? 1 : -1;
    if (integers) offer(Value::integer(integer), sign);
    if (floats) offer(Value::floating(floating), sign);
    return true;
  }
};

template <GraphBackend Store>
std::optional<RowSet> ClauseRunner<Store>::run_relationship_scan(const MatchPlan& plan,
                                                                 const ProjectionPlan& next,
                                                                 const RowSet& rows) {
  if (walk_cheaper_than_scan(plan, rows)) return std::nullopt;
  ProjectionRun projection(next, evaluator_);
  std::vector<Value> frame(plan.frame_size);
  // The group of the matches under the input row loaded in the frame, opened by the first of them
  // (only the input row's values are read of it).
  std::optional<std::uint32_t> group;
  const auto input_group = [&] {
    if (!group) group = projection.group_of(prefix(frame, plan.output_width));
    return *group;
  };
  // Per aggregate call: 0 for count (folded as found), -1 for min, 1 for max.
  std::vector<int> signs;
  for (const eval::AggregateCall& call : next.aggregates) {
    signs.push_back(call.lowered_name == "min" ? -1 : call.lowered_name == "max" ? 1 : 0);
  }
  std::vector<Extreme> extremes(next.aggregates.size());
  // Folds one row in, whose argument of aggregate call a is `argument(a)`.
  const auto fold = [&](auto&& argument) {
    projection.count_rows(input_group(), 1);
    for (std::size_t a = 0; a < signs.size(); ++a) {
      if (next.aggregates[a].lowered_name.empty()) continue;  // count(*)
      if (signs[a] == 0) {
        projection.aggregate(a).update(*group, argument(a));
      } else {
        extremes[a].offer(argument(a), signs[a]);
      }
    }
  };
  const match::RelationshipElement& relationship = plan.pattern.parts.front().steps.front().first;
  const SlotIndex scanned = relationship.slot;
  // A row of the frame: its WHERE, then its aggregate arguments. A property of the scanned
  // relationship is read straight from its record (`properties`) where it has one.
  const auto fold_row = [&](const ValueMap* properties) {
    if (plan.where && !evaluator_.holds(*plan.where, frame.data())) return;
    fold([&](std::size_t a) {
      const eval::Expr& argument = *next.aggregates[a].argument;
      if (properties != nullptr && argument.op == eval::Op::StoredRelationshipProperty &&
          argument.slot == scanned) {
        const Value* found = eval::find_at_place(*properties, argument.key, argument.key_place);
        return found == nullptr ? Value() : *found;
      }
      return evaluator_.evaluate(argument, frame.data());
    });
  };
  // With batches: the node ids of the rows found so far, per end, computed kBatchSize at a time.
  // Without: the rows read their nodes' properties from the columns held here, where the store
  // keeps them.
  std::optional<RelationshipBatches> batched;
  std::vector<match::ColumnPtr> columns;
  if (plan.batches) {
    batched.emplace(evaluator_.store(), plan, true);
  } else {
    columns = held_columns(evaluator_.store(), plan.column_reads);
  }
  // Without a count to fold row by row, a computed batch offers each extreme once.
  bool extremes_only = true;
  for (std::size_t a = 0; a < signs.size(); ++a) {
    if (signs[a] == 0 && !next.aggregates[a].lowered_name.empty()) extremes_only = false;
  }
  const auto fold_batch = [&](std::size_t rows_in_batch) {
    const auto fold_kept = [&](const auto& kept) {
      for (std::size_t a = 0; a < signs.size(); ++a) {
        if (signs[a] == 0) continue;
        if (!extremes[a].offer_numbers(batched->arguments(a), rows_in_batch, kept, signs[a])) {
          for (std::size_t r = 0; r < rows_in_batch; ++r) {
            if (kept(r)) extremes[a].offer(batched->argument(a, r), signs[a]);
          }
        }
      }
      std::int64_t kept_rows = 0;
      for (std::size_t r = 0; r < rows_in_batch; ++r) kept_rows += kept(r) ? 1 : 0;
      if (kept_rows > 0) projection.count_rows(input_group(), kept_rows);
    };
    // Without a WHERE every row is kept, which the loops then need not ask.
    if (batched->filtered()) {
      fold_kept([&](std::size_t r) { return batched->kept(r); });
    } else {
      fold_kept([](std::size_t) { return true; });
    }
  };
  const auto run_batch = [&] {
    const std::size_t rows_in_batch = batched->compute();
    if (batched->computed() && extremes_only) {
      fold_batch(rows_in_batch);
      return;
    }
    for (std::size_t r = 0; r < rows_in_batch; ++r) {
      if (!batched->computed()) {
        batched->bind(r, frame.data());
        fold_row(nullptr);
      } else if (batched->kept(r)) {
        fold([&](std::size_t a) { return batched->argument(a, r); });
      }
    }
  };
  // The extremes of the input row's matches, folded into its group: min and max keep the first
  // of equal values, as a group's rows fold in the input rows' order.
  const auto fold_extremes = [&] {
    for (std::size_t a = 0; a < signs.size(); ++a) {
      if (signs[a] == 0) continue;
      if (extremes[a].tied) return false;
      if (!extremes[a].value.is_null()) projection.aggregate(a).update(*group, extremes[a].value);
      extremes[a] = Extreme();
    }
    return true;
  };
  try {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      load(frame, rows, r);
      group.reset();
      if (batched && batched->ready()) {
        // The batches take the nodes' ids; nothing is bound in the frame.
        add_scanned_rows(evaluator_.store(), plan, *batched, run_batch);
        run_batch();
      } else {
        match::scan_relationships(
            evaluator_.store(), plan.pattern, frame.data(), relationship.value_needed, {},
            [&](const auto& stored, NodeId, NodeId) { fold_row(&stored.properties()); });
      }
      // An extreme is found only among rows kept, which opened the group.
      if (group && !fold_extremes()) return std::nullopt;
    }
  } catch (const Error&) {
    return std::nullopt;
  }
  return projection.finish();
}

template <GraphBackend Store>
bool ClauseRunner<Store>::walk_cheaper_than_scan(const MatchPlan& plan, const RowSet& rows) {
  const Store& store = evaluator_.store();
  const match::PatternPart& part = plan.pattern.parts.front();
  std::vector<NodeId> looked_up;
  bool by_lookup = false;
  // The start candidates the matcher's anchor at a labelled far node weighs (Matcher::
  // collect_start): as many as the start's lookup tells it finds, else the nodes it found, else
  // (a lookup not served) those of the start's walk.
  std::optional<std::uint64_t> walked;
  if (part.start.access == match::NodeAccess::PropertyLookup && !rows.empty()) {
    std::vector<Value> frame(plan.frame_size);
    load(frame, rows, 0);
    by_lookup = match::look_up(evaluator_, part.start, frame.data(), looked_up);
    walked = match::look_up_count(evaluator_, match::lookup_label(part.start), *part.start.lookup,
                                  frame.data());
    if (!walked && by_lookup) walked = looked_up.size();
  }
  if (match::walk_cheaper_than_scan(store, part, by_lookup ? &looked_up : nullptr)) return true;
  return !part.labelled_positions.empty() &&
         match::labelled_step_cheaper(store, part,
                                      walked.value_or(match::walk_size(store, part.start)),
                                      match::scan_cost_in_steps(store, part.steps.front().first));
}

template <GraphBackend Store>
std::optional<RowSet> ClauseRunner<Store>::run_placed_scan(const MatchPlan& plan,
                                                           const ProjectionPlan& next,
                                                           const RowSet& rows) {
  if (walk_cheaper_than_scan(plan, rows)) return std::nullopt;
  const Store& store = evaluator_.store();
  const match::PatternPart& part = plan.pattern.parts.front();
  std::vector<Value> frame(plan.frame_size);
  // Without the columns the programs read, the rows go through the row evaluator.
  RelationshipBatches batched(store, plan, false);
  ScanBatchRun batch(*plan.batches);
  ScanBatchRun* const computing = batched.ready() && !batched.reads_maps() ? &batch : nullptr;
  match::StepPlaces<Store> places(store, part);
  ProjectionRun projection(next, evaluator_);
  std::uint64_t input = 0;  // the row of `rows` the matches are found under
  // Groups whose order nothing sees (ProjectionPlan::order_unseen) open as their rows come. Those
  // of one node each may be counted by the node's id, in an array no longer than the
  // relationships scanned (and a batch): where nothing sees their order, opened in the order of
  // their ids; those of the start node under one input row, in the order of the start's walk,
  // which is that of their first rows.
  // Groups the sort orders apart (ProjectionPlan::sorted_apart) need no places either: where two
  // of them tie after all, the clause leaves the scan.
  const bool placed_groups = next.aggregating && !next.order_unseen && !next.sorted_apart;
  const bool counted_by_id =
      next.aggregating && match::node_ids_dense(store) &&
      (!placed_groups || (plan.groups_by_start && rows.size() == 1)) &&
      store.node_id_bound() <=
          match::scanned_relationships(store, part.steps.front().first) + kBatchSize &&
      projection.count_by_node_ids(store.node_id_bound());
  const bool placing = placed_groups && !counted_by_id;
  // A grouping asks for the lead of every row.
  if (placing) places.keep_start_places();
  // A grouping's start places of the batch's rows, read all at once ahead of the rows that ask.
  std::array<std::uint64_t, kBatchSize> batch_starts;
  // Places the rows of the batch by its row r.
  const auto lead_of = [&](std::size_t r) {
    return RowPlace{
        input, places.keeps_start_places() ? batch_starts[r] : places.start_place(batched.from(r)),
        0};
  };
  const auto place_of = [&](std::size_t r) {
    RowPlace place = lead_of(r);
    place[2] = places.step_place(batched.relationship(r), batched.from(r));
    return place;
  };
  // A grouping by the start alone opens each group at the lead of its first row.
  const bool ties = !plan.groups_by_start;
  const auto step_of = [&](std::size_t r) {
    return RowStep{batched.from(r), batched.relationship(r)};
  };
  // The same by the rows the programs computed, with `computed`; else by the batch's rows.
  struct Placer {
    const ScanBatchRun* computed;
    const decltype(lead_of)& lead_at;
    const decltype(place_of)& place_at;
    const decltype(step_of)& step_at;
    match::StepPlaces<Store>& places;
    bool ties;
    std::size_t row(std::size_t k) const { return computed ? computed->source_row(k) : k; }
    // Whether two rows of one group may share their lead while another group's first row does.
    bool leads_tie() const { return ties; }
    RowPlace lead(std::size_t k) const { return lead_at(row(k)); }
    RowPlace place(std::size_t k) const { return place_at(row(k)); }
    RowStep step(std::size_t k) const { return step_at(row(k)); }
    std::uint64_t step_place(const RowStep& step) const {
      return places.step_place(step[1], step[0]);
    }
  };
  const auto row_at = [&](std::size_t r) {
    batched.bind(r, frame.data());
    return prefix(frame, plan.output_width);
  };
  // A grouping into many small groups leaves the scan for the walk, which finds their first rows
  // in order, where the scan would place them one by one: once it has more groups than a few and
  // than one per kRowsPerGroup rows scanned.
  constexpr std::uint64_t kFewGroups = 1024;
  constexpr std::uint64_t kRowsPerGroup = 16;
  struct ManySmallGroups {};
  std::uint64_t scanned = 0;
  const auto run_batch = [&] {
    const std::size_t rows_in_batch = batched.compute(computing);
    scanned += rows_in_batch;
    if (places.keeps_start_places()) {
      for (std::size_t r = 0; r < rows_in_batch; ++r)
        batch_starts[r] = places.start_place(batched.from(r));
    }
    const bool unplaced = next.aggregating && !placing;
    if (batched.computed()) {
      const auto row_of = [&](std::size_t k) { return row_at(batch.source_row(k)); };
      if (unplaced) {
        projection.add_computed(batch, row_of);
      } else {
        projection.add_computed_placed(batch, row_of,
                                       Placer{&batch, lead_of, place_of, step_of, places, ties});
      }
    } else {
      const Placer by_row{nullptr, lead_of, place_of, step_of, places, ties};
      for (std::size_t r = 0; r < rows_in_batch; ++r) {
        const auto row = row_at(r);
        if (plan.where && !evaluator_.holds(*plan.where, frame.data())) continue;
        if (unplaced) {
          projection.add(row);
        } else {
          projection.add_placed(row, by_row, r);
        }
      }
    }
    if (placing && projection.group_count() > std::max(kFewGroups, scanned / kRowsPerGroup)) {
      throw ManySmallGroups();
    }
  };
  try {
    scan_under_rows(plan, rows, frame, batched, input, run_batch);
  } catch (const Error&) {
    return std::nullopt;
  } catch (const ManySmallGroups&) {
    return std::nullopt;
  }
  if (placing) {
    projection.placed_groups(Placer{nullptr, lead_of, place_of, step_of, places, ties});
  } else if (placed_groups) {
    // A group opened as its row came (a key that is no node id of the store's) is out of place.
    if (projection.group_count() != 0) return std::nullopt;
    projection.open_counted_nodes([&](auto&& open) {
      InterruptCheckpoint checkpoint;
      const auto in_order = [&](auto&& nodes) {
        for (auto&& node : nodes) {
          checkpoint.step();
          open(node.id());
        }
      };
      if (part.start.labels.empty()) {
        in_order(store.all_nodes());
      } else {
        in_order(store.nodes_with_label(part.start.labels.front().view()));
      }
    });
  }
  RowSet result = projection.finish();
  if (next.sorted_apart && projection.sort_tied()) return std::nullopt;
  return result;
}

template <GraphBackend Store>
std::optional<RowSet> ClauseRunner<Store>::run_rows_in_order(const MatchPlan& plan,
                                                             const ProjectionPlan& next,
                                                             const RowSet& rows) {
  if (walk_cheaper_than_scan(plan, rows)) return std::nullopt;
  const Store& store = evaluator_.store();
  std::vector<Value> frame(plan.frame_size);
  // Without the columns the programs read, the rows go through the row evaluator.
  RelationshipBatches batched(store, plan, false);
  ScanBatchRun batch(*plan.batches);
  ScanBatchRun* const computing = batched.ready() && !batched.reads_maps() ? &batch : nullptr;
  match::StepPlaces<Store> places(store, plan.pattern.parts.front());
  std::uint64_t input = 0;  // the row of `rows` the matches are found under
  // The rows the WHERE keeps, output_width values each, and where the matcher would give each:
  // sorted by their start's place first, the step's place asked only of the rows that share it.
  struct Kept {
    RowPlace place;
    std::size_t row;
    NodeId from;
    RelationshipId relationship;
  };
  std::vector<Value> kept_values;
  std::vector<Kept> kept;
  // Once the rows kept are many, their starts' places are kept by node id, and those of the rows
  // kept so far asked again (a store's place of a node in a walk may number it otherwise).
  const std::size_t many_rows = std::max<std::size_t>(kBatchSize, store.node_count() / 16);
  const auto keep = [&](std::size_t r) {
    if (kept.size() == many_rows) {
      places.keep_start_places();
      for (Kept& row : kept) row.place[1] = places.start_place(row.from);
    }
    batched.bind(r, frame.data());
    const NodeId from = batched.from(r);
    kept.push_back(
        {{input, places.start_place(from), 0}, kept.size(), from, batched.relationship(r)});
    kept_values.insert(kept_values.end(), frame.begin(), frame.begin() + plan.output_width);
  };
  // The rows kept are computed one by one, each reading its elements' records by id, where the
  // walk reads them as it binds them (and, into a grouping, computes a batch at a time): the
  // clause leaves the scan once kFewScanned rows are scanned and it keeps more than one per
  // `scanned_per_kept` of them, so much of the walk that the scan saves little of it.
  constexpr std::uint64_t kFewScanned = 4096;
  const std::uint64_t scanned_per_kept = next.aggregating ? 32 : 4;
  struct ManyKept {};
  std::uint64_t scanned = 0;
  const auto run_batch = [&] {
    const std::size_t rows_in_batch = batched.compute(computing);
    scanned += rows_in_batch;
    if (batched.computed()) {
      for (std::size_t k = 0; k < batch.count(); ++k) keep(batch.source_row(k));
    } else {
      for (std::size_t r = 0; r < rows_in_batch; ++r) {
        batched.bind(r, frame.data());
        if (!plan.where || evaluator_.holds(*plan.where, frame.data())) keep(r);
      }
    }
    if (scanned >= kFewScanned && kept.size() * scanned_per_kept > scanned) throw ManyKept();
  };
  try {
    scan_under_rows(plan, rows, frame, batched, input, run_batch);
  } catch (const Error&) {
    return std::nullopt;
  } catch (const ManyKept&) {
    return std::nullopt;
  }
  const auto by_place = [](const Kept& a, const Kept& b) {
    return std::tie(a.place[0], a.place[1], a.place[2], a.row) <
           std::tie(b.place[0], b.place[1], b.place[2], b.row);
  };
  charged_sort(kept.begin(), kept.end(), by_place);
  for (auto run = kept.begin(); run != kept.end();) {
    const auto run_end = std::find_if(run + 1, kept.end(), [&](const Kept& row) {
      return row.place[0] != run->place[0] || row.place[1] != run->place[1];
    });
    if (run_end - run > 1) {
      for (auto row = run; row != run_end; ++row) {
        row->place[2] = places.step_place(row->relationship, row->from);
      }
      charged_sort(run, run_end, by_place);
    }
    run = run_end;
  }
  ProjectionRun projection(next, evaluator_);
  const std::size_t width = plan.output_width;
  for (const Kept& row : kept) {
    projection.add(std::span<const Value>(kept_values.data() + row.row * width, width));
  }
  return projection.finish();
}

template <GraphBackend Store>
std::optional<RowSet> ClauseRunner<Store>::run_pattern_in_batches(const MatchPlan& plan,
                                                                  const ProjectionPlan& next,
                                                                  const RowSet& rows) {
  const Store& store = evaluator_.store();
  const ScanBatches& batches = *plan.batches;
  // The slots of the elements bound by id, and per slot the ids the rows of a batch bind there.
  // Where the chain is expanded a batch at a time, per slot the column of the expanded rows that
  // holds them: the place of a node in the chain, or the step of a relationship.
  std::vector<SlotIndex> slots;
  std::vector<std::pair<bool, std::size_t>> expanded_columns;  // (a relationship's, place)
  std::optional<std::size_t> relationship_at;  // the relationship whose properties are read
  const match::RelationshipElement* read_relationship = nullptr;  // and its element
  std::size_t step_count = 0;  // the steps of the parts so far: a relationship's place
  for (const match::PatternPart& part : plan.pattern.parts) {
    const auto add = [&](SlotIndex slot, bool relationship, std::size_t place) {
      slots.push_back(slot);
      expanded_columns.emplace_back(relationship, place);
    };
    // A node bound by an earlier part (a closing part's end) has its slot there.
    if (part.start.binds_id && !part.start.bound) add(part.start.slot, false, 0);
    for (std::size_t s = 0; s < part.steps.size(); ++s, ++step_count) {
      const auto& [relationship, node] = part.steps[s];
      if (relationship.binds_id) {
        relationship_at = slots.size();
        read_relationship = &relationship;
        add(relationship.slot, true, step_count);
      }
      if (node.binds_id && !node.bound) add(node.slot, false, s + 1);
    }
  }
  std::vector<std::array<std::uint64_t, kBatchSize>> ids(slots.size());

  // The columns the programs read and their scratch, made with the first full batch: a run of
  // fewer rows goes row by row. None where the store keeps no column they read (yet: a second ask
  // makes it); the batches then go row by row, until the rows computed so have cost as much as
  // making the columns would (column_cache::pays_in_first_run): they are asked for again then,
  // which makes them.
  bool prepared = false;
  bool asked_again = false;
  std::uint64_t rows_alone = 0;  // computed one by one since the first ask
  // What making the columns reads of the store.
  const std::uint64_t entries = column_entries(store, plan.column_reads, batches.relationship_keys);
  // The calls that ran to their end and asked for the columns, after which an ask makes them: one,
  // except where the rows read relationship properties and the relationships the step reads, each
  // a row computed one by one, cost less than making the columns (a column of every
  // relationship for the few of one type); then the call making them would cost more than the
  // first, which they would not spare enough.
  const std::uint32_t calls_before_making =
      batches.relationship_keys.empty() || read_relationship == nullptr ||
              column_cache::pays_in_first_run(
                  match::scanned_relationships(store, *read_relationship), entries)
          ? 1
          : match::kCallsBeforeScanStructures;
  std::vector<match::ColumnPtr> held;
  std::vector<std::shared_ptr<const RelationshipColumns::Column>> held_relationship_columns;
  std::vector<const RelationshipColumns::Column*> relationship_columns;
  std::array<const std::vector<Value>*, NodeColumns::kMaxColumns> values{};
  std::array<const NodeId*, NodeColumns::kMaxColumns> column_ids{};
  // Per slot whose ids the programs read, the ids of the batch's rows there.
  std::vector<const NodeId*> slot_ids;
  // The labels the programs test, made with the columns.
  std::vector<std::vector<std::uint64_t>> labels;
  std::vector<const std::vector<std::uint64_t>*> label_lists;
  for (const SlotIndex slot : batches.id_slots) {
    const auto at = std::find(slots.begin(), slots.end(), slot);
    slot_ids.push_back(ids[static_cast<std::size_t>(at - slots.begin())].data());
  }
  std::optional<ScanBatchRun> batch;
  const StoreElementReads<Store> elements(store);
  // The chain's steps expanded a batch at a time from the matcher's start nodes, where they can
  // be (match/chain_expansion.hpp).
  std::optional<match::ChainExpansion<Store>> expansion;
  if (match::expandable_chain(plan.pattern)) {
    expansion.emplace(store, plan.pattern, kBatchSize);
  } else if (!batches.start_filters.empty() || !batches.node_filters.empty()) {
    return std::nullopt;  // only an expansion filters its starts and rows so
  }
  const auto prepare = [&] {
    prepared = true;
    held = held_columns(store, plan.column_reads, 0, calls_before_making);
    // The relationships' columns are asked for with the nodes', so that the run that makes them
    // holds both.
    held_relationship_columns.clear();
    relationship_columns.clear();
    const bool relationships_held =
        hold_relationship_columns(store, batches.relationship_keys, calls_before_making,
                                  held_relationship_columns, relationship_columns);
    if (held.size() != plan.column_reads.size() || !relationships_held ||
        std::any_of(held.begin(), held.end(), [](const auto& c) { return c == nullptr; })) {
      return;
    }
    // The entries of the columns each row reads, fetched as the expansion finds the row.
    std::vector<typename match::ChainExpansion<Store>::ReadColumn> fetched;
    for (std::size_t c = 0; c < held.size(); ++c) {
      values[c] = &held[c]->values;
      const auto at = static_cast<std::size_t>(
          std::find(slots.begin(), slots.end(), plan.column_reads[c].slot) - slots.begin());
      column_ids[c] = ids[at].data();
      fetched.push_back({expanded_columns[at].first, expanded_columns[at].second, held[c]->values});
    }
    if (relationship_at) {
      for (const RelationshipColumns::Column* column : relationship_columns) {
        fetched.push_back({true, expanded_columns[*relationship_at].second, column->values});
      }
    }
    labels = label_bits(store, batches.labels);
    for (const auto& bits : labels) label_lists.push_back(&bits);
    batch.emplace(batches);
    if (expansion) expansion->fetch_ahead(fetched);
  };

  ProjectionRun projection(next, evaluator_);
  std::vector<Value> frame(plan.frame_size);
  match::Matcher<Store> matcher(evaluator_);
  const std::size_t width = plan.counted_only ? 0 : plan.output_width;
  std::size_t count = 0;
  // Binds row `r` of the batch in the frame and gives the projection's row.
  const auto bind = [&](std::size_t r) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      frame[slots[i]] = Value::integer(static_cast<std::int64_t>(ids[i][r]));
    }
    return prefix(frame, width);
  };
  const auto run_batch = [&] {
    const std::size_t rows_in_batch = std::exchange(count, 0);
    if (batch) {
      const BatchRows computed{rows_in_batch,
                               std::span(column_ids.data(), held.size()),
                               ColumnSet(values.data(), held.size()),
                               nullptr,
                               nullptr,
                               nullptr,
                               relationship_at ? ids[*relationship_at].data() : nullptr,
                               relationship_columns,
                               slot_ids,
                               label_lists,
                               &elements};
      if (batch->compute(computed)) {
        projection.add_computed(*batch, [&](std::size_t k) { return bind(batch->source_row(k)); });
        return;
      }
    }
    if (prepared) rows_alone += rows_in_batch;
    for (std::size_t r = 0; r < rows_in_batch; ++r) {
      const auto row = bind(r);
      if (plan.where && !evaluator_.holds(*plan.where, frame.data())) continue;
      projection.add(row);
    }
  };
  // `full`: the rows came from a full batch of the walk (some may have been filtered out since).
  const auto prepare_and_run = [&](bool full) {
    if (full && !prepared) {
      prepare();
    } else if (full && !batch && !asked_again &&
               column_cache::pays_in_first_run(rows_alone, entries)) {
      asked_again = true;
      prepare();
    }
    run_batch();
  };

  // The start and node filters (ScanBatches::start_filters, node_filters), folded as the WHERE
  // folds its leading conjuncts. Where the batches cannot tell a start's or a row's part in the
  // WHERE, LeftBatches is thrown: the clause then leaves them.
  struct LeftBatches {};
  // One filter's value: false where it is false; null noted in `null_met`.
  const auto holds = [](const Value& value, bool& null_met) {
    if (value.is_null()) {
      null_met = true;
      return true;
    }
    if (!value.is(ValueKind::Boolean)) throw LeftBatches();
    return value.as_boolean();
  };
  // After every filter held or was null: whether the start or row gives rows.
  const auto kept_after = [&](bool null_met) {
    if (null_met && !batches.null_drops) throw LeftBatches();
    return !null_met;
  };
  // Whether the start node bound in the frame passes the start filters.
  const auto start_passes = [&] {
    bool null_met = false;
    for (const eval::Expr& filter : batches.start_filters) {
      if (!holds(evaluator_.evaluate(filter, frame.data()), null_met)) return false;
    }
    return kept_after(null_met);
  };
  // Per node filter, what each node gave it, by node id: computed once per node.
  enum NodeOutcome : std::uint8_t { kNotComputed, kTrue, kFalse, kNull };
  std::vector<std::vector<NodeOutcome>> node_outcomes(batches.node_filters.size());
  const auto outcomes_of = [&](std::size_t f) -> std::vector<NodeOutcome>& {
    std::vector<NodeOutcome>& outcomes = node_outcomes[f];
    if (outcomes.empty()) outcomes.resize(static_cast<std::size_t>(store.node_id_bound()));
    return outcomes;
  };
  // The node filters that test a free step from their node (StepTests), answered for the nodes of
  // a whole batch at once: their lists are read together.
  std::vector<std::optional<StepTest<Store>>> step_tests;
  for (const ScanBatches::NodeFilter& filter : batches.node_filters) {
    step_tests.push_back(StepTest<Store>::of(store, filter.condition));
  }
  std::vector<NodeId> untested;
  std::array<bool, kBatchSize> can;
  const auto answer_step_tests = [&](const typename match::ChainExpansion<Store>::Rows& expanded) {
    for (std::size_t f = 0; f < step_tests.size(); ++f) {
      if (!step_tests[f]) continue;
      std::vector<NodeOutcome>& outcomes = outcomes_of(f);
      const NodeId* nodes = expanded.nodes[batches.node_filters[f].place].data();
      untested.clear();
      for (std::size_t row = 0; row < expanded.size; ++row) {
        if (outcomes[nodes[row]] != kNotComputed) continue;
        outcomes[nodes[row]] = kNull;  // a mark against taking it twice, answered below
        untested.push_back(nodes[row]);
      }
      if (untested.empty()) continue;
      step_tests[f]->answer(store, untested, can.data());
      for (std::size_t i = 0; i < untested.size(); ++i) {
        outcomes[untested[i]] = can[i] ? kTrue : kFalse;
      }
    }
  };
  const auto node_outcome = [&](std::size_t f, NodeId node) {
    NodeOutcome& outcome = outcomes_of(f)[node];
    if (outcome == kNotComputed) {
      const ScanBatches::NodeFilter& filter = batches.node_filters[f];
      frame[filter.slot] = Value::integer(static_cast<std::int64_t>(node));
      bool null_met = false;
      const bool held = holds(evaluator_.evaluate(filter.condition, frame.data()), null_met);
      outcome = null_met ? kNull : held ? kTrue : kFalse;
    }
    return outcome;
  };
  // Whether expanded row `row` passes the node filters.
  const auto row_passes = [&](const typename match::ChainExpansion<Store>::Rows& expanded,
                              std::size_t row) {
    bool null_met = false;
    for (std::size_t f = 0; f < batches.node_filters.size(); ++f) {
      const NodeOutcome outcome =
          node_outcome(f, expanded.nodes[batches.node_filters[f].place][row]);
      if (outcome == kFalse) return false;
      null_met = null_met || outcome == kNull;
    }
    return kept_after(null_met);
  };
  std::array<std::size_t, kBatchSize> passing;  // the expanded rows the node filters keep
  const auto take_expanded = [&](const typename match::ChainExpansion<Store>::Rows& expanded) {
    std::size_t kept = expanded.size;
    if (!batches.node_filters.empty()) {
      answer_step_tests(expanded);
      kept = 0;
      for (std::size_t row = 0; row < expanded.size; ++row) {
        if (row_passes(expanded, row)) passing[kept++] = row;
      }
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const auto [relationship, place] = expanded_columns[i];
      const std::uint64_t* column =
          relationship ? expanded.relationships[place].data() : expanded.nodes[place].data();
      if (kept == expanded.size) {
        std::copy_n(column, expanded.size, ids[i].begin());
      } else {
        for (std::size_t k = 0; k < kept; ++k) ids[i][k] = column[passing[k]];
      }
    }
    count = kept;
    prepare_and_run(expanded.size == kBatchSize);
  };
  const SlotIndex start_slot = plan.pattern.parts.front().start.slot;
  try {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      load(frame, rows, r);
      if (expansion) {
        matcher.run_starts(plan.pattern, frame.data(), [&] {
          if (!batches.start_filters.empty() && !start_passes()) return true;
          const Value& start = frame[start_slot];
          expansion->follow_toward(matcher.start_toward_anchor());
          expansion->add_start(start.is(ValueKind::Integer)
                                   ? static_cast<NodeId>(start.as_integer())
                                   : start.as_node().id,
                               take_expanded);
          return true;
        });
        expansion->follow_toward(matcher.start_toward_anchor());
        expansion->finish(take_expanded);
        continue;
      }
      matcher.run(plan.pattern, frame.data(), [&] {
        for (std::size_t i = 0; i < slots.size(); ++i) {
          ids[i][count] = static_cast<std::uint64_t>(frame[slots[i]].as_integer());
        }
        if (++count == kBatchSize) {
          prepare_and_run(true);
          bind(kBatchSize - 1);  // the matcher goes on from this row's bindings
        }
        return true;
      });
      run_batch();
    }
  } catch (const LeftBatches&) {
    return std::nullopt;
  } catch (const Error&) {
    return std::nullopt;
  }
  return projection.finish();
}

template <GraphBackend Store>
ClauseRunner<Store>::Stopping::Stopping(std::span<const ClausePlan> clauses,
                                        const eval::Evaluator<Store>& evaluator,
                                        std::size_t first_walked)
    : chain(clauses),
      frames(clauses.size()),
      searches(clauses.size()),
      projections(clauses.size()) {
  for (std::size_t c = 0; c < chain.size(); ++c) {
    if (const auto* match = std::get_if<MatchPlan>(&chain[c])) {
      frames[c].resize(match->frame_size);
      searches[c] = std::make_unique<Searches>(evaluator, first_walked);
    } else if (const auto* unwind = std::get_if<UnwindPlan>(&chain[c])) {
      frames[c].resize(unwind->frame_size);
    } else {
      projections[c] =
          std::make_unique<ProjectionRun>(std::get<ProjectionPlan>(chain[c]), evaluator);
    }
  }
}

template <GraphBackend Store>
RowSet ClauseRunner<Store>::run_stopping(std::span<const ClausePlan> chain,
                                         const ProjectionPlan& next, const RowSet& rows) {
  ProjectionRun projection(next, evaluator_);
  Stopping run(chain, evaluator_, match::Matcher<Store>::kFirstWalked);
  auto sink = [&](std::span<const Value> row) {
    projection.add(row);
    return !projection.has_its_rows();
  };
  for (std::size_t r = 0; r < rows.size() && !projection.has_its_rows(); ++r) {
    if (!run_from(run, 0, rows.row(r), sink)) break;
  }
  return projection.finish();
}

template <GraphBackend Store>
bool ClauseRunner<Store>::has_row(const PartPlan& part, const RowSet& rows) {
  Stopping run(part.clauses, evaluator_, match::Matcher<Store>::kFirstAlone);
  std::optional<ProjectionRun> result;
  if (part.result) result.emplace(*part.result, evaluator_);
  bool found = false;
  auto sink = [&](std::span<const Value> row) {
    found = !result || result->pass(row).has_value();
    return !found;
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!run_from(run, 0, rows.row(r), sink)) break;
  }
  return found;
}

template <GraphBackend Store>
void ClauseRunner<Store>::run_match_in_batches(const MatchPlan& plan, const ScanBatches& batches,
                                               const RowSet& rows, ProjectionRun& projection) {
  std::vector<Value> frame(plan.frame_size);
  const match::NodeElement& node = plan.pattern.parts.front().start;
  ScanBatchRun batch(batches);
  const StoreStartPredicateAnswers<Store> answers(evaluator_, batches.start_predicates,
                                                  frame.data());
  const StoreElementReads<Store> elements(evaluator_.store());
  InterruptCheckpoint checkpoint;
  auto on_match = [&] {
    if (plan.where && !evaluator_.holds(*plan.where, frame.data())) return true;
    projection.add(prefix(frame, plan.output_width));
    return true;
  };
  auto row_at = [&](std::size_t r) {
    frame[node.slot] = Value::integer(static_cast<std::int64_t>(batch.id(r)));
    return prefix(frame, plan.output_width);
  };
  auto on_ids = [&](std::span<const NodeId> ids, std::span<const match::ColumnPtr> read) {
    std::array<const std::vector<Value>*, NodeColumns::kMaxColumns> columns{};
    bool complete = read.size() <= columns.size();
    for (std::size_t k = 0; k < read.size(); ++k) {
      complete = complete && read[k] != nullptr;
      if (complete) columns[k] = &read[k]->values;
    }
    for (std::size_t at = 0; at < ids.size(); at += kBatchSize) {
      const auto part = ids.subspan(at, std::min(kBatchSize, ids.size() - at));
      if (complete &&
          batch.compute(part, ColumnSet(columns.data(), read.size()), &answers, &elements)) {
        projection.add_computed(batch, row_at);
      } else {
        match::match_ids(part, node.slot, frame.data(), checkpoint, on_match);
      }
    }
    return true;
  };
  for (std::size_t r = 0; r < rows.size(); ++r) {
    load(frame, rows, r);
    match::scan_nodes(evaluator_, node, frame.data(), true, plan.read_keys, on_match, on_ids);
  }
}

}  // namespace kestrin::exec
