// The tree types themselves: name unescaping, deep copies, the structural text of values inside
// the tree, and the walks over the deepest tree the builder accepts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast_test_util.hpp"

namespace kestrin::ast {
namespace {

using testing::Case;

// Most tests here build trees from query text and use the structural text as the measure of
// equality: two trees count as the same when they render the same. The copy tests depend on this,
// comparing a tree with its copy before or after edits. Name unescaping is called directly, and
// one variable node is made by hand to reach a name with unusual characters.
TEST(AstTreeTest, UnescapeSymbol) {
  // Backticks are stripped only when the text has one at each end and is at least two characters
  // long, so a lone backtick and an unclosed name come back unchanged. Inside, a doubled backtick
  // becomes one: six backticks lose the outer two, and the remaining four become two.
  const std::vector<Case> cases = {
      {"name", "name"}, {"`a b`", "a b"}, {"`a``b`", "a`b"}, {"``", ""},
      {"`", "`"},       {"`abc", "`abc"}, {"`a`b`", "a`b"},  {"``````", "``"},
  };
  for (const Case& c : cases) EXPECT_EQ(unescape_symbol(c.input), c.expected) << c.input;
}

TEST(AstTreeTest, CopiesAreDeep) {
  // The query nests a subquery, a CASE, a list comprehension and a reduce, so that copying has to
  // pass through many kinds of owned child nodes.
  const std::vector<Statement> statements = testing::build(
      "MATCH (a:A {k: [1, 2]}) WHERE EXISTS { (a)-[:R]->(b) WHERE b.x > 1 } "
      "RETURN CASE a.x WHEN 1 THEN [x IN a.l WHERE x > 0 | x * 2] ELSE "
      "reduce(s = 0, y IN a.l | s + y) END AS c ORDER BY c DESC LIMIT 3");
  const Query& source = statements.at(0).get<StatementKind::Query>();
  Query copy = source;
  EXPECT_EQ(structural_text(copy), structural_text(source));

  // Change the copy everywhere it can be reached; the source keeps its text.
  const std::string before = structural_text(source);
  // Each edit below goes through a different path of nested nodes. If the copy shared any of these
  // nodes with the source, the edit would change the source's text too.
  MatchClause& match = copy.parts[0].clauses[0].get<ClauseKind::Match>();
  match.pattern.parts[0].element.chain.start.labels[0] = "Changed";
  Expression& exists = *match.where_clause;
  Query& subquery = exists.get<ExpressionKind::ExistsSubquery>().query;
  subquery.parts[0].clauses[0].get<ClauseKind::Match>().where_clause.reset();
  Projection& projection = copy.parts[0].clauses[1].get<ClauseKind::Return>().projection;
  CaseExpression& case_expression = projection.items.get<ProjectionItemsKind::Explicit>()[0]
                                        .expression.get<ExpressionKind::Case>();
  case_expression.alternatives[0].second.get<ExpressionKind::ListComprehension>().variable = "z";
  case_expression.default_value->get<ExpressionKind::Reduce>().accumulator = "t";
  projection.limit.reset();
  EXPECT_EQ(structural_text(source), before);
  // Without this check the one above would also pass if the edits had no effect on the rendering.
  EXPECT_NE(structural_text(copy), before);
}

TEST(AstTreeTest, ValuesRenderInTheValueLayersDebugText) {
  // -0.0 builds a negation over the literal 0.0, not a negative literal. The flag of NullPredicate
  // is true for IS NULL and false for IS NOT NULL.
  testing::expect_expressions({
      {R"('say "hi"\n')", R"(Literal(String("say \"hi\"\n")))"},
      {"2.0", "Literal(Float(2.0))"},
      {"100000000000000000.0", "Literal(Float(1e17))"},
      {"-0.0", "UnaryOp(Negate, Literal(Float(0.0)))"},
      {"x IS NULL", R"(NullPredicate(Variable("x"), true))"},
      {"x IS NOT NULL", R"(NullPredicate(Variable("x"), false))"},
  });

  // The name holds a quote, a backslash and a tab, and each must appear escaped in the text.
  Expression name = Expression::make<ExpressionKind::Variable>(std::string("a\"b\\c\td"));
  EXPECT_EQ(structural_text(name), R"(Variable("a\"b\\c\td"))");
}

TEST(AstTreeTest, QualifiedFunctionNames) {
  // The parts are joined with dots after unquoting, so a dot inside backticks looks like a
  // separator in the result. Letter case is kept.
  const std::vector<Case> cases = {
      {"size(x)", "size"}, {"a.b.F(1)", "a.b.F"}, {"`x.y`.z()", "x.y.z"}};
  for (const Case& c : cases) {
    const Projection built = testing::projection("RETURN " + c.input);
    const Expression& call = built.items.get<ProjectionItemsKind::Explicit>().at(0).expression;
    EXPECT_EQ(call.get<ExpressionKind::FunctionCall>().qualified_name(), c.expected) << c.input;
  }
}

TEST(AstTreeTest, TheDeepestTreesCopyRenderAndDestroy) {
  // 999 additions and 999 lookups below a RETURN item: 1000 levels, the most the builder accepts.
  const std::vector<std::string> deepest = {
      "RETURN " + testing::repeat("1", 1000, " + "),
      "RETURN n" + testing::repeat(".a", 999),
      "RETURN " + testing::repeat("NOT ", 999) + "true",
  };
  for (const std::string& query : deepest) {
    // Both trees are destroyed at the end of each round, so destruction at full depth is exercised
    // along with copying and rendering.
    std::vector<Statement> statements = testing::build(query);
    std::vector<Statement> copy = statements;
    const std::string text = structural_text(copy.at(0));
    EXPECT_EQ(text, structural_text(statements.at(0)));
    // Guards against a shortened rendering: about 1000 levels must average more than ten
    // characters each.
    EXPECT_GT(text.size(), 10000u);
  }
}

}  // namespace
}  // namespace kestrin::ast
