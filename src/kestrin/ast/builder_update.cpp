// Updating clause builders: SET and REMOVE items, DELETE, CREATE, MERGE with its actions, FOREACH.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/ast/builder_impl.hpp"
#include "kestrin/common/error.hpp"

namespace kestrin::ast::detail {
namespace {

// The object and key of the property access that a `property_expr` builds.
expr::PropertyAccess take_property_access(Expression target) {
  // The kind is tested before `get`, which is used here only on a matching expression. `target` is
  // owned by this function, so its parts can be moved out rather than copied.
  if (target.kind() != ExpressionKind::PropertyAccess) {
    throw ParseError::unexpected_rule("property access", "expression");
  }
  return std::move(target.get<ExpressionKind::PropertyAccess>());
}

// Tells four forms apart: a property assignment, labels added to a variable, and "=" or "+=" on a
// variable. The first child separates the property form from the rest, the second child finds
// labels, and only the operator text separates the last two.
SetItem build_set_item(Node item, int depth) {
  std::vector<Node> parts(item.children().begin(), item.children().end());
  if (parts.size() < 2) fail_missing("set item parts");
  const Node first = parts[0];
  const Node second = parts[1];
  if (first.rule() == Rule::property_expr) {
    // The target is built before the value, in text order, so when both are faulty the error
    // concerns the earlier one.
    Expression target = build_expression(first, depth);
    Expression value = build_expression(second, depth);
    expr::PropertyAccess access = take_property_access(std::move(target));
    return SetItem::make<SetItemKind::Property>(
        SetProperty{std::move(access.object), std::move(access.key), std::move(value)});
  }
  if (first.rule() != Rule::symbol) fail_unexpected("property or symbol", first.rule());
  std::string variable = name_of(first);
  if (second.rule() == Rule::node_labels) {
    return SetItem::make<SetItemKind::Labels>(
        VariableLabels{std::move(variable), build_node_labels(second)});
  }
  Expression value = build_expression(second, depth);
  // The operator leaves no node: it stands in the text between the variable and the value.
  const std::string_view gap =
      item.text().substr(first.end() - item.start(), second.start() - first.end());
  SetVariable set{std::move(variable), std::move(value)};
  // For "n += {a: 1}" starting at offset 20, the variable ends at 21 and the value starts at 25,
  // so the gap is the four characters " += ". Searching outside comments keeps a "+=" within a
  // comment from turning a plain "=" into a merge.
  if (find_outside_comments(gap, "+=") != std::string_view::npos) {
    return SetItem::make<SetItemKind::MergeProperties>(std::move(set));
  }
  return SetItem::make<SetItemKind::AllProperties>(std::move(set));
}

// Two forms: a property access, which stands alone, or a variable followed by its labels.
RemoveItem build_remove_item(Node item, int depth) {
  if (!item.has_children()) fail_missing("remove item");
  const Node first = item.first_child();
  if (first.rule() == Rule::property_expr) {
    expr::PropertyAccess access = take_property_access(build_expression(first, depth));
    return RemoveItem::make<RemoveItemKind::Property>(
        RemoveProperty{std::move(access.object), std::move(access.key)});
  }
  if (first.rule() != Rule::symbol) fail_unexpected("property or symbol", first.rule());
  std::string variable = name_of(first);
  auto rest = item.children().begin();
  ++rest;
  // The end test must come first, because dereferencing the end iterator is not allowed. A second
  // child of another kind is reported as missing labels too.
  if (rest == item.children().end() || (*rest).rule() != Rule::node_labels) {
    fail_missing("labels");
  }
  return RemoveItem::make<RemoveItemKind::Labels>(
      VariableLabels{std::move(variable), build_node_labels(*rest)});
}

// Hands the depth on unchanged, as each clause builder adds its own level. Together with
// build_foreach_clause this forms a recursion for nested FOREACH, and the depth check there is
// what bounds it.
Clause build_update_clause(Node update, int depth) {
  const Node body = first_child(update, "update clause");
  switch (body.rule()) {
    case Rule::create_clause:
      return Clause::make<ClauseKind::Create>(build_create_clause(body, depth));
    case Rule::merge_clause:
      return Clause::make<ClauseKind::Merge>(build_merge_clause(body, depth));
    case Rule::set_clause:
      return Clause::make<ClauseKind::Set>(SetClause{build_set_items(body, depth)});
    case Rule::delete_clause:
      return Clause::make<ClauseKind::Delete>(build_delete_clause(body, depth));
    case Rule::remove_clause:
      return Clause::make<ClauseKind::Remove>(RemoveClause{build_remove_items(body, depth)});
    case Rule::foreach_clause:
      return Clause::make<ClauseKind::Foreach>(build_foreach_clause(body, depth));
    default: fail_unexpected("update clause", body.rule());
  }
}

}  // namespace

// Used for a SET clause and for the SET inside a MERGE action. Items keep their text order, and
// repeated targets are kept as separate items.
std::vector<SetItem> build_set_items(Node set_clause, int depth) {
  std::vector<SetItem> items;
  for (Node child : set_clause.children()) {
    if (child.rule() == Rule::set_item) items.push_back(build_set_item(child, depth + 1));
  }
  return items;
}

std::vector<RemoveItem> build_remove_items(Node remove_clause, int depth) {
  std::vector<RemoveItem> items;
  for (Node child : remove_clause.children()) {
    if (child.rule() == Rule::remove_item) items.push_back(build_remove_item(child, depth + 1));
  }
  return items;
}

// `detach` follows from the mere presence of the DETACH token. Every child of the expression list
// is built as an expression, so that node must hold nothing else.
DeleteClause build_delete_clause(Node delete_clause, int depth) {
  DeleteClause clause;
  for (Node child : delete_clause.children()) {
    if (child.rule() == Rule::DETACH) {
      clause.detach = true;
    } else if (child.rule() == Rule::expression_list) {
      for (Node expression : child.children()) {
        clause.expressions.push_back(build_expression(expression, depth + 1));
      }
    }
  }
  return clause;
}

// The pattern is the one required part, so its absence is an error rather than an empty clause.
CreateClause build_create_clause(Node create_clause, int depth) {
  const std::optional<Node> pattern = create_clause.find_child(Rule::pattern);
  if (!pattern) fail_missing("pattern");
  return CreateClause{build_pattern(*pattern, depth + 1)};
}

// The pattern part is required, the two actions are not: an empty optional means that no such
// action was written, which stays distinct from an action that is present.
MergeClause build_merge_clause(Node merge_clause, int depth) {
  std::optional<PatternPart> part;
  std::optional<SetClause> on_create;
  std::optional<SetClause> on_match;
  for (Node child : merge_clause.children()) {
    if (child.rule() == Rule::pattern_part) {
      part = build_pattern_part(child, depth + 1);
    } else if (child.rule() == Rule::merge_action) {
      // Declared inside the loop so that no action inherits the keyword or the items of the one
      // before it.
      bool create = false;
      std::vector<SetItem> items;
      for (Node action : child.children()) {
        switch (action.rule()) {
          case Rule::MATCH: create = false; break;
          case Rule::CREATE: create = true; break;
          // No + 1 here, because build_set_items adds the level for its items.
          case Rule::set_clause: items = build_set_items(action, depth); break;
          default: break;
        }
      }
      // Several actions of one kind all count: their items are joined in text order.
      std::optional<SetClause>& target = create ? on_create : on_match;
      // The clause is created on the first action of its kind and reused afterwards. ON CREATE SET
      // a, ON MATCH SET b, ON CREATE SET c thus ends with a and c in on_create and b in on_match.
      if (!target) target.emplace();
      for (SetItem& item : items) target->items.push_back(std::move(item));
    }
  }
  if (!part) fail_missing("pattern");
  return MergeClause{std::move(*part), std::move(on_create), std::move(on_match)};
}

ForeachClause build_foreach_clause(Node foreach_clause, int depth) {
  // Needed here because a FOREACH may contain further ones; each nesting passes depth + 1 through
  // build_update_clause and comes back to this check.
  check_depth(depth);
  std::optional<std::string> variable;
  std::optional<Expression> list;
  std::vector<Clause> clauses;
  for (Node child : foreach_clause.children()) {
    switch (child.rule()) {
      case Rule::symbol: variable = name_of(child); break;
      case Rule::expression: list = build_expression(child, depth + 1); break;
      // The list and the inner clauses sit at the same level, one below the FOREACH. Clauses are
      // collected in text order.
      case Rule::update_clause: clauses.push_back(build_update_clause(child, depth + 1)); break;
      default: break;
    }
  }
  // Variable and list are required and checked only after the walk, so the order of the children
  // does not matter. An empty body is not rejected here.
  if (!variable) fail_missing("variable");
  if (!list) fail_missing("expression");
  return ForeachClause{std::move(*variable), std::move(*list), std::move(clauses)};
}

}  // namespace kestrin::ast::detail
