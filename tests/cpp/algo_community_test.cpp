// Community detection: modularity, the assembly of results, label propagation, Louvain and
// Girvan-Newman (partitions, path counts beyond 64 bits, interruption).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "algo_graph_fixture.hpp"
#include "kestrin/algo/community.hpp"
#include "kestrin/algo/girvan_newman.hpp"
#include "kestrin/algo/louvain.hpp"

namespace kestrin::algo {
namespace {

using testing::make_graph;
using testing::TestEdge;
using Partition = std::vector<std::vector<NodeIndex>>;

constexpr std::uint64_t kNone = kNoCommunity;

// Two directed triangles a -> b -> c -> a and d -> e -> f -> d joined by c -> d.
const std::vector<TestEdge> kTwoTriangles = {{0, 1}, {1, 2}, {2, 0}, {3, 4},
                                             {4, 5}, {5, 3}, {2, 3}};

// The member lists sorted, for comparing partitions whatever their numbering.
Partition sorted_partition(const CommunityResult& result) {
  Partition partition = result.communities;
  std::sort(partition.begin(), partition.end());
  return partition;
}

// Checks that node_to_community and communities describe one another.
void expect_consistent(const CommunityResult& result) {
  std::uint64_t assigned = 0;
  for (std::size_t number = 0; number < result.communities.size(); ++number) {
    for (const NodeIndex slot : result.communities[number]) {
      ASSERT_LT(slot, result.node_to_community.size());
      EXPECT_EQ(result.node_to_community[slot], number);
      ++assigned;
    }
  }
  EXPECT_EQ(assigned, static_cast<std::uint64_t>(std::count_if(
                          result.node_to_community.begin(), result.node_to_community.end(),
                          [](std::uint64_t number) { return number != kNone; })));
}

TEST(CommunityTest, Modularity) {
  struct Case {
    NodeIndex slots;
    std::vector<TestEdge> edges;
    CommunityAssignment assignment;
    double modularity;
  };
  const Case cases[] = {
      {2, {}, {0, 0}, 0.0},
      {2, {{0, 1}}, {0, 0}, 0.25},
      {2, {{0, 1}}, {0, 1}, -0.25},
      {3, {{0, 1}, {1, 2}, {2, 0}}, {0, 0, 0}, 0.25},
      {3, {{0, 1}, {1, 2}, {2, 0}}, {0, 1, 2}, -1.0 / 12},
      // Parallel edges raise the degrees but not the adjacency.
      {2, {{0, 1}, {0, 1}}, {1, 1}, 0.0},
      {4, {{0, 1}, {2, 3}}, {0, 0, 2, 2}, 0.375},
      {3, {{0, 1}, {1, 2}}, {0, 1, 1}, 0.125},
      {3, {{0, 1}, {1, 2}}, {0, 0, 2}, 0.0},
      {6, kTwoTriangles, {0, 0, 0, 5, 5, 5}, 59.0 / 196},
      // Unassigned slots contribute nothing.
      {2, {{0, 1}}, {}, 0.0},
      {3, {{0, 1}, {1, 2}}, {0, 0}, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(community::modularity(make_graph(c.slots, c.edges), c.assignment), c.modularity,
                1e-12);
  }
}

TEST(CommunityTest, ResultAssemblyNumbersLabelsAndSkipsRemovedSlots) {
  const CsrGraph graph = make_graph(5, {{0, 4}}, {2});
  const CommunityResult result = community::build_community_result(graph, {3, 0, 3, kNone, 0});
  EXPECT_EQ(result.node_to_community, (std::vector<std::uint64_t>{0, 1, kNone, kNone, 1}));
  EXPECT_EQ(result.communities, (Partition{{0}, {1, 4}}));
  EXPECT_DOUBLE_EQ(result.modularity, -0.25);
}

TEST(CommunityTest, LabelPropagation) {
  struct Case {
    NodeIndex slots;
    std::vector<TestEdge> edges;
    std::uint64_t max_iter;
    Partition partition;
  };
  const Case cases[] = {
      {0, {}, 50, {{}}},
      {1, {}, 50, {{0}}},
      {2, {{0, 1}}, 50, {{0, 1}}},
      // b sees labels 2 and 1 once each and keeps the smaller.
      {3, {{0, 1}, {1, 2}}, 50, {{0, 1, 2}}},
      {4, {{0, 1}, {2, 3}}, 50, {{0, 1}, {2, 3}}},
      {3, {{0, 1}, {1, 2}}, 0, {{0}, {1}, {2}}},
      // A self-loop gives its slot's own label two votes.
      {3, {{0, 0}, {0, 1}, {2, 0}}, 50, {{0, 1, 2}}},
  };
  for (const Case& c : cases) {
    const CommunityResult result =
        community::label_propagation(make_graph(c.slots, c.edges), c.max_iter);
    EXPECT_EQ(sorted_partition(result), c.partition);
    expect_consistent(result);
  }
  const CommunityResult empty = community::label_propagation(make_graph(0, {}), 50);
  EXPECT_TRUE(empty.node_to_community.empty());
  EXPECT_EQ(empty.modularity, 0.0);
  const CommunityResult removed = community::label_propagation(make_graph(3, {{0, 2}}, {1}), 50);
  EXPECT_EQ(removed.communities, (Partition{{0, 2}}));
}

TEST(LouvainTest, Partitions) {
  struct Case {
    NodeIndex slots;
    std::vector<TestEdge> edges;
    std::optional<double> resolution;
    Partition partition;
    double modularity;
  };
  const Case cases[] = {
      {3, {}, std::nullopt, {{0}, {1}, {2}}, 0.0},
      {2, {{0, 1}}, std::nullopt, {{0, 1}}, 0.25},
      {2, {{0, 1}, {1, 0}}, std::nullopt, {{0, 1}}, 0.25},
      {3, {{0, 1}, {1, 2}}, std::nullopt, {{0, 1, 2}}, 0.25},
      // Every slot keeps following its successor's community through all 100 iterations.
      {3, {{0, 1}, {1, 2}, {2, 0}}, std::nullopt, {{0, 2}, {1}}, 1.0 / 36},
      // Resolution 0 moves nobody.
      {3, {{0, 1}, {1, 2}}, 0.0, {{0}, {1}, {2}}, -1.0 / 8},
      // Weights decide between candidates of otherwise equal gain; without them the first wins.
      {3, {{0, 1}, {0, 2, 3.0}}, std::nullopt, {{0, 2}, {1}}, 0.0},
      {3, {{0, 1}, {0, 2}}, std::nullopt, {{0, 1}, {2}}, 0.0},
  };
  for (const Case& c : cases) {
    const CommunityResult result =
        community::louvain(make_graph(c.slots, c.edges), c.resolution, 100);
    EXPECT_EQ(sorted_partition(result), c.partition);
    EXPECT_NEAR(result.modularity, c.modularity, 1e-12);
    expect_consistent(result);
  }
}

TEST(LouvainTest, WithoutEdgesNumbersLiveSlotsInOrder) {
  const CommunityResult result = community::louvain(make_graph(4, {}, {1}), std::nullopt, 100);
  EXPECT_EQ(result.communities, (Partition{{0}, {2}, {3}}));
  EXPECT_EQ(result.node_to_community, (std::vector<std::uint64_t>{0, kNone, 1, 2}));
}

TEST(GirvanNewmanTest, Partitions) {
  struct Case {
    NodeIndex slots;
    std::vector<TestEdge> edges;
    std::uint64_t k;
    Partition partition;
    double modularity;
  };
  const Case cases[] = {
      // k not above the component count: the components, nothing removed.
      {4, {{0, 1}, {2, 3}}, 0, {{0, 1}, {2, 3}}, 0.375},
      {4, {{0, 1}, {2, 3}}, 2, {{0, 1}, {2, 3}}, 0.375},
      // More communities than slots: empty.
      {3, {{0, 1}, {1, 2}}, 4, {}, 0.0},
      {0, {}, 1, {}, 0.0},
      {0, {}, 0, {}, 0.0},
      {6, kTwoTriangles, 2, {{0, 1, 2}, {3, 4, 5}}, 59.0 / 196},
      {2, {{0, 1}, {1, 0}}, 2, {{0}, {1}}, -0.125},
      {2, {{0, 1}, {0, 1}}, 2, {{0}, {1}}, -0.25},
      // A self-loop pair scores nothing; the pair that splits goes first.
      {2, {{0, 0}, {0, 1}}, 2, {{0}, {1}}, 0.0},
      // Once every pair is gone the count still falls short: empty.
      {2, {{0, 0}, {0, 1}}, 3, {}, 0.0},
      {3, {{0, 1}, {1, 2}}, 3, {{0}, {1}, {2}}, -1.0 / 8},
  };
  for (const Case& c : cases) {
    const CommunityResult result = community::girvan_newman(make_graph(c.slots, c.edges), c.k);
    EXPECT_EQ(sorted_partition(result), c.partition) << c.k;
    EXPECT_NEAR(result.modularity, c.modularity, 1e-12) << c.k;
    expect_consistent(result);
  }
  // Both pairs of a path score alike; either split is right.
  const CommunityResult path = community::girvan_newman(make_graph(3, {{0, 1}, {1, 2}}), 2);
  const Partition split = sorted_partition(path);
  EXPECT_TRUE(split == (Partition{{0}, {1, 2}}) || split == (Partition{{0, 1}, {2}}));
}

// More shortest paths than 64 bits can count: a chain of 70 diamonds has 2^70 of them end to end.
TEST(GirvanNewmanTest, CountsShortestPathsBeyondSixtyFourBits) {
  constexpr NodeIndex kDiamonds = 70;
  std::vector<TestEdge> edges;
  for (NodeIndex d = 0; d < kDiamonds; ++d) {
    const NodeIndex left = 3 * d;
    const NodeIndex right = 3 * d + 3;
    edges.insert(edges.end(),
                 {{left, left + 1}, {left, left + 2}, {left + 1, right}, {left + 2, right}});
  }
  const CommunityResult result = community::girvan_newman(make_graph(3 * kDiamonds + 1, edges), 2);
  ASSERT_EQ(result.communities.size(), 2u);
  // The central diamond carries the most paths and is cut there.
  for (const auto& members : result.communities) EXPECT_GE(members.size(), 100u);
  EXPECT_TRUE(std::isfinite(result.modularity));
}

TEST(GirvanNewmanTest, StopsWhenInterrupted) {
  std::vector<TestEdge> edges;
  for (NodeIndex u = 0; u < 60; ++u) {
    for (NodeIndex v = 0; v < 60; ++v) {
      if (u != v) edges.push_back({u, v});
    }
  }
  const CsrGraph graph = make_graph(60, edges);
  testing::AlwaysInterrupt interrupt;
  EXPECT_THROW(community::girvan_newman(graph, 2), Interrupted);
}

}  // namespace
}  // namespace kestrin::algo
