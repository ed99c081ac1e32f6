// The algorithm cores charge the interrupt budget in proportion to the work they do: sorts by
// their comparisons, heaps and queues by their levels, searches by the entries they scan, tables
// by their cells, so that the hook is consulted throughout a long run and never only at its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "interrupt_counter.hpp"
#include "kestrin/algo/centrality.hpp"
#include "kestrin/algo/coloring.hpp"
#include "kestrin/algo/community.hpp"
#include "kestrin/algo/csr_graph.hpp"
#include "kestrin/algo/dag.hpp"
#include "kestrin/algo/distance.hpp"
#include "kestrin/algo/flow.hpp"
#include "kestrin/algo/girvan_newman.hpp"
#include "kestrin/algo/louvain.hpp"
#include "kestrin/algo/spanning_tree.hpp"
#include "kestrin/common/interrupt.hpp"

namespace kestrin::algo {
namespace {

// `slots` slots and `edges` edges between random slots below `joined`, with random costs in
// [0, 1).
CsrGraph random_graph(NodeIndex slots, NodeIndex joined, std::uint64_t edges) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> cost(0.0, 1.0);
  CsrGraph::Builder builder(slots);
  builder.reserve(edges);
  for (std::uint64_t e = 0; e < edges; ++e) {
    const NodeIndex u = rng() % joined;
    builder.add_edge(u, rng() % joined, cost(rng));
  }
  return std::move(builder).build();
}

CsrGraph edgeless_graph(NodeIndex slots) { return CsrGraph::Builder(slots).build(); }

// The ring 0 -> 1 -> ... -> slots - 1 -> 0.
CsrGraph ring_graph(NodeIndex slots) {
  CsrGraph::Builder builder(slots);
  for (NodeIndex u = 0; u < slots; ++u) builder.add_edge(u, (u + 1) % slots, 1.0);
  return std::move(builder).build();
}

// Slot 0 with edges to every other slot, in shuffled order.
CsrGraph star_graph(NodeIndex leaves) {
  std::vector<NodeIndex> targets(leaves);
  for (NodeIndex i = 0; i < leaves; ++i) targets[i] = i + 1;
  std::shuffle(targets.begin(), targets.end(), std::mt19937(5));
  CsrGraph::Builder builder(leaves + 1);
  for (const NodeIndex target : targets) builder.add_edge(0, target, 1.0);
  return std::move(builder).build();
}

// For the maximum-cardinality matching: a matched path 0 = 1 - 2 = 3 - ... of `depth` pairs, a
// free slot leading to its start, and `blossoms` matched pairs hanging from its end by both
// slots. The search from the free slot closes one blossom per hanging pair, each time walking
// the whole path back to the free slot.
CsrGraph blossom_graph(NodeIndex depth, NodeIndex blossoms) {
  const NodeIndex free_slot = 2 * depth + 2 * blossoms;
  const NodeIndex path_end = 2 * depth - 1;
  CsrGraph::Builder builder(free_slot + 1);
  // The pairs come first in their slots' lists, so the first matching takes them.
  for (NodeIndex pair = 0; pair < depth + blossoms; ++pair) {
    builder.add_edge(2 * pair, 2 * pair + 1, 1.0);
  }
  builder.add_edge(free_slot, 0, 1.0);
  for (NodeIndex pair = 0; pair + 1 < depth; ++pair) {
    builder.add_edge(2 * pair + 1, 2 * pair + 2, 1.0);
  }
  for (NodeIndex pair = depth; pair < depth + blossoms; ++pair) {
    builder.add_edge(path_end, 2 * pair, 1.0);
    builder.add_edge(path_end, 2 * pair + 1, 1.0);
  }
  return std::move(builder).build();
}

struct ChargeCase {
  std::string name;
  const CsrGraph* graph;
  std::function<void(const CsrGraph&)> run;
  // A lower bound of the elements compared, moved or scanned.
  double work;
};

// The comparisons that any comparison sort of `count` elements needs: log2(count!), at least
// count * (log2(count) - 1.5).
double sort_work(double count) { return count * (std::log2(count) - 1.5); }

TEST(WorkChargeTest, CoresConsultTheHookInProportionToTheirWork) {
  // Sparse: 100 K slots and 300 K edges. Dense: 200 K edges among 50 slots, so that a slot's
  // entries are far more work than the slot itself, and slot 50 without edges: a search for it
  // goes through everything.
  const NodeIndex n = 100'000;
  const std::uint64_t m = 300'000;
  const CsrGraph sparse = random_graph(n, n, m);
  const NodeIndex dense_n = 50;
  const std::uint64_t dense_m = 200'000;
  const CsrGraph dense = random_graph(dense_n + 1, dense_n, dense_m);
  // As `sparse` and two slots without edges: a flow between them finds nothing at once, and all
  // the work is the network's construction.
  const CsrGraph flow_graph = random_graph(n + 2, n, m);
  const NodeIndex ring_slots = 200;
  const CsrGraph ring = ring_graph(ring_slots);
  const NodeIndex leaves = 100'000;
  const CsrGraph star = star_graph(leaves);
  const NodeIndex lonely = 300'000;
  const CsrGraph edgeless = edgeless_graph(lonely);
  // Ten edges among 50 K slots: every removal round walks all slots twice.
  const NodeIndex sparse_slots = 50'000;
  CsrGraph::Builder few_builder(sparse_slots);
  for (NodeIndex u = 0; u < 10; ++u) few_builder.add_edge(u, u + 1, 1.0);
  const CsrGraph few_edges = std::move(few_builder).build();
  const NodeIndex blossom_depth = 2'000;
  const NodeIndex blossoms = 2'000;
  const CsrGraph blossom = blossom_graph(blossom_depth, blossoms);

  const std::vector<ChargeCase> cases = {
      {"minimum spanning tree", &sparse,
       [](const CsrGraph& g) { spanning_tree::kruskal(g, false); }, sort_work(double{m})},
      {"maximum spanning tree", &sparse, [](const CsrGraph& g) { spanning_tree::kruskal(g, true); },
       sort_work(double{m})},
      {"greedy matching", &sparse, [](const CsrGraph& g) { matching::max_weight_matching(g); },
       sort_work(double{m})},
      {"blossom contractions", &blossom,
       [](const CsrGraph& g) { matching::max_cardinality_matching(g); },
       double{blossom_depth} * blossoms},
      {"maximum flow", &flow_graph, [n](const CsrGraph& g) { edmonds_karp_max_flow(g, n, n + 1); },
       4 * double{m}},
      {"minimum cut", &flow_graph, [n](const CsrGraph& g) { min_cut_capacity_value(g, n, n + 1); },
       4 * double{m}},
      {"smallest-last colouring", &sparse,
       [](const CsrGraph& g) { coloring::greedy_coloring(g, ColoringOrder::SmallestLast); },
       (double{n} + m) * std::log2(n) / 2},
      {"degree-order colouring", &sparse,
       [](const CsrGraph& g) { coloring::greedy_coloring(g, ColoringOrder::DegreeDescending); },
       sort_work(n) + 2 * double{m}},
      {"Floyd-Warshall", &ring, [](const CsrGraph& g) { floyd_warshall(g); },
       double{ring_slots} * ring_slots * ring_slots},
      {"betweenness", &dense,
       [](const CsrGraph& g) { centrality::betweenness_centrality(g, true); },
       2 * double{dense_n} * dense_m},
      {"closeness", &dense, [](const CsrGraph& g) { centrality::closeness_centrality(g, true); },
       double{dense_n} * dense_m},
      {"PageRank", &dense,
       [](const CsrGraph& g) { centrality::pagerank(g, {.tolerance = 0.0, .max_iter = 20}); },
       20 * double{dense_m}},
      {"all-pairs distances", &dense,
       [](const CsrGraph& g) {
         DistanceSearch search(g);
         for (NodeIndex s = 0; s < g.slot_count(); ++s) search.run(s);
       },
       double{dense_n} * dense_m},
      {"Dijkstra", &dense,
       [](const CsrGraph& g) {
         SingleSourceSearch search;
         distance::dijkstra(g, search);
       },
       double{dense_m}},
      {"A*", &dense,
       [](const CsrGraph& g) { astar_search(g, 0, 50, [](NodeIndex) { return 0.0; }); },
       double{dense_m}},
      {"Bellman-Ford", &dense, [](const CsrGraph& g) { bellman_ford(g, 0); }, 2 * double{dense_m}},
      // A round over both lists of every slot, then the modularity's pass over the edges.
      {"Louvain", &dense, [](const CsrGraph& g) { community::louvain(g, std::nullopt, 100); },
       3 * double{dense_m}},
      {"Louvain without edges", &edgeless,
       [](const CsrGraph& g) { community::louvain(g, std::nullopt, 100); }, double{lonely}},
      {"label propagation without edges", &edgeless,
       [](const CsrGraph& g) { community::label_propagation(g, 50); }, double{lonely}},
      {"Girvan-Newman", &few_edges,
       [](const CsrGraph& g) { community::girvan_newman(g, g.node_count()); },
       10 * 2 * double{sparse_slots}},
      {"topological sort", &star, [](const CsrGraph& g) { dag::topological_sort(g); },
       sort_work(leaves) + leaves},
  };
  for (const ChargeCase& c : cases) {
    testing::CountingInterruptHook hook;
    c.run(*c.graph);
    // At least half of the work: a charge that runs past a consultation loses what is past it.
    EXPECT_GE(hook.consultations(), static_cast<int>(c.work / 2 / kInterruptInterval)) << c.name;
  }
}

}  // namespace
}  // namespace kestrin::algo
