// Patterns built from query text: parts and path variables, shortest paths, parenthesised
// elements, node patterns, relationship directions, types, ranges and properties.
#include <gtest/gtest.h>

#include <vector>

#include "ast_test_util.hpp"

namespace kestrin::ast {
namespace {

using testing::Case;
using testing::pattern;

// Pattern text is wrapped by pattern() into a MATCH query, built, and moved out of its clause; the
// tests then compare fields or structural text. only_chain takes the chain of the first part
// without checking that there are no others, and it returns a reference into its argument, so the
// pattern must outlive the result. relationship goes one step further and renders the first
// relationship of that chain. The larger tests are tables whose expected strings spell out every
// field, so a change to the rendering shows up here as well as a change to the builder.
const PatternChain& only_chain(const Pattern& built) { return built.parts.at(0).element.chain; }

// The structural text of the first relationship of a MATCH pattern.
std::string relationship(std::string_view pattern_text) {
  // The temporary pattern lives until the end of the full expression, so the reference from
  // only_chain is still valid while the text is made. Each chain entry pairs a relationship with
  // the node it leads to, and the text passed in needs at least one such entry.
  return structural_text(only_chain(pattern(pattern_text)).chain.at(0).first);
}

TEST(AstPatternTest, PartsAndPathVariables) {
  const Pattern two = pattern("(a), (b)-->(c)");
  // Stops the test on a wrong count, since the unchecked indexing below needs both parts.
  ASSERT_EQ(two.parts.size(), 2u);
  EXPECT_FALSE(two.parts[0].variable.has_value());
  // The start node is held apart from the chain, so a lone node has an empty chain and (b)-->(c)
  // has one entry.
  EXPECT_TRUE(two.parts[0].element.chain.chain.empty());
  EXPECT_EQ(two.parts[1].element.chain.chain.size(), 1u);

  const Pattern named = pattern("p = (a)-->(b), `my q` = (c)");
  // Comparing the optional with a string also fails when no variable was set. Backticks are
  // removed from the stored name.
  EXPECT_EQ(named.parts.at(0).variable, "p");
  EXPECT_EQ(named.parts.at(1).variable, "my q");
}

TEST(AstPatternTest, ShortestPathsAndParenthesisedElements) {
  // The text shared by all four cases. A bare star gives a length that is present but has no
  // bounds, which differs from the length None of a relationship without a star.
  const std::string chain =
      R"(PatternChain { start: NodePattern { variable: Some("a"), labels: [], properties: None }, chain: [(RelationshipPattern { variable: None, types: [], length: Some(RelationshipLength { min: None, max: None, min_explicit: false }), properties: None, direction: Both }, NodePattern { variable: Some("b"), labels: [], properties: None })] })";
  // Only the wrapper around the chain varies. The function name matches in any letter case and may
  // be followed by a space, and extra parentheses leave no trace in the tree, whether around the
  // whole element or inside shortestPath.
  const std::vector<Case> cases = {
      {"p = shortestPath((a)-[*]-(b))",
       R"(PatternPart { variable: Some("p"), element: ShortestPath(Chain()" + chain + ")) }"},
      {"p = ALLSHORTESTPATHS ((a)-[*]-(b))",
       R"(PatternPart { variable: Some("p"), element: AllShortestPaths(Chain()" + chain + ")) }"},
      {"(((a)-[*]-(b)))", "PatternPart { variable: None, element: Chain(" + chain + ") }"},
      {"p = shortestPath(((a)-[*]-(b)))",
       R"(PatternPart { variable: Some("p"), element: ShortestPath(Chain()" + chain + ")) }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(structural_text(pattern(c.input).parts.at(0)), c.expected) << c.input;
  }
}

TEST(AstPatternTest, NodePatterns) {
  // Labels keep their order and their duplicates. Empty braces give Some(Map({})), which stays
  // distinct from the None of a node without properties, and a parameter may stand where the map
  // would.
  const std::vector<Case> cases = {
      {"()", "NodePattern { variable: None, labels: [], properties: None }"},
      {"(n:Person:Person {name: 'x'})",
       R"(NodePattern { variable: Some("n"), labels: ["Person", "Person"], properties: Some(Map({"name": Literal(String("x"))})) })"},
      {"(n {})", R"(NodePattern { variable: Some("n"), labels: [], properties: Some(Map({})) })"},
      {"(n $props)",
       R"(NodePattern { variable: Some("n"), labels: [], properties: Some(Parameter("props")) })"},
      {"(n $ props)",
       R"(NodePattern { variable: Some("n"), labels: [], properties: Some(Parameter("props")) })"},
      {"(`my n` :`Big Cat` {`my key`: 1})",
       R"(NodePattern { variable: Some("my n"), labels: ["Big Cat"], properties: Some(Map({"my key": Literal(Integer(1))})) })"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(structural_text(only_chain(pattern(c.input)).start), c.expected) << c.input;
  }
}

TEST(AstPatternTest, RelationshipDirectionsTypesAndProperties) {
  // The arguments are pieces of already rendered text, so a name must be passed as Some("r") and a
  // missing one as None. The length is fixed to None, which is why ranges are checked elsewhere.
  const auto rel = [](std::string_view variable, std::string_view types, std::string_view direction,
                      std::string_view properties = "None") {
    return "RelationshipPattern { variable: " + std::string(variable) +
           ", types: " + std::string(types) +
           ", length: None, properties: " + std::string(properties) +
           ", direction: " + std::string(direction) + " }";
  };
  // One arrowhead gives Outgoing or Incoming; none or two give Both. The colon before a later type
  // is optional, and a repeated type is kept, so :A|:B|A yields three entries. The last row shows
  // that spaces may split the arrow itself.
  const std::vector<Case> cases = {
      {"(a)-->(b)", rel("None", "[]", "Outgoing")},
      {"(a)-[]->(b)", rel("None", "[]", "Outgoing")},
      {"(a)-[r]->(b)", rel(R"(Some("r"))", "[]", "Outgoing")},
      {"(a)<-[:KNOWS]-(b)", rel("None", R"(["KNOWS"])", "Incoming")},
      {"(a)<--(b)", rel("None", "[]", "Incoming")},
      {"(a)--(b)", rel("None", "[]", "Both")},
      {"(a)<-->(b)", rel("None", "[]", "Both")},
      {"(a)<-[r]->(b)", rel(R"(Some("r"))", "[]", "Both")},
      {"(a)-[:A|B]-(b)", rel("None", R"(["A", "B"])", "Both")},
      {"(a)-[:A|:B|A]-(b)", rel("None", R"(["A", "B", "A"])", "Both")},
      {"(a)-[`my r`:`LIKES A LOT`]->(b)", rel(R"(Some("my r"))", R"(["LIKES A LOT"])", "Outgoing")},
      {"(a)-[r {w: 1}]->(b)",
       rel(R"(Some("r"))", "[]", "Outgoing", R"(Some(Map({"w": Literal(Integer(1))})))")},
      {"(a)- [r] - >(b)", rel(R"(Some("r"))", "[]", "Outgoing")},
  };
  for (const Case& c : cases) EXPECT_EQ(relationship(c.input), c.expected) << c.input;

  // Name, type, range and properties together in one relationship, written out in full because rel
  // cannot express a length.
  EXPECT_EQ(
      relationship("(a)-[r:T*1..3 {w: 1}]->(b)"),
      R"(RelationshipPattern { variable: Some("r"), types: ["T"], length: Some(RelationshipLength { min: Some(1), max: Some(3), min_explicit: true }), properties: Some(Map({"w": Literal(Integer(1))})), direction: Outgoing })");
}

TEST(AstPatternTest, RangeBounds) {
  // Builds the expected length from rendered bounds. In the table below min_explicit is true just
  // where min is Some.
  const auto length = [](std::string_view min, std::string_view max, bool explicit_min) {
    return "Some(RelationshipLength { min: " + std::string(min) + ", max: " + std::string(max) +
           ", min_explicit: " + (explicit_min ? "true" : "false") + " })";
  };
  // A single number sets both bounds, so *3 means 3 to 3, while a missing side stays None and gets
  // no default. A reversed range such as 5..2 is kept as written, neither swapped nor rejected.
  // 4294967295 is the largest unsigned 32-bit value.
  const std::vector<Case> cases = {
      {"[]", "None"},
      {"[*]", length("None", "None", false)},
      {"[*3]", length("Some(3)", "Some(3)", true)},
      {"[*0]", length("Some(0)", "Some(0)", true)},
      {"[*2..5]", length("Some(2)", "Some(5)", true)},
      {"[* 2 .. 5]", length("Some(2)", "Some(5)", true)},
      {"[*2..]", length("Some(2)", "None", true)},
      {"[*2 .. ]", length("Some(2)", "None", true)},
      {"[*..5]", length("None", "Some(5)", false)},
      {"[* ..5]", length("None", "Some(5)", false)},
      {"[*..]", length("None", "None", false)},
      {"[*5..2]", length("Some(5)", "Some(2)", true)},
      {"[*007]", length("Some(7)", "Some(7)", true)},
      {"[*4294967295]", length("Some(4294967295)", "Some(4294967295)", true)},
      // Hexadecimal and octal bounds are read as in integer literals.
      {"[*0x10]", length("Some(16)", "Some(16)", true)},
      {"[*0o17..0xFF]", length("Some(15)", "Some(255)", true)},
      // Dots inside a comment are no range.
      {"[* /* .. */ 2]", length("Some(2)", "Some(2)", true)},
      {"[*2 /* x */ ..]", length("Some(2)", "None", true)},
  };
  for (const Case& c : cases) {
    // Everything around the brackets is constant, so the rows can differ only in the length field.
    const std::string text = "(a)-" + c.input + "->(b)";
    EXPECT_EQ(relationship(text), "RelationshipPattern { variable: None, types: [], length: " +
                                      c.expected + ", properties: None, direction: Outgoing }")
        << text;
  }
}

}  // namespace
}  // namespace kestrin::ast
