// The evaluator: runs compiled expressions (eval/expr.hpp) over a frame of values.
//
// `Evaluator<Store>` is the per-statement handle over one store; it holds no per-row state and is
// cheap to copy. `evaluate(expr, frame)` computes one value: variables read `frame[slot]`;
// comprehensions, reduce and quantifiers write their own variables into the frame slots compiled
// for them (never into a slot another expression reads as a row variable). Values are shared
// payloads, so reading a variable bumps a reference count and copies nothing.
//
// What only sees values (operators, functions, lists, maps, CASE, comprehensions, the properties
// of maps and temporal values) is `ExpressionEvaluator`, compiled once; it reaches the store
// through the few members that `Evaluator<Store>` provides for its store: whether an entity still
// exists, a node by id, a stored property by node id, and the pattern and subquery expressions.
// Code that does not touch the store itself (projections) takes an `ExpressionEvaluator&`.
//
// Failures throw Error with the language's texts, in the order the language gives (operands left
// to right, arguments before the function is looked at). Recursion is one level per expression
// level, which the syntax tree builder bounds (ast/builder.hpp, kMaxTreeDepth); the compiler has
// checked that the thread's stack holds it (eval/compile.hpp), and the runs of patterns and
// subqueries inside check again, failing with the builder's error for a tree too deep. Long walks
// over lists poll the interrupt hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "kestrin/ast/builder.hpp"
#include "kestrin/common/stack_guard.hpp"
#include "kestrin/eval/expr.hpp"
#include "kestrin/eval/functions/entity_lists.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/graph/node_columns.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::match {
template <GraphBackend Store>
class Matcher;  // match/matcher.hpp
template <GraphBackend Store>
class StartSemiJoin;                    // match/semi_join.hpp
enum class StartAnswer : std::uint8_t;  // match/semi_join.hpp
struct CompiledPattern;                 // match/pattern.hpp
struct NodeElement;                     // match/pattern.hpp
class AnchoredPrefix;                   // match/anchored_prefix.hpp
}  // namespace kestrin::match

namespace kestrin::eval {

// What a quantifier over a list answers when its condition was true for `trues` items, false for
// `falses` and null for `nulls`.
Value quantifier_answer(ast::QuantifierKind quantifier, std::uint64_t trues, std::uint64_t falses,
                        std::uint64_t nulls);

class ExpressionEvaluator {
 public:
  Value evaluate(const Expr& e, Value* frame) const;

  // The truth of a condition: `is_truthy` of its value.
  bool holds(const Expr& e, Value* frame) const { return is_truthy(evaluate(e, frame)); }

  // The node value of `id` as the store holds it; null when there is no such node.
  Value node_of(NodeId id) const { return node(id); }
  // The same for the relationship `id`.
  Value relationship_of(RelationshipId id) const { return relationship(id); }
  // The labels of node `id` as the store holds them, valid until the store changes; null when
  // there is no such node.
  virtual const TextList* node_labels(NodeId id) const = 0;
  // The same for each node of `ids`: labels[i] is node_labels(ids[i]). REQUIRES: the spans are of
  // one size.
  virtual void node_labels(std::span<const NodeId> ids,
                           std::span<const TextList*> labels) const = 0;

 protected:
  ExpressionEvaluator() : stack_floor_(stack_floor()) {}
  ExpressionEvaluator(const ExpressionEvaluator&) = default;
  ExpressionEvaluator& operator=(const ExpressionEvaluator&) = default;
  ~ExpressionEvaluator() = default;

  // Throws the builder's error for a tree too deep for the stack when the stack runs short. The
  // compiler checks every level of an expression; runs of patterns and subqueries, whose frames are
  // larger, check here as they start.
  void check_stack() const {
    if (stack_runs_short(stack_floor_)) ast::throw_tree_too_deep_for_stack();
  }

 private:
  // ---- the store's part, provided by Evaluator<Store> ----

  virtual bool node_exists(NodeId id) const = 0;
  virtual bool relationship_exists(RelationshipId id) const = 0;
  // The store's count of changes (equal counts, the same contents).
  virtual std::uint64_t store_changes() const = 0;
  // The node value of `id`; null when there is no such node.
  virtual Value node(NodeId id) const = 0;
  virtual Value relationship(RelationshipId id) const = 0;
  // Op::StoredNodeProperty.
  virtual Value stored_node_property(const Expr& e, Value* frame) const = 0;
  // Op::StoredRelationshipProperty.
  virtual Value stored_relationship_property(const Expr& e, Value* frame) const = 0;
  // Op::StoredElementFunction.
  virtual Value stored_element_function(const Expr& e, Value* frame) const = 0;
  // Expressions that run the matcher or a subquery, which run this evaluator in turn: defined
  // with them (match/pattern_expressions.hpp, exec/subquery.hpp), where the engine is
  // instantiated (exec/query_impl.hpp).
  virtual Value pattern_predicate(const Expr& e, Value* frame) const = 0;
  virtual Value pattern_comprehension(const Expr& e, Value* frame) const = 0;
  virtual Value exists_subquery(const Expr& e, Value* frame) const = 0;

  // ---- the operations over values (evaluator.cpp) ----

  Value property(const Expr& e, Value* frame) const;
  Value logical(const Expr& e, Value* frame) const;
  Value has_labels(const Expr& e, Value* frame) const;
  Value stored_node_labels(const Expr& e, Value* frame) const;
  Value call(const Expr& e, Value* frame) const;
  // Of `nodes_call`, a call nodes(x) under a kLastNode expression: the last node of x when x is a
  // path, without listing its nodes; else none, and `nodes` is set to nodes(x) (null, or the
  // call's error is thrown).
  std::optional<Value> last_node(const Expr& nodes_call, Value* frame, Value& nodes) const;
  Value end_node(const Expr& e, Value* frame, bool start) const;
  Value labels(const Expr& e, Value* frame) const;
  Value map(const Expr& e, Value* frame) const;
  Value case_of(const Expr& e, Value* frame) const;
  Value list_comprehension(const Expr& e, Value* frame) const;
  Value reduce(const Expr& e, Value* frame) const;
  // A kCarried reduce over `listed`, a variable-length segment not listed yet
  // (Value::unlisted_segment): its relationships, or with `over_nodes` the nodes of the path it
  // is. Resumes from the accumulations its slot `slot2 + 1` keeps for the elements the segment
  // shares with the one it last ran over, while the store has not changed, and keeps those of
  // this one while they are numbers, booleans or null. The answer, its errors and the order of
  // the body's computations for the elements not kept are those of the plain reduce over the
  // listed elements.
  Value carried_reduce(const Expr& e, const Value& listed, bool over_nodes, Value* frame) const;
  Value quantifier(const Expr& e, Value* frame) const;

  std::uintptr_t stack_floor_;  // of the thread that made the evaluator, which runs it
};

template <GraphBackend Store>
class Evaluator final : public ExpressionEvaluator {
 public:
  explicit Evaluator(const Store& store) : store_(&store) {}

  const Store& store() const noexcept { return *store_; }

  // Replaces `starts` by the nodes that reach the anchor's nodes under `frame` of any pattern of
  // `node.reaching`, pattern predicates' with an anchor
  // (match::CompiledPattern::bound_start_anchor) from it, each once in the order of the walk of
  // `node`, and answers true; false when they are not found for this search, or walking back to
  // them would cost more than the walk (match/semi_join.hpp).
  bool reaching_starts(const match::NodeElement& node, Value* frame,
                       std::vector<NodeId>& starts) const;

  // Sets out[i] to whether `pattern`, a pattern predicate's with an anchor in which nothing can
  // fail (match::CompiledPattern::bound_start_anchor, matches_in_any_order), has a match under
  // `frame` from the stored node starts[i], bound by id in the start slot as a MATCH that binds its
  // node by id leaves it (one for which the predicate's WHERE, if any, the pattern's
  // anchor_filter, is true): by the anchor where it tells, else by a search from the node's value,
  // bound in the slot for the search. Throws Interrupted; nothing else, as nothing in the pattern
  // can fail.
  void anchored_matches(const std::shared_ptr<const match::CompiledPattern>& pattern,
                        std::span<const NodeId> starts, Value* frame, bool* out) const;

 private:
  bool node_exists(NodeId id) const override { return static_cast<bool>(store_->get_node(id)); }
  bool relationship_exists(RelationshipId id) const override {
    return static_cast<bool>(store_->get_relationship(id));
  }
  std::uint64_t store_changes() const override { return store_->change_count(); }
  Value node(NodeId id) const override { return node_value(*store_, id); }
  Value relationship(RelationshipId id) const override { return relationship_value(*store_, id); }
  const TextList* node_labels(NodeId id) const override {
    const auto stored = store_->get_node(id);
    return stored ? &stored->labels() : nullptr;
  }
  void node_labels(std::span<const NodeId> ids, std::span<const TextList*> labels) const override {
    for (std::size_t i = 0; i < ids.size(); ++i) labels[i] = node_labels(ids[i]);
  }
  Value stored_node_property(const Expr& e, Value* frame) const override;
  Value stored_relationship_property(const Expr& e, Value* frame) const override;
  Value stored_element_function(const Expr& e, Value* frame) const override;
  Value pattern_predicate(const Expr& e, Value* frame) const override;
  Value pattern_comprehension(const Expr& e, Value* frame) const override;
  Value exists_subquery(const Expr& e, Value* frame) const override;

  // Runs `search(matcher)` with a matcher whose walks' first go is `first_walked`
  // (match::Matcher), one kept from an earlier run of a pattern expression or a new one, and keeps
  // it again after (match/pattern_expressions.hpp).
  template <typename Search>
  void with_matcher(std::size_t first_walked, Search&& search) const;
  // What is known of the matches of the pattern of `e`, a pattern expression, under `frame` from
  // the node bound at its start, by its anchor (match::CompiledPattern::bound_start_anchor,
  // match/semi_join.hpp). Sets `*toward_anchor` to the relationships a search need follow before
  // the anchor, if known (null: all).
  match::StartAnswer start_answer(const Expr& e, Value* frame,
                                  const match::AnchoredPrefix** toward_anchor) const;
  // Whether `pattern` has a match under `frame` for which `filter` (null: none) is exactly true,
  // its search following `toward_anchor` (as start_answer sets it); with `stop_at_first`, the
  // search stops at the first. Throws the search's and the filter's errors.
  bool has_match(const match::CompiledPattern& pattern, Value* frame,
                 const match::AnchoredPrefix* toward_anchor, bool stop_at_first,
                 const Expr* filter) const;
  // Pattern predicates without kSameForEveryRow: the pattern's search.
  Value searched_predicate(const Expr& e, Value* frame) const;
  // The semi-join of `pattern`, made the first time it is asked for.
  match::StartSemiJoin<Store>& semi_join(
      const std::shared_ptr<const match::CompiledPattern>& pattern) const;

  const Store* store_;
  // The matchers no run holds: a pattern expression run per row makes its search levels once, and
  // a run inside another takes one of its own.
  mutable std::vector<std::unique_ptr<match::Matcher<Store>>> matchers_;
  // The buffers no pattern comprehension's run holds, which gather its items.
  mutable std::vector<std::vector<Value>> list_buffers_;
  // The semi-join of each anchored pattern expression run so far, by its pattern (held, so that no
  // other pattern takes its place).
  struct SemiJoinOf {
    std::shared_ptr<const match::CompiledPattern> pattern;
    std::unique_ptr<match::StartSemiJoin<Store>> join;
  };
  mutable std::vector<SemiJoinOf> semi_joins_;
  // The answer of each kSameForEveryRow predicate run so far, by its pattern (held), and the
  // store's change count it holds for.
  struct AnswerOf {
    std::shared_ptr<const match::CompiledPattern> pattern;
    std::uint64_t change_count = 0;
    bool answer = false;
  };
  mutable std::vector<AnswerOf> answers_;
};

template <GraphBackend Store>
Value Evaluator<Store>::stored_node_property(const Expr& e, Value* frame) const {
  // Null where no row bound the node: the one group an aggregation makes of no rows.
  const Value& bound = frame[e.slot];
  if (bound.is_null()) return Value();
  const auto id = static_cast<NodeId>(bound.as_integer());
  if constexpr (requires { store_->cached_node_columns(); }) {
    // A column holds a value only for a node that exists (the store drops its columns on every
    // change of its nodes); null there may also be a missing node, which the record tells.
    if (const NodeColumns* columns = store_->cached_node_columns()) {
      if (e.column_version != columns->version()) {
        const NodeColumns::Column* column = columns->find_column(e.key.view());
        e.column = column != nullptr ? &column->values : nullptr;
        e.column_version = columns->version();
      }
      if (e.column != nullptr && id < e.column->size() && !(*e.column)[id].is_null()) {
        return (*e.column)[id];
      }
    }
  }
  const auto node = store_->get_node(id);
  if (!node) throw Error::node_not_found(id);
  const Value* found = find_at_place((*node).properties(), e.key, e.key_place);
  return found == nullptr ? Value() : *found;
}

template <GraphBackend Store>
Value Evaluator<Store>::stored_relationship_property(const Expr& e, Value* frame) const {
  const Value& bound = frame[e.slot];
  if (bound.is_null()) return Value();
  const auto id = static_cast<RelationshipId>(bound.as_integer());
  const auto relationship = store_->get_relationship(id);
  if (!relationship) throw Error::relationship_not_found(id);
  const Value* found = find_at_place((*relationship).properties(), e.key, e.key_place);
  return found == nullptr ? Value() : *found;
}

template <GraphBackend Store>
Value Evaluator<Store>::stored_element_function(const Expr& e, Value* frame) const {
  const Value& bound = frame[e.slot];
  if (bound.is_null()) return Value();
  const auto function = static_cast<ElementFunction>(e.code);
  const auto id = static_cast<std::uint64_t>(bound.as_integer());
  switch (function) {
    case ElementFunction::Id: return bound;
    case ElementFunction::NodeLabels:
    case ElementFunction::NodeKeys: {
      const auto node = store_->get_node(id);
      if (!node) throw Error::node_not_found(id);
      return function == ElementFunction::NodeLabels ? labels_list((*node).labels())
                                                     : entity_keys_list((*node).properties());
    }
    case ElementFunction::RelationshipKeys:
    case ElementFunction::Type: {
      const auto relationship = store_->get_relationship(id);
      if (!relationship) throw Error::relationship_not_found(id);
      return function == ElementFunction::Type ? Value::string((*relationship).rel_type())
                                               : entity_keys_list((*relationship).properties());
    }
    case ElementFunction::StartNode:
    case ElementFunction::EndNode: {
      const std::optional<Endpoints> ends = store_->relationship_endpoints(id);
      if (!ends) throw Error::relationship_not_found(id);
      return node(function == ElementFunction::StartNode ? ends->start_node_id : ends->end_node_id);
    }
  }
  throw std::logic_error("element function of unknown kind");
}

}  // namespace kestrin::eval
