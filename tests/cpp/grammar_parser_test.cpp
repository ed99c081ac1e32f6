// Parse trees, lexical rules and syntax error texts of the query grammar.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "kestrin/common/error.hpp"
#include "kestrin/grammar/parser.hpp"

namespace kestrin::grammar {
namespace {

// The expression chain from `expression` down to its first operand, as it appears for one operand.
constexpr std::string_view kToAdd =
    "expression/or_expression/xor_expression/and_expression/not_expression/comparison_expression/"
    "in_expression/add_subtract_expression";
// Continues the chain where `kToAdd` stops. Neither constant has a slash at its ends, so `expand`
// adds the joining one; the names must stand in the order in which `shape` walks down the levels.
constexpr std::string_view kMultToPostfix =
    "multiply_divide_expression/power_expression/unary_expression/"
    "string_list_null_predicate_expression/property_or_labels_expression";

// Expands, in an expected shape, {EA} (expression down to add_subtract_expression), {M}
// (multiply_divide_expression down to property_or_labels_expression), {A} (add_subtract_expression
// and {M}), {P} (expression down to property_or_labels_expression) and {E} ({P} and atom).
std::string expand(std::string_view pattern) {
  const std::string mult(kMultToPostfix);
  const std::string postfix = std::string(kToAdd) + "/" + mult;
  // The closing brace is part of each name, so {E} does not match the start of {EA} and the order
  // of the entries does not matter.
  const std::pair<std::string_view, std::string> placeholders[] = {
      {"{EA}", std::string(kToAdd)},
      {"{M}", mult},
      {"{A}", "add_subtract_expression/" + mult},
      {"{P}", postfix},
      {"{E}", postfix + "/atom"},
  };
  std::string out;
  // No increment here: each round moves `i` past a whole placeholder or past one copied character.
  for (std::size_t i = 0; i < pattern.size();) {
    bool replaced = false;
    for (const auto& [name, chain] : placeholders) {
      if (pattern.substr(i, name.size()) == name) {
        // The chain goes to the output and is not searched again. For example, {E}/literal:7-8
        // becomes the levels from expression down to atom, followed by /literal:7-8.
        out += chain;
        i += name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += pattern[i++];
  }
  return out;
}

// A node as "rule:start-end(children)". A node whose only child has the same span is written with
// that child as "rule/child...", so chains of levels stay readable.
std::string shape(Node node) {
  std::string out(node.rule_name());
  // Both ends must agree. In "ORDER BY a " the levels down to property_or_labels_expression span
  // 9-11 with the trailing blank, but the atom ends at 10, so the chain stops there and the atom
  // goes in parentheses: 9-11(atom/variable/symbol:9-10).
  while (node.child_count() == 1 && node.first_child().start() == node.start() &&
         node.first_child().end() == node.end()) {
    node = node.first_child();
    out += '/';
    out += node.rule_name();
  }
  // One span serves all the names joined so far, since they share it. It is half open: RETURN at
  // the start of a text is 0-6.
  out += ':' + std::to_string(node.start()) + '-' + std::to_string(node.end());
  if (node.has_children()) {
    out += '(';
    bool first = true;
    for (Node child : node.children()) {
      if (!first) out += ' ';
      first = false;
      out += shape(child);
    }
    out += ')';
  }
  return out;
}

// The shapes of the top-level nodes, or "error" with the error's message.
std::string parse_shape(Rule start, std::string_view text) {
  auto result = CypherParser::try_parse(start, text);
  if (auto* error = std::get_if<SyntaxError>(&result)) return "error: " + error->message();
  std::string out;
  // There may be no roots: COMMA matches "," without making a node, and the result is then an
  // empty text, not an error.
  for (Node root : std::get<ParseTree>(result).roots()) {
    if (!out.empty()) out += ' ';
    out += shape(root);
  }
  return out;
}

// The number of bytes a successful parse of `start` matched, or -1 when it failed.
long matched_length(Rule start, std::string_view text) {
  auto result = CypherParser::try_parse(start, text);
  // A match that stops before the end of the text is not a failure: "MATCH(" gives 5 for MATCH.
  // Only a rule that does not match at offset 0 gives -1.
  if (std::holds_alternative<SyntaxError>(result)) return -1;
  const NodeRange roots = std::get<ParseTree>(result).roots();
  // A rule that makes no node gives 0 even when it consumed text, so this helper cannot measure
  // such rules.
  if (roots.empty()) return 0;
  EXPECT_EQ((*roots.begin()).rule(), start);
  // The match begins at offset 0, so the end offset of the root is also its length in bytes.
  return static_cast<long>((*roots.begin()).end());
}

std::string error_text(Rule start, std::string_view text) {
  auto result = CypherParser::try_parse(start, text);
  if (auto* error = std::get_if<SyntaxError>(&result)) return error->text();
  return "parsed";
}

// One row of the tree test: `start` is the rule the parse enters at, and `shape` is the expected
// tree, still with the placeholders that `expand` resolves.
struct ShapeCase {
  Rule start;
  std::string_view text;
  std::string_view shape;
};

// A span can end after a blank because a level skips blanks while looking for an optional
// continuation and keeps them when none follows. In "a + 1 AS x" the left operand is 0-2 though
// the symbol ends at 1, and the sum runs to 6, where AS begins.
TEST(GrammarTree, ShapesAndSpans) {
  // Some rows are easy to misread. "--1" gives one MINUS and then the number literal 1-3, because
  // a number literal may hold its own sign, whereas in "-2 ^ 2" the unary level takes the sign
  // first and the literal is only 1-2. In "count(x)" the empty namespace still makes a node, 0-0,
  // before the symbol. "a STARTS WITH b + c" ends at 16 and leaves the plus to a higher level.
  // reserved_word takes the first four bytes of "nullx", while null_literal refuses a longer word.
  const ShapeCase cases[] = {
      {Rule::script, "RETURN 1",
       "script:0-8(statement/query/regular_query/single_query/clause/return_clause:0-8(RETURN:0-6 "
       "projection_body/projection_items/projection_item/{E}/literal/number_literal:7-8) EOI:8-8)"},
      // Leading and trailing blanks: the script begins at 0, the clauses end after the blanks
      // skipped before an optional element that then matched nothing.
      {Rule::script, " MATCH (a) RETURN a ",
       "script:0-20(statement/query/regular_query/single_query:1-20(clause/match_clause:1-11("
       "MATCH:1-6 pattern/pattern_part/anonymous_pattern_part/pattern_element:7-11("
       "node_pattern:7-10(symbol:8-9))) clause/return_clause:11-20(RETURN:11-17 "
       "projection_body/projection_items/projection_item/{P}:18-20(atom/variable/symbol:18-19))) "
       "EOI:20-20)"},
      {Rule::projection_item, "a + 1 AS x",
       "projection_item:0-10({EA}:0-6({M}:0-2(atom/variable/symbol:0-1) PLUS:2-3 "
       "{M}:4-6(atom/literal/number_literal:4-5)) AS:6-8 symbol:9-10)"},
      {Rule::power_expression, "-2 ^ 2",
       "power_expression:0-6(unary_expression:0-3(MINUS:0-1 string_list_null_predicate_expression/"
       "property_or_labels_expression:1-3(atom/literal/number_literal:1-2)) unary_expression/"
       "string_list_null_predicate_expression/property_or_labels_expression/atom/literal/"
       "number_literal:5-6)"},
      {Rule::expression, "a IN b IN c",
       "expression/or_expression/xor_expression/and_expression/not_expression/"
       "comparison_expression/in_expression:0-7({A}:0-2(atom/variable/symbol:0-1) IN:2-4 "
       "{A}:5-7(atom/variable/symbol:5-6))"},
      {Rule::string_list_null_predicate_expression, "a STARTS WITH b + c",
       "string_list_null_predicate_expression:0-16(property_or_labels_expression:0-2(atom/"
       "variable/symbol:0-1) predicate_expression/string_predicate:2-16(STARTS:2-8 WITH_KW:9-13 "
       "property_or_labels_expression:14-16(atom/variable/symbol:14-15)))"},
      {Rule::property_or_labels_expression, "x[1.. ]",
       "property_or_labels_expression:0-7(atom/variable/symbol:0-1 bracket_access:1-7("
       "bracket_contents/slice_expression:2-6(bracket_expression/bracket_unary/bracket_atom/"
       "literal/number_literal:2-3)))"},
      {Rule::bracket_contents, "1+2*3",
       "bracket_contents/bracket_expression:0-5(bracket_unary/bracket_atom/literal/"
       "number_literal:0-1 PLUS:1-2 bracket_unary/bracket_atom/literal/number_literal:2-3 "
       "MULT:3-4 bracket_unary/bracket_atom/literal/number_literal:4-5)"},
      {Rule::bracket_unary, "--1",
       "bracket_unary:0-3(MINUS:0-1 bracket_atom/literal/number_literal:1-3)"},
      {Rule::atom, "[x IN xs]",
       "atom/literal/list_literal:0-9(expression/or_expression/xor_expression/and_expression/"
       "not_expression/comparison_expression/in_expression:1-8({A}:1-3(atom/variable/symbol:1-2) "
       "IN:3-5 {A}/atom/variable/symbol:6-8))"},
      {Rule::atom, "[x IN xs WHERE x > 1]",
       "atom/list_comprehension:0-21(filter_expression:1-20(symbol:1-2 IN:3-5 "
       "{P}:6-9(atom/variable/symbol:6-8) WHERE:9-14 expression/or_expression/xor_expression/"
       "and_expression/not_expression/comparison_expression:15-20(in_expression/{A}:15-17(atom/"
       "variable/symbol:15-16) partial_comparison_expression:17-20(comparison_operator:17-18 "
       "in_expression/{A}/atom/literal/number_literal:19-20))))"},
      {Rule::atom, "count(*)", "atom/count_all:0-8"},
      {Rule::atom, "COUNT ( * )", "atom/count_all:0-11"},
      {Rule::atom, "count(x)",
       "atom/function_invocation:0-8(function_name:0-5(namespace:0-0 symbol:0-5) "
       "{E}/variable/symbol:6-7)"},
      {Rule::function_invocation, "a . b . c (1)",
       "function_invocation:0-13(function_name:0-9(namespace:0-7(symbol:0-1 symbol:4-5) "
       "symbol:8-9) {E}/literal/number_literal:11-12)"},
      {Rule::function_invocation, "f()",
       "function_invocation:0-3(function_name:0-1(namespace:0-0 symbol:0-1))"},
      // The test of a simple CASE may be a variable spelled like a keyword.
      {Rule::case_expression, "CASE WHEN WHEN 1 THEN 2 END",
       "case_expression:0-27(CASE:0-4 {P}:5-10(atom/variable/symbol:5-9) case_alternatives:10-24("
       "WHEN:10-14 {P}:15-17(atom/literal/number_literal:15-16) THEN:17-21 "
       "{P}:22-24(atom/literal/number_literal:22-23)) END:24-27)"},
      {Rule::set_item, "n += $p", "set_item:0-7(symbol:0-1 {E}/parameter:5-7(symbol:6-7))"},
      {Rule::order_clause, "ORDER BY a ",
       "order_clause:0-11(ORDER:0-5 BY:6-8 order_item/{P}:9-11(atom/variable/symbol:9-10))"},
      {Rule::order_clause, "ORDER BY a, b DESC ",
       "order_clause:0-18(ORDER:0-5 BY:6-8 order_item/{E}/variable/symbol:9-10 order_item:12-18("
       "{P}:12-14(atom/variable/symbol:12-13) DESC:14-18))"},
      {Rule::projection_items, "*", "projection_items:0-1"},
      {Rule::projection_items, "*, a",
       "projection_items:0-4(projection_item/{E}/variable/symbol:3-4)"},
      {Rule::parameter, "$1 2", "parameter:0-4"},
      {Rule::parameter, "$1 ", "parameter:0-3"},
      {Rule::parameter, "$ x", "parameter:0-3(symbol:2-3)"},
      {Rule::rel_detail, "[r*2 ]",
       "rel_detail:0-6(symbol:1-2 range_literal:2-5(integer_literal:3-4))"},
      {Rule::range_literal, "* 2 .. 5",
       "range_literal:0-8(integer_literal:2-3 integer_literal:7-8)"},
      {Rule::range_literal, "*..", "range_literal:0-3"},
      {Rule::node_pattern, "(n :Person : Employee)",
       "node_pattern:0-22(symbol:1-2 node_labels:3-21(node_label:3-10(symbol:4-10) "
       "node_label:11-21(symbol:13-21)))"},
      {Rule::node_pattern, "(n:A )",
       "node_pattern:0-6(symbol:1-2 node_labels:2-5(node_label:2-4(symbol:3-4)))"},
      {Rule::relationship_pattern, "<-->",
       "relationship_pattern:0-4(left_arrow_head:0-1 right_arrow_head:3-4)"},
      {Rule::relationship_pattern, "- [r] - >",
       "relationship_pattern:0-9(rel_detail:2-5(symbol:3-4) right_arrow_head:8-9)"},
      {Rule::pattern_part, "p = shortestPath((a)-[*]-(b))",
       "pattern_part:0-29(symbol:0-1 anonymous_pattern_part/shortest_path_pattern:4-29("
       "pattern_element:17-28(node_pattern:17-20(symbol:18-19) pattern_element_chain:20-28("
       "relationship_pattern:20-25(rel_detail:21-24(range_literal:22-23)) "
       "node_pattern:25-28(symbol:26-27)))))"},
      {Rule::script, "CREATE INDEX",
       "script:0-12(statement/schema_command/create_index:0-12(CREATE:0-6 INDEX:7-12) EOI:12-12)"},
      {Rule::reserved_word, "match", "reserved_word/MATCH:0-5"},
      {Rule::reserved_word, "null", "reserved_word:0-4"},
      {Rule::reserved_word, "nullx", "reserved_word:0-4"},
      {Rule::EOI, "", "EOI:0-0"},
      {Rule::COMMA, ",", ""},
  };
  for (const ShapeCase& c : cases) {
    // Only the expected side is expanded; the streamed rule name and text tell which row failed,
    // as the loop goes on after a mismatch.
    EXPECT_EQ(parse_shape(c.start, c.text), expand(c.shape))
        << rule_name(c.start) << " on \"" << c.text << "\"";
  }
}

TEST(GrammarTree, NodeNavigation) {
  const std::string text = "MATCH (a:L) RETURN a.x AS y, count(*)";
  const ParseTree tree = CypherParser::parse(Rule::script, text);
  const Node script = tree.root();
  // The one statement and EOI, which counts as a child although it covers no text.
  EXPECT_EQ(script.child_count(), 2u);
  EXPECT_EQ(script.child(1).rule(), Rule::EOI);
  // The four steps go through statement, query and regular_query to single_query. They move one
  // level each, unlike `shape`, which merges levels of equal span, so a change in the grammar's
  // nesting breaks this line.
  const Node single_query = script.first_child().first_child().first_child().first_child();
  ASSERT_EQ(single_query.rule(), Rule::single_query);
  // Child 0 is the clause holding MATCH and child 1 the one holding RETURN; a clause node wraps
  // the specific rule, hence the further step.
  const Node return_clause = single_query.child(1).first_child();
  ASSERT_EQ(return_clause.rule(), Rule::return_clause);
  EXPECT_EQ(return_clause.text(), "RETURN a.x AS y, count(*)");
  const auto body = return_clause.find_child(Rule::projection_body);
  ASSERT_TRUE(body.has_value());
  EXPECT_FALSE(return_clause.find_child(Rule::WHERE).has_value());
  const Node items = body->first_child();
  std::string item_texts;
  for (Node item : items.children()) item_texts += "[" + std::string(item.text()) + "]";
  // The brackets make the edges of each text visible: the comma and the blank after it belong to
  // neither item.
  EXPECT_EQ(item_texts, "[a.x AS y][count(*)]");
}

// `length` counts bytes, not characters: the name `éa` with its backquotes is 5, because é takes
// two bytes. Text may remain after the match.
struct LengthCase {
  Rule start;
  std::string_view text;
  long length;  // -1: no match
};

void expect_lengths(const LengthCase* begin, const LengthCase* end) {
  for (const LengthCase* c = begin; c != end; ++c) {
    EXPECT_EQ(matched_length(c->start, c->text), c->length)
        << rule_name(c->start) << " on \"" << c->text << "\"";
  }
}

// A keyword must not be followed by an ASCII letter or digit. An underscore, a dollar sign, a
// backquote or a non-ASCII letter does end it, so "RETURN_x" matches 6 bytes while "MATCH2" does
// not match.
TEST(GrammarLexical, KeywordsAreCaseInsensitiveWholeWords) {
  const LengthCase cases[] = {
      {Rule::MATCH, "MATCH", 5},
      {Rule::MATCH, "match", 5},
      {Rule::MATCH, "Match", 5},
      {Rule::MATCH, "mAtCh", 5},
      {Rule::MATCH, "MATCHES", -1},
      {Rule::MATCH, "MATCH2", -1},
      {Rule::MATCH, "MATCH(", 5},
      {Rule::MATCH, "MATCH (", 5},
      {Rule::MATCH, " MATCH", -1},
      {Rule::RETURN, "RETURN_x", 6},
      {Rule::SKIP, "SKIP$n", 4},
      {Rule::AS, "AS`x`", 2},
      {Rule::OR, "ORDER", -1},
      {Rule::IN, "INDEX", -1},
      {Rule::AS, "ASSERT", -1},
      {Rule::IS, "ISNULL", -1},
      {Rule::ENDS, "ENDSWITH", -1},
      {Rule::ORDER, "ORDERBY", -1},
      {Rule::ASC, "ASCENDING", 9},
      {Rule::ASC, "ascending", 9},
      {Rule::ASC, "Asc", 3},
      {Rule::DESC, "DESCENDING", 10},
      {Rule::DESC, "desc", 4},
      {Rule::ASC, "ASCEND", -1},
      {Rule::ASC, "ASCENDINGS", -1},
      {Rule::ASC, "ASCX", -1},
      {Rule::DESC, "DESCENDINGLY", -1},
      {Rule::DESC, "DESCX", -1},
      {Rule::AND, "AND\u00e9", 3},
      {Rule::IN, "\u0130N", -1},
      {Rule::SKIP, "S\u212AIP", -1},
      {Rule::WITH_KW, "with", 4},
      {Rule::ASCENDING, "Ascending", 9},
      {Rule::NULL_, "NULL", 4},
      {Rule::null_literal, "nUlL", 4},
      {Rule::null_literal, "null_x", 4},
      {Rule::null_literal, "nullable", -1},
      {Rule::TRUE, "true1", -1},
  };
  expect_lengths(std::begin(cases), std::end(cases));
  // Between two keywords a separator is needed.
  EXPECT_EQ(parse_shape(Rule::order_clause, "ORDERBY x").substr(0, 6), "error:");
  // The underscore ends the keyword and begins the variable _x, so the clause needs no blank; with
  // a plain letter, as in the next check, RETURN is not recognised.
  EXPECT_EQ(matched_length(Rule::script, "MATCH (n) RETURN_x"), 18);
  EXPECT_EQ(matched_length(Rule::script, "MATCH (n) RETURNx"), -1);
  EXPECT_EQ(matched_length(Rule::script, "match (n) return n order by n.age Descending"), 44);
}

// An expression takes what its levels allow and leaves the rest, unconsumed, to its caller.
TEST(GrammarTree, ExpressionsEndBeforeWhatTheyCannotTake) {
  // Lengths include the blank skipped before the failed continuation: "a != b" gives 2, the name
  // and one blank, and "a IS NULL IS NULL" gives 9 + 1 = 10. A bracket that fails inside is given
  // back whole, so "x[n.i]" leaves only x, 1 byte, while the parentheses of "x[(n.i)]" let the
  // lookup in and all 8 bytes match.
  const LengthCase cases[] = {
      // No such operator: "!" is nothing, and "==" is "=" with an operand that fails at "=".
      {Rule::expression, "a != b", 2},
      {Rule::expression, "a == b", 2},
      {Rule::expression, "a < > b", 2},
      // At most one IN and one predicate per operand.
      {Rule::expression, "a IN b IN c", 7},
      {Rule::expression, "a IS NULL IS NULL", 10},
      {Rule::expression, "a STARTS WITH 'x' ENDS WITH 'y'", 18},
      {Rule::expression, "a IS NOTNULL", 2},
      // The right operand of a string predicate is an atom with postfixes; "-b" is none.
      {Rule::expression, "a CONTAINS -b", 2},
      // NOT is the operator at the start of an operand, an ordinary name deeper in the chain.
      {Rule::expression, "not", -1},
      {Rule::expression, "not.x", -1},
      {Rule::expression, "a = not", 7},
      // The bracket language: no lookups, nested brackets, "^", count(*) or double signs before a
      // name; any expression inside parentheses or a call.
      {Rule::property_or_labels_expression, "x[n.i]", 1},
      {Rule::property_or_labels_expression, "x[y[0]]", 1},
      {Rule::property_or_labels_expression, "x[i ^ 2]", 1},
      {Rule::property_or_labels_expression, "x[count(*)]", 1},
      {Rule::property_or_labels_expression, "x[--i]", 1},
      {Rule::property_or_labels_expression, "x[(n.i)]", 8},
      {Rule::property_or_labels_expression, "x[size(x) - 1]", 14},
      {Rule::property_or_labels_expression, "x[{k: 1}]", 9},
      {Rule::property_or_labels_expression, "a.b[0].c:Person[1..2]", 21},
  };
  expect_lengths(std::begin(cases), std::end(cases));
}

// A number takes the part that is valid and stops: "0x" has no hex digit and "1." no digit after
// the point, so both give 1. "1..2" also stops at 1, which leaves the two dots for a slice such as
// [1..2]. Thirty digits match as well: the grammar checks the form, not the range.
TEST(GrammarLexical, NumberAndStringLiterals) {
  const LengthCase cases[] = {
      {Rule::number_literal, ".5", 2},
      {Rule::number_literal, "1.5", 3},
      {Rule::number_literal, "1e3", 3},
      {Rule::number_literal, "1E-3", 4},
      {Rule::number_literal, "2.5e+10", 7},
      {Rule::number_literal, ".5e3", 4},
      {Rule::number_literal, "0x1F", 4},
      {Rule::number_literal, "0xff", 4},
      {Rule::number_literal, "0o17", 4},
      {Rule::number_literal, "42", 2},
      {Rule::number_literal, "007", 3},
      {Rule::number_literal, "-7", 2},
      {Rule::number_literal, "- 7", -1},
      {Rule::number_literal, "+7", -1},
      {Rule::number_literal, "0x", 1},
      {Rule::number_literal, "0o8", 1},
      {Rule::number_literal, "0X1F", 1},
      {Rule::number_literal, "1.", 1},
      {Rule::number_literal, "1.e5", 1},
      {Rule::number_literal, "1..2", 1},
      {Rule::number_literal, "123456789012345678901234567890", 30},
      {Rule::integer_literal, "0x1F", 4},
      {Rule::integer_literal, "1.5", 1},
      {Rule::string_literal, "'it\\'s \"quoted\"'", 16},
      {Rule::string_literal, "\"say \\\"hi\\\" 'there'\"", 20},
      {Rule::string_literal, "'line\nbreak\ttab'", 16},
      {Rule::string_literal, "'\\u00e9\\u00E9'", 14},
      {Rule::string_literal, "'\\u12345'", 9},
      {Rule::string_literal, "'\\\\\\/\\b\\f\\n\\r\\t'", 16},
      {Rule::string_literal, "'/* not a comment */ // nor this'", 33},
      {Rule::string_literal, "'\\x'", -1},
      {Rule::string_literal, "'\\U0041'", -1},
      {Rule::string_literal, "'\\u12'", -1},
      {Rule::string_literal, "'\\u123g'", -1},
      {Rule::string_literal, "'unterminated", -1},
      {Rule::string_literal, "'mixed\"", -1},
      {Rule::boolean_literal, "TRUE", 4},
      {Rule::boolean_literal, "trueValue", -1},
      {Rule::map_literal, "{}", 2},
      {Rule::map_literal, "{a: 1, b: [2]}", 14},
      {Rule::map_literal, "{a: 1,}", -1},
  };
  expect_lengths(std::begin(cases), std::end(cases));
}

TEST(GrammarLexical, Names) {
  // An unquoted name is ASCII: "café" ends after 3 bytes. In backquotes a doubled backquote
  // belongs to the name, so three in a row open a name, hold one such pair and lack the end, while
  // two alone are an empty name, which the grammar accepts. Comment signs and line breaks inside
  // the quotes are part of the name, and a keyword such as match can be a variable.
  const LengthCase cases[] = {
      {Rule::symbol, "_x1", 3},
      {Rule::symbol, "1x", -1},
      {Rule::symbol, "\u00e9a", -1},
      {Rule::symbol, "caf\u00e9", 3},
      {Rule::symbol, "`\u00e9a`", 5},
      {Rule::symbol, "`a b`", 5},
      {Rule::symbol, "`a``b`", 6},
      {Rule::symbol, "``", 2},
      {Rule::symbol, "```", -1},
      {Rule::symbol, "`a", -1},
      {Rule::symbol, "`/* c */ // d`", 14},
      {Rule::symbol, "`line\nbreak`", 12},
      {Rule::variable, "match", 5},
      {Rule::property_key_name, "`odd key`", 9},
  };
  expect_lengths(std::begin(cases), std::end(cases));
  const ParseTree tree = CypherParser::parse(Rule::node_label, ":`Re``l`");
  // The tree keeps the source spelling: the quotes and the doubled backquote are still in the
  // text, so a user of the plain name has to undo them.
  EXPECT_EQ(tree.root().first_child().text(), "`Re``l`");
}

// The script rule includes EOI, so each row here is all or nothing: the length is that of the
// whole text, or -1.
TEST(GrammarLexical, SeparatorsAndComments) {
  // Block comments do not nest: the first closing sign ends the comment even after a second
  // opening sign, and what follows must be a query. Semicolons separate statements and one may
  // trail; a second one in a row, a leading one, or a script of blanks and comments alone is
  // refused.
  const LengthCase cases[] = {
      // The four separator characters, and characters that are none.
      {Rule::script, "RETURN 1", 8},
      {Rule::script, "RETURN\t1", 8},
      {Rule::script, "RETURN\r1", 8},
      {Rule::script, "RETURN\n1", 8},
      {Rule::script, "RETURN\r\n\t 1", 11},
      {Rule::script, "RETURN\f1", -1},
      {Rule::script, "RETURN\v1", -1},
      {Rule::script, "RETURN\u00a01", -1},
      // Comments stand wherever a blank may.
      {Rule::script, "// lead\n/* block */ MATCH/**/(n) // all\nRETURN n /* x */ ; // end", 65},
      {Rule::script, "RETURN 1 // end", 15},
      {Rule::script, "RETURN 1 // ended by CR\rRETURN 2", 32},
      {Rule::script, "/* a /* b */ RETURN 1", 21},
      {Rule::script, "/* a /* b */ c */ RETURN 1", -1},
      {Rule::script, "RETURN 1 /* unterminated", -1},
      {Rule::script, "RETURN '/* not a comment */'", 28},
      // Statements and semicolons.
      {Rule::script, "RETURN 1;", 9},
      {Rule::script, "RETURN 1 ; RETURN 2 ;", 21},
      {Rule::script, "RETURN 1;;", -1},
      {Rule::script, ";RETURN 1", -1},
      {Rule::script, "", -1},
      {Rule::script, "   // nothing\n", -1},
      {Rule::script, ";", -1},
  };
  expect_lengths(std::begin(cases), std::end(cases));
  // A comment's span belongs to no node; the expression text keeps it when it trails.
  const ParseTree tree = CypherParser::parse(Rule::projection_item, "1 // c\n AS x");
  // The expression is 0-8: the comment and the blanks around it are skipped in search of an
  // operator, and AS starts at 8.
  EXPECT_EQ(tree.root().first_child().text(), "1 // c\n ");
}

TEST(GrammarLexical, GrammarDecisions) {
  // Blanks matter in some places: a constraint accepts "() -[ r : T ]-> ()" but no blank between
  // the bracket and its arrow, and "*2. .5" is no range because the two dots must touch. In "a<-1"
  // the sign belongs to the number after a comparison, not to an arrow. Order matters too: SKIP
  // comes before LIMIT, labels before the property map, and a star before other projection items.
  const LengthCase cases[] = {
      {Rule::script, "CREATE INDEX ON :Person(name)", 29},
      {Rule::script, "create index on : Person ( name )", 33},
      {Rule::script, "CREATE INDEX ON :Person(name, age)", -1},
      {Rule::script, "DROP INDEX", -1},
      {Rule::script, "CREATE CONSTRAINT ON (n:Person) ASSERT n.email IS UNIQUE", 56},
      {Rule::script, "CREATE CONSTRAINT ON ( )-[r:KNOWS]->() ASSERT r.since IS NOT NULL", -1},
      {Rule::script, "RETURN n, *", -1},
      {Rule::script, "RETURN distinct", -1},
      {Rule::script, "MATCH (n) RETURN n LIMIT 1 SKIP 2", -1},
      {Rule::script, "UNWIND [1] AS match RETURN match", 32},
      {Rule::script, "MATCH (a), (b) USING JOIN ON a, RETURN a", -1},
      {Rule::script, "MERGE (n) ON CREATE SET n.a = 1 SET n.b = 2", 43},
      {Rule::script, "SET n + = {a: 1}", -1},
      {Rule::script, "REMOVE n", -1},
      {Rule::script, "FOREACH (x IN [1] | FOREACH (y IN [2] | CREATE (:A)))", 53},
      {Rule::script, "FOREACH (x IN [1, 2] | )", -1},
      {Rule::script, "CALL db.labels(", -1},
      {Rule::script, "CALL db.labels() YIELD *, label", -1},
      {Rule::script, "RETURN CASE END", -1},
      {Rule::script, "RETURN f(1,)", -1},
      {Rule::script, "RETURN EXISTS {}", -1},
      {Rule::script, "RETURN x[]", -1},
      {Rule::script, "MATCH (n:Person|Employee) RETURN n", -1},
      {Rule::script, "MATCH (a)-[r*1..2:T]->(b) RETURN a", -1},
      {Rule::script, "MATCH ((a)-->(b)) RETURN a", 26},
      {Rule::script, "MATCH (n {name: 'A'}:Person) RETURN n", -1},
      {Rule::script, "MATCH (a)-[r:KNOWS|]->(b) RETURN a", -1},
      {Rule::script, "MATCH (a)-[*2. .5]->(b) RETURN a", -1},
      {Rule::script, "MATCH (a)->(b) RETURN a", -1},
      {Rule::script, "MATCH p = shortestPath(p = (a)-->(b)) RETURN p", -1},
      {Rule::script, "MATCH (a) WHERE a.x = 1 USING SCAN a:L RETURN a", -1},
      {Rule::script, "MERGE (a:A), (b:B)", -1},
      {Rule::script, "FOREACH (x IN [1, 2] CREATE (:A))", -1},
      {Rule::script, "FOREACH (x IN [1, 2] | WITH x CREATE (:A))", -1},
      {Rule::script, "UNION RETURN 1", -1},
      {Rule::script, "CREATE CONSTRAINT ON (n) ASSERT n.email IS UNIQUE", -1},
      {Rule::script, "CREATE CONSTRAINT ON () -[ r : T ]-> () ASSERT r . x IS UNIQUE", 62},
      {Rule::script, "CREATE CONSTRAINT ON ()-[r:T] ->() ASSERT r.x IS UNIQUE", -1},
      {Rule::script, "MATCH (a) USING JOIN ON a RETURN a", 34},
      {Rule::script, "RETURN [(a)-->(b) WHERE a.x]", -1},
      {Rule::script, "CREATE CONSTRAINT ON (n:Person) ASSERT n.email IS NULL", -1},
      {Rule::script, "RETURN a =~ 'x', a <> b, a<>b, a<-1", 35},
  };
  expect_lengths(std::begin(cases), std::end(cases));
}

// Each text has six lines: position, empty gutter, source line, marker, empty gutter, and the
// expected rules. The strings are compared whole, so the padding counts.
TEST(GrammarError, SixLineTexts) {
  struct Case {
    Rule start;
    std::string_view text;
    std::string_view error;
  };
  // The row with é shows the column rule: 22 characters but 23 bytes stand before the error, and
  // the column is 23, the characters plus one. One expected rule stands alone, two are joined by
  // "or", and three or more by commas with a final "or". COMMA makes no node and its failure names
  // no rule, hence "unknown parsing error".
  const Case cases[] = {
      {Rule::script, "", " --> 1:1\n  |\n1 | \n  | ^---\n  |\n  = expected statement"},
      {Rule::script, "RETURN 1;;",
       " --> 1:10\n  |\n1 | RETURN 1;;\n  |          ^---\n  |\n  = expected EOI or statement"},
      // After a final line break: the next line, column 1, an empty source line.
      {Rule::script, "MATCH (n)\nRETURN n,\n",
       " --> 3:1\n  |\n3 | \n  | ^---\n  |\n  = expected not_expression"},
      {Rule::script, "MATCH (n)\r\nRETURN n,\r\n",
       " --> 3:1\n  |\n3 | \n  | ^---\n  |\n  = expected not_expression"},
      // A lone CR is an ordinary character: it counts as a column and is not shown.
      {Rule::script, "RETURN 1 +\r",
       " --> 1:12\n  |\n1 | RETURN 1 +\n  |           ^---\n  |\n  = expected unary_expression"},
      {Rule::script, "MATCH (a)-[",
       " --> 1:12\n  |\n1 | MATCH (a)-[\n  |            ^---\n  |\n"
       "  = expected rel_types, range_literal, properties, or symbol"},
      {Rule::script, "MATCH (n RETURN n",
       " --> 1:10\n  |\n1 | MATCH (n RETURN n\n  |          ^---\n  |\n"
       "  = expected node_label or properties"},
      // Columns count characters; tabs before the position stay tabs in the marker.
      {Rule::script, "WITH '\u00e9' AS x RETURN [\u00e9]",
       " --> 1:23\n  |\n1 | WITH '\u00e9' AS x RETURN [\u00e9]\n  |                       ^---\n"
       "  |\n  = expected node_pattern, not_expression, or symbol"},
      {Rule::script, "RETURN\t\t1 2",
       " --> 1:11\n  |\n1 | RETURN\t\t1 2\n  |       \t\t  ^---\n  |\n"
       "  = expected EOI, UNION, clause, AS, ORDER, SKIP, LIMIT, node_label, property_lookup, OR, "
       "XOR, AND, comparison_operator, PLUS, MINUS, MULT, DIV, MOD, predicate_expression, IN, or "
       "bracket_access"},
      // Two-digit line numbers widen every prefix but that of the source line.
      {Rule::script, "\n\n\n\n\n\n\n\n\n\nRETURN",
       "  --> 11:7\n   |\n11 | RETURN\n   |       ^---\n   |\n   = expected projection_body"},
      // An error on a line break shows the breaks of its line as symbols.
      {Rule::EOI, "\n", " --> 1:1\n  |\n1 | \u240A\n  | ^---\n  |\n  = expected EOI"},
      {Rule::symbol, "\r\nx",
       " --> 1:1\n  |\n1 | \u240D\u240A\n  | ^---\n  |\n  = expected symbol"},
      {Rule::COMMA, "x", " --> 1:1\n  |\n1 | x\n  | ^---\n  |\n  = unknown parsing error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(c.start, c.text), c.error) << "\"" << c.text << "\"";
  }
}

// Where a failed parse is reported and which rules it names: the rules that started furthest on,
// each failed rule standing for its alternatives when none of them got further.
TEST(GrammarError, ExpectedRulesAtTheFurthestFailure) {
  // `column` counts from 1, so it is the offset of the error plus one; the line is not stored,
  // since each text has a single line.
  struct Case {
    std::string_view text;
    std::size_t column;
    std::string_view message;
  };
  // In "RETURN x[n.i]" x is at offset 7, the bracket at 8, n at 9 and the dot at 10, so the
  // furthest failure is at column 11, where only arithmetic could go on; that the bracket can be
  // given back does not move the report. In "SET n.x += 1" the error is at column 9: += is taken
  // after a bare variable, as in "n += $p", but not after a property.
  const Case cases[] = {
      // Every alternative of the atom fails at its first character: the atom alone is named.
      {"RETURN a CONTAINS -b", 19, "expected atom"},
      // A string that fails inside is no token at all: the error stands at its opening quote.
      {"RETURN 'a\\x'", 8, "expected projection_body"},
      {"RETURN x[n.i]", 11, "expected PLUS, MINUS, MULT, DIV, or MOD"},
      {"RETURN x[]", 10, "expected bracket_contents"},
      {"RETURN a STARTS x", 17, "expected WITH_KW"},
      {"MATCH (n) WHERE n.x IS", 23, "expected NOT or NULL"},
      {"RETURN count(DISTINCT *)", 23, "expected not_expression"},
      // After a complete clause: the clauses that may follow, and what the clause itself could
      // still have taken.
      {"MATCH (n) RETURNx", 11, "expected EOI, UNION, clause, USING, WHERE, or left_arrow_head"},
      {"CALL db.labels() YIELD *, label", 25, "expected EOI, UNION, clause, or WHERE"},
      {"UNWIND [1, 2, 3] RETURN x", 18,
       "expected AS, node_label, property_lookup, OR, XOR, AND, comparison_operator, PLUS, MINUS, "
       "MULT, DIV, MOD, predicate_expression, IN, or bracket_access"},
      {"RETURN 1 UNION", 15, "expected ALL or clause"},
      {"RETURN EXISTS {}", 16, "expected clause or pattern_part"},
      {"FOREACH (x IN [1, 2] | )", 24, "expected update_clause"},
      {"MERGE (n) ON DELETE SET n.a = 1", 14, "expected MATCH or CREATE"},
      {"SET n.x += 1", 9, "expected property_lookup"},
      {"REMOVE n", 9, "expected node_label or property_lookup"},
      // A malformed ON part is given back whole; the statement must then end after INDEX.
      {"CREATE INDEX ON Person(name)", 14, "expected EOI"},
      {"MATCH (a)-[*-1]->(b) RETURN a", 13, "expected properties or integer_literal"},
      {"MATCH p = shortestPath((a)-->(b), (c)) RETURN p", 33, "expected left_arrow_head"},
  };
  for (const Case& c : cases) {
    auto result = CypherParser::try_parse(Rule::script, c.text);
    // std::get below throws when the parse succeeded, so the test stops here first and prints the
    // text.
    ASSERT_TRUE(std::holds_alternative<SyntaxError>(result)) << c.text;
    const SyntaxError& error = std::get<SyntaxError>(result);
    EXPECT_EQ(error.line, 1u) << c.text;
    EXPECT_EQ(error.column, c.column) << c.text;
    // message() is only the wording after the equals sign of the full text; the position is
    // checked separately above.
    EXPECT_EQ(error.message(), c.message) << c.text;
  }
}

TEST(GrammarError, SourceLineAndPosition) {
  // Builds the error by hand at a byte offset. Offset 1 is the carriage return, so the error
  // stands on a break: both breaks of the line are then shown as symbols, and the column is 2.
  const SyntaxError on_break =
      SyntaxError::at(SyntaxError::Kind::Expected, "a\rb\ncd", 1, {Rule::EOI});
  EXPECT_EQ(on_break.text(), " --> 1:2\n  |\n1 | a\u240Db\u240A\n  |  ^---\n  |\n  = expected EOI");
  const SyntaxError after_break =
      SyntaxError::at(SyntaxError::Kind::Expected, "a\rb\ncd", 2, {Rule::EOI});
  // The CR counts as a column but is not shown, so the marker stands one place further right.
  EXPECT_EQ(after_break.text(), " --> 1:3\n  |\n1 | ab\n  |   ^---\n  |\n  = expected EOI");
  const SyntaxError second_line =
      SyntaxError::at(SyntaxError::Kind::Expected, "ab\r\ncd", 5, {Rule::IN, Rule::EOI, Rule::IN});
  EXPECT_EQ(second_line.line, 2u);
  EXPECT_EQ(second_line.column, 2u);
  EXPECT_EQ(second_line.source_line, "cd");
  // IN was passed twice and first, yet it is named once and after EOI: duplicates go, and the
  // order given does not decide the order printed.
  EXPECT_EQ(second_line.message(), "expected EOI or IN");
}

// `parse` throws where `try_parse` returns the error, and the exception carries the same kind of
// six-line text that `SixLineTexts` checks.
TEST(GrammarError, ThrowingEntryReportsSyntaxParseError) {
  try {
    CypherParser::parse(Rule::script, "RETURN");
    // Without this line a parse that succeeds would pass the test, since the checks stand in the
    // handler.
    FAIL() << "parsed";
  } catch (const ParseError& error) {
    EXPECT_EQ(error.kind(), ParseErrorKind::Syntax);
    // RETURN is 6 bytes long and nothing follows, so the error stands at offset 6, column 7, just
    // past the end.
    EXPECT_EQ(error.first(),
              " --> 1:7\n  |\n1 | RETURN\n  |       ^---\n  |\n  = expected projection_body");
    // what() puts a prefix before the text, so code that wants the bare text has to use first().
    EXPECT_EQ(std::string(error.what()), "Parse error: " + error.first());
  }
}

}  // namespace
}  // namespace kestrin::grammar
