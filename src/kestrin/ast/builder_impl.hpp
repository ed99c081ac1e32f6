// Internals of the syntax tree builder, shared by its translation units (one per area: queries and
// clauses, updating clauses, patterns, operators, atoms, literals).
//
// Every builder function takes the parse tree node of the rule it names and the depth at which the
// value it builds will sit in the syntax tree, and returns the value or throws the first
// ParseError. Depths are checked before anything is built at them (`check_depth`), so no tree
// deeper than kMaxTreeDepth is ever constructed and the builder's own recursion stays bounded by
// it. Conventions for `depth`: a clause list and the clauses in it sit at `depth`, and their
// expressions and patterns at `depth + 1`; a pattern at `depth` holds its property map values at
// `depth + 1`; an expression node at `depth` holds its operands at `depth + 1` (left folds deeper,
// see builder_expression.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/ast/ast.hpp"
#include "kestrin/ast/builder.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/stack_guard.hpp"
#include "kestrin/grammar/parse_tree.hpp"
#include "kestrin/grammar/rule.hpp"

namespace kestrin::ast::detail {

using grammar::Node;
using grammar::Rule;

// ---- errors and shared helpers (builder_query.cpp) ----------------------------------------------

[[noreturn]] void fail_unexpected(std::string_view expected, Rule found);
[[noreturn]] void fail_missing(std::string_view element);
[[noreturn]] void fail_overflow(std::string_view literal_text);
// Stack that a walk over a built tree takes per level of the tree, at most: the walks that take
// more (the expression compiler and evaluator) check the stack themselves at every level.
inline constexpr std::uintptr_t kStackPerTreeLevel = 256 * kStackFrameScale;

// Levels that fit in the stack reserve whatever walks them: shallower nodes skip the stack check.
inline constexpr int kShallowTreeDepth = static_cast<int>(kStackReserve / kStackPerTreeLevel / 4);

// Throws when something built at `depth` would lie deeper than kMaxTreeDepth, or deeper than the
// stack left on the running thread lets every walk over the tree go (the builder's own recursion
// included, which never goes deeper than the tree). Charges one unit of work
// (common/interrupt.hpp).
inline void check_depth(int depth) {
  if (depth > kMaxTreeDepth) throw_tree_too_deep();
  if (depth > kShallowTreeDepth &&
      stack_runs_short(stack_floor() + static_cast<std::uintptr_t>(depth) * kStackPerTreeLevel)) {
    throw_tree_too_deep_for_stack();
  }
  charge_work(1);
}

// The node's first child; a node without children fails with MissingElement `element`.
Node first_child(Node node, std::string_view element);

// The name a `symbol` node, or a node wrapping one (`variable`, `property_key_name`,
// `rel_type_name`, `node_label`), stands for: its symbol's text unescaped.
std::string name_of(Node node);

// `text` without Unicode White_Space characters at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

// `text` without blanks and comments at either end.
std::string_view trim_separators(std::string_view text);

// The offset of the first `token` in `text` that stands outside a comment, or npos. Meant for the
// separator text between two tokens, where a comment may hold anything.
std::size_t find_outside_comments(std::string_view text, std::string_view token);

// ---- queries, clauses, projections, CALL (builder_query.cpp, builder_clause.cpp) ----------------

Query build_regular_query(Node regular_query, int depth);
std::vector<Clause> build_clauses(Node single_query, int depth);
Projection build_projection_body(Node projection_body, int depth);
CallClause build_call_clause(Node call_clause, int depth);

// ---- updating clauses (builder_update.cpp) ------------------------------------------------------

std::vector<SetItem> build_set_items(Node set_clause, int depth);
std::vector<RemoveItem> build_remove_items(Node remove_clause, int depth);
DeleteClause build_delete_clause(Node delete_clause, int depth);
CreateClause build_create_clause(Node create_clause, int depth);
MergeClause build_merge_clause(Node merge_clause, int depth);
ForeachClause build_foreach_clause(Node foreach_clause, int depth);

// ---- patterns (builder_pattern.cpp) -------------------------------------------------------------

Pattern build_pattern(Node pattern, int depth);
PatternPart build_pattern_part(Node pattern_part, int depth);
// A one-part pattern from the bare chain of a pattern predicate or comprehension.
Pattern build_relationships_pattern(Node relationships_pattern, int depth);
std::vector<std::string> build_node_labels(Node node_labels);
// The entries of a `map_literal`, their values built at `value_depth`.
ExpressionMap build_map_literal(Node map_literal, int value_depth);
std::string build_parameter(Node parameter);

// ---- expressions (builder_expression.cpp, builder_atom.cpp, builder_literal.cpp) ----------------

// Any expression-level node: `expression` and every operator level below it, `property_expr` and
// `atom`. Other rules fail with UnexpectedRule, expected "expression".
Expression build_expression(Node node, int depth);
Expression build_atom(Node atom, int depth);
// The child of an `atom` (or of a `bracket_atom`): one of the atom forms. Other rules fail with
// UnexpectedRule, expected "atom".
Expression build_atom_form(Node form, int depth);
Expression build_function_invocation(Node function_invocation, int depth);
Expression build_literal(Node literal, int depth);

// The value of an unsigned integer literal's text ("0x" hexadecimal, "0o" octal, else decimal);
// nullopt when it exceeds 64 bits.
std::optional<std::uint64_t> integer_literal_value(std::string_view text);

}  // namespace kestrin::ast::detail
