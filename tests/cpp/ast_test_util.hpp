// Helpers of the syntax tree tests: query text in, built tree (or the builder's error text) out.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kestrin/ast/ast.hpp"
#include "kestrin/ast/builder.hpp"
#include "kestrin/ast/structural_text.hpp"
#include "kestrin/common/error.hpp"
#include "kestrin/grammar/parser.hpp"

namespace kestrin::ast::testing {

// The statements of `query`. The parse must succeed; the build may throw.
inline std::vector<Statement> build(std::string_view query) {
  const grammar::ParseTree tree = grammar::CypherParser::parse(grammar::Rule::script, query);
  return build_ast(tree);
}

// The clauses of the only part of the only statement of `query`.
inline std::vector<Clause> clauses(std::string_view query) {
  std::vector<Statement> statements = build(query);
  EXPECT_EQ(statements.size(), 1u) << query;
  EXPECT_EQ(statements.at(0).kind(), StatementKind::Query) << query;
  Query& built = statements.at(0).get<StatementKind::Query>();
  EXPECT_EQ(built.parts.size(), 1u) << query;
  return std::move(built.parts.at(0).clauses);
}

// The structural text of the first clause of `query`.
inline std::string first_clause(std::string_view query) {
  return structural_text(clauses(query).at(0));
}

// The projection of the last clause of `query`, a RETURN.
inline Projection projection(std::string_view query) {
  std::vector<Clause> built = clauses(query);
  EXPECT_EQ(built.back().kind(), ClauseKind::Return) << query;
  return std::move(built.back().get<ClauseKind::Return>().projection);
}

// The structural text of `expression_text` built as the only item of a RETURN.
inline std::string expression(std::string_view expression_text) {
  const std::string query = "RETURN " + std::string(expression_text);
  const Projection built = projection(query);
  const auto& items = built.items.get<ProjectionItemsKind::Explicit>();
  EXPECT_EQ(items.size(), 1u) << query;
  return structural_text(items.at(0).expression);
}

// The pattern of a MATCH whose pattern is `pattern_text`.
inline Pattern pattern(std::string_view pattern_text) {
  const std::string query = "MATCH " + std::string(pattern_text) + " RETURN 1";
  std::vector<Clause> built = clauses(query);
  EXPECT_EQ(built.at(0).kind(), ClauseKind::Match) << query;
  return std::move(built.at(0).get<ClauseKind::Match>().pattern);
}

// The text of the builder's error for `query`, or "no error".
inline std::string build_error(std::string_view query) {
  const grammar::ParseTree tree = grammar::CypherParser::parse(grammar::Rule::script, query);
  try {
    build_ast(tree);
  } catch (const ParseError& error) {
    return error.text();
  }
  return "no error";
}

// `count` copies of `text` joined by `separator`.
inline std::string repeat(std::string_view text, int count, std::string_view separator = "") {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += separator;
    out += text;
  }
  return out;
}

struct Case {
  std::string input;
  std::string expected;
};

// Checks each case: the expression `input` builds to the structural text `expected`.
inline void expect_expressions(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(expression(c.input), c.expected) << c.input;
}

}  // namespace kestrin::ast::testing
