// The parser's own limits and speed-ups: the nesting bound, and the memo table and first-byte
// shortcuts, which must leave every tree and error text exactly as the plain parser makes them.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "interrupt_counter.hpp"
#include "kestrin/common/error.hpp"
#include "kestrin/common/stack_guard.hpp"
#include "kestrin/grammar/parser.hpp"

namespace kestrin::grammar {
namespace {

std::string repeat(std::string_view text, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += text;
  return out;
}

// The queries of the corpus file, separated by lines "----".
std::vector<std::string> corpus() {
  const auto path =
      std::filesystem::path(__FILE__).parent_path() / "data" / "grammar_corpus.cypher";
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<std::string> queries(1);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "----") {
      queries.emplace_back();
    } else {
      if (!queries.back().empty()) queries.back() += '\n';
      queries.back() += line;
    }
  }
  return queries;
}

// Everything a parse yields, as one comparable text: the entries of the tree, or the error with
// its expected rules.
std::string outcome(Rule start, std::string_view text, const ParseOptions& options) {
  auto result = CypherParser::try_parse(start, text, options);
  std::string out;
  if (auto* error = std::get_if<SyntaxError>(&result)) {
    out = "error " + std::to_string(static_cast<int>(error->kind)) + " at " +
          std::to_string(error->position) + ":";
    for (Rule rule : error->positives) out += " " + std::string(rule_name(rule));
    out += "\n" + error->text();
    return out;
  }
  for (const TreeEntry& entry : std::get<ParseTree>(result).entries()) {
    out += std::string(rule_name(entry.rule)) + " " + std::to_string(entry.start) + "-" +
           std::to_string(entry.end) + " " + std::to_string(entry.size) + "\n";
  }
  return out;
}

constexpr ParseOptions kPlain{.memoize = false, .shortcuts = false};
constexpr ParseOptions kVariants[] = {
    {.memoize = true, .shortcuts = true},
    {.memoize = true, .shortcuts = false},
    {.memoize = false, .shortcuts = true},
};

void expect_same_as_plain(Rule start, std::string_view text) {
  const std::string plain = outcome(start, text, kPlain);
  for (const ParseOptions& options : kVariants) {
    ASSERT_EQ(outcome(start, text, options), plain)
        << "memoize " << options.memoize << " shortcuts " << options.shortcuts << " on \"" << text
        << "\"";
  }
}

// Every query of the corpus, valid or not, and every prefix of it (so that parses fail at every
// position) gives the same tree or error with and without memo table and shortcuts.
TEST(GrammarDifferential, CorpusAndPrefixesMatchPlainParser) {
  const std::vector<std::string> queries = corpus();
  ASSERT_GT(queries.size(), 40u);
  std::size_t parsed = 0;
  for (const std::string& query : queries) {
    if (std::holds_alternative<ParseTree>(CypherParser::try_parse(Rule::script, query))) ++parsed;
    for (std::size_t length = 0; length <= query.size(); ++length) {
      expect_same_as_plain(Rule::script, std::string_view(query).substr(0, length));
    }
  }
  // The corpus holds both kinds of text.
  EXPECT_GT(parsed, 20u);
  EXPECT_LT(parsed, queries.size() - 10);
}

// Texts spliced from corpus pieces reach states that whole queries do not; they are compared from
// several start rules, since the shortcuts sit in rules below the script.
TEST(GrammarDifferential, SplicedTextsFromSeveralStartRules) {
  const std::vector<std::string> queries = corpus();
  const Rule starts[] = {Rule::script, Rule::expression, Rule::atom,
                         Rule::clause, Rule::pattern,    Rule::property_or_labels_expression};
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int i = 0; i < 3000; ++i) {
    const std::string& a = queries[next() % queries.size()];
    const std::string& b = queries[next() % queries.size()];
    const std::size_t cut_a = next() % (a.size() + 1);
    const std::size_t from_b = next() % (b.size() + 1);
    const std::string text = a.substr(cut_a) + b.substr(0, from_b);
    expect_same_as_plain(starts[next() % std::size(starts)], text);
  }
}

// Forms that the grammar parses more than once at the same position, one level of nesting each:
// the plain parser's work doubles (or more) with each level.
struct NestedForm {
  std::string_view open;
  std::string_view inner;
  std::string_view close;
};
constexpr NestedForm kReparsedForms[] = {
    {"x[(", "1", ")]"},           {"[x IN ", "[1]", " | x]"},   {"({a: ", "1", "})"},
    {"all(x IN ", "[1]", ", 2)"}, {"reduce(a = ", "1", ", 2)"},
};

std::string nested(const NestedForm& form, std::size_t depth, std::size_t closed) {
  return "RETURN " + repeat(form.open, depth) + std::string(form.inner) +
         repeat(form.close, closed);
}

// The forms at a depth the plain parser can still finish, complete and with a level left open.
TEST(GrammarDifferential, NestedReparsedFormsMatchPlainParser) {
  for (const NestedForm& form : kReparsedForms) {
    expect_same_as_plain(Rule::script, nested(form, 7, 7));
    expect_same_as_plain(Rule::script, nested(form, 7, 6));
  }
}

// Each of these would take about 2^30 or more rule calls without the memo table.
TEST(GrammarLimits, ReparsedNestingTakesPolynomialTime) {
  const std::size_t depth = 30;
  for (const NestedForm& form : kReparsedForms) {
    const std::string text = nested(form, depth, depth);
    EXPECT_TRUE(std::holds_alternative<ParseTree>(CypherParser::try_parse(Rule::script, text)))
        << text;
  }
  // Failing versions: every level is tried again, and each failure at the end is recorded again.
  for (const NestedForm& form : kReparsedForms) {
    const std::string text = nested(form, depth, 0) + " +";
    auto result = CypherParser::try_parse(Rule::script, text);
    ASSERT_TRUE(std::holds_alternative<SyntaxError>(result)) << text;
    EXPECT_EQ(std::get<SyntaxError>(result).position, text.size()) << text;
  }
}

// Near the nesting bound a memoised result may be replayed at another depth than it was found at;
// the bound must then give the same outcome as the plain parser, both where the text fits and
// where it does not.
TEST(GrammarDifferential, NestingBoundMatchesPlainParser) {
  // The same inner atoms are reached at two depths: a pattern comprehension reaches the inner map
  // through fewer atoms than the list literal tried before it (the deeper run comes first), and a
  // node pattern holds its map directly while the parenthesised expression tried after it reads
  // the map as an atom (the shallower run comes first).
  const std::string_view inners[] = {
      "[(a {k: [(b {k: ({c: 1})})-->() | 1]})-->() | 1]",
      "({k: [x]})",
  };
  for (std::string_view inner : inners) {
    for (std::size_t outer = kMaxNestingDepth - 12; outer <= kMaxNestingDepth; ++outer) {
      expect_same_as_plain(
          Rule::script, "RETURN " + repeat("(", outer) + std::string(inner) + repeat(")", outer));
    }
  }
}

std::string nesting_error(std::size_t line, std::size_t column, std::string_view source,
                          std::size_t marker) {
  const std::string l = std::to_string(line);
  const std::string pad(l.size(), ' ');
  return pad + "--> " + l + ":" + std::to_string(column) + "\n" + pad + " |\n" + l + " | " +
         std::string(source) + "\n" + pad + " | " + std::string(marker, ' ') + "^---\n" + pad +
         " |\n" + pad +
         " = nesting too deep: more than 256 levels of nested expressions, lists, maps, patterns "
         "or subqueries";
}

TEST(GrammarLimits, NestingBeyondTheBoundFailsCleanly) {
  // At the bound the text parses; one level more fails at the construct that opens it.
  const std::string at_bound =
      "RETURN " + repeat("(", kMaxNestingDepth - 1) + "1" + repeat(")", kMaxNestingDepth - 1);
  EXPECT_TRUE(std::holds_alternative<ParseTree>(CypherParser::try_parse(Rule::script, at_bound)));
  const std::string beyond =
      "RETURN " + repeat("(", kMaxNestingDepth) + "1" + repeat(")", kMaxNestingDepth);
  auto result = CypherParser::try_parse(Rule::script, beyond);
  ASSERT_TRUE(std::holds_alternative<SyntaxError>(result));
  const SyntaxError& error = std::get<SyntaxError>(result);
  EXPECT_EQ(error.kind, SyntaxError::Kind::NestingTooDeep);
  EXPECT_EQ(error.position, 7 + kMaxNestingDepth);
  EXPECT_EQ(error.text(), nesting_error(1, 8 + kMaxNestingDepth, beyond, 7 + kMaxNestingDepth));

  // Any depth, in every nesting form, fails with the same kind of error and no crash.
  const std::size_t deep = 100000;
  const std::string texts[] = {
      "RETURN " + repeat("(", deep),
      "RETURN " + repeat("[", deep) + repeat("]", deep),
      "RETURN " + repeat("{a: ", deep),
      "RETURN " + repeat("x[(", deep),
      "RETURN " + repeat("-", deep) + repeat("f(", deep),
      "RETURN " + repeat("NOT ", deep) + repeat("f(", deep),
      "MATCH " + repeat("(", deep) + "(a)" + repeat(")", deep) + " RETURN 1",
      "RETURN " + repeat("EXISTS { MATCH (n {k: ", deep),
      repeat("FOREACH (x IN [1] | ", deep),
      "RETURN " + repeat("[(a {k: ", deep),
      "RETURN " + repeat("CASE WHEN ", deep),
  };
  for (const std::string& text : texts) {
    auto deep_result = CypherParser::try_parse(Rule::script, text);
    ASSERT_TRUE(std::holds_alternative<SyntaxError>(deep_result)) << text.substr(0, 40);
    EXPECT_EQ(std::get<SyntaxError>(deep_result).kind, SyntaxError::Kind::NestingTooDeep)
        << text.substr(0, 40);
  }

  // The throwing entry reports it like any other syntax error.
  try {
    CypherParser::parse(Rule::script, beyond);
    FAIL() << "parsed";
  } catch (const ParseError& parse_error) {
    EXPECT_EQ(parse_error.kind(), ParseErrorKind::Syntax);
    EXPECT_EQ(parse_error.first(), error.text());
  }
}

TEST(GrammarLimits, NestingErrorOnLaterLine) {
  const std::string text = "MATCH (n)\nRETURN " + repeat("[", 300);
  auto result = CypherParser::try_parse(Rule::script, text);
  ASSERT_TRUE(std::holds_alternative<SyntaxError>(result));
  EXPECT_EQ(
      std::get<SyntaxError>(result).text(),
      nesting_error(2, 8 + kMaxNestingDepth, "RETURN " + repeat("[", 300), 7 + kMaxNestingDepth));
}

// A parse at the nesting bound fits in a small thread stack (the Python threads that call the
// engine may have small stacks), for the most stack-hungry nesting forms.
TEST(GrammarLimits, ParseAtTheBoundFitsInASmallStack) {
  const std::size_t levels = kMaxNestingDepth - 1;
  static std::vector<std::string> texts;
  texts = {
      "RETURN " + repeat("(", levels) + "1" + repeat(")", levels),
      "RETURN " + repeat("EXISTS { WITH ", levels) + "1" + repeat(" }", levels),
      "RETURN " + repeat("[(a {k: ", levels / 2) + "1" + repeat("})-->() | 1]", levels / 2),
      "RETURN " +
          repeat("EXISTS { MATCH (n) UNION MATCH (m) WITH m ORDER BY m STARTS WITH ", levels) +
          "1" + repeat(" }", levels),
  };
  static bool all_parsed;
  all_parsed = false;
  auto run = [](void*) -> void* {
    all_parsed = true;
    for (const std::string& text : texts) {
      all_parsed = all_parsed &&
                   std::holds_alternative<ParseTree>(CypherParser::try_parse(Rule::script, text));
    }
    return nullptr;
  };
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Sanitizer and unoptimised builds use far larger frames; they get a larger stack.
#if defined(__OPTIMIZE__)
  const bool large_frames = kStackFrameScale > 1;
#else
  const bool large_frames = true;
#endif
  const std::size_t stack_bytes = large_frames ? std::size_t{16} << 20 : std::size_t{1} << 20;
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, run, nullptr), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_TRUE(all_parsed);
}

// Every loop over the text charges the work budget, so Ctrl-C is seen while a long text parses:
// a run of labels that ends in a syntax error asks the hook about once per interval of labels.
TEST(GrammarLimits, LongRunsChargeTheWorkBudget) {
  constexpr std::size_t kLabels = 2'000'000;
  const std::string text = "MATCH (n" + repeat(":A", kLabels) + ") RETURN 1 !";
  const kestrin::testing::CountingInterruptHook hook;
  const auto result = CypherParser::try_parse(Rule::script, text);
  EXPECT_TRUE(std::holds_alternative<SyntaxError>(result));
  EXPECT_GE(hook.consultations(), static_cast<int>(kLabels / kInterruptInterval / 2));
}

}  // namespace
}  // namespace kestrin::grammar
