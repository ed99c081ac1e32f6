// Literals: numbers in every base with their limits, floats, strings with their escapes, lists,
// maps, null and booleans.
#include <gtest/gtest.h>

#include <vector>

#include "ast_test_util.hpp"

namespace kestrin::ast {
namespace {

using testing::Case;

using testing::expect_expressions;

// Each test hands a table of query text and expected text to expect_expressions, which puts RETURN
// before the input, parses and builds it, and compares the structural text of the single
// projection item. A row therefore covers the parser, the builder and the rendering together, and
// a mismatch in one row does not stop the rows after it. The last test builds its query in a loop
// and reads the map entries from the tree itself, because order and lookup matter there.
TEST(AstLiteralTest, Integers) {
  // Three rows reach the largest signed 64-bit value: in decimal, in hexadecimal, and as 21 octal
  // sevens, which make 21 * 3 = 63 bits. A leading zero alone does not mean octal, so 007 is 7. In
  // 0x1e the e is a digit and not an exponent, giving 16 + 14 = 30. The long run of zeros before
  // 42 shows that the limit applies to the value, not to the number of digits.
  expect_expressions({
      {"9223372036854775807", "Literal(Integer(9223372036854775807))"},
      {"0", "Literal(Integer(0))"},
      {"007", "Literal(Integer(7))"},
      {"0x1F", "Literal(Integer(31))"},
      {"0xff", "Literal(Integer(255))"},
      {"0x1e", "Literal(Integer(30))"},
      {"0x7FFFFFFFFFFFFFFF", "Literal(Integer(9223372036854775807))"},
      {"0o17", "Literal(Integer(15))"},
      {"0o777777777777777777777", "Literal(Integer(9223372036854775807))"},
      {"0000000000000000000000000000042", "Literal(Integer(42))"},
  });
}

TEST(AstLiteralTest, Floats) {
  // Out-of-range values become inf or 0.0 instead of errors, even when the exponent itself is too
  // large for a 64-bit integer. In the last row 1e-39 times 1e330 is 1e291, so digits and exponent
  // must be combined before the range is judged; 1e330 alone would overflow.
  expect_expressions({
      {"1.5", "Literal(Float(1.5))"},
      {".5", "Literal(Float(0.5))"},
      {"2.0", "Literal(Float(2.0))"},
      {"1e3", "Literal(Float(1000.0))"},
      {"1E3", "Literal(Float(1000.0))"},
      {"1.5e-3", "Literal(Float(0.0015))"},
      {".5e1", "Literal(Float(5.0))"},
      {"1e17", "Literal(Float(1e17))"},
      {"1e400", "Literal(Float(inf))"},
      {"1e-400", "Literal(Float(0.0))"},
      {"0.0000000001e-400", "Literal(Float(0.0))"},
      {"123456789e99999999999999999999", "Literal(Float(inf))"},
      {"0.000000000000000000000000000000000000001e330", "Literal(Float(1e291))"},
  });
}

TEST(AstLiteralTest, Strings) {
  // Raw strings pass their backslashes on to the query parser, while the ordinary literal for the
  // line break row puts a real newline into the query. The expected side is escaped again by the
  // rendering: an escaped backslash followed by n stays two characters and prints as \\n.
  expect_expressions({
      {"''", R"(Literal(String("")))"},
      {R"('it\'s')", R"(Literal(String("it's")))"},
      {R"('a"b')", R"(Literal(String("a\"b")))"},
      {R"('a\"b')", R"(Literal(String("a\"b")))"},
      {R"("a'b")", R"(Literal(String("a'b")))"},
      {R"('a\tb')", R"(Literal(String("a\tb")))"},
      {R"('a\nb\r')", R"(Literal(String("a\nb\r")))"},
      {R"('\\n')", R"(Literal(String("\\n")))"},
      {R"('a\/b')", R"(Literal(String("a/b")))"},
      {R"('\u00e9\u00E9')", R"(Literal(String("éé")))"},
      {"'line\nbreak'", R"(Literal(String("line\nbreak")))"},
      // A surrogate pair is one character; a lone surrogate becomes U+FFFD.
      {R"('\uD83D\uDE00')", R"(Literal(String("😀")))"},
      {R"('\ud83d\ude00!')", R"(Literal(String("😀!")))"},
      {R"('\uD83D')", R"(Literal(String("�")))"},
      {R"('\uDE00\uD83D')", R"(Literal(String("��")))"},
      {R"('\uD83Dx')", R"(Literal(String("�x")))"},
      {R"('\uD83D\u0041')", R"(Literal(String("�A")))"},
  });
}

TEST(AstLiteralTest, ListsMapsNullAndBooleans) {
  expect_expressions({
      {"[]", "List([])"},
      {"[1, 'a', null]", R"(List([Literal(Integer(1)), Literal(String("a")), Literal(Null)]))"},
      {"{}", "Map({})"},
      {"{a: 1, b: [2]}", R"(Map({"a": Literal(Integer(1)), "b": List([Literal(Integer(2))])}))"},
      // A key written twice keeps its first place and takes its last value.
      {"{a: 1, b: 2, a: 3}", R"(Map({"a": Literal(Integer(3)), "b": Literal(Integer(2))}))"},
      {"{`k k`: 1, `a``b`: 2}", R"(Map({"k k": Literal(Integer(1)), "a`b": Literal(Integer(2))}))"},
      {"null", "Literal(Null)"},
      {"NULL", "Literal(Null)"},
      {"Null", "Literal(Null)"},
      {"true", "Literal(Boolean(true))"},
      {"TRUE", "Literal(Boolean(true))"},
      {"false", "Literal(Boolean(false))"},
  });
}

TEST(AstLiteralTest, LargeMapsKeepFirstPositionsAndLastValues) {
  std::string map = "{";
  // The index modulo 200 writes k0 to k99 twice, at i and i + 200, and k100 to k199 once. Each
  // round leaves a trailing comma, so the z entry after the loop is needed to end the map.
  for (int i = 0; i < 300; ++i)
    map += "k" + std::to_string(i % 200) + ": " + std::to_string(i) + ", ";
  map += "z: 0}";
  const std::vector<Clause> built = testing::clauses("RETURN " + map);
  // This reference points into built, which must stay alive until the last check.
  const Expression& literal = built.at(0)
                                  .get<ClauseKind::Return>()
                                  .projection.items.get<ProjectionItemsKind::Explicit>()
                                  .at(0)
                                  .expression;
  const ExpressionMap& entries = literal.get<ExpressionKind::Map>().entries;
  // 200 distinct k names plus z. The assertion ends the test on a wrong size, before the lookups
  // below rely on the entries.
  ASSERT_EQ(entries.size(), 201u);
  EXPECT_EQ(entries.entries().at(0).first, "k0");
  // k0 is written at i = 0 and again at i = 200, so 200 wins, yet the check above still finds it
  // first.
  EXPECT_EQ(structural_text(*entries.find("k0")), "Literal(Integer(200))");
  EXPECT_EQ(structural_text(*entries.find("k199")), "Literal(Integer(199))");
  EXPECT_EQ(entries.entries().back().first, "z");
}

}  // namespace
}  // namespace kestrin::ast
