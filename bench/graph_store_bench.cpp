// Throughput of the main store's basic operations on a random graph: creation, adjacency walks,
// label scans, breadth-first searches, property updates and detach-deletion. Prints nanoseconds per
// operation.
//
// Usage: graph_store_bench [nodes] [relationships per node]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>
#include <vector>

#include "kestrin/graph/property_graph.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The clock is read before anything is formatted, so printing stays out of the time; zero
// operations print 0.0 rather than dividing by zero.
void report(const char* what, Clock::time_point begin, std::uint64_t operations) {
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
  std::printf("%-28s %12llu ops %10.1f ns/op\n", what, static_cast<unsigned long long>(operations),
              operations == 0 ? 0.0 : ns / static_cast<double>(operations));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrin;
  const std::uint64_t nodes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const std::uint64_t per_node = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4;
  // A fixed seed gives the same sequence of draws on each run, so timings are compared over the
  // same workload.
  std::mt19937_64 random(42);
  const std::string_view labels[] = {"Person", "Company", "City"};
  PropertyGraph graph;

  auto begin = Clock::now();
  for (std::uint64_t i = 0; i < nodes; ++i) {
    ValueMap properties;
    properties.insert("n", Value::integer(static_cast<std::int64_t>(i)));
    // Labels go round in turn, i = 0 Person, 1 Company, 2 City, 3 Person again, which is why the
    // label scan below is reported over nodes / 3. Building the property map is part of the
    // measured time.
    graph.create_node({&labels[i % 3], 1}, std::move(properties));
  }
  report("create_node", begin, nodes);

  begin = Clock::now();
  const std::uint64_t relationships = nodes * per_node;
  for (std::uint64_t i = 0; i < relationships; ++i) {
    // The remainder plus one gives an id from 1 to nodes, relying on a fresh store numbering its
    // nodes from 1 without gaps, as the id loops below do too. Self-loops and repeated pairs can
    // occur.
    graph.create_relationship(random() % nodes + 1, random() % nodes + 1, "KNOWS", {});
  }
  report("create_relationship", begin, relationships);

  begin = Clock::now();
  std::uint64_t walked = 0;
  for (std::uint64_t id = 1; id <= nodes; ++id) {
    // Adding the low bit of each end id makes the walk read every entry. With the default of 4
    // relationships per node, one reported operation covers four entries on average.
    for (const auto& entry : graph.outgoing_relationships(id)) walked += entry.end_node_id() & 1;
  }
  report("outgoing walk (per node)", begin, nodes);

  begin = Clock::now();
  std::uint64_t labelled = 0;
  for (const GraphNode& node : graph.nodes_with_label("Person")) labelled += node.id() & 1;
  report("nodes_with_label (per node)", begin, nodes / 3);

  begin = Clock::now();
  std::uint64_t found = 0;
  for (int i = 0; i < 100; ++i) {
    found += graph.shortest_path(random() % nodes + 1, random() % nodes + 1).has_value();
  }
  report("shortest_path", begin, 100);

  begin = Clock::now();
  for (std::uint64_t id = 1; id <= nodes; ++id) {
    // Every node received "n" at creation, so this measures overwriting an existing value, not
    // adding a key.
    graph.set_node_property(id, Str("n"), Value::integer(0));
  }
  report("set_node_property (replace)", begin, nodes);

  begin = Clock::now();
  // Deletion has to come last, since the phases above need the nodes. Nodes deleted late have
  // already lost their relationships to those deleted before them.
  for (std::uint64_t id = 1; id <= nodes; ++id) graph.detach_delete_node(id);
  report("detach_delete_node", begin, nodes);

  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(walked + labelled + found));
  // The exit status doubles as a check: it is 0 only if the deletions emptied the store.
  return graph.node_count() == 0 ? 0 : 1;
}
