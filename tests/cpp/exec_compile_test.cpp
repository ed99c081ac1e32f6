// The compile step: names become slots once, calls hold their resolved function, constant regular
// expressions are compiled once, equal aggregate calls share a slot, and refused names fail before
// anything runs.
#include <gtest/gtest.h>

#include <string>
#include <variant>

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

}  // namespace
}  // namespace kestrin
