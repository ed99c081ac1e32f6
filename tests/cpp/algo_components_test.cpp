// Weak and strong components (numbering, removed slots, one large set and many small ones checked
// against a plain search, chains too long for recursion) and the greedy colourings.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "algo_graph_fixture.hpp"
#include "kestrin/algo/coloring.hpp"
#include "kestrin/algo/components.hpp"

namespace kestrin::algo {
namespace {

using testing::make_graph;
constexpr std::uint64_t kNone = kNoComponent;

TEST(ComponentsTest, WeakComponentsFollowRelationshipsBothWays) {
  struct Case {
    NodeIndex slots;
    std::vector<testing::TestEdge> edges;
    std::vector<std::uint64_t> component_of;
    std::vector<std::uint64_t> sizes;
  };
  const Case cases[] = {
      {0, {}, {}, {}},
      // a -> b <- c and b -> a, c -> b are one component whatever the direction.
      {3, {{0, 1}, {2, 1}}, {0, 0, 0}, {3}},
      {3, {{1, 0}, {2, 1}}, {0, 0, 0}, {3}},
      // Isolated slots and a pair reached only backwards; numbered by lowest slot.
      {5, {{4, 1}, {3, 3}}, {0, 1, 2, 3, 1}, {1, 2, 1, 1}},
  };
  for (const Case& c : cases) {
    const Components result = components::connected_components(make_graph(c.slots, c.edges));
    EXPECT_EQ(result.component_of, c.component_of);
    EXPECT_EQ(result.sizes, c.sizes);
    EXPECT_EQ(result.component_count, c.sizes.size());
  }
}

// The weak components by a plain search over both lists: numbered by lowest slot.
Components reference_weak_components(const CsrGraph& graph) {
  Components result;
  result.component_of.assign(graph.slot_count(), kNone);
  for (NodeIndex seed = 0; seed < graph.slot_count(); ++seed) {
    if (!graph.is_live(seed) || result.component_of[seed] != kNone) continue;
    std::vector<NodeIndex> stack{seed};
    result.component_of[seed] = result.component_count;
    result.sizes.push_back(0);
    while (!stack.empty()) {
      const NodeIndex v = stack.back();
      stack.pop_back();
      ++result.sizes.back();
      for (const auto& list : {graph.out_neighbours(v), graph.in_neighbours(v)}) {
        for (const NodeIndex w : list) {
          if (result.component_of[w] != kNone) continue;
          result.component_of[w] = result.component_count;
          stack.push_back(w);
        }
      }
    }
    ++result.component_count;
  }
  return result;
}

TEST(ComponentsTest, WeakComponentsOfOneLargeSetAndOfManySmallOnes) {
  // Slots 1 .. 9 form one set through their first out-neighbours; slot 0 is reached only by the
  // third entry of slot 1's outgoing list, so only its own incoming list can join it.
  std::vector<testing::TestEdge> ring;
  for (NodeIndex v = 1; v <= 9; ++v) ring.push_back({v, v % 9 + 1});
  ring.push_back({1, 3});
  ring.push_back({1, 0});
  const Components joined = components::connected_components(make_graph(10, ring));
  EXPECT_EQ(joined.component_count, 1u);

  // Random graphs from a forest of pairs to a dense mesh, some with removed slots.
  std::mt19937 random(7);
  for (const NodeIndex n : {1u, 60u, 3000u}) {
    for (const double density : {0.3, 0.8, 1.5, 6.0}) {
      for (const bool with_removed : {false, true}) {
        std::vector<bool> removed(n, false);
        if (with_removed) {
          for (NodeIndex v = 0; v < n; v += 7) removed[v] = true;
        }
        std::uniform_int_distribution<NodeIndex> slot(0, n - 1);
        CsrGraph::Builder builder(n);
        for (std::uint64_t e = 0; e < static_cast<std::uint64_t>(density * n); ++e) {
          const NodeIndex u = slot(random);
          const NodeIndex v = slot(random);
          if (!removed[u] && !removed[v]) builder.add_edge(u, v, 1.0);
        }
        for (NodeIndex v = 0; v < n; ++v) {
          if (removed[v]) builder.remove_slot(v);
        }
        const CsrGraph graph = std::move(builder).build();
        const Components expected = reference_weak_components(graph);
        const Components result = components::connected_components(graph);
        EXPECT_EQ(result.component_of, expected.component_of) << n << " " << density;
        EXPECT_EQ(result.sizes, expected.sizes) << n << " " << density;
      }
    }
  }
}

TEST(ComponentsTest, RemovedSlotsBelongToNoComponent) {
  const CsrGraph graph = make_graph(4, {{0, 3}}, {1, 2});
  for (const Components& result : {components::connected_components(graph),
                                   components::strongly_connected_components(graph)}) {
    EXPECT_EQ(result.component_of[1], kNone);
    EXPECT_EQ(result.component_of[2], kNone);
    EXPECT_EQ(result.sizes.size(), result.component_count);
  }
  EXPECT_EQ(components::connected_components(graph).sizes, (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(components::strongly_connected_components(graph).component_of,
            (std::vector<std::uint64_t>{1, kNone, kNone, 0}));
}

TEST(ComponentsTest, StrongComponentsAreNumberedInCompletionOrder) {
  struct Case {
    NodeIndex slots;
    std::vector<testing::TestEdge> edges;
    std::vector<std::uint64_t> component_of;
  };
  const Case cases[] = {
      {3, {{0, 1}, {1, 2}, {2, 0}}, {0, 0, 0}},
      {3, {{0, 1}, {1, 2}}, {2, 1, 0}},
      // {2, 3} completes before {0, 1}; slot 4 is alone and seeded last.
      {5, {{0, 1}, {1, 0}, {1, 2}, {2, 3}, {3, 2}}, {1, 1, 0, 0, 2}},
      // A low link taken from a slot still on the stack through a cross edge.
      {4, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 1}}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(components::strongly_connected_components(make_graph(c.slots, c.edges)).component_of,
              c.component_of);
  }
}

TEST(ComponentsTest, LongChainsDoNotExhaustTheStack) {
  constexpr NodeIndex kLength = 300'000;
  std::vector<testing::TestEdge> edges;
  for (NodeIndex v = 0; v + 1 < kLength; ++v) edges.push_back({v, v + 1});
  edges.push_back({kLength - 1, 0});
  const CsrGraph graph = make_graph(kLength, edges);
  EXPECT_EQ(components::strongly_connected_components(graph).component_count, 1u);
  EXPECT_EQ(components::connected_components(graph).component_count, 1u);
}

TEST(ColoringTest, NodeColoringSeesBothDirections) {
  struct Case {
    NodeIndex slots;
    std::vector<testing::TestEdge> edges;
    NodeColoring colors;
  };
  const Case cases[] = {
      {0, {}, {}},
      {3, {{0, 1}, {1, 2}, {0, 2}}, {0, 1, 2}},
      {3, {{0, 1}, {1, 2}}, {0, 1, 0}},
      // A self-loop does not constrain its slot; parallel edges count once.
      {2, {{0, 0}, {0, 1}, {0, 1}}, {0, 1}},
      {4, {{0, 2}, {2, 3}, {3, 1}}, {0, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coloring::node_coloring(make_graph(c.slots, c.edges)), c.colors);
  }
  EXPECT_EQ(coloring::node_coloring(make_graph(3, {{0, 2}}, {1})), (NodeColoring{0, kNoColor, 1}));
}

TEST(ColoringTest, GreedyOrders) {
  const CsrGraph graph = make_graph(4, {{0, 1}, {0, 2}, {0, 3}, {1, 2}});
  // Smallest last removes 2, 1, 3, 0 and colours 0, 3, 1, 2.
  EXPECT_EQ(coloring::greedy_coloring(graph, ColoringOrder::SmallestLast),
            (NodeColoring{0, 1, 2, 1}));
  // Degree descending colours 0, 1, 2, 3 (1 and 2 keep slot order), here as the slot order does.
  EXPECT_EQ(coloring::greedy_coloring(graph, ColoringOrder::DegreeDescending),
            coloring::greedy_coloring(graph, ColoringOrder::SlotOrder));
  // The degree-descending order a, c, d, b needs two colours where the slot order needs three.
  const CsrGraph chain = make_graph(4, {{0, 2}, {2, 3}, {3, 1}});
  EXPECT_EQ(coloring::greedy_coloring(chain, ColoringOrder::DegreeDescending),
            (NodeColoring{0, 1, 1, 0}));
  EXPECT_EQ(coloring::chromatic_number(chain), 2u);
}

TEST(ColoringTest, ChromaticNumberIsTheBestOfThreeOrders) {
  EXPECT_EQ(coloring::chromatic_number(make_graph(0, {})), 1u);
  EXPECT_EQ(coloring::chromatic_number(make_graph(1, {})), 1u);
  EXPECT_EQ(coloring::chromatic_number(make_graph(2, {{0, 1}})), 2u);
  EXPECT_EQ(coloring::chromatic_number(make_graph(3, {{0, 1}, {1, 2}, {2, 0}})), 3u);
}

TEST(ColoringTest, EdgeColoringKeepsOneColourPerPair) {
  struct Case {
    NodeIndex slots;
    std::vector<testing::TestEdge> edges;
    std::vector<std::vector<std::uint64_t>> colors;  // {source, target, colour}
  };
  const Case cases[] = {
      {3, {{0, 1}, {1, 2}}, {{0, 1, 0}, {1, 2, 1}}},
      // The later parallel edge finds the pair's colour in use and replaces it.
      {2, {{0, 1}, {0, 1}}, {{0, 1, 1}}},
      {2, {{0, 1}, {1, 0}}, {{0, 1, 0}, {1, 0, 1}}},
      {2, {{0, 0}, {0, 1}}, {{0, 0, 0}, {0, 1, 1}}},
      // Pairs come in the order of their first edge in the edge walk.
      {3, {{2, 0}, {0, 2}, {0, 1}, {0, 2}}, {{0, 2, 2}, {0, 1, 1}, {2, 0, 0}}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::uint64_t>> colors;
    for (const PairColor& pair : coloring::edge_coloring(make_graph(c.slots, c.edges))) {
      colors.push_back({pair.source, pair.target, pair.color});
    }
    EXPECT_EQ(colors, c.colors);
  }
}

}  // namespace
}  // namespace kestrin::algo
