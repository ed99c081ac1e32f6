// Compiled graph patterns: what the matcher (match/matcher.hpp) walks.
//
// A pattern is compiled once per statement against the scope of the clause or expression that
// holds it. Every node and relationship element gets a frame slot: a named element the slot of its
// variable, an anonymous one a private slot (the matcher needs it for relationship uniqueness and
// for path assembly). An element whose variable is already bound where the element is reached (by
// an earlier clause, or by an earlier element or part of the same pattern) is a *bound* element:
// the matcher checks the value in its slot instead of binding it. A bound node or relationship slot
// that holds anything but a node or relationship (null from OPTIONAL MATCH, say) matches nothing.
//
// Property maps compile to (key, expression) entries, compared with the stored property by
// two-valued structural equality (`Value::equals`, null equal to a missing property). A map given
// as a parameter becomes constant entries; a missing parameter or one that is not a map becomes an
// entry that fails, when the check first runs, with VariableNotFound or WrongType.
//
// Extension points for the pattern features built on this matcher: `RelationshipElement::length`
// (variable-length steps), `PatternPart::shortest` (shortestPath / allShortestPaths), and the
// expression hooks `compile_pattern_comprehension` and `compile_exists_subquery`.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/ast/ast.hpp"
#include "kestrin/eval/compile.hpp"
#include "kestrin/eval/expr.hpp"

namespace kestrin::match {

using eval::SlotIndex;

using PropertyEntries = std::vector<std::pair<Str, eval::Expr>>;

struct NodeElement {
  SlotIndex slot = 0;
  bool bound = false;
  std::vector<Str> labels;
  PropertyEntries properties;
};

struct RelationshipElement {
  SlotIndex slot = 0;
  bool bound = false;
  std::vector<Str> types;  // empty: any type
  ast::RelationshipDirection direction = ast::RelationshipDirection::Both;
  std::optional<ast::RelationshipLength> length;  // present: a variable-length step
  PropertyEntries properties;
};

struct PatternPart {
  NodeElement start;
  std::vector<std::pair<RelationshipElement, NodeElement>> steps;
  std::optional<SlotIndex> path_slot;
  ast::PatternElementKind shortest = ast::PatternElementKind::Chain;
};

struct CompiledPattern {
  std::vector<PatternPart> parts;
  // Names a feature the matcher does not run yet when the pattern uses one.
  std::optional<std::string> unsupported_feature;
};

// The variables a pattern binds that `scope` does not already see, in binding order (per part:
// the start node, then relationship and node of each step, then the path variable), each once.
std::vector<std::string> new_pattern_variables(const ast::Pattern& pattern,
                                               const eval::Scope& scope);

// The property entries of a node or relationship pattern (see the file comment for a parameter).
PropertyEntries compile_properties(const std::optional<ast::Properties>& properties,
                                   eval::Scope& scope);

// Compiles a MATCH pattern. A new variable takes its slot from `assigned` (name -> slot) when
// listed there, else a fresh slot; every variable the pattern binds stays visible in `scope`
// afterwards.
CompiledPattern compile_pattern(const ast::Pattern& pattern, eval::Scope& scope,
                                const std::vector<std::pair<std::string, SlotIndex>>& assigned);

// A pattern used as a condition: true when it has a match under the frame. Its new variables are
// private to it.
eval::Expr compile_pattern_predicate(const ast::Pattern& pattern, eval::Scope& scope);

// [p = (a)-->(b) WHERE ... | ...]: the list of its projections over the pattern's matches.
eval::Expr compile_pattern_comprehension(const ast::PatternComprehension& comprehension,
                                         eval::Scope& scope);

// EXISTS { ... }: true when the subquery has a row.
eval::Expr compile_exists_subquery(const ast::expr::ExistsSubquery& subquery, eval::Scope& scope);

}  // namespace kestrin::match
