// The structural text of syntax tree types.
//
// A one-line rendering of any tree type: a record as its name and its fields in braces
// («OrderItem { expression: Variable("n"), direction: Ascending }»), a kind as its name with its
// payload in parentheses («PropertyAccess(Variable("n"), "name")»), a kind without payload as its
// bare name, an optional as None or Some(...), a list in brackets, a pair in parentheses, a map in
// braces. Texts are quoted and escaped, and literal values are rendered, by the value layer's debug
// text («Literal(Integer(1))», «Literal(String("a\n"))»), so the two forms agree. Query execution
// uses it as the last fallback for a column name; tests use it to compare trees.
//
// Rendering never fails. It recurses once per tree level, which the builder bounds.
#pragma once

#include <string>

#include "kestrin/ast/ast.hpp"

namespace kestrin::ast {

void append_structural_text(std::string& out, const Statement& statement);
void append_structural_text(std::string& out, const Query& query);
void append_structural_text(std::string& out, const SingleQuery& query);
void append_structural_text(std::string& out, const Clause& clause);
void append_structural_text(std::string& out, const Projection& projection);
void append_structural_text(std::string& out, const ProjectionItem& item);
void append_structural_text(std::string& out, const OrderItem& item);
void append_structural_text(std::string& out, const SetItem& item);
void append_structural_text(std::string& out, const RemoveItem& item);
void append_structural_text(std::string& out, const Hint& hint);
void append_structural_text(std::string& out, const ProcedureCall& call);
void append_structural_text(std::string& out, const YieldClause& clause);
void append_structural_text(std::string& out, const Pattern& pattern);
void append_structural_text(std::string& out, const PatternPart& part);
void append_structural_text(std::string& out, const NodePattern& node);
void append_structural_text(std::string& out, const RelationshipPattern& relationship);
void append_structural_text(std::string& out, const Expression& expression);
void append_structural_text(std::string& out, const ExpressionMap& map);

// The structural text of any of the types above.
template <typename T>
std::string structural_text(const T& value) {
  std::string out;
  append_structural_text(out, value);
  return out;
}

}  // namespace kestrin::ast
