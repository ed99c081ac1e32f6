// Atom builder: the innermost operand of an expression (literal, parameter, variable, parenthesised
// expression) and the compound forms that carry their own sub-expressions: CASE, count(*), list
// and pattern comprehensions, quantifiers, reduce, EXISTS subqueries, pattern predicates and
// function calls.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/ast/builder_impl.hpp"

namespace kestrin::ast::detail {
namespace {

using K = ExpressionKind;

// The expression inside a `where_clause` or `else_clause`.
Expression build_inner_expression(Node node, int depth) {
  const std::optional<Node> expression = node.find_child(Rule::expression);
  if (!expression) fail_missing("expression");
  // The depth passes through unchanged because the callers have already added the level of this
  // expression, as in depth + 1 for an ELSE.
  return build_expression(*expression, depth);
}

// Sorts the children by rule and position. `CASE x WHEN 1 THEN 'a' ELSE 'b' END` gives operand x,
// one alternative (1, 'a') and default 'b'. Without an expression ahead of the first WHEN the
// operand stays empty, which marks the general form.
Expression build_case(Node node, int depth) {
  CaseExpression result;
  bool seen_alternative = false;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::expression:
        // The operand and the WHEN and THEN expressions share one rule, so only position tells
        // them apart: a direct expression child counts as the operand only before the first
        // alternative.
        if (!seen_alternative) result.operand = build_expression(child, depth + 1);
        break;
      case Rule::case_alternatives: {
        seen_alternative = true;
        std::vector<Node> parts;
        // Keyword nodes are skipped, so parts[0] is the WHEN expression and parts[1] the THEN
        // expression.
        for (Node part : child.children()) {
          if (part.rule() == Rule::expression) parts.push_back(part);
        }
        if (parts.size() < 2) fail_missing("expression");
        // WHEN is built in a statement of its own because C++ leaves the evaluation order of
        // function arguments open. With both calls inside emplace_back, an error in THEN could be
        // thrown before one in WHEN, breaking the promise to report the first error in text order.
        Expression when = build_expression(parts[0], depth + 1);
        result.alternatives.emplace_back(std::move(when), build_expression(parts[1], depth + 1));
        break;
      }
      case Rule::else_clause:
        result.default_value = build_inner_expression(child, depth + 1);
        break;
      default: break;
    }
  }
  return Expression::make<K::Case>(std::move(result));
}

// The shared `filter_expression` of comprehensions and quantifiers: `variable IN list [WHERE
// condition]`.
struct Filter {
  // Each field stays empty when its part is absent, and the caller decides what is required: a
  // list comprehension needs the variable and the list, a quantifier needs all three.
  std::optional<std::string> variable;
  std::optional<Expression> list;
  std::optional<Expression> condition;
};

// Tells list and condition apart by order: the first expression child is the list, the next one
// the condition. The depth is used as given, so callers pass the level of the sub-expressions, not
// their own.
Filter read_filter(Node filter_expression, int depth) {
  Filter filter;
  for (Node child : filter_expression.children()) {
    if (child.rule() == Rule::symbol) {
      filter.variable = name_of(child);
    } else if (child.rule() == Rule::expression) {
      if (!filter.list) {
        filter.list = build_expression(child, depth);
      } else {
        filter.condition = build_expression(child, depth);
      }
    }
  }
  return filter;
}

Expression build_list_comprehension(Node node, int depth) {
  Filter filter;
  std::optional<Expression> projection;
  for (Node child : node.children()) {
    if (child.rule() == Rule::filter_expression) {
      filter = read_filter(child, depth + 1);
    } else if (child.rule() == Rule::expression) {
      // The list and the condition sit inside filter_expression, so an expression directly under
      // this node can only be the projection, as `x * 2` in `[x IN xs | x * 2]`.
      projection = build_expression(child, depth + 1);
    }
  }
  // A tree with no filter_expression at all also ends here, since the default Filter has no
  // variable.
  if (!filter.variable) fail_missing("variable");
  if (!filter.list) fail_missing("list");
  // The arguments brace-initialise the ListComprehension record, so they must follow its field
  // order. Condition and projection are handed over as optionals and may be empty.
  return Expression::make<K::ListComprehension>(std::move(*filter.variable),
                                                std::move(*filter.list),
                                                std::move(filter.condition), std::move(projection));
}

Expression build_pattern_comprehension(Node node, int depth) {
  std::optional<std::string> variable;
  std::optional<Pattern> pattern;
  std::optional<Expression> filter;
  std::optional<Expression> projection;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::symbol: variable = name_of(child); break;
      case Rule::relationships_pattern:
        pattern = build_relationships_pattern(child, depth + 1);
        break;
      // The condition is read from inside its where_clause, so it cannot be taken for the
      // projection, which is a direct expression child.
      case Rule::where_clause: filter = build_inner_expression(child, depth + 1); break;
      case Rule::expression: projection = build_expression(child, depth + 1); break;
      default: break;
    }
  }
  if (!pattern) fail_missing("pattern");
  // Unlike in a list comprehension, the projection is mandatory here and its record field is not
  // optional.
  if (!projection) fail_missing("projection");
  return Expression::make<K::PatternComprehension>(std::move(variable), std::move(*pattern),
                                                   std::move(filter), std::move(*projection));
}

// all, any, none and single, written with the keyword (`quantifier`, whose keyword node tells the
// kind) or as one of the four word forms (whose rule tells it).
Expression build_quantifier(Node node, QuantifierKind kind, int depth) {
  Filter filter;
  for (Node child : node.children()) {
    switch (child.rule()) {
      // A keyword child overrides the kind passed in. For `quantifier` the caller's All is
      // therefore just a starting value, while a word form without such a child keeps the kind its
      // rule selected.
      case Rule::ALL: kind = QuantifierKind::All; break;
      case Rule::ANY_KW: kind = QuantifierKind::Any; break;
      case Rule::NONE: kind = QuantifierKind::None; break;
      case Rule::SINGLE: kind = QuantifierKind::Single; break;
      case Rule::filter_expression: filter = read_filter(child, depth + 1); break;
      default: break;
    }
  }
  if (!filter.variable) fail_missing("variable");
  if (!filter.list) fail_missing("list");
  if (!filter.condition) fail_missing("condition");
  return Expression::make<K::Quantifier>(kind, std::move(*filter.variable), std::move(*filter.list),
                                         std::move(*filter.condition));
}

// Gathers names and expressions separately and pairs them by position. `reduce(acc = 0, x IN xs |
// acc + x)` gives names [acc, x] and expressions [0, xs, acc + x], which become accumulator and
// init, variable and list, and the folded expression.
Expression build_reduce(Node node, int depth) {
  std::vector<std::string> names;
  std::vector<Expression> expressions;
  for (Node child : node.children()) {
    if (child.rule() == Rule::symbol) {
      names.push_back(name_of(child));
    } else if (child.rule() == Rule::expression) {
      expressions.push_back(build_expression(child, depth + 1));
    }
  }
  if (names.size() < 2 || expressions.size() < 3) fail_missing("reduce parts");
  return Expression::make<K::Reduce>(std::move(names[0]), std::move(expressions[0]),
                                     std::move(names[1]), std::move(expressions[1]),
                                     std::move(expressions[2]));
}

// EXISTS { query } holds the query; EXISTS { pattern [WHERE condition] } becomes the query
// MATCH pattern [WHERE condition] RETURN *, projecting every bound name.
Expression build_exists(Node node, int depth) {
  std::optional<Pattern> pattern;
  std::optional<Expression> condition;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::regular_query:
        // A full query is the whole content, so it is returned at once and the MATCH built below
        // is skipped.
        return Expression::make<K::ExistsSubquery>(build_regular_query(child, depth + 1));
      // Two levels down, because the MATCH made below stands in a clause list that is itself one
      // level: with EXISTS at depth 5 the list is at 6 and the pattern at 7, just as
      // build_match_clause counts it.
      case Rule::pattern: pattern = build_pattern(child, depth + 2); break;
      case Rule::where_clause: condition = build_inner_expression(child, depth + 2); break;
      default: break;
    }
  }
  if (!pattern) fail_missing("exists subquery content");
  SingleQuery part;
  part.clauses.push_back(
      Clause::make<ClauseKind::Match>(MatchClause{std::move(*pattern), std::move(condition), {}}));
  // A default Projection has items of kind All and star false. A star written in the text looks
  // different: build_projection_body gives Explicit items with star true.
  part.clauses.push_back(Clause::make<ClauseKind::Return>(ReturnClause{Projection{}}));
  Query query;
  query.parts.push_back(std::move(part));
  return Expression::make<K::ExistsSubquery>(std::move(query));
}

}  // namespace

Expression build_atom(Node atom, int depth) {
  check_depth(depth);
  return build_atom_form(first_child(atom, "atom"), depth);
}

// `depth` is the level of the node returned, so sub-expressions are built at depth + 1. This
// function makes no depth check itself; build_atom does that before calling it.
Expression build_atom_form(Node form, int depth) {
  switch (form.rule()) {
    case Rule::literal: return build_literal(form, depth);
    case Rule::parameter: return Expression::make<K::Parameter>(build_parameter(form));
    case Rule::case_expression: return build_case(form, depth);
    case Rule::count_all: return Expression::make<K::CountAll>();
    case Rule::list_comprehension: return build_list_comprehension(form, depth);
    case Rule::pattern_comprehension: return build_pattern_comprehension(form, depth);
    case Rule::quantifier: return build_quantifier(form, QuantifierKind::All, depth);
    case Rule::all_expression: return build_quantifier(form, QuantifierKind::All, depth);
    case Rule::any_expression: return build_quantifier(form, QuantifierKind::Any, depth);
    case Rule::none_expression: return build_quantifier(form, QuantifierKind::None, depth);
    case Rule::single_expression: return build_quantifier(form, QuantifierKind::Single, depth);
    case Rule::reduce_expression: return build_reduce(form, depth);
    case Rule::relationships_pattern:
      return Expression::make<K::PatternPredicate>(build_relationships_pattern(form, depth + 1));
    case Rule::function_invocation: return build_function_invocation(form, depth);
    case Rule::existential_subquery: return build_exists(form, depth);
    case Rule::parenthesized_expression:
      // Parentheses are kept as a node and use up a level: `((1))` is two Parenthesized nodes
      // above a literal.
      return Expression::make<K::Parenthesized>(
          build_expression(first_child(form, "expression"), depth + 1));
    case Rule::variable: return Expression::make<K::Variable>(name_of(form));
    // extract(...) has no case above and is refused here, with "expected atom, found
    // extract_expression".
    default: fail_unexpected("atom", form.rule());
  }
}

Expression build_function_invocation(Node function_invocation, int depth) {
  // Checked here as well, so that the limit also holds for a caller that does not come through
  // build_atom.
  check_depth(depth);
  FunctionCall call;
  for (Node child : function_invocation.children()) {
    switch (child.rule()) {
      case Rule::DISTINCT: call.distinct = true; break;
      case Rule::function_name:
        for (Node part : child.children()) {
          if (part.rule() == Rule::namespace_) {
            // Each child of the namespace node is taken as a name without a rule test. `a.b.f(x)`
            // gives namespace_parts [a, b] and name f, which qualified_name() joins again to
            // "a.b.f".
            for (Node name : part.children()) call.namespace_parts.push_back(name_of(name));
          } else if (part.rule() == Rule::symbol) {
            call.name = name_of(part);
          }
        }
        break;
      case Rule::expression: call.arguments.push_back(build_expression(child, depth + 1)); break;
      default: break;
    }
  }
  return Expression::make<K::FunctionCall>(std::move(call));
}

}  // namespace kestrin::ast::detail
