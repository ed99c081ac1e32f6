// The string functions, as tables of (function, arguments, expected value or error text): prefixes
// and containment, positions in characters, Unicode trimming, full case mapping, split and replace.
#include "eval_functions_test_util.hpp"

namespace kestrin::testing {
namespace {

// An empty part is found in any string, the empty one included. In "aaab" the part "aab" fails at
// place 0 on its last letter and is found at place 1, so a failed attempt must not skip the
// letters it has read. Null on either side wins over a wrong kind on the other: both (null, 1) and
// (1, null) give null.
TEST(StringFunctions, PrefixSuffixAndContainment) {
  check_cases({
      {"startswith", {S("abc"), S("")}, B(true)},
      {"startswith", {S("abc"), S("abcd")}, B(false)},
      {"endswith", {S("abc"), S("bc")}, B(true)},
      {"endswith", {S("abc"), S("")}, B(true)},
      {"contains", {S("abc"), S("")}, B(true)},
      {"contains", {S("abc"), S("b")}, B(true)},
      {"contains", {S("héllo"), S("él")}, B(true)},
      {"contains", {S("abc"), S("cb")}, B(false)},
      {"contains", {S(""), S("")}, B(true)},
      {"contains", {S(""), S("a")}, B(false)},
      {"contains", {S("ab"), S("abc")}, B(false)},
      {"contains", {S("aaab"), S("aab")}, B(true)},
      // long parts, searched another way
      {"contains", {S(std::string(600, 'a') + "b"), S(std::string(300, 'a') + "b")}, B(true)},
      {"contains", {S(std::string(600, 'a')), S(std::string(300, 'a') + "b")}, B(false)},
      {"contains", {S(std::string(300, 'a')), S(std::string(301, 'a'))}, B(false)},
      {"startswith", {N(), I(1)}, N()},
      {"startswith", {I(1), N()}, N()},
      {"startswith", {I(1), S("a")}, Fails{"Type error: startsWith() requires string arguments"}},
      {"contains", {S("a"), I(1)}, Fails{"Type error: contains() requires string arguments"}},
      {"endswith", {S("a")}, Fails{"Invalid argument: endsWith() requires exactly 2 arguments"}},
  });
}

// Counts and starts are in characters: left("héllo", 2) returns three bytes, and right("a😀", 1)
// returns all four bytes of the emoji. Out-of-range numbers are clamped, not refused. A substring
// start at or past the end gives "" before the length is looked at, so (10, null) and (5, "x")
// succeed on "hello", whereas with start 1 a null length gives null and a string fails. For
// reverse, a first argument that is neither string nor list is reported before a wrong count: (1,
// 2) gives the type error, ("abc", 1) the count error.
TEST(StringFunctions, PositionsCountCharacters) {
  check_cases({
      {"left", {S("hello"), I(2)}, S("he")},
      {"left", {S("hello"), I(0)}, S("")},
      {"left", {S("hello"), I(-1)}, S("")},
      {"left", {S("hello"), I(10)}, S("hello")},
      {"left", {S("héllo"), I(2)}, S("hé")},
      {"left", {S("été"), I(1)}, S("é")},
      {"right", {S("hello"), I(2)}, S("lo")},
      {"right", {S("hello"), I(10)}, S("hello")},
      {"right", {S("héllo"), I(4)}, S("éllo")},
      {"right", {S("a😀"), I(1)}, S("😀")},
      {"left", {N(), S("x")}, N()},
      {"left", {S("abc"), N()}, N()},
      {"left", {S("abc"), F(1.0)}, Fails{"Type error: left() requires a string and an integer"}},
      {"right", {I(1), I(1)}, Fails{"Type error: right() requires a string and an integer"}},
      {"right", {S("a")}, Fails{"Invalid argument: right() requires exactly 2 arguments"}},
      {"substring", {S("hello"), I(1), I(3)}, S("ell")},
      {"substring", {S("hello"), I(-2)}, S("hello")},
      {"substring", {S("hello"), I(1), I(-1)}, S("")},
      {"substring", {S("hello"), I(1), I(99)}, S("ello")},
      {"substring", {S("héllo"), I(1), I(2)}, S("él")},
      {"substring", {S("hello"), I(1), N()}, N()},
      {"substring", {S("hello"), I(10), N()}, S("")},
      {"substring", {S("hello"), I(5), S("x")}, S("")},
      {"substring",
       {S("hello"), I(1), S("x")},
       Fails{"Type error: substring() length must be an integer"}},
      {"substring",
       {S("hello"), S("1")},
       Fails{"Type error: substring() requires (string, integer, integer?)"}},
      {"substring", {I(1), N()}, N()},
      {"substring", {S("hello")}, Fails{"Invalid argument: substring() requires 2 or 3 arguments"}},
      {"reverse", {S("abc")}, S("cba")},
      {"reverse", {S("")}, S("")},
      {"reverse", {S("añb")}, S("bña")},
      // A base letter and its combining mark change places.
      {"reverse", {S("e\u0301x")}, S("x\u0301e")},
      {"reverse",
       {S("abc"), I(1)},
       Fails{"Invalid argument: reverse() requires exactly 1 argument"}},
      {"reverse", {}, Fails{"Invalid argument: reverse() requires exactly 1 argument"}},
      {"reverse", {I(1)}, Fails{"Type error: reverse() requires a string or list, got INTEGER"}},
      {"reverse",
       {I(1), I(2)},
       Fails{"Type error: reverse() requires a string or list, got INTEGER"}},
  });
}

// Trimming follows the Unicode White_Space property, so the no-break space U+00A0, the ideographic
// space U+3000 and the paragraph separator U+2029 go along with tabs and newlines. White space
// between other characters stays.
TEST(StringFunctions, TrimRemovesUnicodeWhiteSpace) {
  check_cases({
      {"trim", {S("  a b  ")}, S("a b")},
      {"ltrim", {S("  a  ")}, S("a  ")},
      {"rtrim", {S("  a  ")}, S("  a")},
      {"trim", {S(" ")}, S("")},
      {"trim", {S("")}, S("")},
      {"trim", {S("\u00a0\t\n\u3000x\u2029\u205f")}, S("x")},
      // U+200B and U+001C are not White_Space.
      {"trim", {S("\u200bx\x1c")}, S("\u200bx\x1c")},
      {"trim", {N()}, N()},
      {"trim", {I(1)}, Fails{"Type error: trim() requires a string, got INTEGER"}},
      {"rtrim", {}, Fails{"Invalid argument: rtrim() requires exactly 1 argument"}},
  });
}

// One character may become several: "ß" turns into "SS", and "İ" into "i" with the combining dot
// U+0307. A capital sigma depends on its place: at the end of a word it becomes "ς", elsewhere
// "σ", and a following space or full stop still counts as the end. The digraph "ǆ" must give the
// upper-case "Ǆ", not the title-case "ǅ".
TEST(StringFunctions, CaseMappingIsFullAndLocaleFree) {
  check_cases({
      {"toupper", {S("straße")}, S("STRASSE")},
      {"tolower", {S("ΟΔΟΣ")}, S("οδος")},
      {"tolower", {S("ΣΑΣ ΣΑΣ.")}, S("σας σας.")},
      {"tolower", {S("İ")}, S("i\u0307")},
      {"toupper", {S("ǆemal")}, S("ǄEMAL")},
      {"toupper", {S("abc😀")}, S("ABC😀")},
      {"toupper", {N()}, N()},
      {"toupper", {I(1)}, Fails{"Type error: toUpper() requires a string, got INTEGER"}},
      {"tolower", {}, Fails{"Invalid argument: toLower() requires exactly 1 argument"}},
  });
}

// Matches are taken left to right without overlap, and n matches give n + 1 parts. In "a::b:::c"
// the separator "::" matches at places 1 and 4, which leaves ":c"; in "aaa" the "aa" at 0 is
// replaced and the last "a" stays. An empty separator or search text matches at every character
// boundary, both ends included: "abc" has four, hence five parts from split and four dashes from
// replace.
TEST(StringFunctions, SplitAndReplace) {
  check_cases({
      {"split", {S("a,b,,c"), S(",")}, L({S("a"), S("b"), S(""), S("c")})},
      {"split", {S(",a,"), S(",")}, L({S(""), S("a"), S("")})},
      {"split", {S(""), S(",")}, L({S("")})},
      {"split", {S("abc"), S("")}, L({S(""), S("a"), S("b"), S("c"), S("")})},
      {"split", {S("é😀"), S("")}, L({S(""), S("é"), S("😀"), S("")})},
      {"split", {S("a::b:::c"), S("::")}, L({S("a"), S("b"), S(":c")})},
      {"split", {S("ab"), S("abc")}, L({S("ab")})},
      {"split",
       {S("x" + std::string(300, 'a') + "y" + std::string(300, 'a')), S(std::string(300, 'a'))},
       L({S("x"), S("y"), S("")})},
      {"split", {S("abc"), N()}, N()},
      {"split", {N(), I(1)}, N()},
      {"split", {S("abc"), I(1)}, Fails{"Type error: split() requires string arguments"}},
      {"replace", {S("aaa"), S("aa"), S("b")}, S("ba")},
      {"replace", {S("abc"), S(""), S("-")}, S("-a-b-c-")},
      {"replace", {S("é"), S(""), S("-")}, S("-é-")},
      {"replace", {S("abc"), S("x"), S("y")}, S("abc")},
      {"replace", {S("a.b.c"), S("."), S("")}, S("abc")},
      {"replace", {I(1), S("a"), N()}, N()},
      {"replace", {S("a"), N(), I(1)}, N()},
      {"replace", {S("a"), I(1), S("b")}, Fails{"Type error: replace() requires string arguments"}},
      {"replace",
       {S("a"), S("b")},
       Fails{"Invalid argument: replace() requires exactly 3 arguments"}},
  });
}

}  // namespace
}  // namespace kestrin::testing
