// Statements, queries and clauses built from query text: UNION flags, index statements, MATCH with
// hints, WITH, RETURN and its projection, UNWIND, CALL with YIELD, and the updating clauses.
#include <gtest/gtest.h>

#include <vector>

#include "ast_test_util.hpp"

namespace kestrin::ast {
namespace {

using testing::build;
using testing::Case;
using testing::clauses;
using testing::first_clause;

// An input may go on past the clause under test, as in "MATCH (n) WHERE n.age > 30 RETURN n",
// because the expected text covers its first clause and nothing after it. EXPECT rather than
// ASSERT lets the remaining cases run after a mismatch, and the input is printed to tell which one
// failed.
void expect_first_clauses(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(first_clause(c.input), c.expected) << c.input;
}

// The arguments are pasted in verbatim, so they must already be in structural form: a variable n
// is passed as Some("n"), quotes included, and a label list as ["Person"]. The defaults are the
// text of a node without labels and without a property map.
std::string node(std::string_view variable, std::string_view labels = "[]",
                 std::string_view properties = "None") {
  // Each view is turned into a std::string first, since operator+ does not join a string with a
  // string_view.
  return "NodePattern { variable: " + std::string(variable) + ", labels: " + std::string(labels) +
         ", properties: " + std::string(properties) + " }";
}

// A one-part pattern of a single node.
std::string single_node_pattern(std::string_view node_text) {
  // Takes the text made by node(). The part has no path variable and its chain is empty, so a
  // pattern with relationships or with several parts, such as (a), (b), needs its expectation
  // written another way.
  return "Pattern { parts: [PatternPart { variable: None, element: Chain(PatternChain { start: " +
         std::string(node_text) + ", chain: [] }) }] }";
}

// Semicolons separate statements, and one at the very end closes the last statement without
// opening an empty one: three statements with three semicolons give 3, not 4.
TEST(AstClauseTest, StatementsInTextOrder) {
  const std::vector<Statement> statements = build("CREATE (a); CREATE (b); MATCH (n) RETURN n;");
  // Stops the test on a wrong count, so the loop below cannot pass by walking an empty list.
  ASSERT_EQ(statements.size(), 3u);
  for (const Statement& statement : statements) EXPECT_EQ(statement.kind(), StatementKind::Query);
  EXPECT_EQ(build("RETURN 1;").size(), 1u);
}

// The label and the property name are kept without backticks and with their inner spaces, so `Big
// Cat` becomes "Big Cat". Keywords match in lower case too, and spaces around the colon and the
// parentheses do not matter. CREATE INDEX with nothing after it still builds one index statement
// rather than failing.
TEST(AstClauseTest, IndexStatements) {
  const std::vector<Case> cases = {
      {"CREATE INDEX ON :Person(name)",
       R"(CreateIndex(IndexStatement { label: "Person", property: "name" }))"},
      {"create index on : `Big Cat` ( `the name` )",
       R"(CreateIndex(IndexStatement { label: "Big Cat", property: "the name" }))"},
      {"CREATE INDEX", R"(CreateIndex(IndexStatement { label: "", property: "" }))"},
      {"DROP INDEX ON :Person(name)",
       R"(DropIndex(IndexStatement { label: "Person", property: "name" }))"},
  };
  for (const Case& c : cases) {
    const std::vector<Statement> statements = build(c.input);
    // Must be an ASSERT: statements[0] below would read past the end of an empty vector.
    ASSERT_EQ(statements.size(), 1u) << c.input;
    EXPECT_EQ(structural_text(statements[0]), c.expected) << c.input;
  }
}

// A query has a single union_all flag for all its parts, so mixed unions cannot each keep their
// own. The last one written sets it: 1 UNION ALL 2 UNION 3 gives false with 3 parts, and 1 UNION 2
// UNION ALL 3 gives true with 3 parts. A query without UNION is one part with the flag false.
TEST(AstClauseTest, TheLastUnionDecidesAll) {
  struct UnionCase {
    std::string query;
    bool all;
    std::size_t parts;
  };
  const std::vector<UnionCase> cases = {
      {"RETURN 1", false, 1},
      {"RETURN 1 UNION RETURN 2", false, 2},
      {"RETURN 1 UNION ALL RETURN 2", true, 2},
      {"RETURN 1 UNION ALL RETURN 2 UNION RETURN 3", false, 3},
      {"RETURN 1 UNION RETURN 2 UNION ALL RETURN 3", true, 3},
  };
  for (const UnionCase& c : cases) {
    const std::vector<Statement> statements = build(c.query);
    // at(0) throws when nothing was built, which fails the test instead of reading out of bounds.
    // The vector has a name so that it outlives the reference taken from it.
    const Query& built = statements.at(0).get<StatementKind::Query>();
    EXPECT_EQ(built.union_all, c.all) << c.query;
    EXPECT_EQ(built.parts.size(), c.parts) << c.query;
  }
}

// OPTIONAL MATCH is one clause with a kind of its own, not a MATCH with a flag, so five clauses
// are expected here.
TEST(AstClauseTest, ClausesInTextOrder) {
  const std::vector<Clause> built =
      clauses("MATCH (a) OPTIONAL MATCH (b) WITH a, b UNWIND [1] AS x RETURN a");
  std::vector<ClauseKind> kinds;
  for (const Clause& clause : built) kinds.push_back(clause.kind());
  // Comparing whole vectors checks the count and the order at once. The parentheses around the
  // expected vector are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(kinds,
            (std::vector<ClauseKind>{ClauseKind::Match, ClauseKind::OptionalMatch, ClauseKind::With,
                                     ClauseKind::Unwind, ClauseKind::Return}));
}

// MATCH and OPTIONAL MATCH carry the same MatchClause, so the outer name alone tells them apart in
// the text. Hints stand between the pattern and WHERE, are kept in text order, and lose the
// backticks of their names. Without any hint the list is empty rather than None.
TEST(AstClauseTest, MatchWithConditionAndHints) {
  const std::string n = single_node_pattern(node(R"(Some("n"))"));
  const std::string person = single_node_pattern(node(R"(Some("n"))", R"(["Person"])"));
  expect_first_clauses({
      {"OPTIONAL MATCH (n) RETURN n",
       "OptionalMatch(MatchClause { pattern: " + n + ", where_clause: None, hints: [] })"},
      {"MATCH (n) WHERE n.age > 30 RETURN n",
       "Match(MatchClause { pattern: " + n +
           R"(, where_clause: Some(BinaryOp(PropertyAccess(Variable("n"), "age"), GreaterThan, Literal(Integer(30)))), hints: [] }))"},
      {"MATCH (n:Person) USING INDEX n:Person(name) RETURN n",
       "Match(MatchClause { pattern: " + person +
           R"(, where_clause: None, hints: [UseIndex("n", "Person", "name")] }))"},
      {"MATCH (n:Person) USING SCAN n:Person USING INDEX `n`:`Person`(`name`) WHERE true RETURN n",
       "Match(MatchClause { pattern: " + person +
           R"(, where_clause: Some(Literal(Boolean(true))), hints: [UseScan("n", "Person"), UseIndex("n", "Person", "name")] }))"},
  });
  // This pattern has two parts, which single_node_pattern() cannot express, so the part count and
  // the hint are checked separately. A join hint holds a list of variables, where the scan and
  // index hints name one variable and its label.
  const std::vector<Clause> join = clauses("MATCH (a), (b) USING JOIN ON a, b RETURN a");
  const MatchClause& match = join.at(0).get<ClauseKind::Match>();
  EXPECT_EQ(match.pattern.parts.size(), 2u);
  EXPECT_EQ(structural_text(match.hints.at(0)), R"(UseJoin(["a", "b"]))");
}

// The WHERE of a WITH belongs to the clause, beside the projection and not inside it. An aliased
// item keeps its source text as well: n AS m has alias "m" and original text "n".
TEST(AstClauseTest, WithAndUnwind) {
  expect_first_clauses({
      {"WITH n AS m WHERE m.x = 1 RETURN m",
       R"(With(WithClause { projection: Projection { distinct: false, items: Explicit([ProjectionItem { expression: Variable("n"), alias: Some("m"), original_text: Some("n") }]), order_by: None, skip: None, limit: None }, where_clause: Some(BinaryOp(PropertyAccess(Variable("m"), "x"), Equal, Literal(Integer(1)))) }))"},
      {"UNWIND [1, 2, 3] AS x RETURN x",
       R"(Unwind(UnwindClause { expression: List([Literal(Integer(1)), Literal(Integer(2)), Literal(Integer(3))]), variable: "x" }))"},
      {"UNWIND xs AS `my x` RETURN `my x`",
       R"(Unwind(UnwindClause { expression: Variable("xs"), variable: "my x" }))"},
  });
}

TEST(AstClauseTest, ProjectionItemsAliasesAndSourceText) {
  // The alias is given in full, as None or Some("..."), while the source text is given with its
  // quotes and wrapped in Some here, since an item has source text with or without an alias.
  const auto item = [](std::string_view expression, std::string_view alias, std::string_view text) {
    return "ProjectionItem { expression: " + std::string(expression) +
           ", alias: " + std::string(alias) + ", original_text: Some(" + std::string(text) + ") }";
  };
  // In the case with a line break, the query holds a real newline, but the expected text is a raw
  // literal and holds a backslash followed by n: the structural text escapes the newline.
  const std::vector<Case> cases = {
      {"RETURN n", item(R"(Variable("n"))", "None", R"("n")")},
      {"RETURN n.name AS name",
       item(R"(PropertyAccess(Variable("n"), "name"))", R"(Some("name"))", R"("n.name")")},
      {"RETURN   a  +\n b   AS s",
       item(R"(BinaryOp(Variable("a"), Add, Variable("b")))", R"(Some("s"))", R"("a  +\n b")")},
      {"RETURN 1 /* one */ AS x", item("Literal(Integer(1))", R"(Some("x"))", R"("1 /* one */")")},
      {"RETURN 1 // one\n", item("Literal(Integer(1))", "None", R"("1 // one")")},
      {"RETURN n AS `a b`", item(R"(Variable("n"))", R"(Some("a b"))", R"("n")")},
      {"RETURN n AS `a``b`", item(R"(Variable("n"))", R"(Some("a`b"))", R"("n")")},
      // The column text stays as written; the name it refers to is unescaped.
      {"RETURN `a b`", item(R"(Variable("a b"))", "None", R"("`a b`")")},
  };
  for (const Case& c : cases) {
    const Projection built = testing::projection(c.input);
    const auto& items = built.items.get<ProjectionItemsKind::Explicit>();
    // Guards items[0] below, which has no bounds check of its own.
    ASSERT_EQ(items.size(), 1u) << c.input;
    EXPECT_EQ(structural_text(items[0]), c.expected) << c.input;
  }
}

// A star adds no entry to the printed items: RETURN * shows an empty explicit list, and RETURN *,
// n shows n alone. Sorting is ascending unless stated, and the direction words match in upper,
// lower or mixed case. SKIP and LIMIT hold expressions whose type is not checked while building,
// so SKIP 1.5 stays a float literal and LIMIT $n a parameter.
TEST(AstClauseTest, ProjectionBody) {
  const std::vector<Case> cases = {
      {"RETURN DISTINCT n",
       R"(Projection { distinct: true, items: Explicit([ProjectionItem { expression: Variable("n"), alias: None, original_text: Some("n") }]), order_by: None, skip: None, limit: None })"},
      {"RETURN *",
       "Projection { distinct: false, items: Explicit([]), order_by: None, skip: None, limit: None "
       "}"},
      {"MATCH (n) RETURN *, n",
       R"(Projection { distinct: false, items: Explicit([ProjectionItem { expression: Variable("n"), alias: None, original_text: Some("n") }]), order_by: None, skip: None, limit: None })"},
      {"RETURN 1 AS n ORDER BY n.age DESC, n.name SKIP 5 LIMIT $n",
       R"(Projection { distinct: false, items: Explicit([ProjectionItem { expression: Literal(Integer(1)), alias: Some("n"), original_text: Some("1") }]), order_by: Some([OrderItem { expression: PropertyAccess(Variable("n"), "age"), direction: Descending }, OrderItem { expression: PropertyAccess(Variable("n"), "name"), direction: Ascending }]), skip: Some(Literal(Integer(5))), limit: Some(Parameter("n")) })"},
      {"RETURN 1 AS x ORDER BY x ASCENDING, x desc, x Asc SKIP 1.5",
       R"(Projection { distinct: false, items: Explicit([ProjectionItem { expression: Literal(Integer(1)), alias: Some("x"), original_text: Some("1") }]), order_by: Some([OrderItem { expression: Variable("x"), direction: Ascending }, OrderItem { expression: Variable("x"), direction: Descending }, OrderItem { expression: Variable("x"), direction: Ascending }]), skip: Some(Literal(Float(1.5))), limit: None })"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(structural_text(testing::projection(c.input)), c.expected) << c.input;
  }
}

// The two names are compared with each other and not with a fixed text: a reference finds its
// column by name, so both sides must be unescaped in the same way.
TEST(AstClauseTest, BacktickedAliasIsTheNameOfItsReferences) {
  // Kept in a local variable because the references below point into its clauses.
  const std::vector<Clause> built = clauses("WITH 1 AS `a b` RETURN `a b`");
  const Projection& with = built.at(0).get<ClauseKind::With>().projection;
  const Projection& ret = built.at(1).get<ClauseKind::Return>().projection;
  const auto& alias = with.items.get<ProjectionItemsKind::Explicit>().at(0).alias;
  const Expression& reference = ret.items.get<ProjectionItemsKind::Explicit>().at(0).expression;
  // Dereferencing an empty optional is undefined behaviour, so a missing alias has to end the test
  // here.
  ASSERT_TRUE(alias.has_value());
  EXPECT_EQ(reference.get<ExpressionKind::Variable>().name, *alias);
}

// The last dotted name is the procedure and those before it form the namespace: a.b.proc gives
// ["a", "b"] and "proc", and a plain proc has an empty namespace. A call written without
// parentheses builds the same tree as one with empty parentheses.
TEST(AstClauseTest, ProcedureCalls) {
  const std::string labels =
      R"(ProcedureCall { namespace: ["db"], name: "labels", arguments: [] })";
  // Without YIELD the yield items are None. YIELD * is printed as All, unlike the star of RETURN,
  // which leaves an explicit list. A WHERE after YIELD is stored in the yield clause, and a RETURN
  // that follows is a separate clause.
  expect_first_clauses({
      {"CALL db.labels()", "Call(CallClause { procedure: " + labels + ", yield_items: None })"},
      {"CALL db.labels", "Call(CallClause { procedure: " + labels + ", yield_items: None })"},
      {"CALL db . labels ( )", "Call(CallClause { procedure: " + labels + ", yield_items: None })"},
      {"CALL `db`.`labels`()", "Call(CallClause { procedure: " + labels + ", yield_items: None })"},
      {"CALL a.b.proc(1, $x)",
       R"(Call(CallClause { procedure: ProcedureCall { namespace: ["a", "b"], name: "proc", arguments: [Literal(Integer(1)), Parameter("x")] }, yield_items: None }))"},
      {"CALL proc()",
       R"(Call(CallClause { procedure: ProcedureCall { namespace: [], name: "proc", arguments: [] }, yield_items: None }))"},
      {"CALL db.labels() YIELD label",
       "Call(CallClause { procedure: " + labels +
           R"(, yield_items: Some(YieldClause { items: Explicit([YieldItem { name: "label", alias: None }]), where_clause: None }) }))"},
      {"CALL db.labels() YIELD label AS l WHERE l STARTS WITH 'A' RETURN l",
       "Call(CallClause { procedure: " + labels +
           R"(, yield_items: Some(YieldClause { items: Explicit([YieldItem { name: "label", alias: Some("l") }]), where_clause: Some(StringPredicate(Variable("l"), StartsWith, Literal(String("A")))) }) }))"},
      {"CALL db.labels() YIELD * WHERE true",
       "Call(CallClause { procedure: " + labels +
           ", yield_items: Some(YieldClause { items: All, where_clause: "
           "Some(Literal(Boolean(true))) }) })"},
      {"CALL db.labels() YIELD `my label`, `` AS x",
       "Call(CallClause { procedure: " + labels +
           R"(, yield_items: Some(YieldClause { items: Explicit([YieldItem { name: "my label", alias: None }, YieldItem { name: "x", alias: None }]), where_clause: None }) }))"},
  });
}

// The form of an item decides its kind: a dotted key, labels, = for replacing all properties, +=
// for merging. In a property item the last key is the property and all before it is the target
// expression, so n.a.b sets "b" on the value of n.a. The other kinds hold just a variable name.
TEST(AstClauseTest, SetItems) {
  expect_first_clauses({
      {"SET n.name = 'x', n:Person:Admin, m = {a: 1}, k += {b: 2}",
       R"(Set(SetClause { items: [Property(Variable("n"), "name", Literal(String("x"))), Labels("n", ["Person", "Admin"]), AllProperties("m", Map({"a": Literal(Integer(1))})), MergeProperties("k", Map({"b": Literal(Integer(2))}))] }))"},
      {"SET n = m, n += m",
       R"(Set(SetClause { items: [AllProperties("n", Variable("m")), MergeProperties("n", Variable("m"))] }))"},
      {"SET n.a.b = 1",
       R"(Set(SetClause { items: [Property(PropertyAccess(Variable("n"), "a"), "b", Literal(Integer(1)))] }))"},
      {"SET `my n`.`my key` = 1, `my n`:`My Label`",
       R"(Set(SetClause { items: [Property(Variable("my n"), "my key", Literal(Integer(1))), Labels("my n", ["My Label"])] }))"},
      // The operator is read outside comments.
      {"SET n /* += */ = {}, m += /* = */ {}",
       R"(Set(SetClause { items: [AllProperties("n", Map({})), MergeProperties("m", Map({}))] }))"},
  });
}

// REMOVE uses the same property and label forms as SET, without values. DELETE accepts general
// expressions, so DELETE 1 + 2 builds; whether the operand can be deleted is not decided at this
// stage. DETACH changes the flag and nothing else.
TEST(AstClauseTest, RemoveAndDelete) {
  expect_first_clauses({
      {"REMOVE n.name, n:Temp:`Old One`",
       R"(Remove(RemoveClause { items: [Property(Variable("n"), "name"), Labels("n", ["Temp", "Old One"])] }))"},
      {"DELETE a, b",
       R"(Delete(DeleteClause { expressions: [Variable("a"), Variable("b")], detach: false }))"},
      {"DETACH DELETE a", R"(Delete(DeleteClause { expressions: [Variable("a")], detach: true }))"},
      {"DELETE 1 + 2",
       "Delete(DeleteClause { expressions: [BinaryOp(Literal(Integer(1)), Add, "
       "Literal(Integer(2)))], detach: false })"},
  });
}

TEST(AstClauseTest, CreateAndMerge) {
  // MERGE holds one pattern part directly, where CREATE holds a pattern with a list of parts, so
  // this text stops at the part and single_node_pattern() would not match.
  const std::string part =
      R"(PatternPart { variable: None, element: Chain(PatternChain { start: NodePattern { variable: Some("n"), labels: ["L"], properties: Some(Map({"k": Literal(Integer(1))})) }, chain: [] }) })";
  // Repeated ON CREATE actions are joined into one SetClause even when an ON MATCH stands between
  // them: a from the first, then b and c from the second. An action that is not written is None,
  // not an empty item list.
  expect_first_clauses({
      {"CREATE (:`Person` {name: 'A'})",
       R"(Create(CreateClause { pattern: Pattern { parts: [PatternPart { variable: None, element: Chain(PatternChain { start: NodePattern { variable: None, labels: ["Person"], properties: Some(Map({"name": Literal(String("A"))})) }, chain: [] }) }] } }))"},
      {"MERGE (n:L {k: 1}) ON CREATE SET n.c = 1 ON MATCH SET n.m = 2",
       "Merge(MergeClause { pattern: " + part +
           R"(, on_create: Some(SetClause { items: [Property(Variable("n"), "c", Literal(Integer(1)))] }), on_match: Some(SetClause { items: [Property(Variable("n"), "m", Literal(Integer(2)))] }) }))"},
      // Several actions of one kind all count, their items in text order.
      {"MERGE (n:L {k: 1}) ON CREATE SET n.a = 1 ON MATCH SET n.m = 2 ON CREATE SET n.b = 2, n.c = "
       "3",
       "Merge(MergeClause { pattern: " + part +
           R"(, on_create: Some(SetClause { items: [Property(Variable("n"), "a", Literal(Integer(1))), Property(Variable("n"), "b", Literal(Integer(2))), Property(Variable("n"), "c", Literal(Integer(3)))] }), on_match: Some(SetClause { items: [Property(Variable("n"), "m", Literal(Integer(2)))] }) }))"},
      {"MERGE (n:L {k: 1})",
       "Merge(MergeClause { pattern: " + part + ", on_create: None, on_match: None })"},
  });
}

// The body is a list of updating clauses in text order, with no separator between them. A nested
// FOREACH is one such clause, and its list may name the outer variable: `a b` is unescaped alike
// where it is declared and where the inner loop reads it.
TEST(AstClauseTest, Foreach) {
  expect_first_clauses({
      {"FOREACH (x IN [1, 2] | CREATE (:N {v: x}) SET y.z = x)",
       R"(Foreach(ForeachClause { variable: "x", expression: List([Literal(Integer(1)), Literal(Integer(2))]), clauses: [Create(CreateClause { pattern: Pattern { parts: [PatternPart { variable: None, element: Chain(PatternChain { start: NodePattern { variable: None, labels: ["N"], properties: Some(Map({"v": Variable("x")})) }, chain: [] }) }] } }), Set(SetClause { items: [Property(Variable("y"), "z", Variable("x"))] })] }))"},
      {"FOREACH (`a b` IN l | FOREACH (b IN `a b` | DELETE b REMOVE b:X MERGE (c)))",
       R"(Foreach(ForeachClause { variable: "a b", expression: Variable("l"), clauses: [Foreach(ForeachClause { variable: "b", expression: Variable("a b"), clauses: [Delete(DeleteClause { expressions: [Variable("b")], detach: false }), Remove(RemoveClause { items: [Labels("b", ["X"])] }), Merge(MergeClause { pattern: PatternPart { variable: None, element: Chain(PatternChain { start: NodePattern { variable: Some("c"), labels: [], properties: None }, chain: [] }) }, on_create: None, on_match: None })] })] }))"},
  });
}

}  // namespace
}  // namespace kestrin::ast
