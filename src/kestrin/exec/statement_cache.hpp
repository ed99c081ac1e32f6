// The statements of recently run query texts, kept so that a text run again skips parsing and
// building its syntax tree: a point lookup spends more there than in finding its node.
//
// The cache belongs to the process and is shared by every store and thread. It keeps the built
// statements of at most `kMaxCachedTexts` texts of up to `kMaxCachedTextBytes` bytes each,
// dropping the least recently used one; a text that fails to parse or build is not kept, so its
// error is raised anew on every run, and a thread with a small stack neither uses nor fills it (its
// deep trees must fail as they are built). The statements are immutable once built, and are
// compiled against each run's own parameters.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "kestrin/ast/ast.hpp"

namespace kestrin::exec {

using Statements = std::vector<ast::Statement>;

inline constexpr std::size_t kMaxCachedTexts = 64;
inline constexpr std::size_t kMaxCachedTextBytes = 16 * 1024;

// The statements of `query`, parsed from rule `script`: the cached ones when the text was built
// before, else parsed and built now (throwing ParseError as parsing and building do) and kept.
// Thread-safe.
std::shared_ptr<const Statements> parsed_statements(std::string_view query);

}  // namespace kestrin::exec
