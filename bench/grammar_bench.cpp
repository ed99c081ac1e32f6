// Parser throughput: MB/s over a corpus of realistic queries, microseconds per typical query
// (goal: a 200-byte query in under 5 us), the cost of syntax errors, and how the memo table keeps
// nested re-parsed forms polynomial where the plain backtracking parser is exponential.
//
// Usage: grammar_bench [query file]   (one query per line; default: grammar_queries.cypher here)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "kestrin/grammar/parser.hpp"

namespace {

using kestrin::grammar::CypherParser;
using kestrin::grammar::ParseOptions;
using kestrin::grammar::ParseTree;
using kestrin::grammar::Rule;
using kestrin::grammar::SyntaxError;
using Clock = std::chrono::steady_clock;

// One query per line.
std::vector<std::string> read_queries(const std::filesystem::path& path) {
  std::vector<std::string> queries;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) queries.push_back(line);
  }
  return queries;
}

bool parses(const std::string& text, const ParseOptions& options = {}) {
  return std::holds_alternative<ParseTree>(CypherParser::try_parse(Rule::script, text, options));
}

// Seconds per pass over `texts`, best of several timed runs of at least `min_seconds` each.
double seconds_per_pass(const std::vector<std::string>& texts, const ParseOptions& options,
                        double min_seconds = 0.2, int runs = 5) {
  double best = 1e300;
  for (int run = 0; run < runs; ++run) {
    std::size_t passes = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    std::size_t sink = 0;
    do {
      for (const std::string& text : texts) {
        auto result = CypherParser::try_parse(Rule::script, text, options);
        if (auto* error = std::get_if<SyntaxError>(&result)) {
          sink += error->text().size();
        } else {
          sink += std::get<ParseTree>(result).entries().size();
        }
      }
      ++passes;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < min_seconds);
    if (sink == 0) std::puts("");  // keeps the work observable
    best = std::min(best, elapsed / static_cast<double>(passes));
  }
  return best;
}

std::size_t total_bytes(const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  for (const std::string& text : texts) bytes += text.size();
  return bytes;
}

std::string repeat(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path path =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::path(__FILE__).parent_path() / "grammar_queries.cypher";
  const std::vector<std::string> queries = read_queries(path);
  std::vector<std::string> valid;
  std::vector<std::string> typical;  // valid queries of 150 to 250 bytes
  std::vector<std::string> invalid;  // each valid query cut off after two thirds
  for (const std::string& query : queries) {
    if (!parses(query)) {
      std::fprintf(stderr, "does not parse: %s\n", query.c_str());
      return 1;
    }
    valid.push_back(query);
    if (query.size() >= 150 && query.size() <= 250) typical.push_back(query);
    invalid.push_back(query.substr(0, query.size() * 2 / 3));
  }
  if (typical.empty()) {
    std::fprintf(stderr, "no queries of 150 to 250 bytes in %s\n", path.c_str());
    return 1;
  }

  const ParseOptions fast;
  const ParseOptions plain{.memoize = false, .shortcuts = false};
  std::printf("corpus: %zu queries, %zu of 150 to 250 bytes, %s\n\n", valid.size(), typical.size(),
              path.c_str());

  std::printf("%-34s %12s %12s %10s\n", "", "us/query", "MB/s", "vs plain");
  auto row = [&](const char* name, const std::vector<std::string>& texts) {
    const double seconds = seconds_per_pass(texts, fast);
    const double plain_seconds = seconds_per_pass(texts, plain);
    std::printf("%-34s %12.3f %12.1f %9.2fx\n", name, seconds * 1e6 / texts.size(),
                total_bytes(texts) / seconds / 1e6, plain_seconds / seconds);
    return seconds;
  };
  row("valid queries", valid);
  const double typical_seconds = row("typical queries (150-250 bytes)", typical);
  row("queries cut short (error text)", invalid);
  const double typical_bytes = static_cast<double>(total_bytes(typical)) / typical.size();
  std::printf("\ntypical query: %.0f bytes on average; %.2f us per 200 bytes (goal: under 5 us)\n",
              typical_bytes, typical_seconds * 1e6 / typical.size() * 200.0 / typical_bytes);

  // Nested forms the grammar re-parses at the same position: the plain parser doubles its work
  // with each level, the memoised one stays polynomial.
  std::printf("\n%-34s %8s %14s %14s\n", "nested re-parsed form", "depth", "memo (us)",
              "plain (us)");
  const struct {
    const char* name;
    std::string open;
    std::string inner;
    std::string close;
  } forms[] = {
      {"x[(x[(...)])]", "x[(", "1", ")]"},
      {"[x IN [x IN ... | x] | x]", "[x IN ", "[1]", " | x]"},
      {"({a: ({a: ...})})", "({a: ", "1", "})"},
      {"all(x IN all(x IN ..., 2), 2)", "all(x IN ", "[1]", ", 2)"},
  };
  for (const auto& form : forms) {
    for (int depth : {4, 8, 12}) {
      const std::vector<std::string> text = {"RETURN " + repeat(form.open, depth) + form.inner +
                                             repeat(form.close, depth)};
      const double memo = seconds_per_pass(text, fast, 0.02);
      const double slow = seconds_per_pass(text, plain, 0.02, 2);
      std::printf("%-34s %8d %14.2f %14.2f\n", form.name, depth, memo * 1e6, slow * 1e6);
    }
    // Each level of these forms nests two constructs; 100 levels stay within the bound.
    const std::vector<std::string> deep = {"RETURN " + repeat(form.open, 100) + form.inner +
                                           repeat(form.close, 100)};
    std::printf("%-34s %8d %14.2f %14s\n", form.name, 100, seconds_per_pass(deep, fast, 0.02) * 1e6,
                "-");
  }
  return 0;
}
