// The syntax tree builder.
//
// `build_ast` turns the parse tree of a query text (parsed from rule `script`) into its statements.
// It is a set of pure functions over the parse tree: it keeps no state between calls, reads only
// the nodes and their text, and either returns every statement of the text or throws the first
// error met in text order, never a partial tree.
//
// Errors are `ParseError`s (kestrin/common/error.hpp):
//   - UnexpectedRule ("Unexpected rule: expected X, found Y"), MissingElement ("Missing required
//     element: X") for parse trees of an unexpected shape, and the refused forms: constraint
//     commands ("expected schema command, found create_constraint") and extract(...) ("expected
//     atom, found extract_expression"), and a quantifier without WHERE ("Missing required
//     element: condition");
//   - IntegerOverflow ("Integer overflow: " + the literal's text) for an integer literal outside
//     the signed 64-bit range and a relationship range bound outside the unsigned 32-bit range;
//   - Syntax, with the text "syntax tree too deep: more than 1000 levels of nested expressions,
//     chained operators, patterns or subqueries", for a query whose syntax tree would be more than
//     `kMaxTreeDepth` levels deep, and the text "syntax tree too deep for this thread's stack" for
//     one deeper than the stack left on the running thread allows; the user reads them after
//     "Parse error: ".
//
// Names taken from the text (variables, labels, relationship types, property keys, aliases,
// parameters, procedure and function names, hint and index names) are unescaped: backticks around
// a name are removed and a doubled backtick inside becomes one (`unescape_symbol`). Projection
// column texts (`ProjectionItem::original_text`) keep the text as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrin/ast/ast.hpp"
#include "kestrin/grammar/parse_tree.hpp"

namespace kestrin::ast {

// The deepest syntax tree the builder produces. A level is an expression node, a pattern (with its
// property maps one level further in), a list of clauses (a query inside EXISTS, a FOREACH body).
// Long flat runs count one level per operator: `1 + 1 + ... + 1` with n operands is n levels deep,
// as are n NOTs, n signs, n comparisons in a chain and n property lookups in a row.
inline constexpr int kMaxTreeDepth = 1000;

// Throws the Syntax ParseError of a tree too deep (above).
[[noreturn]] void throw_tree_too_deep();
// Throws the Syntax ParseError of a tree too deep for the stack left on the running thread
// (common/stack_guard.hpp): "syntax tree too deep for this thread's stack". The builder throws it,
// and so do the walks over a built tree that recurse once per level (the expression compiler and
// evaluator).
[[noreturn]] void throw_tree_too_deep_for_stack();

// The statements of a script, in text order. REQUIRES: `tree` was parsed from rule `script` (a
// tree whose top-level nodes are `statement` nodes is accepted as well). Throws ParseError.
std::vector<Statement> build_ast(const grammar::ParseTree& tree);

// The name a symbol's text stands for: when the text starts and ends with a backtick and is longer
// than one character, the text between them with every doubled backtick made single; otherwise the
// text unchanged.
std::string unescape_symbol(std::string_view text);

}  // namespace kestrin::ast
