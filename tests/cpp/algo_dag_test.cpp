// Algorithms on the direction of relationships: topological sort, longest paths, transitive
// closure, and cycle enumeration in discovery order, checked against brute force and stopped by
// interruption.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "algo_graph_fixture.hpp"
#include "kestrin/algo/dag.hpp"

namespace kestrin::algo {
namespace {

using testing::make_graph;
using testing::TestEdge;
using Cycles = std::vector<std::vector<NodeIndex>>;

// Builds small directed graphs from edge lists with make_graph and compares what the dag functions
// return with hand-written results, order included, so a change in tie-breaking fails here as well
// as a wrong answer. Cyclic input to the sort yields no order at all, only the slots that never
// became free. find_cycles is checked twice: against literal lists in exact order, then on random
// graphs by count against brute_force_cycles. The interruption test depends on its hook being
// installed while the search runs.
TEST(DagTest, TopologicalSort) {
  struct Case {
    NodeIndex slots;
    std::vector<TestEdge> edges;
    std::vector<NodeIndex> order;
    std::vector<NodeIndex> cyclic;
  };
  const Case cases[] = {
      {0, {}, {}, {}},
      {3, {}, {0, 1, 2}, {}},
      // The start queue is [2, 3].
      {4, {{2, 1}, {0, 1}, {3, 0}}, {2, 3, 0, 1}, {}},
      // Released successors join the queue in increasing slot order.
      {4, {{0, 3}, {0, 1}, {0, 2}, {2, 1}}, {0, 2, 3, 1}, {}},
      // c is reported although it lies on no cycle.
      {3, {{0, 1}, {1, 0}, {1, 2}}, {}, {0, 1, 2}},
      {2, {{1, 1}}, {}, {1}},
  };
  for (const Case& c : cases) {
    const TopologicalOrder result = dag::topological_sort(make_graph(c.slots, c.edges));
    EXPECT_EQ(result.order, c.order);
    EXPECT_EQ(result.cyclic, c.cyclic);
    EXPECT_EQ(result.is_dag(), c.cyclic.empty());
  }
  // A removed slot must be missing from the order, not appear as an isolated one. Slots 2 and 3
  // start free, and 0 follows once 3 has been taken.
  EXPECT_EQ(dag::topological_sort(make_graph(4, {{3, 0}}, {1})).order,
            (std::vector<NodeIndex>{2, 3, 0}));
}

TEST(DagTest, LongestPaths) {
  // An empty graph and a graph with a cycle both give no result, which is distinct from a path of
  // length 0.
  EXPECT_FALSE(dag::dag_longest_path(make_graph(0, {})));
  EXPECT_FALSE(dag::dag_longest_path_weighted(make_graph(0, {})));
  const CsrGraph cyclic = make_graph(3, {{0, 1}, {1, 0}, {1, 2}});
  EXPECT_FALSE(dag::dag_longest_path(cyclic));
  EXPECT_FALSE(dag::dag_longest_path_weighted(cyclic));

  // With slot 0 removed, the first live slot is 1. The length counts edges, so a path of one slot
  // has length 0.
  const auto isolated = dag::dag_longest_path(make_graph(3, {}, {0}));
  ASSERT_TRUE(isolated);
  EXPECT_EQ(isolated->length, 0u);
  EXPECT_EQ(isolated->path, (std::vector<NodeIndex>{1}));

  // The two measures disagree here: by edge count 0, 1, 2 wins with 2 against 1, by cost the
  // direct edge wins with 5.0 against 1.0 + 1.0 = 2.0.
  const CsrGraph shortcut = make_graph(3, {{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 5.0}});
  const auto by_count = dag::dag_longest_path(shortcut);
  ASSERT_TRUE(by_count);
  EXPECT_EQ(by_count->length, 2u);
  EXPECT_EQ(by_count->path, (std::vector<NodeIndex>{0, 1, 2}));
  const auto by_weight = dag::dag_longest_path_weighted(shortcut);
  ASSERT_TRUE(by_weight);
  EXPECT_EQ(by_weight->length, 5.0);
  EXPECT_EQ(by_weight->path, (std::vector<NodeIndex>{0, 2}));

  // A negative edge never lowers a distance below 0.0: b starts a path of its own.
  const auto negative = dag::dag_longest_path_weighted(make_graph(3, {{0, 1, -1.0}, {1, 2, 2.0}}));
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->length, 2.0);
  EXPECT_EQ(negative->path, (std::vector<NodeIndex>{1, 2}));
  // Taking the edge would give -1.0, so both slots stay at 0.0 and the tie goes to the lower one.
  const auto all_negative = dag::dag_longest_path_weighted(make_graph(2, {{0, 1, -1.0}}));
  ASSERT_TRUE(all_negative);
  EXPECT_EQ(all_negative->length, 0.0);
  EXPECT_EQ(all_negative->path, (std::vector<NodeIndex>{0}));
}

TEST(DagTest, TransitiveClosure) {
  const auto pairs_of = [](const CsrGraph& graph) {
    std::vector<std::pair<NodeIndex, NodeIndex>> pairs;
    for (const ReachablePair& pair : dag::transitive_closure(graph)) {
      pairs.emplace_back(pair.source, pair.target);
    }
    return pairs;
  };
  using Pairs = std::vector<std::pair<NodeIndex, NodeIndex>>;
  EXPECT_EQ(pairs_of(make_graph(0, {})), Pairs{});
  EXPECT_EQ(pairs_of(make_graph(3, {{0, 1}, {1, 2}})), (Pairs{{0, 1}, {0, 2}, {1, 2}}));
  // Each slot reaches itself around the cycle, yet no pair (0, 0) or (1, 1) is expected. In the
  // next case the self-loop and the second parallel edge add nothing either.
  EXPECT_EQ(pairs_of(make_graph(2, {{0, 1}, {1, 0}})), (Pairs{{0, 1}, {1, 0}}));
  EXPECT_EQ(pairs_of(make_graph(2, {{0, 0}, {0, 1}, {0, 1}})), (Pairs{{0, 1}}));
}

TEST(DagTest, CyclesAreListedPerStartInDiscoveryOrder) {
  struct Case {
    NodeIndex slots;
    std::vector<TestEdge> edges;
    Cycles cycles;
  };
  const Case cases[] = {
      {0, {}, {}},
      {3, {{0, 1}, {1, 2}}, {}},
      {3, {{0, 1}, {1, 2}, {2, 0}}, {{0, 1, 2, 0}, {1, 2, 0, 1}, {2, 0, 1, 2}}},
      {2, {{1, 1}}, {{1, 1}}},
      // Parallel edges: one cycle per combination.
      {2, {{0, 1}, {0, 1}, {1, 0}}, {{0, 1, 0}, {0, 1, 0}, {1, 0, 1}, {1, 0, 1}}},
      {3, {{0, 1}, {1, 0}, {1, 2}, {2, 1}}, {{0, 1, 0}, {1, 0, 1}, {1, 2, 1}, {2, 1, 2}}},
  };
  for (const Case& c : cases) EXPECT_EQ(dag::find_cycles(make_graph(c.slots, c.edges)), c.cycles);
}

// Every elementary cycle through a start, found by brute force over simple paths.
std::map<std::vector<NodeIndex>, int> brute_force_cycles(NodeIndex slots,
                                                         const std::vector<TestEdge>& edges) {
  // Counts matter: parallel edges produce the same slot sequence several times, and find_cycles
  // must list it just as often.
  std::map<std::vector<NodeIndex>, int> found;
  for (NodeIndex start = 0; start < slots; ++start) {
    std::vector<std::vector<NodeIndex>> open = {{start}};
    while (!open.empty()) {
      const std::vector<NodeIndex> path = open.back();
      open.pop_back();
      for (const TestEdge& edge : edges) {
        if (edge.source != path.back()) continue;
        std::vector<NodeIndex> longer = path;
        longer.push_back(edge.target);
        // The closing test comes first, because the start is already on the path and the repeat
        // check below would discard the cycle.
        if (edge.target == start) {
          ++found[longer];
        } else if (std::find(path.begin(), path.end(), edge.target) == path.end()) {
          open.push_back(longer);
        }
      }
    }
  }
  return found;
}

TEST(DagTest, CyclesMatchBruteForceOnDenseGraphs) {
  // A fixed seed gives the same graphs on every run; the unsigned arithmetic wraps by design of
  // the language.
  std::uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 30; ++round) {
    // Two to seven slots and at most 7 * 7 - 1 = 48 edges keep the brute force affordable, while
    // self-loops and parallel edges still occur.
    const NodeIndex slots = 2 + next() % 6;
    std::vector<TestEdge> edges;
    const int count = static_cast<int>(next() % (slots * slots));
    for (int i = 0; i < count; ++i) {
      edges.push_back(
          {static_cast<NodeIndex>(next() % slots), static_cast<NodeIndex>(next() % slots)});
    }
    std::map<std::vector<NodeIndex>, int> listed;
    for (const auto& cycle : dag::find_cycles(make_graph(slots, edges))) ++listed[cycle];
    EXPECT_EQ(listed, brute_force_cycles(slots, edges)) << "round " << round;
  }
}

TEST(DagTest, CycleSearchStopsWhenInterrupted) {
  // All ordered pairs of 9 slots are joined, 72 edges. The cycles through all nine slots alone
  // number 8! = 40,320, so the search is long enough to reach the hook.
  std::vector<TestEdge> edges;
  for (NodeIndex u = 0; u < 9; ++u) {
    for (NodeIndex v = 0; v < 9; ++v) {
      if (u != v) edges.push_back({u, v});
    }
  }
  const CsrGraph graph = make_graph(9, edges);
  // Installed after the graph is finished, so that the exception can only come from the search and
  // not from the build.
  testing::AlwaysInterrupt interrupt;
  EXPECT_THROW(dag::find_cycles(graph), Interrupted);
}

}  // namespace
}  // namespace kestrin::algo
