// The cache of built statements: a text run again shares its statements, failures are not kept,
// the least recently used text goes first, long texts are never kept, threads share it safely.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/exec/statement_cache.hpp"

namespace kestrin::exec {
namespace {

std::string numbered(std::size_t n) { return "RETURN " + std::to_string(n) + " AS cached_text"; }

TEST(StatementCache, ATextRunAgainSharesItsStatements) {
  const auto first = parsed_statements("MATCH (n) RETURN n; RETURN 2");
  ASSERT_EQ(first->size(), 2U);
  EXPECT_EQ(parsed_statements("MATCH (n) RETURN n; RETURN 2"), first);
  EXPECT_NE(parsed_statements("MATCH (n) RETURN n;  RETURN 2"), first);  // another text
}

TEST(StatementCache, FailuresAreRaisedOnEveryRun) {
  for (int run = 0; run < 3; ++run) {
    EXPECT_THROW(parsed_statements("RETURN (1"), ParseError);
    EXPECT_THROW(parsed_statements("RETURN 99999999999999999999"), ParseError);
  }
}

TEST(StatementCache, TheLeastRecentlyUsedTextGoesFirst) {
  const auto kept = parsed_statements(numbered(0));
  const auto dropped = parsed_statements(numbered(1));
  for (std::size_t n = 2; n < kMaxCachedTexts + 1; ++n) {
    parsed_statements(numbered(n));
    EXPECT_EQ(parsed_statements(numbered(0)), kept);  // used again: stays
  }
  EXPECT_NE(parsed_statements(numbered(1)), dropped);
  EXPECT_EQ(parsed_statements(numbered(0)), kept);
}

TEST(StatementCache, LongTextsAreNotKept) {
  std::string text = "RETURN '" + std::string(kMaxCachedTextBytes, 'x') + "' AS long_text";
  const auto first = parsed_statements(text);
  EXPECT_NE(parsed_statements(text), first);
  EXPECT_EQ(parsed_statements(text)->size(), 1U);
}

TEST(StatementCache, ThreadsShareIt) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (std::size_t n = 0; n < 2 * kMaxCachedTexts; ++n) {
        const auto statements = parsed_statements(numbered((n * (t + 1)) % (kMaxCachedTexts + 7)));
        EXPECT_EQ(statements->size(), 1U);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace kestrin::exec
