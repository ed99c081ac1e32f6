// The builder's errors: exact texts, the first failure in text order, the refused forms and the
// depth bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast_test_util.hpp"

namespace kestrin::ast {
namespace {

using testing::build_error;
using testing::Case;
using testing::repeat;

const std::string kTooDeep =
    "Parse error: syntax tree too deep: more than 1000 levels of nested expressions, chained "
    "operators, patterns or subqueries";

TEST(AstErrorTest, IntegerLimits) {
  const std::vector<Case> cases = {
      {"RETURN 9223372036854775808", "Integer overflow: 9223372036854775808"},
      {"RETURN 99999999999999999999999", "Integer overflow: 99999999999999999999999"},
      {"RETURN --9223372036854775808", "Integer overflow: 9223372036854775808"},
      {"RETURN +9223372036854775808", "Integer overflow: 9223372036854775808"},
      {"RETURN -09223372036854775808", "Integer overflow: 09223372036854775808"},
      {"RETURN -9223372036854775808 IS NULL", "Integer overflow: 9223372036854775808"},
      {"RETURN 0x8000000000000000", "Integer overflow: 0x8000000000000000"},
      {"RETURN 0o1000000000000000000000", "Integer overflow: 0o1000000000000000000000"},
      {"RETURN 'a' CONTAINS -9223372036854775809", "Integer overflow: -9223372036854775809"},
      {"RETURN xs[-9223372036854775808]", "Integer overflow: 9223372036854775808"},
      {"MATCH (a)-[*4294967296]->(b) RETURN a", "Integer overflow: 4294967296"},
      {"MATCH (a)-[*..0x100000000]->(b) RETURN a", "Integer overflow: 0x100000000"},
      {"MATCH (a)-[*99999999999999999999999..]->(b) RETURN a",
       "Integer overflow: 99999999999999999999999"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_error(c.input), c.expected) << c.input;
}

TEST(AstErrorTest, RefusedForms) {
  const std::vector<Case> cases = {
      {"CREATE CONSTRAINT ON (n:Person) ASSERT n.id IS UNIQUE",
       "Unexpected rule: expected schema command, found create_constraint"},
      {"DROP CONSTRAINT ON ()-[r:KNOWS]->() ASSERT r.since IS NOT NULL",
       "Unexpected rule: expected schema command, found drop_constraint"},
      {"RETURN extract(x IN [1, 2] | x * 2)",
       "Unexpected rule: expected atom, found extract_expression"},
      {"RETURN extract(x IN [1, 2])", "Unexpected rule: expected atom, found extract_expression"},
      {"RETURN any(x IN [1, 2])", "Missing required element: condition"},
      {"RETURN all(x IN [1, 2])", "Missing required element: condition"},
      {"RETURN none(x IN [1, 2])", "Missing required element: condition"},
      {"RETURN single(x IN [1, 2])", "Missing required element: condition"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_error(c.input), c.expected) << c.input;
}

TEST(AstErrorTest, TheFirstFailureInTextOrderWins) {
  const std::vector<Case> cases = {
      {"RETURN 9223372036854775808, 99999999999999999999",
       "Integer overflow: 9223372036854775808"},
      {"MATCH (n {a: 9223372036854775809}) RETURN extract(x IN [1] | x)",
       "Integer overflow: 9223372036854775809"},
      {"MATCH (n) RETURN extract(x IN [1] | x), 9223372036854775809",
       "Unexpected rule: expected atom, found extract_expression"},
      {"RETURN 1; RETURN 9223372036854775808; CREATE CONSTRAINT ON (n:P) ASSERT n.id IS UNIQUE",
       "Integer overflow: 9223372036854775808"},
      {"RETURN [x IN xs WHERE any(y IN x)] + 9223372036854775808",
       "Missing required element: condition"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_error(c.input), c.expected) << c.input;
}

// A RETURN item sits at depth 1, so a run that puts its first operand n levels further down is
// accepted up to depth 1000 and refused beyond.
TEST(AstErrorTest, LongFlatRunsAreBoundedByTheTreeDepth) {
  struct Run {
    std::string name;
    std::string (*text)(int levels);  // a run adding `levels` levels below the item
  };
  const std::vector<Run> runs = {
      {"additions", [](int levels) { return repeat("1", levels + 1, " + "); }},
      {"ors", [](int levels) { return repeat("x", levels + 1, " OR "); }},
      {"powers", [](int levels) { return repeat("2", levels + 1, " ^ "); }},
      {"nots", [](int levels) { return repeat("NOT ", levels) + "true"; }},
      {"signs", [](int levels) { return repeat("-", levels, " ") + "x"; }},
      {"lookups", [](int levels) { return "n" + repeat(".a", levels); }},
      {"comparisons", [](int levels) { return repeat("x", levels + 1, " < "); }},
      {"bracket sums", [](int levels) { return "xs[" + repeat("1", levels, " + ") + "]"; }},
  };
  for (const Run& run : runs) {
    EXPECT_EQ(build_error("RETURN " + run.text(999)), "no error") << run.name;
    EXPECT_EQ(build_error("RETURN " + run.text(1000)), kTooDeep) << run.name;
  }
}

TEST(AstErrorTest, NestedStructuresCountTowardsTheDepth) {
  // Each list level is one node; the parser's own limit is far below the tree's, so deep nesting
  // meets it first, while flat runs inside moderately nested forms meet the tree's.
  const std::string inner = repeat("1", 996, " + ");
  EXPECT_EQ(build_error("RETURN [[[[" + inner + "]]]]"), "no error");
  EXPECT_EQ(build_error("RETURN [[[[[" + inner + "]]]]]"), kTooDeep);
  EXPECT_EQ(build_error("RETURN EXISTS { MATCH (n) WHERE " + repeat("x", 998, " OR ") + " }"),
            "no error");
  EXPECT_EQ(build_error("RETURN EXISTS { MATCH (n) WHERE " + repeat("x", 999, " OR ") + " }"),
            kTooDeep);
}

}  // namespace
}  // namespace kestrin::ast
