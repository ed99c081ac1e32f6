// Clause builder: the clauses of one query part, MATCH with its hints, WITH, RETURN, UNWIND, the
// projection body of WITH and RETURN, and CALL with its YIELD.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/ast/builder_impl.hpp"

namespace kestrin::ast::detail {
namespace {

// The expression of a `where_clause` (or any node whose `expression` child is what counts).
Expression build_child_expression(Node node, int depth) {
  const std::optional<Node> expression = node.find_child(Rule::expression);
  if (!expression) fail_missing("expression");
  // The depth is not raised here; callers pass the level at which the expression itself stands.
  return build_expression(*expression, depth);
}

// Works in two steps: the first child other than the USING keyword is the hint's form, then the
// names are collected from that form's children.
Hint build_hint(Node hint) {
  std::optional<Node> form;
  for (Node child : hint.children()) {
    if (child.rule() != Rule::USING) {
      form = child;
      break;
    }
  }
  if (!form) fail_missing("hint");
  // Symbols are kept in text order and the property key apart from them. `USING INDEX
  // n:Person(name)` gives names [n, Person] and property "name", so names[0] is the variable and
  // names[1] the label.
  std::vector<std::string> names;
  std::string property;
  for (Node child : form->children()) {
    if (child.rule() == Rule::symbol) {
      names.push_back(name_of(child));
    } else if (child.rule() == Rule::property_key_name) {
      property = name_of(child);
    }
  }
  // The join hint has to leave before the resize below: it takes the whole list, and a join on one
  // variable would otherwise gain an empty second name.
  if (form->rule() == Rule::join_hint) return Hint::make<HintKind::UseJoin>(std::move(names));
  if (names.size() < 2) names.resize(2);  // only a broken tree lacks them: empty names
  switch (form->rule()) {
    case Rule::index_hint:
      return Hint::make<HintKind::UseIndex>(
          IndexHint{std::move(names[0]), std::move(names[1]), std::move(property)});
    case Rule::scan_hint:
      return Hint::make<HintKind::UseScan>(ScanHint{std::move(names[0]), std::move(names[1])});
    default: fail_unexpected("hint", form->rule());
  }
}

// Children are built as they are met, which keeps errors in text order; the check for a missing
// pattern comes after the loop. The pattern and the condition stand one level below the clause
// list whose level is `depth`.
Clause build_match_clause(Node match, int depth) {
  bool optional = false;
  std::optional<Pattern> pattern;
  std::optional<Expression> where;
  std::vector<Hint> hints;
  for (Node child : match.children()) {
    switch (child.rule()) {
      case Rule::OPTIONAL: optional = true; break;
      case Rule::pattern: pattern = build_pattern(child, depth + 1); break;
      case Rule::hint: hints.push_back(build_hint(child)); break;
      case Rule::where_clause: where = build_child_expression(child, depth + 1); break;
      default: break;
    }
  }
  if (!pattern) fail_missing("pattern");
  MatchClause clause{std::move(*pattern), std::move(where), std::move(hints)};
  // Both kinds hold a MatchClause, so the enumerator is all that records OPTIONAL. make returns
  // the ClauseBase, which the implicit constructor of Clause converts on return.
  return optional ? Clause::make<ClauseKind::OptionalMatch>(std::move(clause))
                  : Clause::make<ClauseKind::Match>(std::move(clause));
}

// The WHERE of a WITH is stored beside the projection and not in it, because build_projection_body
// also serves RETURN, which has no such condition.
Clause build_with_clause(Node with, int depth) {
  std::optional<Projection> projection;
  std::optional<Expression> where;
  for (Node child : with.children()) {
    if (child.rule() == Rule::projection_body) {
      projection = build_projection_body(child, depth + 1);
    } else if (child.rule() == Rule::where_clause) {
      where = build_child_expression(child, depth + 1);
    }
  }
  if (!projection) fail_missing("projection");
  return Clause::make<ClauseKind::With>(WithClause{std::move(*projection), std::move(where)});
}

Clause build_return_clause(Node ret, int depth) {
  const std::optional<Node> body = ret.find_child(Rule::projection_body);
  if (!body) fail_missing("projection_body");
  return Clause::make<ClauseKind::Return>(ReturnClause{build_projection_body(*body, depth + 1)});
}

// `UNWIND [1, 2] AS x` gives the list as expression and x as variable; both are required, and the
// expression is reported first when both are absent.
Clause build_unwind_clause(Node unwind, int depth) {
  std::optional<Expression> expression;
  std::optional<std::string> variable;
  for (Node child : unwind.children()) {
    if (child.rule() == Rule::expression) {
      expression = build_expression(child, depth + 1);
    } else if (child.rule() == Rule::symbol) {
      variable = name_of(child);
    }
  }
  if (!expression) fail_missing("expression");
  if (!variable) fail_missing("variable");
  return Clause::make<ClauseKind::Unwind>(
      UnwindClause{std::move(*expression), std::move(*variable)});
}

// Dispatches on the clause node's first child. `depth` is passed on unchanged because the level
// belongs to the list of clauses, not to the single clause; the builders of this file add one for
// what a clause contains.
Clause build_clause(Node clause, int depth) {
  const Node body = first_child(clause, "clause");
  switch (body.rule()) {
    case Rule::match_clause: return build_match_clause(body, depth);
    case Rule::create_clause:
      return Clause::make<ClauseKind::Create>(build_create_clause(body, depth));
    case Rule::merge_clause:
      return Clause::make<ClauseKind::Merge>(build_merge_clause(body, depth));
    case Rule::delete_clause:
      return Clause::make<ClauseKind::Delete>(build_delete_clause(body, depth));
    case Rule::set_clause:
      return Clause::make<ClauseKind::Set>(SetClause{build_set_items(body, depth)});
    case Rule::remove_clause:
      return Clause::make<ClauseKind::Remove>(RemoveClause{build_remove_items(body, depth)});
    case Rule::with_clause: return build_with_clause(body, depth);
    case Rule::return_clause: return build_return_clause(body, depth);
    case Rule::unwind_clause: return build_unwind_clause(body, depth);
    case Rule::foreach_clause:
      return Clause::make<ClauseKind::Foreach>(build_foreach_clause(body, depth));
    case Rule::call_clause: return Clause::make<ClauseKind::Call>(build_call_clause(body, depth));
    // Reached by a rule with no case above. A new clause kind needs a case here as well as an
    // enumerator and a payload at the same position in ClauseBase.
    default: fail_unexpected("clause", body.rule());
  }
}

// ---- projections --------------------------------------------------------------------------------

ProjectionItem build_projection_item(Node item, int depth) {
  std::optional<Expression> expression;
  std::optional<std::string> alias;
  std::optional<std::string> original_text;
  for (Node child : item.children()) {
    if (child.rule() == Rule::expression) {
      // The column text comes from the expression node alone, so an alias is not part of it, and
      // only the outer white space goes. For `n.`first name` AS f` it is n.`first name` with its
      // backticks, while the alias passes through name_of.
      original_text = std::string(trim_unicode_whitespace(child.text()));
      expression = build_expression(child, depth);
    } else if (child.rule() == Rule::symbol) {
      alias = name_of(child);
    }
  }
  if (!expression) fail_missing("expression");
  return ProjectionItem{std::move(*expression), std::move(alias), std::move(original_text)};
}

OrderItem build_order_item(Node item, int depth) {
  // An item without a direction keyword has neither an ASC nor a DESC child and keeps this
  // default.
  SortDirection direction = SortDirection::Ascending;
  std::optional<Expression> expression;
  for (Node child : item.children()) {
    switch (child.rule()) {
      case Rule::ASC: direction = SortDirection::Ascending; break;
      case Rule::DESC: direction = SortDirection::Descending; break;
      case Rule::expression: expression = build_expression(child, depth); break;
      default: break;
    }
  }
  if (!expression) fail_missing("expression");
  return OrderItem{std::move(*expression), direction};
}

// Reads the symbols by position: `name AS n` gives name "name" and alias "n", and a lone `name`
// leaves the alias empty.
YieldItem build_yield_item(Node item) {
  YieldItem yield;
  for (Node child : item.children()) {
    if (child.rule() != Rule::symbol) continue;
    std::string name = name_of(child);
    if (yield.name.empty()) {
      yield.name = std::move(name);
    } else {
      yield.alias = std::move(name);
    }
  }
  return yield;
}

YieldClause build_yield_clause(Node yield, int depth) {
  YieldClause clause;
  for (Node child : yield.children()) {
    if (child.rule() == Rule::yield_items) {
      // The star is recognised by the text of the node, not by a child rule, and trimmed first so
      // that white space around it does not matter.
      if (trim_unicode_whitespace(child.text()) == "*") {
        clause.items = YieldItems::make<YieldItemsKind::All>();
        // Goes on with the next child and does not leave the loop, so a WHERE after `YIELD *` is
        // still read.
        continue;
      }
      std::vector<YieldItem> items;
      for (Node item : child.children()) {
        if (item.rule() == Rule::yield_item) items.push_back(build_yield_item(item));
      }
      clause.items = YieldItems::make<YieldItemsKind::Explicit>(std::move(items));
    } else if (child.rule() == Rule::where_clause) {
      clause.where_clause = build_child_expression(child, depth);
    }
  }
  return clause;
}

// Arguments are kept in text order and stay empty when there is no expression child. `a.b.f(1)`
// gives namespace_parts [a, b], name f and one argument. `depth` is already the level of the
// arguments.
ProcedureCall build_procedure_call(Node call, int depth) {
  ProcedureCall procedure;
  for (Node child : call.children()) {
    if (child.rule() == Rule::expression) {
      procedure.arguments.push_back(build_expression(child, depth));
    } else if (child.rule() == Rule::procedure_name) {
      for (Node part : child.children()) {
        if (part.rule() == Rule::symbol) {
          procedure.name = name_of(part);
        } else if (part.rule() == Rule::namespace_) {
          for (Node name : part.children()) procedure.namespace_parts.push_back(name_of(name));
        }
      }
    }
  }
  return procedure;
}

}  // namespace

std::vector<Clause> build_clauses(Node single_query, int depth) {
  // One check covers the whole list, since all its clauses share this level; a query with many
  // clauses gets no deeper by their number.
  check_depth(depth);
  std::vector<Clause> clauses;
  for (Node child : single_query.children()) {
    // Children of other rules are skipped, so a node without clauses yields an empty vector and
    // not an error.
    if (child.rule() == Rule::clause) clauses.push_back(build_clause(child, depth));
  }
  return clauses;
}

// Shared by WITH and RETURN, which pass depth + 1. Every expression of the body is built at
// exactly that level: for a clause list at depth 3, the items, sort keys, SKIP and LIMIT all stand
// at 4.
Projection build_projection_body(Node body, int depth) {
  Projection projection;
  // Replaces the default kind All, so the star flag alone carries a written star.
  projection.items = ProjectionItems::make<ProjectionItemsKind::Explicit>();
  for (Node child : body.children()) {
    switch (child.rule()) {
      case Rule::DISTINCT: projection.distinct = true; break;
      case Rule::projection_items: {
        // The node's text is tested without trimming. `*, n.age AS a` sets star and leaves one
        // explicit item; a lone `*` sets star and leaves the list empty.
        projection.star = child.text().starts_with('*');
        std::vector<ProjectionItem> items;
        for (Node item : child.children()) {
          if (item.rule() == Rule::projection_item) {
            items.push_back(build_projection_item(item, depth));
          }
        }
        projection.items = ProjectionItems::make<ProjectionItemsKind::Explicit>(std::move(items));
        break;
      }
      case Rule::order_clause: {
        std::vector<OrderItem> order;
        for (Node item : child.children()) {
          if (item.rule() == Rule::order_item) order.push_back(build_order_item(item, depth));
        }
        // Assigned only when an order clause exists, so an absent order_by means that no ORDER BY
        // was written.
        projection.order_by = std::move(order);
        break;
      }
      case Rule::skip_clause: projection.skip = build_child_expression(child, depth); break;
      case Rule::limit_clause: projection.limit = build_child_expression(child, depth); break;
      default: break;
    }
  }
  return projection;
}

// `yield` stays empty when no YIELD was written, which keeps `CALL f()` distinct from `CALL f()
// YIELD *`, where a YieldClause of kind All is present.
CallClause build_call_clause(Node call, int depth) {
  std::optional<ProcedureCall> procedure;
  std::optional<YieldClause> yield;
  for (Node child : call.children()) {
    if (child.rule() == Rule::procedure_call) {
      procedure = build_procedure_call(child, depth + 1);
    } else if (child.rule() == Rule::yield_clause) {
      yield = build_yield_clause(child, depth + 1);
    }
  }
  if (!procedure) fail_missing("procedure");
  return CallClause{std::move(*procedure), std::move(yield)};
}

}  // namespace kestrin::ast::detail
