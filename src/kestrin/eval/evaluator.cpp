// The evaluator's operations over values (evaluator.hpp), compiled once for every store.
#include "kestrin/eval/evaluator.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/eval/list_members.hpp"
#include "kestrin/eval/operators.hpp"
#include "kestrin/eval/temporal_ops.hpp"

namespace kestrin::eval {

namespace {

// `element IN list` of `e`, an In whose list is a variable holding `list`: a long list is hashed
// once asked enough (ListMembers) and kept in `e.members` for the rows after, while the variable
// holds it.
Value in_variable_list(const Expr& e, const Value& element, const Value& list) {
  // Anything that is not a list, and any list shorter than kMinItems, goes to the plain operation,
  // so `members` is built here only from a list of at least that size.
  if (!list.is(ValueKind::List) || list.as_list().size() < ListMembers::kMinItems) {
    return in_operation(element, list);
  }
  // The kept members answer for one list. A later row may find another list in the variable, so
  // they are checked against the current one and rebuilt before they are asked.
  if (!e.members || !e.members->holds(list)) e.members = std::make_shared<const ListMembers>(list);
  return e.members->contains(element);
}

// The operator of a Binary expression over its operands' values.
Value binary(const Expr& e, Value left, Value right) {
  const auto op = static_cast<BinaryOperator>(e.code);
  // Two integers try the integer path first. When it gives no result, control falls through to the
  // general operation, so neither operand may be moved from before that point.
  if (left.is(ValueKind::Integer) && right.is(ValueKind::Integer)) {
    if (auto result = integer_operation(op, left.as_integer(), right.as_integer())) {
      return std::move(*result);
    }
  }
  return binary_operation(op, std::move(left), std::move(right));
}

using Args = absl::InlinedVector<Value, 4>;

// Evaluates the arguments left to right, so the first failing one decides the error. Up to four
// values fit in the inlined storage; more of them go to the heap.
Args evaluate_args(const ExpressionEvaluator& evaluator, const Expr& e, Value* frame) {
  Args values;
  values.reserve(e.args.size());
  for (const Expr& arg : e.args) values.push_back(evaluator.evaluate(arg, frame));
  return values;
}

// The component name of a temporal kind in "has no property" errors ("Date", "LocalTime", ...).
std::string_view temporal_kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Date: return "Date";
    case ValueKind::Time: return "Time";
    case ValueKind::LocalTime: return "LocalTime";
    case ValueKind::DateTime: return "DateTime";
    case ValueKind::LocalDateTime: return "LocalDateTime";
    case ValueKind::Duration: return "Duration";
    default: return Value::type_name(kind);
  }
}

// The list a comprehension, reduce or quantifier walks: none for null; WrongType "Expected list,
// got T" for anything else but a list.
const ValueList* iterable_list(const Value& value) {
  // Null and an empty list stay apart: null gives a null pointer, which callers answer with null,
  // while an empty list gives a pointer to no items. The pointer reaches into `value`, so callers
  // keep that value in a local for the whole walk.
  if (value.is_null()) return nullptr;
  if (!value.is(ValueKind::List)) {
    throw Error::wrong_type("Expected list, got " + std::string(Value::type_name(value)));
  }
  return &value.as_list();
}

}  // namespace

Value ExpressionEvaluator::evaluate(const Expr& e, Value* frame) const {
  switch (e.op) {
    case Op::Constant: return e.value;
    case Op::Slot: return frame[e.slot];
    // An error stored in the expression is thrown only when evaluation gets here; in a CASE branch
    // that is not taken it stays silent.
    case Op::Fail: throw *e.error;
    case Op::Property: return property(e, frame);
    case Op::Index: {
      Value container;
      // Here args[0] is a nodes(x) call. If x is a path, its last node is the answer and the index
      // expression is not evaluated; otherwise last_node has filled `container` and indexing goes
      // on as usual.
      if (e.flags & kLastNode) {
        if (auto last = last_node(e.args[0], frame, container)) return std::move(*last);
      } else {
        container = evaluate(e.args[0], frame);
      }
      return index_value(container, evaluate(e.args[1], frame));
    }
    case Op::Slice: {
      // The bounds are evaluated only when they matter: not for a null target, and not the end
      // after a null start or one of the wrong kind (their errors do not surface then).
      Value target = evaluate(e.args[0], frame);
      if (!slice_bounds_needed(target)) return Value();
      std::optional<Value> from;
      std::optional<Value> to;
      if (e.flags & kHasFrom) {
        from = evaluate(e.args[1], frame);
        if (slice_start_is_null(*from)) return Value();
      }
      if (e.flags & kHasTo) to = evaluate(e.args[2], frame);
      return slice_value(target, from, to);
    }
    case Op::HasLabels: return has_labels(e, frame);
    case Op::Binary: {
      // The left value gets its own statement because C++ does not fix the order in which function
      // arguments are evaluated; written inside the call, a failing right operand could be
      // reported before a failing left one.
      Value left = evaluate(e.args[0], frame);
      return binary(e, std::move(left), evaluate(e.args[1], frame));
    }
    case Op::Logical: return logical(e, frame);
    case Op::Unary:
      return unary_operation(static_cast<UnaryOperator>(e.code), evaluate(e.args[0], frame));
    case Op::Call: return call(e, frame);
    case Op::StartNode: return end_node(e, frame, true);
    case Op::EndNode: return end_node(e, frame, false);
    case Op::Labels: return labels(e, frame);
    case Op::List: {
      charge_work(e.args.size());
      std::vector<Value> items;
      items.reserve(e.args.size());
      for (const Expr& arg : e.args) items.push_back(evaluate(arg, frame));
      return Value::list(std::move(items));
    }
    case Op::Map: return map(e, frame);
    case Op::Case: return case_of(e, frame);
    case Op::ListComprehension: return list_comprehension(e, frame);
    case Op::Reduce: return reduce(e, frame);
    case Op::Quantifier: return quantifier(e, frame);
    case Op::StringPredicate: {
      Value left = evaluate(e.args[0], frame);
      Value right = evaluate(e.args[1], frame);
      return string_operation(static_cast<StringOperator>(e.code), left, right);
    }
    case Op::In: {
      Value element = evaluate(e.args[0], frame);
      // The variable case must come before the `members` test: there the members may stem from an
      // earlier row's list, and in_variable_list checks that. The list is read in place from the
      // frame.
      if (e.args[1].op == Op::Slot) return in_variable_list(e, element, frame[e.args[1].slot]);
      // For a list that is not a variable, members that are present answer by themselves and the
      // list expression is not evaluated.
      if (e.members) return e.members->contains(element);
      return in_operation(element, evaluate(e.args[1], frame));
    }
    case Op::IsNull: return Value::boolean(evaluate(e.args[0], frame).is_null());
    case Op::IsNotNull: return Value::boolean(!evaluate(e.args[0], frame).is_null());
    case Op::RegexConstant: return e.regex->match(evaluate(e.args[0], frame));
    case Op::PatternPredicate: return pattern_predicate(e, frame);
    case Op::PatternComprehension: return pattern_comprehension(e, frame);
    case Op::ExistsSubquery: return exists_subquery(e, frame);
    case Op::StoredNodeProperty: return stored_node_property(e, frame);
    case Op::StoredRelationshipProperty: return stored_relationship_property(e, frame);
    case Op::StoredNodeLabels: return stored_node_labels(e, frame);
    case Op::StoredElementFunction: return stored_element_function(e, frame);
  }
  // Every case above returns or throws, so this is reached only for an `op` value outside the
  // listed ones.
  return Value();
}

Value ExpressionEvaluator::property(const Expr& e, Value* frame) const {
  // A variable's value is read in place (no copy per property read).
  Value computed;
  // Both arms name an existing value, the slot or `computed`, so the reference binds without a
  // copy. `computed` is declared outside the expression to outlive it.
  const Value& target =
      e.args[0].op == Op::Slot ? frame[e.args[0].slot] : (computed = evaluate(e.args[0], frame));
  const std::string_view key = e.key.view();
  const Value* found = nullptr;
  switch (target.kind()) {
    case ValueKind::Null: return Value();
    case ValueKind::Map: found = find_at_place(target.as_map(), e.key, e.key_place); break;
    case ValueKind::Node: {
      const NodeValue& node = target.as_node();
      // The properties come from the node value itself; the store is asked only whether the node
      // still exists. A value left in the frame after its node was deleted therefore fails instead
      // of answering from old data. Relationships below work the same way.
      if (!node_exists(node.id)) throw Error::node_not_found(node.id);
      found = find_at_place(node.properties, e.key, e.key_place);
      break;
    }
    case ValueKind::Relationship: {
      const RelationshipValue& relationship = target.as_relationship();
      if (!relationship_exists(relationship.id)) {
        throw Error::relationship_not_found(relationship.id);
      }
      found = find_at_place(relationship.properties, e.key, e.key_place);
      break;
    }
    case ValueKind::Date:
    case ValueKind::Time:
    case ValueKind::LocalTime:
    case ValueKind::DateTime:
    case ValueKind::LocalDateTime:
    case ValueKind::Duration: {
      // An unknown component of a temporal value is an error, unlike a key missing from a map,
      // node or relationship, which leaves `found` null and gives null at the end.
      if (auto component = temporal_component(target, key)) return std::move(*component);
      throw Error::property_not_found(std::string(temporal_kind_name(target.kind())) +
                                      " has no property '" + std::string(key) + "'");
    }
    default:
      throw Error::wrong_type("Cannot access property '" + std::string(key) + "' on type " +
                              std::string(Value::type_name(target)));
  }
  return found == nullptr ? Value() : *found;
}

Value ExpressionEvaluator::logical(const Expr& e, Value* frame) const {
  const auto op = static_cast<BinaryOperator>(e.code);
  Value left = evaluate(e.args[0], frame);
  // The right side is skipped when the left one settles the answer: false AND x is false and true
  // OR x is true, even where x would fail. A null left settles nothing, since null AND false still
  // depends on the right, and Xor needs both sides.
  if (!left.is_null() && op != BinaryOperator::Xor) {
    const bool truth = is_truthy(left);
    if (op == BinaryOperator::And && !truth) return Value::boolean(false);
    if (op == BinaryOperator::Or && truth) return Value::boolean(true);
  }
  return logical_operation(op, left, evaluate(e.args[1], frame));
}

namespace {

// Whether a node carrying `carried` carries each of `labels`.
bool carries_all(const TextList& carried, const std::vector<Str>& labels) {
  // An empty `labels` gives true. Repeated labels do no harm, because each is looked up on its
  // own.
  for (const Str& label : labels) {
    bool found = false;
    for (const Str& text : carried) found = found || text == label;
    if (!found) return false;
  }
  return true;
}

}  // namespace

Value ExpressionEvaluator::has_labels(const Expr& e, Value* frame) const {
  Value target = evaluate(e.args[0], frame);
  if (target.is(ValueKind::Node))
    return Value::boolean(carries_all(target.as_node().labels, e.names));
  // A relationship has one type, so each name asked for must equal it: a check for two different
  // names is false for every relationship.
  if (target.is(ValueKind::Relationship)) {
    for (const Str& label : e.names) {
      if (!(target.as_relationship().rel_type == label)) return Value::boolean(false);
    }
    return Value::boolean(true);
  }
  // Null stays null; a value of any other kind answers false rather than failing.
  return target.is_null() ? Value() : Value::boolean(false);
}

Value ExpressionEvaluator::stored_node_labels(const Expr& e, Value* frame) const {
  // The slot holds the node's id as an integer, not a node value, so the labels are read from the
  // store. Null in the slot gives null, but an id the store no longer knows is an error.
  const Value& bound = frame[e.slot];
  if (bound.is_null()) return Value();
  const auto id = static_cast<NodeId>(bound.as_integer());
  const TextList* carried = node_labels(id);
  if (carried == nullptr) throw Error::node_not_found(id);
  return Value::boolean(carries_all(*carried, e.names));
}

std::optional<Value> ExpressionEvaluator::last_node(const Expr& nodes_call, Value* frame,
                                                    Value& nodes) const {
  Value argument = evaluate(nodes_call.args[0], frame);
  if (argument.is(ValueKind::Path)) return Value::node(argument.path_end());
  // The argument has been evaluated once already, so the function is applied to that same value;
  // evaluating the whole call again would repeat its work.
  nodes = nodes_call.function(std::span<Value>(&argument, 1));
  return std::nullopt;
}

Value ExpressionEvaluator::call(const Expr& e, Value* frame) const {
  // Here the single argument is a nodes(x) call and `e` is the function around it. For a path the
  // last node is returned directly; otherwise the function runs over the nodes that last_node
  // listed.
  if (e.flags & kLastNode) {
    Value nodes;
    if (auto last = last_node(e.args[0], frame, nodes)) return std::move(*last);
    return e.function(std::span<Value>(&nodes, 1));
  }
  Args values = evaluate_args(*this, e, frame);
  // The test stands after the arguments, so an argument's own error comes before the unknown
  // function's.
  if (e.function == nullptr) throw Error::unknown_function(e.name);
  return e.function(std::span<Value>(values.data(), values.size()));
}

Value ExpressionEvaluator::end_node(const Expr& e, Value* frame, bool start) const {
  Args values = evaluate_args(*this, e, frame);
  const char* name = start ? "startNode" : "endNode";
  if (values.size() != 1) {
    throw Error::invalid_argument(std::string(name) + "() requires exactly 1 argument");
  }
  const Value& value = values[0];
  if (value.is_null()) return Value();
  if (!value.is(ValueKind::Relationship)) {
    throw Error::wrong_type(std::string(name) + "() requires a relationship, got " +
                            std::string(Value::type_name(value)));
  }
  const RelationshipValue& relationship = value.as_relationship();
  // The node is fetched from the store as it is now, by the id the relationship value carries, and
  // is null when the store has no such node.
  return node(start ? relationship.start_node_id : relationship.end_node_id);
}

Value ExpressionEvaluator::labels(const Expr& e, Value* frame) const {
  Args values = evaluate_args(*this, e, frame);
  if (values.size() != 1) throw Error::invalid_argument("labels() requires exactly 1 argument");
  // The function receives only the value and not the store, so a deleted node has to be caught
  // here, before the call.
  if (values[0].is(ValueKind::Node) && !node_exists(values[0].as_node().id)) {
    throw Error::node_not_found(values[0].as_node().id);
  }
  if (e.function == nullptr) throw Error::unknown_function(e.name);
  return e.function(std::span<Value>(values.data(), values.size()));
}

Value ExpressionEvaluator::map(const Expr& e, Value* frame) const {
  ValueMap entries;
  entries.reserve(e.args.size());
  for (std::size_t i = 0; i < e.args.size(); ++i) {
    // `names` and `args` run in parallel: names[i] is the key of the value of args[i].
    entries.insert(e.names[i], evaluate(e.args[i], frame));
  }
  return Value::map(std::move(entries));
}

Value ExpressionEvaluator::case_of(const Expr& e, Value* frame) const {
  std::size_t i = 0;
  // The arguments lie as [operand], when, then, when, then, ..., [else]. For CASE x WHEN 1 THEN
  // 'a' WHEN 2 THEN 'b' ELSE 'c' END there are six, alternatives_end is 5, and `i` takes 1 and 3;
  // without an operand the pairs start at 0.
  const std::size_t alternatives_end = e.args.size() - ((e.flags & kHasElse) ? 1 : 0);
  if (e.flags & kHasOperand) {
    Value operand = evaluate(e.args[0], frame);
    for (i = 1; i < alternatives_end; i += 2) {
      // The operand was evaluated once, before the loop. The first equal alternative ends the
      // search, so later alternatives and the results not chosen are not evaluated.
      if (Value::equals(operand, evaluate(e.args[i], frame))) return evaluate(e.args[i + 1], frame);
    }
  } else {
    for (; i < alternatives_end; i += 2) {
      if (holds(e.args[i], frame)) return evaluate(e.args[i + 1], frame);
    }
  }
  return (e.flags & kHasElse) ? evaluate(e.args.back(), frame) : Value();
}

Value ExpressionEvaluator::list_comprehension(const Expr& e, Value* frame) const {
  Value list = evaluate(e.args[0], frame);
  const ValueList* items = iterable_list(list);
  if (items == nullptr) return Value();
  // The filter, if there is one, is args[1] and the projection is the last argument. With a
  // projection alone, args.back() is args[1] itself.
  const Expr* filter = (e.flags & kHasFilter) ? &e.args[1] : nullptr;
  const Expr* projection = (e.flags & kHasProjection) ? &e.args.back() : nullptr;
  std::vector<Value> out;
  out.reserve(items->size());
  InterruptCheckpoint checkpoint;
  for (const Value& item : *items) {
    checkpoint.step();
    // The slot is overwritten for each item and is not restored after the walk, so it must belong
    // to this comprehension alone.
    frame[e.slot] = item;
    if (filter != nullptr && !holds(*filter, frame)) continue;
    out.push_back(projection != nullptr ? evaluate(*projection, frame) : item);
  }
  return Value::list(std::move(out));
}

namespace {

// The number of first steps two segments share, each given by its last step and its length.
std::size_t shared_steps(const PathStep* a, std::size_t a_length, const PathStep* b,
                         std::size_t b_length) {
  // The longer segment is first walked back to the other's length, then both step back together
  // until they stand on the same step object. With lengths 5 and 3 and two shared steps, `a` goes
  // back two, the third steps differ, the second are one object, and the answer is 2. Steps are
  // compared by identity, not by content.
  for (; a_length > b_length; --a_length) a = a->before.get();
  for (; b_length > a_length; --b_length) b = b->before.get();
  for (; a != b; --a_length) {
    a = a->before.get();
    b = b->before.get();
  }
  return a_length;
}

// Whether an accumulation is kept for later lists: a value of a fixed size.
bool keepable(const Value& accumulation) {
  // One accumulation is kept per element. A list growing by one item each time would keep 1 + 2 +
  // ... + n items for n elements, so lists, texts and other kinds are left out.
  return accumulation.is_null() || accumulation.is(ValueKind::Boolean) ||
         accumulation.is(ValueKind::Integer) || accumulation.is(ValueKind::Float);
}

}  // namespace

Value ExpressionEvaluator::reduce(const Expr& e, Value* frame) const {
  if (e.flags & kCarried) {
    // A segment's list read from a variable, or the relationships or nodes of a path read from
    // one.
    const Expr& listed = e.args[1];
    const bool of_path = listed.op == Op::Call && listed.function != nullptr &&
                         (listed.name == "relationships" || listed.name == "nodes") &&
                         listed.args.size() == 1 && listed.args[0].op == Op::Slot;
    // The shortcut is taken only when the variable holds the right kind and its segment is not
    // listed yet. Null, a plain list or a value of another kind goes on to the ordinary walk
    // below, which also raises the errors.
    if (of_path || listed.op == Op::Slot) {
      const Value& read = frame[of_path ? listed.args[0].slot : listed.slot];
      std::size_t length = 0;
      if (read.is(of_path ? ValueKind::Path : ValueKind::List) && read.unlisted_segment(length)) {
        return carried_reduce(e, read, of_path && listed.name == "nodes", frame);
      }
    }
  }
  // The list comes before the start value although it is args[1]: a null list answers null, and
  // one of the wrong kind fails, without the start value being evaluated.
  Value list = evaluate(e.args[1], frame);
  const ValueList* items = iterable_list(list);
  if (items == nullptr) return Value();
  Value accumulator = evaluate(e.args[0], frame);
  // A body `acc <op> x` takes the accumulator out of its slot once x is computed (reading a slot
  // can neither fail nor change anything, so the order is not seen), leaving it held by nobody
  // else: a list or text the body appends to grows in place.
  const Expr& body = e.args[2];
  const bool consumes =
      body.op == Op::Binary && body.args[0].op == Op::Slot && body.args[0].slot == e.slot;
  InterruptCheckpoint checkpoint;
  for (const Value& item : *items) {
    checkpoint.step();
    frame[e.slot] = std::move(accumulator);
    frame[e.slot2] = item;
    if (consumes) {
      // The right side is computed while the accumulator is still in its slot, since it may read
      // it too. Only then is the slot moved from, and the next round fills it again. For reduce(s
      // = 0, x IN [1, 2, 3] | s + x) the accumulator goes 0, 1, 3, 6.
      Value right = evaluate(body.args[1], frame);
      accumulator = binary(body, std::move(frame[e.slot]), std::move(right));
    } else {
      accumulator = evaluate(body, frame);
    }
  }
  return accumulator;
}

Value ExpressionEvaluator::carried_reduce(const Expr& e, const Value& listed, bool over_nodes,
                                          Value* frame) const {
  std::size_t length = 0;
  const Ref<PathStep>& last = *listed.unlisted_segment(length);
  // The slot keeps [the segment last run over, the store's count of changes then, the
  // accumulation after each of its first elements, from none on]. Its first `length` elements
  // are those of every segment sharing its steps (the last node is the path's end instead).
  Value& slot = frame[e.slot2 + 1];
  ValueList kept = slot.is(ValueKind::List) ? slot.as_list() : ValueList();
  // Emptying the slot drops its hold on the list, so `kept` can be changed without the frame
  // sharing it. Should something throw before the list is put back, the slot is null and the next
  // run starts from nothing.
  slot = Value();
  std::vector<Value>& items = kept.mutate(1);
  const auto changes = static_cast<std::int64_t>(store_changes());
  std::size_t resumed = 0;  // elements whose accumulation is kept
  // The body may read the store, so accumulations made under another change count are thrown away
  // and the list starts afresh.
  if (!items.empty() && items[1].as_integer() == changes) {
    std::size_t kept_length = 0;
    const Ref<PathStep>* kept_last = items[0].unlisted_segment(kept_length);
    const std::size_t shared = shared_steps(last.get(), length, kept_last->get(), kept_length);
    // Two shared steps mean two shared relationships but three shared nodes, as the start counts
    // too; with no shared step even the start may differ. The other limits are the accumulations
    // really kept, beyond the three leading entries, and `length`, which leaves a path's end node
    // to be run again. With two steps shared, four accumulations kept and length 3, nodes resume
    // at 3 and relationships at 2.
    resumed = std::min({shared > 0 && over_nodes ? shared + 1 : shared, items.size() - 3, length});
    // Cutting the list here makes its last entry the accumulation after `resumed` elements, or the
    // start value when that is 0.
    items.resize(3 + resumed);
  } else {
    // The start value is read straight from the expression and not evaluated, so a kCarried reduce
    // needs a constant there. The first entry is filled in just below.
    items.assign({Value(), Value::integer(changes), e.args[0].value});
  }
  // Held as a path that nothing assembles.
  items[0] = Value::path(PendingPath{{}, {PathPiece{last, length, {}, {}}}, length});
  // The steps from depth `from` on, step d leading to depth d: element i is the relationship of
  // step i + 1, or the node of step i (the start for i = 0, the end for i = length).
  const std::size_t from = over_nodes ? std::max<std::size_t>(resumed, 1) : resumed + 1;
  // `resumed` is at most `length`, so this size cannot drop below zero. Steps link only backwards,
  // hence the filling from the end; steps[0] is the step at depth `from`.
  std::vector<const PathStep*> steps(length + 1 - from);
  const PathStep* step = last.get();
  for (std::size_t i = steps.size(); i-- > 0; step = step->before.get()) steps[i] = step;
  const auto element = [&](std::size_t i) {
    if (!over_nodes) return steps[i + 1 - from]->relationship;
    if (i == 0) return Value::node(listed.path_start());
    return Value::node(i == length ? listed.path_end() : steps[i - from]->node);
  };
  // Copied, not moved: the entry must stay in the list for the next run to resume from.
  Value accumulator = items.back();
  bool keeping = true;
  InterruptCheckpoint checkpoint;
  try {
    for (std::size_t i = resumed; i < length + (over_nodes ? 1 : 0); ++i) {
      checkpoint.step();
      frame[e.slot] = std::move(accumulator);
      frame[e.slot2] = element(i);
      accumulator = evaluate(e.args[2], frame);
      // Once an accumulation is not kept, none after it is, because an entry's place tells how
      // many elements it covers and a gap would shift the rest. `i < length` leaves out a path's
      // end node, which is taken from the path rather than from a shared step.
      keeping = keeping && i < length && keepable(accumulator);
      if (keeping) items.push_back(accumulator);
    }
  } catch (...) {
    // The entries pushed before the failure are complete accumulations, so they go back into the
    // slot and a later run can still resume from them.
    frame[e.slot2 + 1] = Value::list(std::move(kept));
    throw;
  }
  frame[e.slot2 + 1] = Value::list(std::move(kept));
  return accumulator;
}

Value ExpressionEvaluator::quantifier(const Expr& e, Value* frame) const {
  Value list = evaluate(e.args[0], frame);
  const ValueList* items = iterable_list(list);
  if (items == nullptr) return Value();
  std::uint64_t trues = 0;
  std::uint64_t falses = 0;
  std::uint64_t nulls = 0;
  InterruptCheckpoint checkpoint;
  for (const Value& item : *items) {
    checkpoint.step();
    frame[e.slot] = item;
    Value outcome = evaluate(e.args[1], frame);
    // Null is tested before truth so that an unknown outcome is not counted as false. The walk
    // does not stop at a deciding item, so a condition that fails on a later item still raises its
    // error.
    if (outcome.is_null()) {
      ++nulls;
    } else if (is_truthy(outcome)) {
      ++trues;
    } else {
      ++falses;
    }
  }
  return quantifier_answer(static_cast<ast::QuantifierKind>(e.code), trues, falses, nulls);
}

Value quantifier_answer(ast::QuantifierKind quantifier, std::uint64_t trues, std::uint64_t falses,
                        std::uint64_t nulls) {
  // One deciding outcome outweighs any nulls; without it a null leaves the answer open. So `all`
  // over true, null is null, but over false, null it is false. With all counts zero, as for an
  // empty list, All and None are true while Any and Single are false.
  switch (quantifier) {
    case ast::QuantifierKind::All:
      return falses > 0 ? Value::boolean(false) : nulls > 0 ? Value() : Value::boolean(true);
    case ast::QuantifierKind::Any:
      return trues > 0 ? Value::boolean(true) : nulls > 0 ? Value() : Value::boolean(false);
    case ast::QuantifierKind::None:
      return trues > 0 ? Value::boolean(false) : nulls > 0 ? Value() : Value::boolean(true);
    case ast::QuantifierKind::Single:
      // Two trues rule out Single whatever the nulls are. One true beside a null gives null, since
      // the null might stand for a second true; no true beside a null gives null, since it might
      // be the only one.
      if (trues > 1) return Value::boolean(false);
      if (trues == 1 && nulls == 0) return Value::boolean(true);
      return nulls > 0 ? Value() : Value::boolean(false);
  }
  return Value();
}

}  // namespace kestrin::eval
