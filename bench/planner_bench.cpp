// The cost of compiling and planning a statement (exec::compile_statement: slots, resolved names,
// compiled patterns and expressions, then every planning choice), in microseconds, over the
// queries of the test suite's query files: the median and the largest, and the queries that cost
// most. Parsing and the syntax tree are built once beforehand and left out; so is running.
//
// Usage: planner_bench [folder of .test files]   (default: tests/queries beside this folder)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/ast/builder.hpp"
#include "kestrin/exec/plan.hpp"
#include "kestrin/grammar/parser.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The texts under each "--- query" line of the query files in `folder`, up to the next "---".
std::vector<std::string> read_queries(const std::filesystem::path& folder) {
  std::vector<std::string> queries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".test") continue;
    std::ifstream in(entry.path());
    std::string query;
    bool reading = false;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("---", 0) == 0 || line.rfind("===", 0) == 0) {
        if (reading && !query.empty()) queries.push_back(query);
        reading = line == "--- query";
        query.clear();
        continue;
      }
      if (reading) query += (query.empty() ? "" : "\n") + line;
    }
    if (reading && !query.empty()) queries.push_back(query);
  }
  return queries;
}

// The best time of one compile_statement of each statement of `statements`, in microseconds, or
// a negative number where compiling fails (the query is one of the suite's errors).
double microseconds(const std::vector<kestrin::ast::Statement>& statements) {
  const kestrin::ValueMap parameters;
  double best = 1e300;
  for (int run = 0; run < 200; ++run) {
    const auto start = Clock::now();
    try {
      for (const auto& statement : statements) {
        const auto plan = kestrin::exec::compile_statement(statement, parameters);
        (void)plan;
      }
    } catch (const kestrin::Error&) {
      return -1;
    }
    best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/queries";
  std::vector<std::pair<double, std::string>> timed;
  for (const std::string& query : read_queries(folder)) {
    std::vector<kestrin::ast::Statement> statements;
    try {
      const auto tree =
          kestrin::grammar::CypherParser::parse(kestrin::grammar::Rule::script, query);
      statements = kestrin::ast::build_ast(tree);
    } catch (const std::exception&) {
      continue;  // one of the suite's syntax errors
    }
    const double us = microseconds(statements);
    if (us >= 0) timed.emplace_back(us, query);
  }
  if (timed.empty()) return 1;
  std::sort(timed.begin(), timed.end());
  std::printf("%zu queries compiled and planned: median %.1f us, largest %.1f us\n", timed.size(),
              timed[timed.size() / 2].first, timed.back().first);
  for (std::size_t i = timed.size(); i-- > 0 && i + 8 >= timed.size();) {
    std::string line = timed[i].second;
    std::replace(line.begin(), line.end(), '\n', ' ');
    if (line.size() > 100) line = line.substr(0, 97) + "...";
    std::printf("%8.1f us  %s\n", timed[i].first, line.c_str());
  }
  return 0;
}
