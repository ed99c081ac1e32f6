// Expression builder for the operator levels (OR, XOR, AND, NOT, comparison chains, IN, arithmetic,
// power, signs), the predicates, the postfix chains of property lookups, bracket accesses and label
// checks, the bracket language and the property chains of SET and REMOVE targets.
//
// Every binary level folds its flat list of operands from the left, so a level of n operands puts
// its first operand n - 1 levels below the level's own place: a fold of n operands at depth d holds
// operand 0 at d + n - 1 and operand i > 0 at d + n - i. Those depths are known before anything is
// built, so an over-deep run fails at its first operand, before it is built.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/ast/builder_impl.hpp"

namespace kestrin::ast::detail {
namespace {

using K = ExpressionKind;

// `depth + levels`, saturated just past the limit so that it cannot overflow.
int deeper(int depth, std::size_t levels) {
  return depth + static_cast<int>(std::min<std::size_t>(levels, kMaxTreeDepth + 1));
}

// The depth of operand `i` of a left fold of `n` operands placed at `depth`.
int fold_depth(int depth, std::size_t n, std::size_t i) {
  return deeper(depth, i == 0 ? n - 1 : n - i);
}

Expression binary(Expression left, BinaryOperator op, Expression right) {
  return Expression::make<K::BinaryOp>(std::move(left), op, std::move(right));
}

bool is_operand(Node node) {
  switch (node.rule()) {
    case Rule::OR:
    case Rule::XOR:
    case Rule::AND:
    case Rule::NOT:
    case Rule::STARTS:
    case Rule::ENDS:
    case Rule::CONTAINS:
    case Rule::IN:
    case Rule::IS: return false;
    default: return true;
  }
}

std::optional<BinaryOperator> arithmetic_operator(Rule rule) {
  switch (rule) {
    case Rule::PLUS: return BinaryOperator::Add;
    case Rule::MINUS: return BinaryOperator::Subtract;
    case Rule::MULT: return BinaryOperator::Multiply;
    case Rule::DIV: return BinaryOperator::Divide;
    case Rule::MOD: return BinaryOperator::Modulo;
    default: return std::nullopt;
  }
}

BinaryOperator comparison_operator(std::string_view text) {
  if (text == "<>") return BinaryOperator::NotEqual;
  if (text == "<") return BinaryOperator::LessThan;
  if (text == "<=") return BinaryOperator::LessThanOrEqual;
  if (text == ">") return BinaryOperator::GreaterThan;
  if (text == ">=") return BinaryOperator::GreaterThanOrEqual;
  return BinaryOperator::Equal;
}

// OR, XOR, AND and power: the operands, with the keyword nodes between them skipped.
// REQUIRES: at least two operands (`count`).
Expression fold_operands(Node node, BinaryOperator op, std::size_t count, int depth) {
  std::optional<Expression> result;
  std::size_t index = 0;
  for (Node child : node.children()) {
    if (!is_operand(child)) continue;
    Expression operand = build_expression(child, fold_depth(depth, count, index));
    result = index == 0 ? std::move(operand) : binary(std::move(*result), op, std::move(operand));
    ++index;
  }
  return std::move(*result);
}

// Additive and multiplicative levels: operands with an operator node before each further operand
// (an operand without one is joined with `implicit`). REQUIRES: at least two children.
Expression fold_arithmetic(Node node, BinaryOperator implicit, int depth) {
  std::size_t count = 0;
  bool first = true;
  for (Node child : node.children()) {
    if (first || !arithmetic_operator(child.rule())) ++count;
    first = false;
  }
  std::optional<Expression> result;
  BinaryOperator op = implicit;
  std::size_t index = 0;
  for (Node child : node.children()) {
    if (index > 0) {
      if (const std::optional<BinaryOperator> written = arithmetic_operator(child.rule())) {
        op = *written;
        continue;
      }
    }
    Expression operand = build_expression(child, fold_depth(depth, count, index));
    result = index == 0 ? std::move(operand) : binary(std::move(*result), op, std::move(operand));
    op = implicit;
    ++index;
  }
  return std::move(*result);
}

// A chain of comparisons is the AND of its neighbouring pairs, each middle operand standing in two
// comparisons. REQUIRES: at least two children.
Expression build_comparison(Node node, int depth) {
  std::size_t count = 0;  // comparisons
  for (Node child : node.children()) count += child.rule() == Rule::partial_comparison_expression;
  if (count == 0) return build_expression(node.first_child(), depth);
  Expression previous = build_expression(node.first_child(), fold_depth(depth, count, 0) + 1);
  std::optional<Expression> result;
  std::size_t index = 0;
  for (Node child : node.children()) {
    if (child.rule() != Rule::partial_comparison_expression) continue;
    const BinaryOperator op = comparison_operator(first_child(child, "expression").text());
    if (child.child_count() < 2) fail_missing("expression");
    Expression right = build_expression(child.child(1), fold_depth(depth, count, index) + 1);
    std::optional<Expression> comparison;
    if (index + 1 == count) {
      comparison = binary(std::move(previous), op, std::move(right));
    } else {
      comparison = binary(std::move(previous), op, right);
      previous = std::move(right);
    }
    result = index == 0 ? std::move(*comparison)
                        : binary(std::move(*result), BinaryOperator::And, std::move(*comparison));
    ++index;
  }
  if (!result) return previous;
  return std::move(*result);
}

// The source text of the number literal that `node` consists of, looking through the levels that
// a bare literal passes on its way up; nullopt when the operand is anything else.
std::optional<std::string_view> integer_literal_text(Node node) {
  for (;;) {
    switch (node.rule()) {
      case Rule::string_list_null_predicate_expression:
      case Rule::property_or_labels_expression:
      case Rule::atom:
      case Rule::literal:
        if (node.child_count() != 1) return std::nullopt;
        node = node.first_child();
        continue;
      case Rule::number_literal: return node.text();
      default: return std::nullopt;
    }
  }
}

bool is_smallest_integer_magnitude(std::string_view text) {
  if (text == "9223372036854775808") return true;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "0x8000000000000000" || lower == "0o1000000000000000000000";
}

// Signs in front of an operand; the sign nearest the operand is the innermost node.
// REQUIRES: at least one child.
Expression build_signs(Node node, int depth) {
  std::vector<UnaryOperator> signs;
  std::optional<Node> operand;
  for (Node child : node.children()) {
    if (child.rule() == Rule::PLUS) {
      signs.push_back(UnaryOperator::Positive);
    } else if (child.rule() == Rule::MINUS) {
      signs.push_back(UnaryOperator::Negate);
    } else if (!operand) {
      operand = child;
    }
  }
  if (!operand) fail_missing("expression");
  if (signs.size() == 1 && signs[0] == UnaryOperator::Negate) {
    // The smallest integer: its magnitude alone does not fit, so the sign and the literal become
    // one value.
    const std::optional<std::string_view> literal = integer_literal_text(*operand);
    if (literal && is_smallest_integer_magnitude(*literal)) {
      return Expression::make<K::Literal>(Value::integer(std::numeric_limits<std::int64_t>::min()));
    }
  }
  Expression result = build_expression(*operand, deeper(depth, signs.size()));
  for (auto sign = signs.rbegin(); sign != signs.rend(); ++sign) {
    result = Expression::make<K::UnaryOp>(*sign, std::move(result));
  }
  return result;
}

// An operand with its STARTS WITH, ENDS WITH, CONTAINS, =~ or IS [NOT] NULL test.
// REQUIRES: at least two children.
Expression build_predicate(Node node, int depth) {
  Expression operand = build_expression(node.first_child(), depth + 1);
  const Node test = first_child(node.child(1), "predicate expression");
  if (test.rule() == Rule::null_predicate) {
    const bool is_null = !test.find_child(Rule::NOT);
    return Expression::make<K::NullPredicate>(std::move(operand), is_null);
  }
  if (test.rule() != Rule::string_predicate) fail_unexpected("predicate", test.rule());
  StringOperator op = StringOperator::Contains;
  bool regex = false;
  std::optional<Expression> right;
  for (Node child : test.children()) {
    switch (child.rule()) {
      case Rule::STARTS: op = StringOperator::StartsWith; break;
      case Rule::ENDS: op = StringOperator::EndsWith; break;
      case Rule::CONTAINS: op = StringOperator::Contains; break;
      case Rule::REGEX_MATCH: regex = true; break;
      case Rule::property_or_labels_expression: right = build_expression(child, depth + 1); break;
      default: break;
    }
  }
  if (!right) fail_missing("predicate expression");
  if (regex) return binary(std::move(operand), BinaryOperator::RegexMatch, std::move(*right));
  return Expression::make<K::StringPredicate>(std::move(operand), op, std::move(*right));
}

// ---- the bracket language -----------------------------------------------------------------------

// The operands admitted inside brackets are a few of the atom forms.
Expression build_bracket_atom(Node node, int depth) {
  check_depth(depth);
  const Node form = first_child(node, "atom");
  switch (form.rule()) {
    case Rule::literal:
    case Rule::parameter:
    case Rule::function_invocation:
    case Rule::parenthesized_expression:
    case Rule::variable: return build_atom_form(form, depth);
    default: fail_unexpected("bracket_atom", form.rule());
  }
}

// At most one sign; a plus sign leaves no node.
Expression build_bracket_unary(Node node, int depth) {
  check_depth(depth);
  const Node first = first_child(node, "atom");
  if (first.rule() != Rule::PLUS && first.rule() != Rule::MINUS) {
    return build_bracket_atom(first, depth);
  }
  if (node.child_count() < 2) fail_missing("atom");
  if (first.rule() == Rule::PLUS) return build_bracket_atom(node.child(1), depth);
  return Expression::make<K::UnaryOp>(UnaryOperator::Negate,
                                      build_bracket_atom(node.child(1), depth + 1));
}

// Operands joined by + - * / %, where * / % bind tighter than + - and each level folds from the
// left, as outside brackets.
Expression build_bracket_expression(Node node, int depth) {
  check_depth(depth);
  struct Term {
    BinaryOperator op;  // the operator before the operand; unused for the first
    Node operand;
  };
  std::vector<Term> terms;
  BinaryOperator pending = BinaryOperator::Add;
  bool has_pending = false;
  for (Node child : node.children()) {
    if (terms.empty()) {
      terms.push_back({BinaryOperator::Add, child});
    } else if (const std::optional<BinaryOperator> op = arithmetic_operator(child.rule())) {
      pending = *op;
      has_pending = true;
    } else if (has_pending) {
      terms.push_back({pending, child});
      has_pending = false;
    }
  }
  if (terms.empty()) fail_missing("expression");
  const auto starts_group = [&](std::size_t i) {
    return i == 0 || terms[i].op == BinaryOperator::Add || terms[i].op == BinaryOperator::Subtract;
  };
  std::size_t groups = 0;
  for (std::size_t i = 0; i < terms.size(); ++i) groups += starts_group(i);

  std::optional<Expression> sum;
  std::size_t group = 0;
  for (std::size_t begin = 0; begin < terms.size(); ++group) {
    std::size_t end = begin + 1;
    while (end < terms.size() && !starts_group(end)) ++end;
    const int group_depth = fold_depth(depth, groups, group);
    const std::size_t factors = end - begin;
    std::optional<Expression> product;
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t index = i - begin;
      const int operand_depth = fold_depth(group_depth, factors, index);
      Expression operand = build_bracket_unary(terms[i].operand, operand_depth);
      product = index == 0 ? std::move(operand)
                           : binary(std::move(*product), terms[i].op, std::move(operand));
    }
    sum = group == 0 ? std::move(*product)
                     : binary(std::move(*sum), terms[begin].op, std::move(*product));
    begin = end;
  }
  return std::move(*sum);
}

// ---- postfix chains -----------------------------------------------------------------------------

// The slice bounds stand on the side of ".." where they are written: the slice's text begins with
// ".." exactly when the lower bound is absent.
Expression build_slice(Expression list, Node slice, int depth) {
  std::vector<Expression> bounds;
  for (Node child : slice.children()) {
    if (child.rule() == Rule::bracket_expression) {
      bounds.push_back(build_bracket_expression(child, depth + 1));
    }
  }
  std::optional<Expression> from;
  std::optional<Expression> to;
  if (slice.text().starts_with("..")) {
    if (!bounds.empty()) to = std::move(bounds[0]);
  } else {
    if (!bounds.empty()) from = std::move(bounds[0]);
    if (bounds.size() > 1) to = std::move(bounds[1]);
  }
  return Expression::make<K::ListSlice>(std::move(list), std::move(from), std::move(to));
}

// An atom followed by property lookups, bracket accesses and label checks. The lookups and
// accesses apply in text order; the labels of every label group, in text order, are tested last,
// on the result of all of them.
Expression build_postfix(Node node, int depth) {
  std::size_t operations = 0;
  bool has_labels = false;
  for (Node child : node.children()) {
    if (child.rule() == Rule::property_lookup || child.rule() == Rule::bracket_access) {
      ++operations;
    } else if (child.rule() == Rule::node_labels) {
      has_labels = true;
    }
  }
  const int base = has_labels ? depth + 1 : depth;
  std::optional<Expression> result;
  std::vector<std::string> labels;
  std::size_t index = 0;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::atom: result = build_atom(child, deeper(base, operations)); break;
      case Rule::property_lookup: {
        if (!result) fail_missing("atom");
        result = Expression::make<K::PropertyAccess>(std::move(*result),
                                                     name_of(first_child(child, "property")));
        ++index;
        break;
      }
      case Rule::bracket_access: {
        if (!result) fail_missing("atom");
        const int access_depth = deeper(base, operations - 1 - index);
        const Node contents = first_child(first_child(child, "expression"), "expression");
        if (contents.rule() == Rule::slice_expression) {
          result = build_slice(std::move(*result), contents, access_depth);
        } else {
          result = Expression::make<K::IndexAccess>(
              std::move(*result), build_bracket_expression(contents, access_depth + 1));
        }
        ++index;
        break;
      }
      case Rule::node_labels: {
        std::vector<std::string> group = build_node_labels(child);
        labels.insert(labels.end(), std::make_move_iterator(group.begin()),
                      std::make_move_iterator(group.end()));
        break;
      }
      default: break;
    }
  }
  if (!result) fail_missing("atom");
  if (labels.empty()) return std::move(*result);
  return Expression::make<K::LabelCheck>(std::move(*result), std::move(labels));
}

// The target of a SET or REMOVE item: an atom and its property lookups.
Expression build_property_chain(Node node, int depth) {
  std::size_t lookups = 0;
  for (Node child : node.children()) lookups += child.rule() == Rule::property_lookup;
  std::optional<Expression> result;
  for (Node child : node.children()) {
    if (child.rule() == Rule::atom) {
      result = build_atom(child, deeper(depth, lookups));
    } else if (child.rule() == Rule::property_lookup) {
      if (!result) fail_missing("atom");
      result = Expression::make<K::PropertyAccess>(std::move(*result),
                                                   name_of(first_child(child, "property")));
    }
  }
  if (!result) fail_missing("atom");
  return std::move(*result);
}

}  // namespace

Expression build_expression(Node node, int depth) {
  // Levels with a single operand add no node: the loop steps down to the operand.
  for (;;) {
    check_depth(depth);
    switch (node.rule()) {
      case Rule::comparison_expression:
      case Rule::add_subtract_expression:
      case Rule::multiply_divide_expression:
      case Rule::unary_expression:
      case Rule::string_list_null_predicate_expression:
        if (!node.has_children()) fail_missing("expression");
        break;
      default: break;
    }
    switch (node.rule()) {
      case Rule::expression: node = first_child(node, "expression"); continue;
      case Rule::or_expression:
      case Rule::xor_expression:
      case Rule::and_expression:
      case Rule::power_expression: {
        std::size_t count = 0;
        std::optional<Node> operand;
        for (Node child : node.children()) {
          if (!is_operand(child)) continue;
          if (count++ == 0) operand = child;
        }
        if (count == 0) fail_missing("expression");
        if (count == 1) {
          node = *operand;
          continue;
        }
        const BinaryOperator op = node.rule() == Rule::or_expression    ? BinaryOperator::Or
                                  : node.rule() == Rule::xor_expression ? BinaryOperator::Xor
                                  : node.rule() == Rule::and_expression ? BinaryOperator::And
                                                                        : BinaryOperator::Power;
        return fold_operands(node, op, count, depth);
      }
      case Rule::not_expression: {
        std::size_t nots = 0;
        std::optional<Node> operand;
        for (Node child : node.children()) {
          if (child.rule() == Rule::NOT) {
            ++nots;
          } else if (!operand) {
            operand = child;
          }
        }
        if (!operand) fail_missing("expression");
        if (nots == 0) {
          node = *operand;
          continue;
        }
        Expression result = build_expression(*operand, deeper(depth, nots));
        for (std::size_t i = 0; i < nots; ++i) {
          result = Expression::make<K::UnaryOp>(UnaryOperator::Not, std::move(result));
        }
        return result;
      }
      case Rule::comparison_expression:
        if (node.child_count() == 1) {
          node = node.first_child();
          continue;
        }
        return build_comparison(node, depth);
      case Rule::in_expression: {
        std::optional<Node> element;
        std::optional<Node> list;
        for (Node child : node.children()) {
          if (child.rule() == Rule::IN) continue;
          if (!element) {
            element = child;
          } else if (!list) {
            list = child;
          }
        }
        if (!element) fail_missing("expression");
        if (!list) {
          node = *element;
          continue;
        }
        Expression built = build_expression(*element, depth + 1);
        return Expression::make<K::InPredicate>(std::move(built),
                                                build_expression(*list, depth + 1));
      }
      case Rule::add_subtract_expression:
      case Rule::multiply_divide_expression:
        if (node.child_count() == 1) {
          node = node.first_child();
          continue;
        }
        return fold_arithmetic(node,
                               node.rule() == Rule::add_subtract_expression
                                   ? BinaryOperator::Add
                                   : BinaryOperator::Multiply,
                               depth);
      case Rule::unary_expression: {
        const Rule first = node.first_child().rule();
        if (node.child_count() == 1 && first != Rule::PLUS && first != Rule::MINUS) {
          node = node.first_child();
          continue;
        }
        return build_signs(node, depth);
      }
      case Rule::string_list_null_predicate_expression:
        if (node.child_count() == 1) {
          node = node.first_child();
          continue;
        }
        return build_predicate(node, depth);
      case Rule::property_or_labels_expression:
        if (node.child_count() == 1 && node.first_child().rule() == Rule::atom) {
          node = node.first_child();
          continue;
        }
        return build_postfix(node, depth);
      case Rule::property_expr: return build_property_chain(node, depth);
      case Rule::atom: return build_atom(node, depth);
      default: fail_unexpected("expression", node.rule());
    }
  }
}

}  // namespace kestrin::ast::detail
