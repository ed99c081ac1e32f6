// The algorithm cores on awkward input: costs that are NaN, infinite or negative, removed slots,
// and shapes deep enough to break any recursion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "kestrin/algo/centrality.hpp"
#include "kestrin/algo/csr_graph.hpp"
#include "kestrin/algo/distance.hpp"
#include "kestrin/algo/flow.hpp"
#include "kestrin/algo/spanning_tree.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/adjacency_graph.hpp"

namespace kestrin::algo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Random graph over an adjacency graph with some slots removed, costs drawn from awkward values.
CsrGraph awkward_graph(unsigned seed) {
  std::mt19937 rng(seed);
  const double costs[] = {kNaN, kInf, -kInf, -1.0, 0.0, 0.5, 2.0, 1e308, -3.0};
  AdjacencyGraph graph;
  const int n = 14;
  for (int i = 0; i < n; ++i) graph.add_node();
  for (int e = 0; e < 40; ++e) {
    graph.add_edge(rng() % n, rng() % n, costs[rng() % std::size(costs)]);
  }
  graph.remove_node(rng() % n);
  graph.remove_node(rng() % n);
  return CsrGraph::from_adjacency(graph);
}

TEST(AlgorithmCoresTest, AwkwardCostsAndRemovedSlotsAreSafe) {
  for (unsigned seed = 0; seed < 40; ++seed) {
    const CsrGraph graph = awkward_graph(seed);
    const NodeIndex n = graph.slot_count();
    EXPECT_EQ(centrality::pagerank(graph, PageRankOptions{}).size(), n);
    EXPECT_EQ(centrality::betweenness_centrality(graph, true).size(), n);
    EXPECT_EQ(centrality::closeness_centrality(graph, true).size(), n);
    spanning_tree::kruskal(graph, false);
    spanning_tree::kruskal(graph, true);
    matching::max_weight_matching(graph);
    matching::max_cardinality_matching(graph);
    const DistanceMatrix table = floyd_warshall(graph);
    EXPECT_EQ(table.matrix.size(), table.slots.size() * table.slots.size());
    DistanceSearch distances(graph);
    for (NodeIndex s = 0; s < n; ++s) {
      if (!graph.is_live(s)) continue;
      distances.run(s);
      bellman_ford(graph, s);
      for (NodeIndex t = 0; t < n; ++t) {
        SingleSourceSearch search;
        search.source = s;
        search.target = t;
        search.store_paths = true;
        distance::dijkstra(graph, search);
        distance::rebuild_path(search, t);
        astar_search(graph, s, t, [](NodeIndex v) { return v % 2 == 0 ? kNaN : 1.0; });
        if (!graph.is_live(t)) continue;
        edmonds_karp_max_flow(graph, s, t);
        min_cut_capacity_value(graph, s, t);
      }
    }
  }
}

// PageRank as its definition reads: each round spreads every slot's share along its outgoing
// edges, slot by slot.
std::vector<double> pagerank_by_spreading(const CsrGraph& graph, const PageRankOptions& options) {
  const NodeIndex n = graph.slot_count();
  const double teleport = (1.0 - options.damping) / static_cast<double>(graph.node_count());
  std::vector<double> rank(n, 1.0 / static_cast<double>(graph.node_count()));
  std::vector<double> next(n);
  for (std::uint64_t round = 0; round < options.max_iter; ++round) {
    std::fill(next.begin(), next.end(), teleport);
    for (NodeIndex u = 0; u < n; ++u) {
      const auto targets = graph.out_neighbours(u);
      if (targets.empty()) continue;
      const double share = (options.damping * rank[u]) / static_cast<double>(targets.size());
      for (const NodeIndex v : targets) next[v] += share;
    }
    double change = 0.0;
    for (NodeIndex v = 0; v < n; ++v) change += std::fabs(rank[v] - next[v]);
    rank.swap(next);
    if (change < options.tolerance) break;
  }
  return rank;
}

TEST(AlgorithmCoresTest, PageRankAddsSharesInTheOrderOfSpreadingThem) {
  // Slots with equal and unequal in-degrees (summed side by side or alone), self-loops, parallel
  // edges, removed slots; ranks compared bit for bit.
  for (unsigned seed = 0; seed < 12; ++seed) {
    std::mt19937 rng(seed);
    AdjacencyGraph adjacency;
    const int n = 50 + static_cast<int>(rng() % 100);
    for (int i = 0; i < n; ++i) adjacency.add_node();
    const int edges = n * static_cast<int>(1 + rng() % 8);
    for (int e = 0; e < edges; ++e) adjacency.add_edge(rng() % n, rng() % (n / 2 + 1), 1.0);
    for (int r = 0; r < 3; ++r) adjacency.remove_node(rng() % n);
    const CsrGraph graph = CsrGraph::from_adjacency(adjacency);
    for (const PageRankOptions options : {PageRankOptions{}, PageRankOptions{0.5, 1e-3, 7}}) {
      const std::vector<double> ranks = centrality::pagerank(graph, options);
      const std::vector<double> expected = pagerank_by_spreading(graph, options);
      ASSERT_EQ(ranks.size(), expected.size());
      for (NodeIndex v = 0; v < graph.slot_count(); ++v) {
        EXPECT_EQ(ranks[v], expected[v]) << "seed " << seed << " slot " << v;
      }
    }
  }
}

TEST(AlgorithmCoresTest, LongChainsNeedNoCallStack) {
  // Pairs (2i, 2i + 1) match first; then the last slot's search re-matches every pair in turn
  // (2i -> 2i + 3) down to the free slot 2k: one augmenting path k levels deep.
  const NodeIndex k = 100'000;
  const NodeIndex free_slot = 2 * k;
  const NodeIndex last = 2 * k + 1;
  CsrGraph::Builder builder(last + 1);
  for (NodeIndex i = 0; i < k; ++i) builder.add_edge(2 * i, 2 * i + 1, 1.0);
  for (NodeIndex i = 0; i + 1 < k; ++i) builder.add_edge(2 * i, 2 * i + 3, 1.0);
  builder.add_edge(2 * (k - 1), free_slot, 1.0);
  builder.add_edge(last, 1, 1.0);
  const CsrGraph graph = std::move(builder).build();
  EXPECT_EQ(matching::max_cardinality_matching(graph).size(), k + 1);
  EXPECT_EQ(spanning_tree::kruskal(graph, false).size(), graph.edge_count());
}

TEST(AlgorithmCoresTest, CardinalityMatchingWalksPastBlossomsInsideABlossom) {
  // The first search pairs 0-1, 2-3, 4-6; the blossom search from 5 contracts the blossom 4-0-1,
  // then the cycle 5-2-3-1-0-4-6 around it, whose walk from 1 must pass that blossom on to 6,
  // which leads to the free 7. The second graph the same: blossom 7-1-5, cycle 9-6-8-1-5-7-4,
  // free 10.
  struct Case {
    NodeIndex slots;
    std::vector<std::pair<NodeIndex, NodeIndex>> edges;
    std::vector<std::pair<NodeIndex, NodeIndex>> expected;
  };
  const Case cases[] = {
      {8,
       {{5, 6}, {2, 3}, {0, 1}, {4, 6}, {0, 4}, {1, 3}, {2, 5}, {1, 4}, {6, 7}},
       {{0, 4}, {1, 3}, {2, 5}, {6, 7}}},
      {11,
       {{10, 4}, {5, 1}, {4, 7}, {5, 7}, {7, 1}, {9, 4}, {1, 8}, {8, 6}, {6, 9}},
       {{1, 8}, {4, 10}, {5, 7}, {6, 9}}},
  };
  for (const Case& c : cases) {
    CsrGraph::Builder builder(c.slots);
    for (const auto& [source, target] : c.edges) builder.add_edge(source, target, 1.0);
    const CsrGraph graph = std::move(builder).build();
    std::vector<std::pair<NodeIndex, NodeIndex>> pairs;
    for (const MatchedPair& pair : matching::max_cardinality_matching(graph)) {
      pairs.emplace_back(pair.first, pair.second);
    }
    EXPECT_EQ(pairs, c.expected) << c.slots << " slots";
  }
}

TEST(AlgorithmCoresTest, AStarTieOrderFollowsTheHeap) {
  // Diamond 0 -> 1, 0 -> 2, 1 -> 3, 2 -> 3: Dijkstra prefers the larger slot, A* the heap's order.
  CsrGraph::Builder builder(4);
  builder.add_edge(0, 1, 1.0);
  builder.add_edge(0, 2, 1.0);
  builder.add_edge(1, 3, 1.0);
  builder.add_edge(2, 3, 1.0);
  const CsrGraph graph = std::move(builder).build();
  std::vector<NodeIndex> asked;
  const auto found = astar_search(graph, 0, 3, [&](NodeIndex v) {
    asked.push_back(v);
    return 0.0;
  });
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path, (std::vector<NodeIndex>{0, 1, 3}));
  EXPECT_EQ(asked, (std::vector<NodeIndex>{0, 1, 2, 3}));
  SingleSourceSearch search;
  search.target = 3;
  search.store_paths = true;
  distance::dijkstra(graph, search);
  EXPECT_EQ(*distance::rebuild_path(search, 3), (std::vector<NodeIndex>{0, 2, 3}));
}

TEST(AlgorithmCoresTest, LongSearchesStopWhenAsked) {
  const NodeIndex n = 300'000;
  CsrGraph::Builder builder(n);
  for (NodeIndex v = 0; v + 1 < n; ++v) builder.add_edge(v, v + 1, 1.0);
  const CsrGraph graph = std::move(builder).build();
  const InterruptHook previous = set_interrupt_hook([]() noexcept { return true; });
  SingleSourceSearch search;
  search.store_paths = true;
  EXPECT_THROW(centrality::pagerank(graph, PageRankOptions{}), Interrupted);
  EXPECT_THROW(centrality::closeness_centrality(graph, true), Interrupted);
  EXPECT_THROW(distance::dijkstra(graph, search), Interrupted);
  EXPECT_THROW(distance::bfs_path(graph, 0, n - 1), Interrupted);
  EXPECT_THROW(bellman_ford(graph, 0), Interrupted);
  EXPECT_THROW(astar_search(graph, 0, n - 1, [](NodeIndex) { return 0.0; }), Interrupted);
  EXPECT_THROW(edmonds_karp_max_flow(graph, 0, n - 1), Interrupted);
  EXPECT_THROW(matching::max_cardinality_matching(graph), Interrupted);
  set_interrupt_hook(previous);
}

TEST(AlgorithmCoresTest, LongRunsOfShortStepsStopWhenAsked) {
  // Two slots pointing at each other and a third pointing at one of them: with damping 1.0 the
  // ranks swing between two states and never settle.
  CsrGraph::Builder builder(3);
  builder.add_edge(0, 1, 1.0);
  builder.add_edge(1, 0, 1.0);
  builder.add_edge(2, 0, 1.0);
  const CsrGraph graph = std::move(builder).build();
  const InterruptHook previous = set_interrupt_hook([]() noexcept { return true; });
  EXPECT_THROW(centrality::pagerank(graph, PageRankOptions{1.0, 1e-9, 10 * kInterruptInterval}),
               Interrupted);
  // Many single-source searches, each far shorter than the interval, as the all-pairs table runs.
  DistanceSearch distances(graph);
  const auto run_many = [&distances] {
    for (std::uint32_t run = 0; run < 10 * kInterruptInterval; ++run) distances.run(run % 3);
  };
  EXPECT_THROW(run_many(), Interrupted);
  set_interrupt_hook(previous);
}

// The breadth-first path searched from the source alone, each slot keeping the first predecessor
// that reaches it.
std::optional<std::vector<NodeIndex>> one_way_bfs_path(const CsrGraph& graph, NodeIndex source,
                                                       NodeIndex target) {
  std::vector<NodeIndex> predecessor(graph.slot_count(), kNoNode);
  std::vector<bool> seen(graph.slot_count(), false);
  std::vector<NodeIndex> queue{source};
  seen[source] = true;
  for (std::size_t head = 0; head < queue.size() && !seen[target]; ++head) {
    for (const NodeIndex v : graph.out_neighbours(queue[head])) {
      if (seen[v]) continue;
      seen[v] = true;
      predecessor[v] = queue[head];
      queue.push_back(v);
    }
  }
  if (!seen[target]) return std::nullopt;
  std::vector<NodeIndex> path{target};
  while (path.back() != source) path.push_back(predecessor[path.back()]);
  std::reverse(path.begin(), path.end());
  return path;
}

TEST(AlgorithmCoresTest, BreadthFirstPathFromBothEndsIsTheOneWayPath) {
  // Sparse to dense graphs with many equally short paths, parallel edges, self-loops and removed
  // slots; every ordered pair of slots.
  for (unsigned seed = 0; seed < 300; ++seed) {
    std::mt19937 rng(seed);
    AdjacencyGraph adjacency;
    const int n = 2 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) adjacency.add_node();
    const int edges = static_cast<int>(rng() % (4 * n));
    for (int e = 0; e < edges; ++e) adjacency.add_edge(rng() % n, rng() % n, 1.0);
    if (seed % 3 == 0) adjacency.remove_node(rng() % n);
    const CsrGraph graph = CsrGraph::from_adjacency(adjacency);
    for (NodeIndex s = 0; s < graph.slot_count(); ++s) {
      if (!graph.is_live(s)) continue;
      for (NodeIndex t = 0; t < graph.slot_count(); ++t) {
        if (!graph.is_live(t)) continue;
        ASSERT_EQ(distance::bfs_path(graph, s, t), one_way_bfs_path(graph, s, t))
            << "seed " << seed << " from " << s << " to " << t;
      }
    }
  }
}

}  // namespace
}  // namespace kestrin::algo
