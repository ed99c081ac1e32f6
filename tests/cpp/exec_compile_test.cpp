// The compile step: names become slots once, calls hold their resolved function, constant regular
// expressions are compiled once, equal aggregate calls share a slot, and refused names fail before
// anything runs; a MATCH hands its rows straight to a SET that ends the query.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ast_test_util.hpp"
#include "kestrin/exec/plan.hpp"

namespace kestrin {
namespace {

exec::StatementPlan plan_of(std::string_view query, const ValueMap& parameters = {}) {
  const std::vector<ast::Statement> statements = ast::testing::build(query);
  return exec::compile_statement(statements.front(), parameters);
}

const exec::ProjectionPlan& result_of(const exec::StatementPlan& plan) {
  return *plan.parts.front().result;
}

TEST(CompileStatement, VariablesBecomeSlotsOfTheClauseSchema) {
  const auto plan = plan_of("UNWIND [1] AS x UNWIND [2] AS y RETURN y, x");
  const auto& result = result_of(plan);
  EXPECT_EQ(result.output.names(), (std::vector<std::string>{"y", "x"}));
  ASSERT_EQ(result.items.size(), 2u);
  EXPECT_EQ(result.items[0].expression.op, eval::Op::Slot);
  EXPECT_EQ(result.items[0].expression.slot, 1u);
  EXPECT_EQ(result.items[1].expression.slot, 0u);
}

TEST(CompileStatement, UnknownNamesAndParametersFailOnlyWhenRun) {
  const auto plan = plan_of("RETURN nope AS a, $missing AS b");
  const auto& items = result_of(plan).items;
  EXPECT_EQ(items[0].expression.op, eval::Op::Fail);
  EXPECT_EQ(items[1].expression.op, eval::Op::Fail);
}

TEST(CompileStatement, ParametersAreConstantsAndCallsHoldTheirFunction) {
  ValueMap parameters;
  parameters.insert("p", Value::integer(3));
  const auto plan = plan_of("RETURN $p AS a, toUpper('x') AS b, NoSuch(1) AS c", parameters);
  const auto& items = result_of(plan).items;
  EXPECT_EQ(items[0].expression.op, eval::Op::Constant);
  EXPECT_EQ(items[0].expression.value.as_integer(), 3);
  EXPECT_EQ(items[1].expression.op, eval::Op::Call);
  EXPECT_NE(items[1].expression.function, nullptr);
  EXPECT_EQ(items[2].expression.function, nullptr);
  EXPECT_EQ(items[2].expression.name, "nosuch");
}

TEST(CompileStatement, ConstantPatternsAreCompiledOnce) {
  const auto plan = plan_of("UNWIND ['a'] AS s RETURN s =~ 'a.*' AS a, s =~ s AS b");
  const auto& items = result_of(plan).items;
  EXPECT_EQ(items[0].expression.op, eval::Op::RegexConstant);
  EXPECT_EQ(items[1].expression.op, eval::Op::Binary);
}

TEST(CompileStatement, EqualAggregateCallsShareOneSlot) {
  const auto plan = plan_of(
      "UNWIND [1] AS x RETURN x, count(*) AS c, count(*) + 1 AS d "
      "ORDER BY count(*)");
  const auto& result = result_of(plan);
  EXPECT_TRUE(result.aggregating);
  EXPECT_EQ(result.grouping.size(), 1u);
  EXPECT_EQ(result.aggregates.size(), 1u);
  EXPECT_EQ(result.order_by.front().expression.op, eval::Op::Slot);
}

TEST(CompileStatement, OrderAfterDistinctCannotReadDroppedNames) {
  EXPECT_THROW(plan_of("UNWIND [1] AS x RETURN DISTINCT x + 1 AS y ORDER BY x"), Error);
  EXPECT_NO_THROW(plan_of("UNWIND [1] AS x RETURN DISTINCT x + 1 AS y ORDER BY x + 1"));
}

// A MATCH hands its rows straight to the SET after it only where that SET ends the query (no
// clause reads its rows) and the match cannot fail (its errors would come after the SET's).
TEST(CompileStatement, AMatchFeedsOnlyASetThatEndsTheQuery) {
  // The query, and whether each MATCH of its first part feeds the SET after it.
  const std::vector<std::pair<std::string, std::vector<bool>>> cases = {
      // the shapes test_rollback.py runs both ways
      {"MATCH (a)-[:R]->(b) SET a.i = b.i, b.i = a.i", {true}},
      {"MATCH (n:Q {k: 1}) SET n:S:T, n = {i: n.i}", {true}},
      {"OPTIONAL MATCH (n:P {i: 99}) SET n.i = 1", {true}},
      {"UNWIND range(1, 3) AS v MATCH (n:P {k: 1}) SET n.k = v", {true}},
      {"MATCH (n)-[*1..2]->(m) SET m.hits = coalesce(m.hits, 0) + 1", {true}},
      {"MATCH (a:N) MATCH (a)-->(b:N) SET a.x = b.x", {false, true}},
      // one MATCH: the second only adds a lone node that its entries find
      {"MATCH (a:N) MATCH (b:N {k: 1}) SET a.x = b.x", {true}},
      // rows read after the SET, another clause, or a match that may fail
      {"MATCH (n:N) SET n.x = 1 RETURN n", {false}},
      {"MATCH (n:N) SET n.x = 1 WITH n SET n.y = 2", {false}},
      {"MATCH (n:N) SET n.x = 1 SET n.y = 2", {false}},
      {"MATCH (n:N) REMOVE n.x", {false}},
      {"MATCH (n:N) WITH * SET n.x = 1", {false}},
      {"MATCH (n:N) WHERE n.x / n.y > 1 SET n.z = 1", {false}},
  };
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    const auto plan = plan_of(query);
    std::vector<bool> feeds;
    for (const exec::ClausePlan& clause : plan.parts.front().clauses) {
      if (const auto* match = std::get_if<exec::MatchPlan>(&clause)) {
        feeds.push_back(match->streamed_into_set);
      }
    }
    EXPECT_EQ(feeds, expected);
  }
}

}  // namespace
}  // namespace kestrin
