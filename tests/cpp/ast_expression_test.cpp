// Expressions built from query text, compared by structural text: operators and precedence, signs
// and the smallest integer, predicates, postfix and bracket forms, atoms and function calls.
#include <gtest/gtest.h>

#include <vector>

#include "ast_test_util.hpp"

namespace kestrin::ast {
namespace {

using testing::Case;

using testing::expect_expressions;

// From loosest to tightest the rows show OR, XOR, AND, NOT, comparison, IN and then the arithmetic
// operators. NOT a = b therefore negates the comparison, while NOT a AND b negates only a, and x
// IN a = true compares the result of the IN test with true.
TEST(AstExpressionTest, OperatorsGroupFromTheLeftByPrecedence) {
  // Operators of one level group to the left, and the numbers show why that matters: 1 - 2 - 3 is
  // (1 - 2) - 3 = -4 and not 2. Power follows the same rule, so 2 ^ 3 ^ 2 is 8 ^ 2 = 64 and not 2
  // ^ 9 = 512. Division and modulo share a level, which makes 8 / 4 % 3 equal to 2 % 3.
  expect_expressions({
      {"n", R"(Variable("n"))"},
      {"n.name + 1",
       R"(BinaryOp(PropertyAccess(Variable("n"), "name"), Add, Literal(Integer(1))))"},
      {"2 ^ 3 ^ 2",
       "BinaryOp(BinaryOp(Literal(Integer(2)), Power, Literal(Integer(3))), Power, "
       "Literal(Integer(2)))"},
      {"1 + 2 * 3",
       "BinaryOp(Literal(Integer(1)), Add, BinaryOp(Literal(Integer(2)), Multiply, "
       "Literal(Integer(3))))"},
      {"1 - 2 - 3",
       "BinaryOp(BinaryOp(Literal(Integer(1)), Subtract, Literal(Integer(2))), Subtract, "
       "Literal(Integer(3)))"},
      {"8 / 4 % 3",
       "BinaryOp(BinaryOp(Literal(Integer(8)), Divide, Literal(Integer(4))), Modulo, "
       "Literal(Integer(3)))"},
      {"a OR b OR c", R"(BinaryOp(BinaryOp(Variable("a"), Or, Variable("b")), Or, Variable("c")))"},
      {"a XOR b AND c",
       R"(BinaryOp(Variable("a"), Xor, BinaryOp(Variable("b"), And, Variable("c"))))"},
      {"a OR b XOR c AND d",
       R"(BinaryOp(Variable("a"), Or, BinaryOp(Variable("b"), Xor, BinaryOp(Variable("c"), And, Variable("d")))))"},
      {"NOT NOT x", R"(UnaryOp(Not, UnaryOp(Not, Variable("x"))))"},
      {"NOT a = b", R"(UnaryOp(Not, BinaryOp(Variable("a"), Equal, Variable("b"))))"},
      {"NOT a AND b", R"(BinaryOp(UnaryOp(Not, Variable("a")), And, Variable("b")))"},
      {"x IN [1, 2]",
       R"(InPredicate(Variable("x"), List([Literal(Integer(1)), Literal(Integer(2))])))"},
      {"x IN a = true",
       R"(BinaryOp(InPredicate(Variable("x"), Variable("a")), Equal, Literal(Boolean(true))))"},
      {"a + 1 IN xs",
       R"(InPredicate(BinaryOp(Variable("a"), Add, Literal(Integer(1))), Variable("xs")))"},
  });
}

// A chain of n operands becomes n - 1 comparisons joined by And, again grouped to the left, with
// each inner operand appearing in two of them. For a = b = c < d these are a = b, b = c and c < d.
// A single comparison gets no And around it.
TEST(AstExpressionTest, ComparisonChainsAreConjunctionsOfNeighbours) {
  expect_expressions({
      {"a <> b", R"(BinaryOp(Variable("a"), NotEqual, Variable("b")))"},
      {"a < b <= c",
       R"(BinaryOp(BinaryOp(Variable("a"), LessThan, Variable("b")), And, BinaryOp(Variable("b"), LessThanOrEqual, Variable("c"))))"},
      {"a >= b > c",
       R"(BinaryOp(BinaryOp(Variable("a"), GreaterThanOrEqual, Variable("b")), And, BinaryOp(Variable("b"), GreaterThan, Variable("c"))))"},
      {"a = b = c < d",
       R"(BinaryOp(BinaryOp(BinaryOp(Variable("a"), Equal, Variable("b")), And, BinaryOp(Variable("b"), Equal, Variable("c"))), And, BinaryOp(Variable("c"), LessThan, Variable("d"))))"},
  });
}

// The middle operand appears twice in the tree, and each place must own its own nodes; with a
// shared node, a change made through one comparison would show up in the other. The operand is a
// sum, so a whole subtree has to be duplicated and not just a name.
TEST(AstExpressionTest, ComparisonChainMiddleOperandsAreIndependentCopies) {
  // The clauses are kept in a named variable because the references below point into them and
  // would dangle if the result were a temporary.
  const std::vector<Clause> built = testing::clauses("RETURN a < b + 1 < c");
  // Steps from the only clause, a RETURN, to its first explicit item. The at() calls throw when an
  // element is absent, which fails the test instead of reading past the end.
  const Expression& chain = built.at(0)
                                .get<ClauseKind::Return>()
                                .projection.items.get<ProjectionItemsKind::Explicit>()
                                .at(0)
                                .expression;
  const auto& conjunction = chain.get<ExpressionKind::BinaryOp>();
  // The conjunction holds a < b + 1 on the left and b + 1 < c on the right, so the two copies are
  // the right operand of the first and the left operand of the second.
  const Expression& first_right = conjunction.left.get<ExpressionKind::BinaryOp>().right;
  const Expression& second_left = conjunction.right.get<ExpressionKind::BinaryOp>().left;
  EXPECT_EQ(structural_text(first_right), structural_text(second_left));
  // Equal text alone would also hold for one shared node, so the addresses have to differ as well.
  EXPECT_NE(&first_right.node(), &second_left.node());
}

// The digits 9223372036854775808 do not fit as a positive integer, so a minus before them is
// folded into the literal, even across spaces or a comment and in hexadecimal or octal. Smaller
// numbers keep a Negate node: -5 is a negated 5. A sign covers a following IS NULL or property
// lookup but binds tighter than power, so -2 ^ 2 is (-2) ^ 2 = 4.
TEST(AstExpressionTest, SignsAndTheSmallestInteger) {
  // Shared by the decimal, hexadecimal and octal rows, which must give the same literal:
  // 0x8000000000000000 and 0o1 followed by 21 zeros are both 2^63.
  const std::string smallest = "Literal(Integer(-9223372036854775808))";
  expect_expressions({
      {"-9223372036854775808", smallest},
      {"- 9223372036854775808", smallest},
      {"- /* c */ 9223372036854775808", smallest},
      {"-0x8000000000000000", smallest},
      {"-0o1000000000000000000000", smallest},
      {"-9223372036854775807", "UnaryOp(Negate, Literal(Integer(9223372036854775807)))"},
      {"-5", "UnaryOp(Negate, Literal(Integer(5)))"},
      {"-+x", R"(UnaryOp(Negate, UnaryOp(Positive, Variable("x"))))"},
      {"+x", R"(UnaryOp(Positive, Variable("x")))"},
      {"- - x", R"(UnaryOp(Negate, UnaryOp(Negate, Variable("x"))))"},
      {"-x IS NULL", R"(UnaryOp(Negate, NullPredicate(Variable("x"), true)))"},
      {"-n.age", R"(UnaryOp(Negate, PropertyAccess(Variable("n"), "age")))"},
      {"-2 ^ 2", "BinaryOp(UnaryOp(Negate, Literal(Integer(2))), Power, Literal(Integer(2)))"},
      // A number literal keeps its own sign where no sign level stands in front of it.
      {"'a' CONTAINS -9223372036854775808",
       R"(StringPredicate(Literal(String("a")), Contains, Literal(Integer(-9223372036854775808))))"},
      {"'a' CONTAINS -1",
       R"(StringPredicate(Literal(String("a")), Contains, Literal(Integer(-1))))"},
  });
}

// String predicates bind tighter than addition, the opposite of IN: x STARTS WITH 'a' + 'b' adds
// 'b' to the result of the test, and in a + b STARTS WITH c only b is tested. The regular
// expression match is an ordinary binary operator and not a string predicate.
TEST(AstExpressionTest, Predicates) {
  // The flag of NullPredicate is true for IS NULL and false for IS NOT NULL. Parentheses stay in
  // the tree as a node of their own, as the last row shows.
  expect_expressions({
      {"x STARTS WITH 'a'", R"(StringPredicate(Variable("x"), StartsWith, Literal(String("a"))))"},
      {"x ends with 'a'", R"(StringPredicate(Variable("x"), EndsWith, Literal(String("a"))))"},
      {"x CONTAINS 'a'", R"(StringPredicate(Variable("x"), Contains, Literal(String("a"))))"},
      {"x =~ 'a.*'", R"(BinaryOp(Variable("x"), RegexMatch, Literal(String("a.*"))))"},
      {"x IS NULL", R"(NullPredicate(Variable("x"), true))"},
      {"x IS NOT NULL", R"(NullPredicate(Variable("x"), false))"},
      {"x STARTS WITH 'a' + 'b'",
       R"(BinaryOp(StringPredicate(Variable("x"), StartsWith, Literal(String("a"))), Add, Literal(String("b"))))"},
      {"a + b STARTS WITH c",
       R"(BinaryOp(Variable("a"), Add, StringPredicate(Variable("b"), StartsWith, Variable("c"))))"},
      {"(x IS NULL) IS NULL",
       R"(NullPredicate(Parenthesized(NullPredicate(Variable("x"), true)), true))"},
  });
}

TEST(AstExpressionTest, PostfixChainsAndLabelChecks) {
  // Backquotes are removed from keys and labels, and what they enclose is kept as it is, spaces
  // included. In the last row the groups :A and :B:C stand on either side of an index, yet they
  // end up in the single list A, B, C.
  expect_expressions({
      {"n.name", R"(PropertyAccess(Variable("n"), "name"))"},
      {"n.`my key`", R"(PropertyAccess(Variable("n"), "my key"))"},
      {"xs[0].name", R"(PropertyAccess(IndexAccess(Variable("xs"), Literal(Integer(0))), "name"))"},
      {"n:A:B", R"(LabelCheck(Variable("n"), ["A", "B"]))"},
      {"n:`Big Cat`", R"(LabelCheck(Variable("n"), ["Big Cat"]))"},
      {"n:A.name", R"(LabelCheck(PropertyAccess(Variable("n"), "name"), ["A"]))"},
      // Every label group counts, in text order, tested after all lookups.
      {"n:A.x:B", R"(LabelCheck(PropertyAccess(Variable("n"), "x"), ["A", "B"]))"},
      {"n.a:A[0]:B:C",
       R"(LabelCheck(IndexAccess(PropertyAccess(Variable("n"), "a"), Literal(Integer(0))), ["A", "B", "C"]))"},
  });
}

// With only one bound present, its position relative to the two dots decides whether it is the
// start or the end. Spaces and comments around it must not change that, hence the variants of the
// same slice.
TEST(AstExpressionTest, SlicesPutTheirBoundOnTheSideWhereItIsWritten) {
  // Even without bounds the dots make a slice, so xs[..] gives None twice and not an index access.
  // In xs[1.5..2] the first dot belongs to the float, and only the next two separate the bounds.
  expect_expressions({
      {"xs[1..3]",
       R"(ListSlice(Variable("xs"), Some(Literal(Integer(1))), Some(Literal(Integer(3)))))"},
      {"xs[..]", R"(ListSlice(Variable("xs"), None, None))"},
      {"xs[..2]", R"(ListSlice(Variable("xs"), None, Some(Literal(Integer(2)))))"},
      {"xs[ .. 2 ]", R"(ListSlice(Variable("xs"), None, Some(Literal(Integer(2)))))"},
      {"xs[2..]", R"(ListSlice(Variable("xs"), Some(Literal(Integer(2))), None))"},
      {"xs[2 .. /* end */ ]", R"(ListSlice(Variable("xs"), Some(Literal(Integer(2))), None))"},
      {"xs[1.5..2]",
       R"(ListSlice(Variable("xs"), Some(Literal(Float(1.5))), Some(Literal(Integer(2)))))"},
  });
}

// Brackets have grammar rules of their own, as the bracket shapes in the error tests show, so
// precedence and grouping are checked again here. The index in xs[10 - 2 - 3] must be 5 and not
// 11, and the one in xs[8 / 4 / 2] must be 1 and not 4.
TEST(AstExpressionTest, BracketArithmeticKeepsPrecedence) {
  // Signs differ from those outside brackets. A plus before a number leaves no node, and -1 stays
  // a negated 1. In --1 the first minus becomes the operator and the second goes into the literal,
  // which gives Negate over -1.
  expect_expressions({
      {"xs[1 + 2 * 3]",
       R"(IndexAccess(Variable("xs"), BinaryOp(Literal(Integer(1)), Add, BinaryOp(Literal(Integer(2)), Multiply, Literal(Integer(3))))))"},
      {"xs[10 - 2 - 3]",
       R"(IndexAccess(Variable("xs"), BinaryOp(BinaryOp(Literal(Integer(10)), Subtract, Literal(Integer(2))), Subtract, Literal(Integer(3)))))"},
      {"xs[2 * 3 + 4 % 5 - 6 / 7]",
       R"(IndexAccess(Variable("xs"), BinaryOp(BinaryOp(BinaryOp(Literal(Integer(2)), Multiply, Literal(Integer(3))), Add, BinaryOp(Literal(Integer(4)), Modulo, Literal(Integer(5)))), Subtract, BinaryOp(Literal(Integer(6)), Divide, Literal(Integer(7))))))"},
      {"xs[8 / 4 / 2]",
       R"(IndexAccess(Variable("xs"), BinaryOp(BinaryOp(Literal(Integer(8)), Divide, Literal(Integer(4))), Divide, Literal(Integer(2)))))"},
      {"xs[(1 + 2 * 3)]",
       R"(IndexAccess(Variable("xs"), Parenthesized(BinaryOp(Literal(Integer(1)), Add, BinaryOp(Literal(Integer(2)), Multiply, Literal(Integer(3)))))))"},
      {"xs[+1]", R"(IndexAccess(Variable("xs"), Literal(Integer(1))))"},
      {"xs[-1]", R"(IndexAccess(Variable("xs"), UnaryOp(Negate, Literal(Integer(1)))))"},
      {"xs[--1]", R"(IndexAccess(Variable("xs"), UnaryOp(Negate, Literal(Integer(-1)))))"},
      {"xs[-i * 2]",
       R"(IndexAccess(Variable("xs"), BinaryOp(UnaryOp(Negate, Variable("i")), Multiply, Literal(Integer(2)))))"},
      {"xs[$i]", R"(IndexAccess(Variable("xs"), Parameter("i")))"},
      {"m['k']", R"(IndexAccess(Variable("m"), Literal(String("k"))))"},
      {"xs[`my i`]", R"(IndexAccess(Variable("xs"), Variable("my i")))"},
      {"xs[size(ys) - 1]",
       R"(IndexAccess(Variable("xs"), BinaryOp(FunctionCall(FunctionCall { namespace: [], name: "size", arguments: [Variable("ys")], distinct: false }), Subtract, Literal(Integer(1)))))"},
  });
}

// A keyword counts only as a whole word, so nullable is a variable, and count is one too unless a
// call follows it. The form count(*) has a node of its own, found in either case and with spaces
// between its tokens.
TEST(AstExpressionTest, AtomsParametersAndVariables) {
  // Inside backquotes a doubled backquote stands for one. A numeric parameter name keeps the space
  // between its digits, so "$1 2" is named "1 2", but a comment after it and the space before that
  // comment are dropped.
  expect_expressions({
      {"(1 + 2)", "Parenthesized(BinaryOp(Literal(Integer(1)), Add, Literal(Integer(2))))"},
      {"`a b`", R"(Variable("a b"))"},
      {"`a``b`", R"(Variable("a`b"))"},
      {"nullable", R"(Variable("nullable"))"},
      {"count", R"(Variable("count"))"},
      {"$param", R"(Parameter("param"))"},
      {"$ name", R"(Parameter("name"))"},
      {"$`my param`", R"(Parameter("my param"))"},
      {"$0", R"(Parameter("0"))"},
      {"$1 2", R"(Parameter("1 2"))"},
      {"$1 /* the first */", R"(Parameter("1"))"},
      {"count(*)", "CountAll"},
      {"COUNT ( * )", "CountAll"},
  });
}

// The last part of a dotted name is the function name and the parts before it form the namespace,
// empty for a plain call. Nothing is folded to one case, so TOUPPER stays in capitals and inMonths
// keeps its inner capital.
TEST(AstExpressionTest, FunctionCallsKeepNameAndCase) {
  // The last three rows look like special forms but are plain calls. Without an IN variable,
  // extract takes an ordinary argument. Without the bar and its expression, reduce has two
  // arguments: the equality s = 0 and the test x IN xs.
  expect_expressions({
      {"count(x)",
       R"(FunctionCall(FunctionCall { namespace: [], name: "count", arguments: [Variable("x")], distinct: false }))"},
      {"count(DISTINCT n.x)",
       R"(FunctionCall(FunctionCall { namespace: [], name: "count", arguments: [PropertyAccess(Variable("n"), "x")], distinct: true }))"},
      {"TOUPPER('a')",
       R"(FunctionCall(FunctionCall { namespace: [], name: "TOUPPER", arguments: [Literal(String("a"))], distinct: false }))"},
      {"a.b.f(1, 2)",
       R"(FunctionCall(FunctionCall { namespace: ["a", "b"], name: "f", arguments: [Literal(Integer(1)), Literal(Integer(2))], distinct: false }))"},
      {"duration . inMonths (a, b)",
       R"(FunctionCall(FunctionCall { namespace: ["duration"], name: "inMonths", arguments: [Variable("a"), Variable("b")], distinct: false }))"},
      {"`my ns`.`f n`()",
       R"(FunctionCall(FunctionCall { namespace: ["my ns"], name: "f n", arguments: [], distinct: false }))"},
      {"exists(n.name)",
       R"(FunctionCall(FunctionCall { namespace: [], name: "exists", arguments: [PropertyAccess(Variable("n"), "name")], distinct: false }))"},
      {"extract(xs)",
       R"(FunctionCall(FunctionCall { namespace: [], name: "extract", arguments: [Variable("xs")], distinct: false }))"},
      {"reduce(s = 0, x IN xs)",
       R"(FunctionCall(FunctionCall { namespace: [], name: "reduce", arguments: [BinaryOp(Variable("s"), Equal, Literal(Integer(0))), InPredicate(Variable("x"), Variable("xs"))], distinct: false }))"},
  });
}

// The operand tells the two forms apart. When it is None, the first half of an alternative is a
// condition; otherwise it is a value to compare with the operand. A missing ELSE leaves the
// default as None.
TEST(AstExpressionTest, CaseForms) {
  // In the last row the first WHEN is read as a variable named WHEN and becomes the operand, and
  // only the second one opens an alternative.
  expect_expressions({
      {"CASE WHEN a THEN 1 END",
       R"(Case(CaseExpression { operand: None, alternatives: [(Variable("a"), Literal(Integer(1)))], default: None }))"},
      {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END",
       R"(Case(CaseExpression { operand: Some(Variable("x")), alternatives: [(Literal(Integer(1)), Literal(String("a"))), (Literal(Integer(2)), Literal(String("b")))], default: Some(Literal(String("c"))) }))"},
      {"CASE WHEN WHEN 1 THEN 2 END",
       R"(Case(CaseExpression { operand: Some(Variable("WHEN")), alternatives: [(Literal(Integer(1)), Literal(Integer(2)))], default: None }))"},
  });
}

// A filter or a projection is what makes a list comprehension; either may be absent, and then
// shows as None. Quantifiers are recognised in any mix of case and with a space before the
// parenthesis, while the tree holds one fixed spelling for each kind.
TEST(AstExpressionTest, ComprehensionsQuantifiersAndReduce) {
  // Spliced into three expected texts below. The raw strings around it end at the first
  // parenthesis followed by a quote, so that closing parenthesis is not part of the compared text.
  const std::string list = "List([Literal(Integer(1)), Literal(Integer(2)), Literal(Integer(3))])";
  expect_expressions({
      {"[x IN [1, 2, 3] WHERE x > 1 | x * 10]",
       R"(ListComprehension(ListComprehension { variable: "x", list: )" + list +
           R"(, filter: Some(BinaryOp(Variable("x"), GreaterThan, Literal(Integer(1)))), projection: Some(BinaryOp(Variable("x"), Multiply, Literal(Integer(10)))) }))"},
      {"[x IN xs WHERE x > 1]",
       R"(ListComprehension(ListComprehension { variable: "x", list: Variable("xs"), filter: Some(BinaryOp(Variable("x"), GreaterThan, Literal(Integer(1)))), projection: None }))"},
      {"[`my x` IN xs | `my x`]",
       R"(ListComprehension(ListComprehension { variable: "my x", list: Variable("xs"), filter: None, projection: Some(Variable("my x")) }))"},
      // Never a comprehension: a list literal holding the IN test.
      {"[x IN xs]", R"(List([InPredicate(Variable("x"), Variable("xs"))]))"},
      {"any(x IN [1, 2, 3] WHERE x > 1)",
       R"(Quantifier(QuantifierExpression { quantifier: Any, variable: "x", list: )" + list +
           R"(, condition: BinaryOp(Variable("x"), GreaterThan, Literal(Integer(1))) }))"},
      {"ANY (x IN xs WHERE x)",
       R"(Quantifier(QuantifierExpression { quantifier: Any, variable: "x", list: Variable("xs"), condition: Variable("x") }))"},
      {"all(x IN xs WHERE x)",
       R"(Quantifier(QuantifierExpression { quantifier: All, variable: "x", list: Variable("xs"), condition: Variable("x") }))"},
      {"None(x IN xs WHERE x)",
       R"(Quantifier(QuantifierExpression { quantifier: None, variable: "x", list: Variable("xs"), condition: Variable("x") }))"},
      {"single(x IN xs WHERE x)",
       R"(Quantifier(QuantifierExpression { quantifier: Single, variable: "x", list: Variable("xs"), condition: Variable("x") }))"},
      {"reduce(s = 0, x IN [1, 2, 3] | s + x)",
       R"(Reduce(ReduceExpression { accumulator: "s", init: Literal(Integer(0)), variable: "x", list: )" +
           list + R"(, expression: BinaryOp(Variable("s"), Add, Variable("x")) }))"},
  });
}

// A pattern in an expression may be a test of its own or the source of a comprehension. The
// leading (a) must not be taken for a parenthesized variable once a relationship follows it.
TEST(AstExpressionTest, PatternsInsideExpressions) {
  // The same text serves all three rows, including the one that names its path. The name p is held
  // by the comprehension, so the variable of the pattern part stays None there too.
  const std::string chain =
      R"(Pattern { parts: [PatternPart { variable: None, element: Chain(PatternChain { start: NodePattern { variable: Some("a"), labels: [], properties: None }, chain: [(RelationshipPattern { variable: None, types: [], length: None, properties: None, direction: Outgoing }, NodePattern { variable: Some("b"), labels: [], properties: None })] }) }] })";
  expect_expressions({
      {"(a)-->(b)", "PatternPredicate(" + chain + ")"},
      {"[p = (a)-->(b) | p]",
       R"(PatternComprehension(PatternComprehension { variable: Some("p"), pattern: )" + chain +
           R"(, filter: None, projection: Variable("p") }))"},
      {"[(a)-->(b) WHERE a.x | 1]",
       R"(PatternComprehension(PatternComprehension { variable: None, pattern: )" + chain +
           R"(, filter: Some(PropertyAccess(Variable("a"), "x")), projection: Literal(Integer(1)) }))"},
  });
}

// The short form of EXISTS has no clauses, so the builder supplies them: the pattern and its
// optional WHERE become a MATCH, followed by a RETURN of everything. Code that reads the tree then
// meets a query in both forms.
TEST(AstExpressionTest, ExistsWithAPatternIsRewrittenIntoAQuery) {
  const std::string pattern =
      R"(Pattern { parts: [PatternPart { variable: None, element: Chain(PatternChain { start: NodePattern { variable: Some("a"), labels: [], properties: None }, chain: [(RelationshipPattern { variable: None, types: ["KNOWS"], length: None, properties: None, direction: Outgoing }, NodePattern { variable: Some("b"), labels: [], properties: None })] }) }] })";
  // Equals what RETURN * without further parts would give: all items, not distinct, and no order,
  // skip or limit.
  const std::string return_all =
      "Return(ReturnClause { projection: Projection { distinct: false, items: All, order_by: "
      "None, skip: None, limit: None } })";
  // The last row already contains a query, which is kept as written: its RETURN holds the explicit
  // item a together with its original text, and no second RETURN is added.
  expect_expressions({
      {"EXISTS { (a)-[:KNOWS]->(b) WHERE b.age > 30 }",
       "ExistsSubquery(Query { parts: [SingleQuery { clauses: [Match(MatchClause { pattern: " +
           pattern +
           R"(, where_clause: Some(BinaryOp(PropertyAccess(Variable("b"), "age"), GreaterThan, Literal(Integer(30)))), hints: [] }), )" +
           return_all + "] }], union_all: false })"},
      {"EXISTS { (a)-[:KNOWS]->(b) }",
       "ExistsSubquery(Query { parts: [SingleQuery { clauses: [Match(MatchClause { pattern: " +
           pattern + ", where_clause: None, hints: [] }), " + return_all +
           "] }], union_all: false })"},
      {"EXISTS { MATCH (a) RETURN a }",
       R"(ExistsSubquery(Query { parts: [SingleQuery { clauses: [Match(MatchClause { pattern: Pattern { parts: [PatternPart { variable: None, element: Chain(PatternChain { start: NodePattern { variable: Some("a"), labels: [], properties: None }, chain: [] }) }] }, where_clause: None, hints: [] }), Return(ReturnClause { projection: Projection { distinct: false, items: Explicit([ProjectionItem { expression: Variable("a"), alias: None, original_text: Some("a") }]), order_by: None, skip: None, limit: None } })] }], union_all: false }))"},
  });
}

}  // namespace
}  // namespace kestrin::ast
