// The process-wide cache of built statements: a map from query text to statements under one lock,
// with a use clock for dropping the least recently used text.
#include "kestrin/exec/statement_cache.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "kestrin/ast/builder.hpp"
#include "kestrin/common/hash_table.hpp"
#include "kestrin/common/stack_guard.hpp"
#include "kestrin/grammar/parser.hpp"

namespace kestrin::exec {

namespace {

struct Entry {
  std::shared_ptr<const Statements> statements;
  std::uint64_t last_used = 0;
};

struct Cache {
  std::mutex lock;
  HashMap<std::string, Entry> entries;
  std::uint64_t clock = 0;
};

// Made on first use; lives until the process ends.
Cache& cache() {
  static Cache* const kCache = new Cache();
  return *kCache;
}

// A thread with less stack room than this builds its statements afresh and leaves the cache alone.
// Building a tree fails with the nesting error where the stack runs short, before anything walks
// it; a cached tree has skipped that check, so it goes only to threads with room for the walks
// over the deepest tree the builder accepts (and for destroying it, when the cache drops it).
constexpr std::size_t kCacheStackRoom = std::size_t{1024} * 1024 * kStackFrameScale;

bool has_room_for_cached_trees() noexcept {
  return !stack_runs_short(stack_floor() + kCacheStackRoom);
}

}  // namespace

std::shared_ptr<const Statements> parsed_statements(std::string_view query) {
  const bool cacheable = query.size() <= kMaxCachedTextBytes && has_room_for_cached_trees();
  Cache& shared = cache();
  if (cacheable) {
    const std::lock_guard<std::mutex> guard(shared.lock);
    const auto found = shared.entries.find(query);
    if (found != shared.entries.end()) {
      found->second.last_used = ++shared.clock;
      return found->second.statements;
    }
  }
  // Built outside the lock: parsing a long text must not hold up other threads.
  const grammar::ParseTree tree = grammar::CypherParser::parse(grammar::Rule::script, query);
  auto statements = std::make_shared<const Statements>(ast::build_ast(tree));
  if (!cacheable) return statements;

  const std::lock_guard<std::mutex> guard(shared.lock);
  if (shared.entries.size() >= kMaxCachedTexts && !shared.entries.contains(query)) {
    auto oldest = shared.entries.begin();
    for (auto at = shared.entries.begin(); at != shared.entries.end(); ++at) {
      if (at->second.last_used < oldest->second.last_used) oldest = at;
    }
    shared.entries.erase(oldest);
  }
  shared.entries.insert_or_assign(std::string(query), Entry{statements, ++shared.clock});
  return statements;
}

}  // namespace kestrin::exec
