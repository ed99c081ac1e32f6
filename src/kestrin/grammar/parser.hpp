// The parse entry of the query grammar.
//
// `CypherParser::parse` runs one grammar rule over a query text and returns the parse tree, or
// reports a syntax error whose six-line text names the rules that were expected at the furthest
// position any rule attempt reached. The parser is hand-written recursive descent, one function per
// rule, over the bytes of the text; each parse uses only its own state, so parses may run
// concurrently on different texts.
//
// Limits of our own (the grammar itself has none): a text nesting more than `kMaxNestingDepth`
// levels of expressions, brackets, maps, lists, patterns, FOREACH bodies or subqueries fails with
// a syntax error of kind `NestingTooDeep`, and one that would nest deeper than the stack left on
// the running thread allows (common/stack_guard.hpp) with kind `NestingTooDeepForStack`, so no
// input exhausts the native stack, whatever its size; a text of
// 2^32 - 1 bytes or more fails with kind `TextTooLong`. The rules that the grammar tries more than
// once at the same position are memoised, so no input takes exponential time, and the memo table
// stores each node once, so its memory stays in proportion to the text; the tree and every error
// text are the same as without memoisation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrin/grammar/parse_tree.hpp"
#include "kestrin/grammar/rule.hpp"

namespace kestrin::grammar {

// The most nested constructs a parse accepts. Each of these that encloses a position counts one
// level: an expression atom (so every parenthesised expression, list, map, function call, CASE,
// comprehension and subquery), a bracket access (from its "["), a parenthesised pattern element
// (from its "(") and a FOREACH clause (from its keyword). At this depth an optimised build needs
// less than half a megabyte of native stack.
inline constexpr std::size_t kMaxNestingDepth = 256;

// Why a parse failed, with everything its text is made of.
struct SyntaxError {
  enum class Kind : std::uint8_t {
    Expected,                // no rule matched: `positives` names the rules expected at `position`
    NestingTooDeep,          // a construct at `position` would nest deeper than kMaxNestingDepth
    NestingTooDeepForStack,  // ... deeper than the stack left on the running thread allows
    TextTooLong,             // the text has 2^32 - 1 bytes or more; position, line and column are 0
  };

  Kind kind = Kind::Expected;
  // The rules that failed at `position` (sorted by value, each once), and the rules that matched
  // where they must not have (always empty: this grammar tests no rule in a negative lookahead).
  std::vector<Rule> positives;
  std::vector<Rule> negatives;
  // Byte offset of the error, and its line and column counted from 1 (columns in characters).
  std::size_t position = 0;
  std::size_t line = 0;
  std::size_t column = 0;
  // The line holding the position, prepared for display (line breaks removed, or shown as the
  // symbols U+240D and U+240A when the position stands on one).
  std::string source_line;

  // The error of `kind` at byte `position` of `text`: line, column and source line are taken from
  // the text, and `positives` is sorted and freed of duplicates. REQUIRES: position <= text.size().
  static SyntaxError at(Kind kind, std::string_view text, std::size_t position,
                        std::vector<Rule> positives = {});

  // The message of the last line: "expected " and the rule list, "unknown parsing error", or the
  // text of a limit.
  std::string message() const;
  // The full error text: six lines joined by "\n", or the message alone for `TextTooLong`.
  std::string text() const;
};

// Speed-ups that never change a result. Turning both off gives the plain backtracking parser
// (exponential on some inputs), against which tests check the fast one.
struct ParseOptions {
  // Memoise the rules that are re-parsed at the same position.
  bool memoize = true;
  // Fail at once the alternatives that cannot begin with the next byte, leaving the failure record
  // that running them would leave.
  bool shortcuts = true;
};

class CypherParser {
 public:
  // Parses `text` from rule `start` (the query entry passes Rule::script). The whole text need not
  // be consumed unless the start rule demands it. Returns the tree, or throws
  // kestrin::ParseError of kind Syntax whose parser text is SyntaxError::text().
  // The tree refers to `text`, which must outlive it.
  static ParseTree parse(Rule start, std::string_view text);

  // As `parse`, but returns the syntax error as a value.
  static std::variant<ParseTree, SyntaxError> try_parse(Rule start, std::string_view text,
                                                        const ParseOptions& options = {});
};

}  // namespace kestrin::grammar
