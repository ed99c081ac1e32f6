// Micro-benchmark of the engine's hash containers beside Abseil's flat tables: growing inserts,
// hits, misses and erases over 1,000,000 integer keys, inserts and hits over 200,000 text keys, and
// find-or-insert into a small table (the grouping path: few groups, many rows). Prints the best of
// several runs per operation in nanoseconds per operation and the ratio Abseil / kestrin.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/string_view.h"
#include "kestrin/common/hash_table.hpp"

namespace {

constexpr int kRuns = 5;
constexpr std::size_t kKeys = 1000000;
constexpr std::size_t kTexts = 200000;

std::uint64_t sink = 0;

// The best time of kRuns calls of `run`, in nanoseconds per operation.
template <typename Run>
double best_ns(std::size_t operations, Run&& run) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count() / static_cast<double>(operations));
  }
  return best;
}

void report(const char* what, double abseil, double ours) {
  std::printf("%-34s abseil %7.2f ns  kestrin %7.2f ns  ratio %.2f\n", what, abseil, ours,
              abseil / ours);
}

template <typename Set>
void integer_keys(const std::vector<std::uint64_t>& keys, const std::vector<std::uint64_t>& absent,
                  double out[4]) {
  Set set;
  out[0] = best_ns(keys.size(), [&] {
    Set fresh;
    for (std::uint64_t key : keys) fresh.insert(key);
    sink += fresh.size();
    set = std::move(fresh);
  });
  out[1] = best_ns(keys.size(), [&] {
    for (std::uint64_t key : keys) sink += set.contains(key);
  });
  out[2] = best_ns(absent.size(), [&] {
    for (std::uint64_t key : absent) sink += set.contains(key);
  });
  out[3] = best_ns(keys.size(), [&] {
    Set copy = set;
    for (std::uint64_t key : keys) sink += copy.erase(key);
  });
}

template <typename Map>
void text_keys(const std::vector<std::string>& texts, double out[2]) {
  Map map;
  out[0] = best_ns(texts.size(), [&] {
    Map fresh;
    for (std::size_t i = 0; i < texts.size(); ++i) fresh.try_emplace(texts[i], i);
    sink += fresh.size();
    map = std::move(fresh);
  });
  out[1] = best_ns(texts.size(), [&] {
    for (const std::string& text : texts) sink += map.find(absl::string_view(text))->second;
  });
}

template <typename Set>
double small_table(const std::vector<std::uint64_t>& rows) {
  return best_ns(rows.size(), [&] {
    Set set;
    for (std::uint64_t row : rows) sink += *set.insert(row % 10).first;
  });
}

}  // namespace

int main() {
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> keys(kKeys);
  std::vector<std::uint64_t> absent(kKeys);
  for (auto& key : keys) key = random();
  for (auto& key : absent) key = random();
  std::vector<std::string> texts(kTexts);
  for (auto& text : texts) text = "key-" + std::to_string(random() % 100000000);

  double abseil[4];
  double ours[4];
  integer_keys<absl::flat_hash_set<std::uint64_t>>(keys, absent, abseil);
  integer_keys<kestrin::HashSet<std::uint64_t>>(keys, absent, ours);
  report("insert 1M integers (growing)", abseil[0], ours[0]);
  report("find 1M integers, present", abseil[1], ours[1]);
  report("find 1M integers, absent", abseil[2], ours[2]);
  report("copy, then erase 1M integers", abseil[3], ours[3]);

  text_keys<absl::flat_hash_map<std::string, std::size_t>>(texts, abseil);
  text_keys<kestrin::HashMap<std::string, std::size_t>>(texts, ours);
  report("insert 200k texts (growing)", abseil[0], ours[0]);
  report("find 200k texts by a view", abseil[1], ours[1]);

  report("find-or-insert 1M rows, 10 groups", small_table<absl::flat_hash_set<std::uint64_t>>(keys),
         small_table<kestrin::HashSet<std::uint64_t>>(keys));
  return sink == 42 ? 1 : 0;
}
