// Micro-benchmark of the engine's hash containers beside Abseil's flat tables: growing inserts,
// hits, misses and erases over 1,000,000 integer keys, inserts and hits over 200,000 text keys, and
// find-or-insert into a small table (the grouping path: few groups, many rows). Prints the best of
// several runs per operation in nanoseconds per operation and the ratio Abseil / kestrin (above 1:
// kestrin is faster).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "kestrin/common/hash_table.hpp"

namespace {

constexpr int kRuns = 5;
constexpr std::size_t kKeys = 1000000;
constexpr std::size_t kTexts = 200000;

std::uint64_t sink = 0;

// Nanoseconds per operation of one call of `run`.
template <typename Run>
double ns_per_operation(std::size_t operations, Run&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / static_cast<double>(operations);
}

// Runs `abseil` and `kestrin` in turn kRuns times each (so both see the same machine) and prints
// the best time of each.
template <typename Abseil, typename Kestrin>
void compare(const char* what, std::size_t operations, Abseil&& abseil, Kestrin&& kestrin) {
  double best_abseil = 1e300;
  double best_kestrin = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    best_abseil = std::min(best_abseil, ns_per_operation(operations, abseil));
    best_kestrin = std::min(best_kestrin, ns_per_operation(operations, kestrin));
  }
  std::printf("%-34s abseil %7.2f ns  kestrin %7.2f ns  ratio %.2f\n", what, best_abseil,
              best_kestrin, best_abseil / best_kestrin);
}

template <typename Set>
Set filled(const std::vector<std::uint64_t>& keys) {
  Set set;
  for (std::uint64_t key : keys) set.insert(key);
  return set;
}

template <typename Map>
Map filled(const std::vector<std::string>& texts) {
  Map map;
  for (std::size_t i = 0; i < texts.size(); ++i) map.try_emplace(texts[i], i);
  return map;
}

template <typename Table, typename Key>
void count_found(const Table& table, const std::vector<Key>& keys) {
  for (const Key& key : keys) sink += table.find(key) != table.end();
}

template <typename Set>
void erase_all(Set set, const std::vector<std::uint64_t>& keys) {
  for (std::uint64_t key : keys) sink += set.erase(key);
}

// Row numbers into 10 groups, in a fresh table: the grouping path of a query.
template <typename Set>
void group(const std::vector<std::uint64_t>& rows) {
  Set set;
  for (std::uint64_t row : rows) sink += *set.insert(row % 10).first;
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

  using AbseilSet = absl::flat_hash_set<std::uint64_t>;
  using KestrinSet = kestrin::HashSet<std::uint64_t>;
  using AbseilMap = absl::flat_hash_map<std::string, std::size_t>;
  using KestrinMap = kestrin::HashMap<std::string, std::size_t>;
  compare(
      "insert 1M integers (growing)", kKeys, [&] { sink += filled<AbseilSet>(keys).size(); },
      [&] { sink += filled<KestrinSet>(keys).size(); });
  const AbseilSet abseil_set = filled<AbseilSet>(keys);
  const KestrinSet kestrin_set = filled<KestrinSet>(keys);
  compare(
      "find 1M integers, present", kKeys, [&] { count_found(abseil_set, keys); },
      [&] { count_found(kestrin_set, keys); });
  compare(
      "find 1M integers, absent", kKeys, [&] { count_found(abseil_set, absent); },
      [&] { count_found(kestrin_set, absent); });
  compare(
      "copy, then erase 1M integers", kKeys, [&] { erase_all(abseil_set, keys); },
      [&] { erase_all(kestrin_set, keys); });
  compare(
      "insert 200k texts (growing)", kTexts, [&] { sink += filled<AbseilMap>(texts).size(); },
      [&] { sink += filled<KestrinMap>(texts).size(); });
  const AbseilMap abseil_map = filled<AbseilMap>(texts);
  const KestrinMap kestrin_map = filled<KestrinMap>(texts);
  compare(
      "find 200k texts", kTexts, [&] { count_found(abseil_map, texts); },
      [&] { count_found(kestrin_map, texts); });
  compare(
      "find-or-insert 1M rows, 10 groups", kKeys, [&] { group<AbseilSet>(keys); },
      [&] { group<KestrinSet>(keys); });
  return sink == 42 ? 1 : 0;
}
