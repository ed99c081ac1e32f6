// The ordered lookup beside the equality lookup of the same pair, on the main store: the time of
// making each (the first look-up less a later one) and the bytes each holds, per key of :Person
// nodes with a distinct integer id (shuffled), an age of 0-79 and a name 'p' + id. Goals: the
// ordered lookup within 3x of the equality lookup's making time, and within its memory.
//
// Usage: ordered_lookup_bench [nodes] [samples]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/graph/property_graph.hpp"

namespace {

using namespace kestrin;
using Clock = std::chrono::steady_clock;

PropertyGraph people(std::uint64_t nodes) {
  std::mt19937_64 random(20261212);
  std::vector<std::int64_t> ids(nodes);
  std::iota(ids.begin(), ids.end(), 0);
  std::shuffle(ids.begin(), ids.end(), random);
  const std::string_view label = "Person";
  PropertyGraph graph;
  for (const std::int64_t id : ids) {
    ValueMap properties;
    properties.insert("id", Value::integer(id));
    properties.insert("age", Value::integer(static_cast<std::int64_t>(random() % 80)));
    std::string name = "p";
    name += std::to_string(id);
    properties.insert("name", Value::string(name));
    graph.create_node({&label, 1}, std::move(properties));
  }
  return graph;
}

// Seconds of the first call of `find` less those of a later one.
template <typename Find>
double making(Find&& find) {
  std::vector<NodeId> ids;
  auto begin = Clock::now();
  find(ids);
  const double first = std::chrono::duration<double>(Clock::now() - begin).count();
  ids.clear();
  begin = Clock::now();
  find(ids);
  return first - std::chrono::duration<double>(Clock::now() - begin).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t nodes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 5;
  const struct {
    const char* key;
    Value probe;
  } keys[] = {
      {"id", Value::integer(17)}, {"age", Value::integer(30)}, {"name", Value::string("p1234")}};
  std::printf("%llu :Person nodes, median of %d samples\n", static_cast<unsigned long long>(nodes),
              samples);
  std::printf("%-6s %12s %12s %8s %14s %14s %8s\n", "key", "equality", "ordered", "ratio",
              "equality B/n", "ordered B/n", "ratio");
  for (const auto& [key, probe] : keys) {
    std::vector<double> equal_times;
    std::vector<double> ordered_times;
    double equal_bytes = 0;
    double ordered_bytes = 0;
    for (int sample = 0; sample < samples; ++sample) {
      const PropertyGraph graph = people(nodes);
      equal_times.push_back(making(
          [&](std::vector<NodeId>& ids) { graph.nodes_with_property("Person", key, probe, ids); }));
      ValueRange range;
      range.lower = range.upper = probe;
      range.lower_inclusive = range.upper_inclusive = true;
      ordered_times.push_back(making(
          [&](std::vector<NodeId>& ids) { graph.nodes_in_range("Person", key, range, ids); }));
      const PropertyLookup& lookup = graph.property_lookup();
      equal_bytes = static_cast<double>(lookup.kept().front()->table.memory_bytes());
      ordered_bytes = static_cast<double>(lookup.kept_ordered().front()->table.memory_bytes());
    }
    const double equal = median(equal_times);
    const double ordered = median(ordered_times);
    const double per_node = static_cast<double>(nodes);
    std::printf("%-6s %10.2fms %10.2fms %7.2fx %14.1f %14.1f %7.2fx\n", key, equal * 1e3,
                ordered * 1e3, ordered / equal, equal_bytes / per_node, ordered_bytes / per_node,
                ordered_bytes / equal_bytes);
  }
  return 0;
}
