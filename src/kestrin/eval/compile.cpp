// The expression compiler: one recursive pass from syntax tree to `Expr` that resolves names to
// slots and parameters to constants, makes constant lists constants, compiles constant regular
// expressions once, and turns aggregate calls into the projection's slots.
#include "kestrin/eval/compile.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "kestrin/ast/builder.hpp"
#include "kestrin/ast/structural_text.hpp"
#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/stack_guard.hpp"
#include "kestrin/common/unicode.hpp"
#include "kestrin/eval/functions/registry.hpp"
#include "kestrin/eval/list_members.hpp"
#include "kestrin/eval/repeatable.hpp"

namespace kestrin::eval {

namespace {

using ast::Expression;
using ast::ExpressionKind;

// Builds a node from its operator and operands only; callers fill in code, flags, names, slots and
// the rest afterwards. The operands' positions matter: `in_predicate` reads the list at args[1],
// and `reduce` finds its start at args[0] and its body at args[2].
Expr with_args(Op op, std::vector<Expr> args) {
  Expr e;
  e.op = op;
  e.args = std::move(args);
  return e;
}

// `element IN list`, a long constant list hashed once asked twice (eval/list_members.hpp).
Expr in_predicate(Expr element, Expr list) {
  Expr e = with_args(Op::In, {std::move(element), std::move(list)});
  // Bound after the list has moved into `e.args`, because the parameter `list` is moved-from by
  // now. The value is inspected only once `is_constant()` has held, so the order of the tests
  // below matters.
  const Value& items = e.args[1].value;
  if (e.args[1].is_constant() && items.is(ValueKind::List) &&
      items.as_list().size() >= ListMembers::kMinItems) {
    // Shared and immutable, so a copy of the expression, such as `aggregate` makes of an extra
    // argument, can use the same table instead of hashing the list again.
    e.members = std::make_shared<const ListMembers>(items);
  }
  return e;
}

// True for no expressions at all, which is how the literal `[]` becomes a constant empty list.
bool all_constant(const std::vector<Expr>& exprs) {
  for (const Expr& e : exprs) {
    if (!e.is_constant()) return false;
  }
  return true;
}

// Works on the caller's Scope by reference and changes it on the way: slots are allocated, local
// names pushed and popped, aggregate calls registered. Names that cannot be resolved mostly come
// back as an `Expr::fail` node, so the rest of the tree still compiles; a refused variable and a
// tree too deep for the stack throw instead.
class Compiler {
 public:
  explicit Compiler(Scope& scope) : scope_(scope) {}

  // The compiled form of `expression`, as deep as its syntax tree. The stack is checked at every
  // level: the compiler's frames are larger than the evaluator's, so a tree that compiles leaves
  // the evaluator room for its recursion over it.
  Expr compile(const Expression& expression) {
    if (stack_runs_short(stack_floor_)) ast::throw_tree_too_deep_for_stack();
    // One unit for each call, so the work charged grows with the number of nodes compiled.
    charge_work(1);
    // Comes before the dispatch on kind, so a whole subtree whose text matches turns into a slot
    // read and its children are not compiled. With `n.age` substituted by slot 3, `n.age + 1` does
    // not match as a whole, but its left operand does and becomes slot 3. The first match in the
    // list wins. The text is rendered anew at every level, hence the test for an empty list first.
    if (!scope_.substitutions.empty()) {
      const std::string text = ast::structural_text(expression);
      for (const auto& [substituted, slot] : scope_.substitutions) {
        if (substituted == text) return Expr::slot_of(slot);
      }
    }
    switch (expression.kind()) {
      case ExpressionKind::Literal:
        return Expr::constant(expression.get<ExpressionKind::Literal>().value);
      case ExpressionKind::Parameter: {
        const std::string& name = expression.get<ExpressionKind::Parameter>().name;
        // A known parameter is a constant from here on, so it takes part in the folding of lists,
        // the hashed IN list and the precompiled regular expression just as a literal does.
        if (const Value* value = scope_.parameters().find(name)) return Expr::constant(*value);
        return Expr::fail(Error::variable_not_found("parameter $" + name));
      }
      case ExpressionKind::Variable:
        return variable(expression.get<ExpressionKind::Variable>().name);
      case ExpressionKind::PropertyAccess: return property(expression);
      case ExpressionKind::IndexAccess: {
        const auto& access = expression.get<ExpressionKind::IndexAccess>();
        Expr e = with_args(Op::Index, {compile(access.collection), compile(access.index)});
        // Marks `nodes(p)[-1]`, the same flag `call` sets for `last(nodes(p))`. Both operands stay
        // in place, so the node remains a complete index access whether or not the flag is used.
        if (is_nodes_call(e.args[0]) && is_minus_one(e.args[1])) e.flags |= kLastNode;
        return e;
      }
      case ExpressionKind::ListSlice: {
        const auto& slice = expression.get<ExpressionKind::ListSlice>();
        Expr e = with_args(Op::Slice, {compile(slice.list)});
        // An unwritten bound still takes its place, so that `from` is args[1] and `to` is args[2]
        // in either case. For `list[..3]` the args are the list, an empty Expr and 3, with kHasTo
        // alone set; the flags tell which bounds were written.
        e.args.push_back(slice.from ? compile(*slice.from) : Expr());
        e.args.push_back(slice.to ? compile(*slice.to) : Expr());
        e.flags = static_cast<std::uint8_t>((slice.from ? kHasFrom : 0) | (slice.to ? kHasTo : 0));
        return e;
      }
      case ExpressionKind::LabelCheck: {
        const auto& check = expression.get<ExpressionKind::LabelCheck>();
        Expr e = with_args(Op::HasLabels, {compile(check.expression)});
        for (const std::string& label : check.labels) e.names.emplace_back(label);
        return e;
      }
      case ExpressionKind::BinaryOp: return binary(expression.get<ExpressionKind::BinaryOp>());
      case ExpressionKind::UnaryOp: {
        const auto& unary = expression.get<ExpressionKind::UnaryOp>();
        Expr e = with_args(Op::Unary, {compile(unary.operand)});
        // `is_minus_one` casts this back to the operator, so the stored number must remain the
        // plain enum value.
        e.code = static_cast<std::uint8_t>(unary.op);
        return e;
      }
      case ExpressionKind::FunctionCall:
        return call(expression, expression.get<ExpressionKind::FunctionCall>());
      case ExpressionKind::List: {
        Expr e = with_args(Op::List, compile_all(expression.get<ExpressionKind::List>().items));
        // The items were compiled first, so nesting folds from the inside out: in `[[1], [$p]]`
        // both inner lists are constants by the time the outer one is tested. One item that is not
        // constant keeps this list an operation, though inner lists stay folded.
        if (!all_constant(e.args)) return e;
        std::vector<Value> items;
        items.reserve(e.args.size());
        // The values can be moved out because `e` is dropped right after; the constant returned is
        // a new node.
        for (Expr& item : e.args) items.push_back(std::move(item.value));
        return Expr::constant(Value::list(std::move(items)));
      }
      case ExpressionKind::Map: {
        Expr e;
        e.op = Op::Map;
        // `names[i]` is the key of `args[i]`, so the two must grow together. Unlike a list, a map
        // of constants is left as an operation.
        for (const auto& [key, value] : expression.get<ExpressionKind::Map>().entries) {
          e.names.emplace_back(key);
          e.args.push_back(compile(value));
        }
        return e;
      }
      case ExpressionKind::Case: return case_expression(expression.get<ExpressionKind::Case>());
      case ExpressionKind::ListComprehension:
        return list_comprehension(expression.get<ExpressionKind::ListComprehension>());
      case ExpressionKind::PatternComprehension:
        return scope_.patterns().pattern_comprehension(
            expression.get<ExpressionKind::PatternComprehension>(), scope_);
      case ExpressionKind::ExistsSubquery:
        return scope_.patterns().exists_subquery(expression.get<ExpressionKind::ExistsSubquery>(),
                                                 scope_);
      case ExpressionKind::CountAll: return count_all(expression);
      case ExpressionKind::StringPredicate: {
        const auto& predicate = expression.get<ExpressionKind::StringPredicate>();
        Expr e =
            with_args(Op::StringPredicate, {compile(predicate.left), compile(predicate.right)});
        e.code = static_cast<std::uint8_t>(predicate.op);
        return e;
      }
      case ExpressionKind::InPredicate: {
        const auto& predicate = expression.get<ExpressionKind::InPredicate>();
        return in_predicate(compile(predicate.element), compile(predicate.list));
      }
      case ExpressionKind::NullPredicate: {
        const auto& predicate = expression.get<ExpressionKind::NullPredicate>();
        return with_args(predicate.is_null ? Op::IsNull : Op::IsNotNull,
                         {compile(predicate.expression)});
      }
      case ExpressionKind::Reduce: return reduce(expression.get<ExpressionKind::Reduce>());
      case ExpressionKind::Quantifier:
        return quantifier(expression.get<ExpressionKind::Quantifier>());
      case ExpressionKind::PatternPredicate:
        return scope_.patterns().pattern_predicate(
            expression.get<ExpressionKind::PatternPredicate>().pattern, nullptr, scope_);
      case ExpressionKind::Parenthesized: {
        // Parentheses leave no node behind, so `(-1)` looks like `-1` to the checks on compiled
        // operands. A run of them is unwrapped in a loop rather than by recursion: `(((x)))` costs
        // two levels of `compile`, one for the outermost pair and one for `x`. Substitutions are
        // thus tried on those two, not on the pairs between.
        const Expression* inner = &expression.get<ExpressionKind::Parenthesized>().inner;
        while (inner->kind() == ExpressionKind::Parenthesized) {
          inner = &inner->get<ExpressionKind::Parenthesized>().inner;
        }
        return compile(*inner);
      }
    }
    // Every case above returns, so this is reached only for a kind that has no case.
    return Expr();
  }

 private:
  // Compiles in written order, which also fixes the order in which slots are allocated and
  // aggregates registered.
  std::vector<Expr> compile_all(const std::vector<Expression>& expressions) {
    std::vector<Expr> out;
    out.reserve(expressions.size());
    for (const Expression& expression : expressions) out.push_back(compile(expression));
    return out;
  }

  Expr variable(const std::string& name) {
    // Scope goes first: a name that is bound is usable even if it is also listed as refused. Only
    // an unbound name is checked against the refused ones, which stop the compilation, while any
    // other unknown name becomes a failing node.
    if (auto slot = scope_.find(name)) return Expr::slot_of(*slot);
    for (const std::string& refused : scope_.refused) {
      if (refused == name) throw refused_variable_error(name);
    }
    return Expr::fail(Error::variable_not_found(name));
  }

  Expr property(const Expression& expression) {
    const auto& access = expression.get<ExpressionKind::PropertyAccess>();
    // A projection column named after an unaliased item (`WITH n.name`) answers n.name itself.
    if (access.object.kind() == ExpressionKind::Variable) {
      const std::string column =
          access.object.get<ExpressionKind::Variable>().name + "." + access.key;
      // Tried before the object is compiled, so `n.name` resolves even where `n` itself is no
      // longer in scope. Only a variable directly before the dot qualifies: for `a.b.c` the column
      // `a.b` is tried when the recursion reaches the object, but `a.b.c` is not.
      if (auto slot = scope_.find(column)) return Expr::slot_of(*slot);
    }
    Expr e = with_args(Op::Property, {compile(access.object)});
    e.key = Str(access.key);
    return e;
  }

  Expr binary(const ast::expr::BinaryOp& op) {
    // The operands are kept out of `e.args` until the operator is known, because a precompiled
    // regular expression keeps the left one only.
    Expr left = compile(op.left);
    Expr right = compile(op.right);
    Expr e = with_args(Op::Binary, {});
    // Set for the logical operators too: And, Or and Xor share Op::Logical and are told apart by
    // this code.
    e.code = static_cast<std::uint8_t>(op.op);
    switch (op.op) {
      case ast::BinaryOperator::And:
      case ast::BinaryOperator::Or:
      case ast::BinaryOperator::Xor: e.op = Op::Logical; break;
      case ast::BinaryOperator::RegexMatch:
        if (right.is_constant() && right.value.is(ValueKind::String)) {
          try {
            // Must come before `e` changes its operator and before `left` is moved. If the pattern
            // does not compile, the exception leaves `e` an Op::Binary and both operands whole,
            // and the code after the switch adds them as for any other operator.
            e.regex = std::make_shared<const CompiledRegex>(right.value.as_string());
            e.op = Op::RegexConstant;
            e.args.push_back(std::move(left));
            return e;
          } catch (const Error&) {
            // An invalid pattern is reported when the operator runs, through the plain path.
          }
        }
        break;
      default: break;
    }
    e.args.push_back(std::move(left));
    e.args.push_back(std::move(right));
    return e;
  }

  Expr call(const Expression& expression, const ast::FunctionCall& call) {
    // The aggregate test uses the full name with its namespace, lower-cased, so `SUM(x)` matches
    // and `foo.sum(x)` does not. Where the scope has no sink for aggregates, an aggregate's name
    // is looked up like that of any other function.
    const std::string written = call.qualified_name();
    std::string lowered = unicode_lower(written);
    if (scope_.aggregates != nullptr && is_aggregate_name(lowered)) {
      return aggregate(expression, call, std::move(lowered), written);
    }
    // An aggregate's name under a namespace, around an aggregate, names no aggregate: it is
    // unknown as written.
    if (scope_.aggregates != nullptr && !call.namespace_parts.empty() &&
        is_aggregate_name(unicode_lower(call.name)) &&
        std::any_of(call.arguments.begin(), call.arguments.end(),
                    [](const Expression& argument) { return contains_aggregate(argument); })) {
      // `foo.sum(count(x))` ends here before its arguments are compiled, so `count(x)` gets no
      // slot in the sink. `foo.sum(x)`, with no aggregate inside, goes on to the ordinary lookup.
      return Expr::fail(Error::unknown_function(written));
    }
    Expr e = with_args(Op::Call, compile_all(call.arguments));
    if (lowered == "startnode") {
      // startNode and endNode are identified by their operator alone and leave `function` unset,
      // whereas labels keeps both; `element_function_of` relies on this difference.
      e.op = Op::StartNode;
    } else if (lowered == "endnode") {
      e.op = Op::EndNode;
    } else if (lowered == "labels") {
      e.op = Op::Labels;
      e.function = find_scalar_function(lowered);
    } else {
      e.function = find_scalar_function(lowered);
    }
    // Moved only now, since the lookups above still read `lowered`. The stored name is lower case,
    // which is what the comparisons with "last", "nodes", "id" and others expect.
    e.name = std::move(lowered);
    if (e.name == "last" && e.function != nullptr && e.args.size() == 1 &&
        is_nodes_call(e.args[0])) {
      e.flags |= kLastNode;
    }
    return e;
  }

  // Whether `e` is the integer -1, written as a constant or as the negation of the constant 1.
  static bool is_minus_one(const Expr& e) {
    const auto is_integer = [](const Expr& c, std::int64_t value) {
      return c.is_constant() && c.value.is(ValueKind::Integer) && c.value.as_integer() == value;
    };
    // Negation is not folded at compile time, so a negated literal arrives as Op::Unary over the
    // constant 1, while a parameter holding -1 arrives as a constant. Reading args[0] is fine
    // after the operator test, as a Unary node is built with exactly one operand.
    return is_integer(e, -1) ||
           (e.op == Op::Unary && static_cast<UnaryOperator>(e.code) == UnaryOperator::Negate &&
            is_integer(e.args[0], 1));
  }

  // Whether `e` is a call of nodes() with one argument.
  static bool is_nodes_call(const Expr& e) {
    return e.op == Op::Call && e.name == "nodes" && e.function != nullptr && e.args.size() == 1;
  }

  Expr count_all(const Expression& expression) {
    if (scope_.aggregates == nullptr) {
      return Expr::fail(Error::internal_error("count(*) not supported in basic evaluator"));
    }
    // The names are left empty, which is how `AggregateColumn` recognises count(*). A repeated
    // count(*) is caught by its text in `register_aggregate`.
    AggregateCall aggregate;
    aggregate.text = ast::structural_text(expression);
    return Expr::slot_of(register_aggregate(std::move(aggregate)));
  }

  Expr aggregate(const Expression& expression, const ast::FunctionCall& call, std::string lowered,
                 const std::string& written) {
    AggregateSink& sink = *scope_.aggregates;
    AggregateCall aggregate;
    aggregate.text = ast::structural_text(expression);
    // A call already registered under the same text shares its slot: `sum(x) + sum(x)` accumulates
    // once. Looking here, before the arguments are compiled, saves compiling them again and
    // allocating slots for their locals.
    for (const AggregateCall& known : sink.calls) {
      if (known.text == aggregate.text) return Expr::slot_of(known.slot);
    }
    // Arguments see the input rows, not the projection's output; those after the first, the
    // base row.
    Scope input = *sink.input;
    // Done on a copy, so the sink's own scope keeps its setting. Without a sink, an aggregate
    // nested in an argument, as in `sum(count(x))`, is not registered alongside the outer one but
    // treated as an ordinary function name.
    input.aggregates = nullptr;
    Scope unbound = *sink.unbound;
    unbound.aggregates = nullptr;
    aggregate.lowered_name = std::move(lowered);
    aggregate.written_name = written;
    aggregate.distinct = call.distinct;
    for (std::size_t i = 0; i < call.arguments.size(); ++i) {
      if (i == 0) {
        aggregate.argument = compile_expression(call.arguments[i], input);
        continue;
      }
      // Each extra argument is kept in two forms, one compiled against `unbound` and one against
      // `input`, at the same index in both vectors. When the sink says its base is unbound the
      // first form is copied instead of compiled twice. For `percentileCont(x, 0.5)`, `x` is the
      // argument and each vector holds just 0.5.
      aggregate.unbound_extra_arguments.push_back(compile_expression(call.arguments[i], unbound));
      aggregate.extra_arguments.push_back(sink.base_unbound
                                              ? aggregate.unbound_extra_arguments.back()
                                              : compile_expression(call.arguments[i], input));
    }
    return Expr::slot_of(register_aggregate(std::move(aggregate)));
  }

  SlotIndex register_aggregate(AggregateCall aggregate) {
    AggregateSink& sink = *scope_.aggregates;
    // count(*) depends on this search, having made none of its own. A slot is allocated only for a
    // text not yet in the sink, so each distinct call has one slot.
    for (const AggregateCall& known : sink.calls) {
      if (known.text == aggregate.text) return known.slot;
    }
    aggregate.slot = scope_.slots().allocate();
    sink.calls.push_back(std::move(aggregate));
    // Read from the stored call, as `aggregate` has been moved from.
    return sink.calls.back().slot;
  }

  Expr case_expression(const ast::CaseExpression& expression) {
    // The args are laid out flat: the operand if any, then a when and a then for each alternative,
    // then the default if any. `CASE x WHEN 1 THEN 'a' ELSE 'b' END` gives x, 1, 'a', 'b' with
    // both flags set. The flags are needed to read it, since an operand and a default together
    // leave the count even, as does having neither.
    Expr e;
    e.op = Op::Case;
    if (expression.operand) {
      e.flags |= kHasOperand;
      e.args.push_back(compile(*expression.operand));
    }
    for (const auto& [when, then] : expression.alternatives) {
      e.args.push_back(compile(when));
      e.args.push_back(compile(then));
    }
    if (expression.default_value) {
      e.flags |= kHasElse;
      e.args.push_back(compile(*expression.default_value));
    }
    return e;
  }

  // Compiles `body` with `name` bound to a fresh slot; returns the slot.
  template <typename Body>
  SlotIndex with_local(const std::string& name, Body&& body) {
    const SlotIndex slot = scope_.slots().allocate();
    scope_.push(name, slot);
    body();
    // Only the name goes out of scope here; the compiled body goes on referring to the slot by
    // number.
    scope_.pop();
    return slot;
  }

  Expr list_comprehension(const ast::ListComprehension& comprehension) {
    // The list is compiled before the variable is bound, so in `[x IN x | x + 1]` the list is the
    // outer `x`. After it come the filter and the projection as far as they were written: without
    // a filter the projection is args[1], with one it is args[2].
    Expr e = with_args(Op::ListComprehension, {compile(comprehension.list)});
    e.slot = with_local(comprehension.variable, [&] {
      if (comprehension.filter) {
        e.flags |= kHasFilter;
        e.args.push_back(compile(*comprehension.filter));
      }
      if (comprehension.projection) {
        e.flags |= kHasProjection;
        e.args.push_back(compile(*comprehension.projection));
      }
    });
    return e;
  }

  Expr reduce(const ast::ReduceExpression& reduce) {
    // Neither the start value nor the list sees the accumulator or the variable; only the body,
    // added below as args[2], does.
    Expr e = with_args(Op::Reduce, {compile(reduce.init), compile(reduce.list)});
    e.slot = with_local(reduce.accumulator, [&] {
      e.slot2 = with_local(reduce.variable, [&] {
        // Has to be the first allocation after the variable's slot and before the body is
        // compiled, because the body may allocate slots of its own and one of those would then
        // land at slot2 + 1. If the accumulator gets slot 5, the variable gets 6 and this one is
        // 7.
        scope_.slots().allocate();  // slot2 + 1, the accumulations kept (kCarried)
        e.args.push_back(compile(reduce.expression));
      });
    });
    struct NoSlot {
      bool contains(SlotIndex) const { return false; }
    };
    std::vector<SlotIndex> locals{e.slot, e.slot2};
    // Tested last because it needs the finished body and both slot numbers. The start must be a
    // constant, and `repeatable` must accept the body with the accumulator and the variable as its
    // only locals; `NoSlot` is an empty set and vouches for no other slot.
    if (e.args[0].is_constant() && repeatable(e.args[2], NoSlot{}, locals)) e.flags |= kCarried;
    return e;
  }

  Expr quantifier(const ast::QuantifierExpression& quantifier) {
    // As in a comprehension, the list is compiled outside the variable's scope; the condition
    // becomes args[1].
    Expr e = with_args(Op::Quantifier, {compile(quantifier.list)});
    e.code = static_cast<std::uint8_t>(quantifier.quantifier);
    e.slot =
        with_local(quantifier.variable, [&] { e.args.push_back(compile(quantifier.condition)); });
    return e;
  }

  Scope& scope_;
  // Worked out once per Compiler and compared at each level of `compile`.
  const std::uintptr_t stack_floor_ = stack_floor();
};

// False for an empty list. It and `contains_aggregate` call each other to walk down the tree.
bool any_aggregate(const std::vector<Expression>& expressions) {
  for (const Expression& expression : expressions) {
    if (contains_aggregate(expression)) return true;
  }
  return false;
}

}  // namespace

// Each call makes its own Compiler, also for the arguments of an aggregate, but what it allocates
// and registers stays in `scope` after it returns.
Expr compile_expression(const ast::Expression& expression, Scope& scope) {
  return Compiler(scope).compile(expression);
}

// Walks the syntax tree without a scope and stops at the first aggregate found. It judges names
// alone, so it gives the same answer wherever the expression stands.
bool contains_aggregate(const ast::Expression& expression) {
  switch (expression.kind()) {
    case ExpressionKind::CountAll: return true;
    case ExpressionKind::FunctionCall: {
      const auto& call = expression.get<ExpressionKind::FunctionCall>();
      // Tests the full lower-cased name as `Compiler::call` does, then the arguments, so
      // `abs(sum(x))` counts through its argument and `foo.sum(x)` does not count.
      return is_aggregate_name(unicode_lower(call.qualified_name())) ||
             any_aggregate(call.arguments);
    }
    case ExpressionKind::PropertyAccess:
      return contains_aggregate(expression.get<ExpressionKind::PropertyAccess>().object);
    case ExpressionKind::UnaryOp:
      return contains_aggregate(expression.get<ExpressionKind::UnaryOp>().operand);
    case ExpressionKind::NullPredicate:
      return contains_aggregate(expression.get<ExpressionKind::NullPredicate>().expression);
    case ExpressionKind::Parenthesized:
      return contains_aggregate(expression.get<ExpressionKind::Parenthesized>().inner);
    case ExpressionKind::LabelCheck:
      return contains_aggregate(expression.get<ExpressionKind::LabelCheck>().expression);
    case ExpressionKind::IndexAccess: {
      const auto& e = expression.get<ExpressionKind::IndexAccess>();
      return contains_aggregate(e.collection) || contains_aggregate(e.index);
    }
    case ExpressionKind::BinaryOp: {
      const auto& e = expression.get<ExpressionKind::BinaryOp>();
      return contains_aggregate(e.left) || contains_aggregate(e.right);
    }
    case ExpressionKind::StringPredicate: {
      const auto& e = expression.get<ExpressionKind::StringPredicate>();
      return contains_aggregate(e.left) || contains_aggregate(e.right);
    }
    case ExpressionKind::InPredicate: {
      const auto& e = expression.get<ExpressionKind::InPredicate>();
      return contains_aggregate(e.element) || contains_aggregate(e.list);
    }
    case ExpressionKind::ListSlice: {
      const auto& e = expression.get<ExpressionKind::ListSlice>();
      return contains_aggregate(e.list) || (e.from && contains_aggregate(*e.from)) ||
             (e.to && contains_aggregate(*e.to));
    }
    case ExpressionKind::List: return any_aggregate(expression.get<ExpressionKind::List>().items);
    case ExpressionKind::Map:
      for (const auto& entry : expression.get<ExpressionKind::Map>().entries) {
        if (contains_aggregate(entry.second)) return true;
      }
      return false;
    case ExpressionKind::Case: {
      const auto& e = expression.get<ExpressionKind::Case>();
      if (e.operand && contains_aggregate(*e.operand)) return true;
      for (const auto& [when, then] : e.alternatives) {
        if (contains_aggregate(when) || contains_aggregate(then)) return true;
      }
      return e.default_value && contains_aggregate(*e.default_value);
    }
    case ExpressionKind::ListComprehension: {
      const auto& e = expression.get<ExpressionKind::ListComprehension>();
      return contains_aggregate(e.list) || (e.filter && contains_aggregate(*e.filter)) ||
             (e.projection && contains_aggregate(*e.projection));
    }
    case ExpressionKind::Reduce: {
      const auto& e = expression.get<ExpressionKind::Reduce>();
      return contains_aggregate(e.init) || contains_aggregate(e.list) ||
             contains_aggregate(e.expression);
    }
    case ExpressionKind::Quantifier: {
      const auto& e = expression.get<ExpressionKind::Quantifier>();
      return contains_aggregate(e.list) || contains_aggregate(e.condition);
    }
    // The pattern forms and the subquery are not searched: an aggregate written inside one does
    // not make the surrounding expression an aggregating one.
    case ExpressionKind::Literal:
    case ExpressionKind::Parameter:
    case ExpressionKind::Variable:
    case ExpressionKind::PatternComprehension:
    case ExpressionKind::ExistsSubquery:
    case ExpressionKind::PatternPredicate: return false;
  }
  return false;
}

// Only builds the error; `Compiler::variable` throws it.
Error refused_variable_error(std::string_view name) {
  return Error::invalid_argument(
      "In a WITH/RETURN with DISTINCT or an aggregation, it is not possible to access variables "
      "declared before the WITH/RETURN: " +
      std::string(name));
}

// Recognises a compiled one-argument call that reads something off a graph element, `node` telling
// whether that element is a node or a relationship. The argument itself is not examined, so the
// caller must know what it yields. A function that does not fit the kind of element gives nullopt,
// for example `type` of a node or `labels` of a relationship.
std::optional<ElementFunction> element_function_of(const Expr& e, bool node) {
  if (e.args.size() != 1) return std::nullopt;
  switch (e.op) {
    case Op::Call:
      // The name alone is not enough: without a function found for it, the call is not one of
      // these.
      if (e.function == nullptr) return std::nullopt;
      if (e.name == "id") return ElementFunction::Id;
      if (e.name == "keys") {
        return node ? ElementFunction::NodeKeys : ElementFunction::RelationshipKeys;
      }
      if (e.name == "type" && !node) return ElementFunction::Type;
      return std::nullopt;
    case Op::Labels:
      if (e.function != nullptr && node) return ElementFunction::NodeLabels;
      return std::nullopt;
    // No test of `function` here, since `Compiler::call` does not set it for these two operators.
    case Op::StartNode: return node ? std::nullopt : std::optional(ElementFunction::StartNode);
    case Op::EndNode: return node ? std::nullopt : std::optional(ElementFunction::EndNode);
    default: return std::nullopt;
  }
}

}  // namespace kestrin::eval
