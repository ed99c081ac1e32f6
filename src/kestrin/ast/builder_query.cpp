// Builder entry, statements, queries with their UNION parts, and the helpers every builder uses.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/ast/builder.hpp"
#include "kestrin/ast/builder_impl.hpp"
#include "kestrin/common/error.hpp"

namespace kestrin::ast {

// The number in the message comes from kMaxTreeDepth itself, so changing the limit keeps the text
// right.
void throw_tree_too_deep() {
  throw ParseError::syntax("syntax tree too deep: more than " + std::to_string(kMaxTreeDepth) +
                           " levels of nested expressions, chained operators, patterns or "
                           "subqueries");
}

// Kept apart from the level limit: the stack of a thread can run short before that many levels are
// reached, so this message names no number.
void throw_tree_too_deep_for_stack() {
  throw ParseError::syntax("syntax tree too deep for this thread's stack");
}

namespace detail {

// This and the two helpers below must throw on every path. Callers end non-void functions with
// them or dereference an optional right after the check, and rely on control not coming back.
void fail_unexpected(std::string_view expected, Rule found) {
  throw ParseError::unexpected_rule(std::string(expected), std::string(grammar::rule_name(found)));
}

void fail_missing(std::string_view element) {
  throw ParseError::missing_element(std::string(element));
}

// Takes the literal as the source spells it, including a sign or base prefix, since the value
// itself may not fit any integer type.
void fail_overflow(std::string_view literal_text) {
  throw ParseError::integer_overflow(std::string(literal_text));
}

// `element` names what was expected and is used only in the error. Going through this check lets
// builders take the first child without testing for an empty node themselves.
Node first_child(Node node, std::string_view element) {
  if (!node.has_children()) fail_missing(element);
  return node.first_child();
}

// Follows first children down to a symbol or a leaf, so wrappers such as labels, relationship
// types and property keys can be passed in directly. The text found there is then stripped of
// backtick quoting.
std::string name_of(Node node) {
  while (node.rule() != Rule::symbol && node.has_children()) node = node.first_child();
  return unescape_symbol(node.text());
}

namespace {

// The code points with the Unicode White_Space property. Zero width space, U+200B, does not have
// it and so is not trimmed.
bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the UTF-8 sequence of `length` bytes at `bytes`.
char32_t decode(const unsigned char* bytes, std::size_t length) {
  if (length == 1) return bytes[0];
  // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. For E3 80 80 the lead gives 3, and two rounds of six zero bits make it 0x3000.
  char32_t c = bytes[0] & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (bytes[i] & 0x3F);
  return c;
}

// Judges by the lead byte alone. A byte that cannot lead a sequence counts as length 1, so the
// result is never 0 and a scan adding it always advances.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of the comment starting at `at` ("/*" or "//"), or `at` when none starts there.
std::size_t skip_comment(std::string_view text, std::size_t at) {
  // A block comment that is never closed returns `at`, so callers treat its characters as ordinary
  // text. A line comment without a line end runs to the end of the text instead.
  if (text.substr(at, 2) == "/*") {
    const std::size_t close = text.find("*/", at + 2);
    return close == std::string_view::npos ? at : close + 2;
  }
  if (text.substr(at, 2) == "//") {
    // The line end is not part of the comment; callers meet it next and handle it as a blank or an
    // ordinary character.
    const std::size_t line_end = text.find_first_of("\r\n", at + 2);
    return line_end == std::string_view::npos ? text.size() : line_end;
  }
  return at;
}

}  // namespace

// Works on whole code points, since a blank may take up to three bytes. The forward pass gets the
// length from the lead byte; the backward pass steps over continuation bytes to find the lead. The
// result is a view into `text`, empty when everything is whitespace.
std::string_view trim_unicode_whitespace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    const std::size_t length = sequence_length(bytes[begin]);
    // A sequence cut off by the end of the text stops the trimming before decode could read beyond
    // it.
    if (begin + length > end || !is_unicode_whitespace(decode(bytes + begin, length))) break;
    begin += length;
  }
  while (end > begin) {
    std::size_t lead = end - 1;
    while (lead > begin && (bytes[lead] & 0xC0) == 0x80) --lead;
    if (!is_unicode_whitespace(decode(bytes + lead, end - lead))) break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_separators(std::string_view text) {
  std::size_t begin = std::string_view::npos;
  std::size_t end = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (is_blank(text[at])) {
      ++at;
      continue;
    }
    const std::size_t after = skip_comment(text, at);
    if (after != at) {
      at = after;
      continue;
    }
    if (begin == std::string_view::npos) begin = at;
    // `end` moves only past real content, so trailing blanks and comments stay outside the result.
    end = ++at;
  }
  return begin == std::string_view::npos ? std::string_view() : text.substr(begin, end - begin);
}

std::size_t find_outside_comments(std::string_view text, std::string_view token) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t after = skip_comment(text, at);
    if (after != at) {
      at = after;
      continue;
    }
    if (text.substr(at, token.size()) == token) return at;
    ++at;
  }
  return std::string_view::npos;
}

// ---- queries ------------------------------------------------------------------------------------

Query build_regular_query(Node regular_query, int depth) {
  // UNION parts are siblings, so all of them are built at the same depth and a long UNION does not
  // use up levels.
  check_depth(depth);
  Query query;
  for (Node child : regular_query.children()) {
    if (child.rule() == Rule::single_query) {
      query.parts.push_back(SingleQuery{build_clauses(child, depth)});
    } else if (child.rule() == Rule::union_clause) {
      bool all = false;
      for (Node part : child.children()) {
        if (part.rule() == Rule::ALL) {
          all = true;
        } else if (part.rule() == Rule::single_query) {
          query.parts.push_back(SingleQuery{build_clauses(part, depth)});
        }
      }
      query.union_all = all;
    }
  }
  return query;
}

namespace {

// Unwraps query nodes until the regular query is reached; `continue` here restarts the outer loop,
// not the switch. A statement starts at depth 0, and nested builders count up from there.
Query build_query(Node node) {
  for (;;) {
    switch (node.rule()) {
      case Rule::query: node = first_child(node, "query"); continue;
      case Rule::regular_query: return build_regular_query(node, 0);
      default: fail_unexpected("query", node.rule());
    }
  }
}

// CREATE INDEX and DROP INDEX share this shape. The label comes from a plain symbol and the
// property from a key node, so the two cannot be mixed up whatever their order.
IndexStatement build_index_statement(Node command) {
  IndexStatement statement;
  for (Node child : command.children()) {
    if (child.rule() == Rule::symbol) {
      statement.label = name_of(child);
    } else if (child.rule() == Rule::property_key_name) {
      statement.property = name_of(child);
    }
  }
  return statement;
}

// Both query rules go to build_query, which accepts either level of wrapping. For schema commands
// only the kind of statement differs between the branches.
Statement build_statement(Node node) {
  const Node body = first_child(node, "statement");
  switch (body.rule()) {
    case Rule::query:
    case Rule::regular_query: return Statement::make<StatementKind::Query>(build_query(body));
    case Rule::schema_command: {
      const Node command = first_child(body, "schema command");
      if (command.rule() == Rule::create_index) {
        return Statement::make<StatementKind::CreateIndex>(build_index_statement(command));
      }
      if (command.rule() == Rule::drop_index) {
        return Statement::make<StatementKind::DropIndex>(build_index_statement(command));
      }
      fail_unexpected("schema command", command.rule());
    }
    default: fail_unexpected("query or schema_command", body.rule());
  }
}

}  // namespace
}  // namespace detail

// Accepts a tree rooted in a script or directly in a statement; other nodes are skipped.
// Statements keep their text order, and a script without any gives an empty vector. A failure in
// one statement throws out of the whole call, so no partial list is returned.
std::vector<Statement> build_ast(const grammar::ParseTree& tree) {
  using detail::Node;
  using detail::Rule;
  std::vector<Statement> statements;
  for (Node root : tree.roots()) {
    if (root.rule() == Rule::script) {
      for (Node child : root.children()) {
        if (child.rule() == Rule::statement) statements.push_back(detail::build_statement(child));
      }
    } else if (root.rule() == Rule::statement) {
      statements.push_back(detail::build_statement(root));
    }
  }
  return statements;
}

// Text not enclosed in backticks is returned as it is; the size test keeps a lone backtick from
// counting as both opening and closing quote. Two backticks alone give an empty name.
std::string unescape_symbol(std::string_view text) {
  if (text.size() < 2 || text.front() != '`' || text.back() != '`') return std::string(text);
  const std::string_view inner = text.substr(1, text.size() - 2);
  std::string name;
  name.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    name += inner[i];
    // Inside the quotes a doubled backtick stands for one: the first was just copied and the
    // second is skipped here. Four in a row therefore yield two.
    if (inner[i] == '`' && i + 1 < inner.size() && inner[i + 1] == '`') ++i;
  }
  return name;
}

}  // namespace kestrin::ast
