// The builder's errors: exact texts, the first failure in text order, the refused forms and the
// depth bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ast_test_util.hpp"
#include "interrupt_counter.hpp"
#include "kestrin/grammar/parse_tree.hpp"

namespace kestrin::ast {
namespace {

using testing::build_error;
using testing::Case;
using testing::repeat;

// Tests compare the whole message, so it has to match to the letter. The two adjacent literals are
// joined with nothing between them, which is why the first must end in a space. The 1000 in the
// text is the bound that the depth tests below probe from both sides.
const std::string kTooDeep =
    "Parse error: syntax tree too deep: more than 1000 levels of nested expressions, chained "
    "operators, patterns or subqueries";

// The largest signed 64-bit integer is 9223372036854775807, and one more fits only when a single
// minus is folded into it. The 64-bit cases up to the relationship lengths either exceed the range
// outright or prevent that folding: a second minus, a plus, a leading zero, a following IS NULL,
// or the brackets of an index.
TEST(AstErrorTest, IntegerLimits) {
  // The message quotes the number as written, with its radix prefix or leading zero. A sign is
  // quoted only where it belongs to the number literal itself, as after CONTAINS. Both
  // 0x8000000000000000 and 0o1 followed by 21 zeros are 2^63, one past the 64-bit limit.
  // Relationship lengths stop earlier: 4294967296, which is 0x100000000, is 2^32, one past the
  // largest unsigned 32-bit value.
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
  // A mismatch does not end the loop, so one run reports every wrong row. The query is added to
  // the message because several rows share an expected text.
  for (const Case& c : cases) EXPECT_EQ(build_error(c.input), c.expected) << c.input;
}

// A quantifier without WHERE is refused because its condition is a required part, and extract with
// an IN variable is refused with or without a projection. The expression tests hold the accepted
// neighbours: any(x IN xs WHERE x) builds a quantifier, and extract(xs) is an ordinary function
// call.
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

// Each input holds at least two failures, and the expected text belongs to the one written first.
// The builder therefore has to build the parts of a construct in text order. Building two parts as
// arguments of a single function call would lose that, since C++ leaves the order of argument
// evaluation open.
TEST(AstErrorTest, TheFirstFailureInTextOrderWins) {
  // The rows pair failures across items, clauses, statements and the parts of one construct. In
  // the last row ON MATCH is written before ON CREATE, so the overflow in ON MATCH is reported;
  // swapping the two actions in the query would make the extract error come first.
  const std::vector<Case> cases = {
      {"RETURN 9223372036854775808, 99999999999999999999", "Integer overflow: 9223372036854775808"},
      {"MATCH (n {a: 9223372036854775809}) RETURN extract(x IN [1] | x)",
       "Integer overflow: 9223372036854775809"},
      {"MATCH (n) RETURN extract(x IN [1] | x), 9223372036854775809",
       "Unexpected rule: expected atom, found extract_expression"},
      {"RETURN 1; RETURN 9223372036854775808; CREATE CONSTRAINT ON (n:P) ASSERT n.id IS UNIQUE",
       "Integer overflow: 9223372036854775808"},
      {"RETURN [x IN xs WHERE any(y IN x)] + 9223372036854775808",
       "Missing required element: condition"},
      {"CALL p(1, 9223372036854775808) YIELD x WHERE any(y IN x)",
       "Integer overflow: 9223372036854775808"},
      {"CALL p(1) YIELD x WHERE any(y IN x) RETURN 9223372036854775808",
       "Missing required element: condition"},
      {"RETURN f(1, 9223372036854775808, extract(x IN y | x))",
       "Integer overflow: 9223372036854775808"},
      {"MATCH (a)-[{w: 9223372036854775808}]->(b {v: 9223372036854775809}) RETURN a",
       "Integer overflow: 9223372036854775808"},
      {"MATCH (a)-[*4294967296 {w: 9223372036854775808}]->(b) RETURN a",
       "Integer overflow: 4294967296"},
      {"MERGE (a) ON MATCH SET a.x = 9223372036854775808 ON CREATE SET a.y = extract(x IN y | x)",
       "Integer overflow: 9223372036854775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_error(c.input), c.expected) << c.input;
}

// A RETURN item sits at depth 1, so a run that puts its first operand n levels further down is
// accepted up to depth 1000 and refused beyond.
TEST(AstErrorTest, LongFlatRunsAreBoundedByTheTreeDepth) {
  // The name only labels a failing row. A plain function pointer is enough for the text because
  // the lambdas below capture nothing.
  struct Run {
    std::string name;
    std::string (*text)(int levels);  // a run adding `levels` levels below the item
  };
  // A left-grouped run of n operators has n + 1 operands and its first operand n levels down,
  // hence levels + 1. Comparisons reach the same depth: a < b < c is an And over two comparisons,
  // so a lies two levels down. In the bracket sum the index access is itself one level, so
  // `levels` ones, with one addition fewer, are enough.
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
    // With 999 added levels the deepest operand lies at 1 + 999 = 1000, the last accepted depth;
    // the next check goes one level further, to 1001.
    EXPECT_EQ(build_error("RETURN " + run.text(999)), "no error") << run.name;
    EXPECT_EQ(build_error("RETURN " + run.text(1000)), kTooDeep) << run.name;
  }
}

// Depth adds up across kinds of nesting, so each pair of checks below differs by a single level,
// placed once in the nesting and once in the flat run.
TEST(AstErrorTest, NestedStructuresCountTowardsTheDepth) {
  // Each list level is one node; the parser's own limit is far below the tree's, so deep nesting
  // meets it first, while flat runs inside moderately nested forms meet the tree's.
  const std::string inner = repeat("1", 996, " + ");
  // The 996 ones make 995 additions. Four lists take depths 1 to 4, the sum starts at 5 and its
  // first operand lies at 5 + 995 = 1000. A fifth list pushes it to 1001.
  EXPECT_EQ(build_error("RETURN [[[[" + inner + "]]]]"), "no error");
  EXPECT_EQ(build_error("RETURN [[[[[" + inner + "]]]]]"), kTooDeep);
  // The 998 operands make 997 ORs and are accepted, while one more is refused, so the WHERE
  // expression starts at depth 3: 3 + 997 = 1000. The subquery thus uses up two levels before its
  // condition begins.
  EXPECT_EQ(build_error("RETURN EXISTS { MATCH (n) WHERE " + repeat("x", 998, " OR ") + " }"),
            "no error");
  EXPECT_EQ(build_error("RETURN EXISTS { MATCH (n) WHERE " + repeat("x", 999, " OR ") + " }"),
            kTooDeep);
}

// A parse tree of any shape, every node spanning the whole of the text the tree is read over, so
// that the builder's answers to shapes the grammar never produces can be checked.
struct Shape {
  grammar::Rule rule;
  // A leaf can be written with its rule alone, since the list of children then defaults to empty.
  std::vector<Shape> children = {};
};

// Writes the shape in pre-order, each parent directly before its descendants. An entry's size
// counts itself and everything below it, so a chain of three nodes gets the sizes 3, 2 and 1.
void flatten(const Shape& shape, std::uint32_t length, std::vector<grammar::TreeEntry>& out) {
  // An index is kept instead of a reference because the recursive calls append to the vector and
  // may move its storage.
  const std::size_t at = out.size();
  out.push_back({0, length, 0, shape.rule});
  for (const Shape& child : shape.children) flatten(child, length, out);
  // The size is known only after the children have been appended, so it replaces the zero written
  // above.
  out[at].size = static_cast<std::uint32_t>(out.size() - at);
}

// The builder's error for the one statement `shape` over `text`, or "no error".
std::string shape_error(const Shape& shape, std::string_view text = "x") {
  std::vector<grammar::TreeEntry> entries;
  flatten(shape, static_cast<std::uint32_t>(text.size()), entries);
  // The tree takes ownership of an array and is told its length, so the entries are copied out of
  // the growing vector. The length passed on is read from that vector, which the move leaves
  // untouched.
  auto owned = std::make_unique<grammar::TreeEntry[]>(entries.size());
  std::copy(entries.begin(), entries.end(), owned.get());
  const grammar::ParseTree tree(text, std::move(owned), entries.size());
  // Only ParseError becomes a text to compare. Another exception type would leave the function and
  // fail the test.
  try {
    build_ast(tree);
  } catch (const ParseError& error) {
    return error.text();
  }
  return "no error";
}

using R = grammar::Rule;

// Supplies the levels from statement down to clause in the form the builder accepts, so an
// expected error comes from the body and not from its surroundings.
Shape in_clause(Shape body) {
  Shape clause = {R::clause, {std::move(body)}};
  return {R::statement,
          {{R::query, {{R::regular_query, {{R::single_query, {std::move(clause)}}}}}}}};
}

// `child` as the child of the `expression` of a RETURN item.
Shape in_item(Shape child) {
  return in_clause(
      {R::return_clause,
       {{R::projection_body,
         {{R::projection_items, {{R::projection_item, {{R::expression, {std::move(child)}}}}}}}}}});
}

// The form becomes the only child of an atom, so a rule that is no atom form is reported as
// "expected atom", while a known form gets far enough to have its own parts checked.
Shape in_atom(Shape form) { return in_item({R::atom, {std::move(form)}}); }

// The argument stands where a pattern_element belongs. Passing a bare node_pattern is therefore an
// error in itself, which one of the cases uses.
Shape in_match(Shape pattern_element) {
  return in_clause(
      {R::match_clause,
       {{R::pattern,
         {{R::pattern_part, {{R::anonymous_pattern_part, {std::move(pattern_element)}}}}}}}});
}

// Well-formed pieces for the places that are not under test. They are defined in this order
// because kExpression copies kVariableAtom, and objects within one source file are initialised
// from top to bottom.
const Shape kVariableAtom = {R::atom, {{R::variable, {{R::symbol}}}}};
const Shape kExpression = {R::expression, {kVariableAtom}};
const Shape kNode = {R::node_pattern};

// Every error text of the builder, for the parse trees of other shapes than the grammar's that
// reach it, and the order of its checks where one construct can miss two parts.
TEST(AstErrorTest, ParseTreesOfOtherShapes) {
  // The text matters only where the builder reads it: "1e" in the last row is a number literal
  // with no valid float in it. The other rows keep the default.
  struct ShapeCase {
    Shape shape;
    std::string expected;
    std::string text = "x";
  };
  const Shape property_expr = {R::property_expr, {kVariableAtom}};  // no lookup: no property access
  // An ordinary atom placed inside bracket_atom, which has its own set of forms, so the builder
  // must refuse it there although the same atom is valid elsewhere.
  const Shape bracket_with_atom = {
      R::bracket_access,
      {{R::bracket_contents,
        {{R::bracket_expression, {{R::bracket_unary, {{R::bracket_atom, {kVariableAtom}}}}}}}}}};
  // Where several parts are absent, the expected text fixes which check comes first: an UNWIND
  // with neither part reports the expression, and an empty list comprehension reports the
  // variable. A FOREACH without an expression but with a wrong update clause reports the clause,
  // so its children are built before the missing part is noticed. The reduce row has two
  // expressions and still fails, because the one that combines the values is absent.
  const std::vector<ShapeCase> cases = {
      {{R::statement, {{R::clause}}},
       "Unexpected rule: expected query or schema_command, found clause"},
      {{R::statement, {{R::query, {{R::single_query}}}}},
       "Unexpected rule: expected query, found single_query"},
      {in_clause({R::pattern}), "Unexpected rule: expected clause, found pattern"},
      {in_clause({R::match_clause, {{R::MATCH}}}), "Missing required element: pattern"},
      {in_clause(
           {R::match_clause,
            {{R::pattern,
              {{R::pattern_part, {{R::anonymous_pattern_part, {{R::pattern_element, {kNode}}}}}}}},
             {R::hint, {{R::USING}, {R::symbol}}}}}),
       "Unexpected rule: expected hint, found symbol"},
      {in_clause({R::with_clause, {{R::WITH}}}), "Missing required element: projection"},
      {in_clause({R::return_clause, {{R::RETURN}}}), "Missing required element: projection_body"},
      {in_clause({R::unwind_clause, {{R::UNWIND}}}), "Missing required element: expression"},
      {in_clause({R::unwind_clause, {kExpression}}), "Missing required element: variable"},
      {in_clause({R::call_clause, {{R::CALL}}}), "Missing required element: procedure"},
      {in_clause({R::create_clause, {{R::CREATE}}}), "Missing required element: pattern"},
      {in_clause({R::merge_clause, {{R::MERGE}}}), "Missing required element: pattern"},
      {in_clause({R::foreach_clause, {kExpression}}), "Missing required element: variable"},
      {in_clause({R::foreach_clause, {{R::symbol}}}), "Missing required element: expression"},
      {in_clause({R::foreach_clause, {{R::symbol}, {R::update_clause, {{R::match_clause}}}}}),
       "Unexpected rule: expected update clause, found match_clause"},
      {in_clause({R::set_clause, {{R::set_item, {{R::symbol}}}}}),
       "Missing required element: set item parts"},
      {in_clause({R::set_clause, {{R::set_item, {kVariableAtom, kExpression}}}}),
       "Unexpected rule: expected property or symbol, found atom"},
      {in_clause({R::set_clause, {{R::set_item, {property_expr, kExpression}}}}),
       "Unexpected rule: expected property access, found expression"},
      // The value is built before the target is checked.
      {in_clause({R::set_clause,
                  {{R::set_item,
                    {property_expr, {R::expression, {{R::atom, {{R::extract_expression}}}}}}}}}),
       "Unexpected rule: expected atom, found extract_expression"},
      {in_clause({R::remove_clause, {{R::remove_item}}}), "Missing required element: remove item"},
      {in_clause({R::remove_clause, {{R::remove_item, {{R::symbol}}}}}),
       "Missing required element: labels"},
      {in_clause({R::remove_clause, {{R::remove_item, {property_expr}}}}),
       "Unexpected rule: expected property access, found expression"},
      {in_clause({R::remove_clause, {{R::remove_item, {kVariableAtom}}}}),
       "Unexpected rule: expected property or symbol, found atom"},
      {in_clause({R::match_clause, {{R::pattern, {{R::pattern_part, {{R::symbol}}}}}}}),
       "Missing required element: pattern element"},
      {in_match(kNode), "Unexpected rule: expected pattern element, found node_pattern"},
      {in_match({R::pattern_element}), "Missing required element: start node"},
      {in_match({R::pattern_element, {{R::node_pattern, {{R::properties, {{R::symbol}}}}}}}),
       "Unexpected rule: expected map or parameter, found symbol"},
      {in_match({R::pattern_element, {kNode, {R::pattern_element_chain}}}),
       "Missing required element: relationship"},
      {in_match(
           {R::pattern_element, {kNode, {R::pattern_element_chain, {{R::relationship_pattern}}}}}),
       "Missing required element: node"},
      {in_item({R::literal, {{R::null_literal}}}),
       "Unexpected rule: expected expression, found literal"},
      {in_item({R::or_expression, {{R::OR}}}), "Missing required element: expression"},
      {in_item({R::not_expression, {{R::NOT}}}), "Missing required element: expression"},
      {in_item({R::unary_expression, {{R::MINUS}}}), "Missing required element: expression"},
      {in_item({R::property_or_labels_expression}), "Missing required element: atom"},
      {in_item({R::property_expr}), "Missing required element: atom"},
      {in_item({R::string_list_null_predicate_expression,
                {{R::property_or_labels_expression, {kVariableAtom}},
                 {R::predicate_expression, {{R::symbol}}}}}),
       "Unexpected rule: expected predicate, found symbol"},
      {in_item({R::string_list_null_predicate_expression,
                {{R::property_or_labels_expression, {kVariableAtom}},
                 {R::predicate_expression, {{R::string_predicate, {{R::STARTS}, {R::WITH_KW}}}}}}}),
       "Missing required element: predicate expression"},
      {in_item({R::property_or_labels_expression, {kVariableAtom, bracket_with_atom}}),
       "Unexpected rule: expected bracket_atom, found atom"},
      {in_atom({R::symbol}), "Unexpected rule: expected atom, found symbol"},
      {in_atom({R::list_comprehension}), "Missing required element: variable"},
      {in_atom({R::list_comprehension, {{R::filter_expression, {{R::symbol}}}}}),
       "Missing required element: list"},
      {in_atom({R::quantifier, {{R::ANY_KW}}}), "Missing required element: variable"},
      {in_atom({R::quantifier, {{R::ANY_KW}, {R::filter_expression, {{R::symbol}}}}}),
       "Missing required element: list"},
      {in_atom({R::pattern_comprehension}), "Missing required element: pattern"},
      {in_atom({R::pattern_comprehension, {{R::relationships_pattern, {kNode}}}}),
       "Missing required element: projection"},
      {in_atom({R::relationships_pattern}), "Missing required element: node pattern"},
      {in_atom({R::reduce_expression, {{R::symbol}, kExpression, {R::symbol}, kExpression}}),
       "Missing required element: reduce parts"},
      {in_atom({R::existential_subquery, {{R::EXISTS}}}),
       "Missing required element: exists subquery content"},
      {in_atom({R::literal, {{R::symbol}}}), "Unexpected rule: expected literal, found symbol"},
      {in_atom({R::literal, {{R::boolean_literal, {{R::NULL_}}}}}),
       "Unexpected rule: expected boolean, found NULL"},
      {in_atom({R::literal, {{R::number_literal}}}), "Missing required element: float", "1e"},
  };
  for (const ShapeCase& c : cases) EXPECT_EQ(shape_error(c.shape, c.text), c.expected);
}

// The builder charges the work budget as it walks a node's children, so Ctrl-C is seen while a
// long run of labels is built.
TEST(AstErrorTest, LongRunsChargeTheWorkBudget) {
  // The count has to stay at least twice kInterruptInterval. Below that the integer division at
  // the end yields 0 and the last check would hold without a single consultation.
  constexpr std::size_t kLabels = 2'000'000;
  std::string text = "MATCH (n";
  for (std::size_t i = 0; i < kLabels; ++i) text += ":A";
  text += ") RETURN 1";
  const grammar::ParseTree tree = grammar::CypherParser::parse(grammar::Rule::script, text);
  // Created after the parse, so the consultations counted are those of the builder and not those
  // of the parser.
  const kestrin::testing::CountingInterruptHook hook;
  const std::vector<Statement> statements = build_ast(tree);
  EXPECT_EQ(statements.size(), 1u);
  // Asks for half of what one unit of work per label would give, so the test does not depend on
  // the exact number of charges.
  EXPECT_GE(hook.consultations(), static_cast<int>(kLabels / kInterruptInterval / 2));
}

}  // namespace
}  // namespace kestrin::ast
