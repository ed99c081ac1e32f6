// The algorithms' graphs: AdjacencyGraph, its compressed-sparse-row snapshot, and the working
// graph of a PropertyGraph (dense order, edge order, weights, caching).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "algo_graph_fixture.hpp"
#include "graph_test_support.hpp"
#include "kestrin/algo/csr_graph.hpp"
#include "kestrin/algo/working_graph.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/adjacency_graph.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin::algo {
namespace {

using graph_test::add_node;
using graph_test::add_rel;

// Pins down the slot numbers, list orders, edge ids and costs that the graph structures hand on to
// one another. AdjacencyGraph is changed step by step and its lists are checked entry for entry,
// once also against a second graph that receives the same changes plus reservations.
// CsrGraph::from_adjacency then has to carry the surviving slots and lists over, and WorkingGraph
// has to derive its own from the slots of a PropertyGraph. The final tests cover when
// working_graph returns the same snapshot again and that an interrupted build leaves nothing
// behind.
std::vector<AdjacencySlot> neighbours(std::span<const AdjacencyEdge> list) {
  std::vector<AdjacencySlot> out;
  for (const AdjacencyEdge& edge : list) out.push_back(edge.neighbour);
  return out;
}

// Copies the span because std::span has no operator== for EXPECT_EQ to use.
std::vector<NodeIndex> as_vector(std::span<const NodeIndex> span) {
  return {span.begin(), span.end()};
}

TEST(AdjacencyGraphTest, SlotsAreDenseAndReused) {
  AdjacencyGraph graph;
  EXPECT_EQ(graph.add_node(), 0u);
  EXPECT_EQ(graph.add_node(), 1u);
  EXPECT_EQ(graph.add_node(), 2u);
  EXPECT_TRUE(graph.remove_node(1));
  EXPECT_FALSE(graph.remove_node(1));
  EXPECT_FALSE(graph.is_live(1));
  EXPECT_EQ(graph.nodes(), (std::vector<AdjacencySlot>{0, 2}));
  // The vacated slot is handed out before a new one is appended, so slot_count() stays at 3. A
  // slot number kept across a removal can therefore come to mean another node.
  EXPECT_EQ(graph.add_node(), 1u);
  EXPECT_EQ(graph.slot_count(), 3u);
  EXPECT_EQ(graph.node_count(), 3u);
  EXPECT_EQ(graph.nodes(), (std::vector<AdjacencySlot>{0, 1, 2}));
}

TEST(AdjacencyGraphTest, RefusedEdgesTakeNoId) {
  AdjacencyGraph graph;
  graph.add_node();
  graph.add_node();
  graph.remove_node(1);
  // Slot 1 is dead and slot 7 never existed. Both refusals must leave the id counter alone, so the
  // first accepted edge below still gets id 0.
  EXPECT_FALSE(graph.add_edge(0, 1, std::nullopt));
  EXPECT_FALSE(graph.add_edge(0, 7, std::nullopt));
  graph.add_node();
  EXPECT_TRUE(graph.add_edge(0, 1, 2.5));
  ASSERT_EQ(graph.out_edges(0).size(), 1u);
  // The edge has an entry at each end with the same cost and id. The neighbour is the opposite
  // end, and the last field sets the incoming entry apart.
  EXPECT_EQ(graph.out_edges(0)[0], (AdjacencyEdge{2.5, 0, 1, false}));
  EXPECT_EQ(graph.in_edges(1)[0], (AdjacencyEdge{2.5, 0, 0, true}));
  EXPECT_TRUE(graph.out_edges(9).empty());
}

TEST(AdjacencyGraphTest, RemoveEdgeByIdAndSwapRemoval) {
  AdjacencyGraph graph;
  for (int i = 0; i < 4; ++i) graph.add_node();
  graph.add_edge(0, 1, std::nullopt);  // id 0
  graph.add_edge(0, 1, std::nullopt);  // id 1
  // The id has to belong to an edge between these two slots; with an unknown id nothing is
  // removed, although two edges join them.
  EXPECT_FALSE(graph.remove_edge(0, 1, 7));
  EXPECT_EQ(graph.edge_count(), 2u);
  EXPECT_TRUE(graph.remove_edge(0, 1, 1));
  ASSERT_EQ(graph.out_edges(0).size(), 1u);
  EXPECT_EQ(graph.out_edges(0)[0].id, 0u);
  EXPECT_EQ(graph.in_edges(1)[0].id, 0u);
  graph.add_edge(0, 2, std::nullopt);
  // Ids are not reused: id 1 was removed above, yet the next edge gets 2.
  EXPECT_EQ(graph.out_edges(0).back().id, 2u);
  graph.add_edge(0, 3, std::nullopt);
  // Lists 1, 2, 3: removing the first moves the last into its place.
  EXPECT_TRUE(graph.remove_edge(0, 1, 0));
  EXPECT_EQ(neighbours(graph.out_edges(0)), (std::vector<AdjacencySlot>{3, 2}));
}

TEST(AdjacencyGraphTest, RemoveNodeTakesEveryEdgeAtIt) {
  AdjacencyGraph graph;
  for (int i = 0; i < 5; ++i) graph.add_node();
  // A self-loop both leaves and enters its slot but is one edge, so removing the node must lower
  // the count once, to 0, and not twice.
  graph.add_edge(4, 4, std::nullopt);
  EXPECT_TRUE(graph.has_edge(4, 4));
  EXPECT_EQ(graph.edges().size(), 1u);
  EXPECT_TRUE(graph.remove_node(4));
  EXPECT_EQ(graph.edge_count(), 0u);

  // Ids continue after the self-loop's 0, so these five edges get 1 to 5. Removing slot 1 takes
  // the first four and leaves 0 -> 2 with id 5, as the last check expects.
  graph.add_edge(0, 1, std::nullopt);
  graph.add_edge(1, 0, std::nullopt);
  graph.add_edge(1, 1, std::nullopt);
  graph.add_edge(2, 1, std::nullopt);
  graph.add_edge(0, 2, std::nullopt);
  EXPECT_TRUE(graph.remove_node(1));
  EXPECT_EQ(graph.edge_count(), 1u);
  EXPECT_EQ(neighbours(graph.out_edges(0)), (std::vector<AdjacencySlot>{2}));
  EXPECT_TRUE(graph.in_edges(0).empty());
  EXPECT_TRUE(graph.out_edges(2).empty());
  // The new node takes over slot 1 and must find both lists empty, or it would inherit edges of
  // the removed node.
  EXPECT_EQ(graph.add_node(), 1u);
  EXPECT_TRUE(graph.out_edges(1).empty());
  EXPECT_TRUE(graph.in_edges(1).empty());
  const std::vector<EdgeRecord> all = graph.edges();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], (EdgeRecord{std::nullopt, 0, 2, 5}));
}

TEST(AdjacencyGraphTest, UndirectedEdgesCountOnce) {
  GraphConfig undirected;
  undirected.directed = false;
  AdjacencyGraph graph(undirected);
  for (int i = 0; i < 3; ++i) graph.add_node();
  graph.add_edge(0, 1, std::nullopt);
  graph.add_edge(2, 2, std::nullopt);
  EXPECT_EQ(graph.edge_count(), 2u);
  // edges() gives two records for each undirected edge, the self-loop included, so 2 edges yield 4
  // records while edge_count() stays at 2.
  EXPECT_EQ(graph.edges().size(), 4u);
  EXPECT_TRUE(graph.in_edges(0).empty());
  // The self-loop accounts for two records but one edge, so the count drops from 2 to 1.
  graph.remove_node(2);
  EXPECT_EQ(graph.edge_count(), 1u);
  graph.remove_node(0);
  EXPECT_EQ(graph.edge_count(), 0u);
  EXPECT_TRUE(graph.out_edges(1).empty());
}

TEST(AdjacencyGraphTest, ListsReservedTogetherLieInSlotOrder) {
  // 2,000 slots, 30 entries in each list: room for many lists, laid out in one block.
  constexpr std::size_t kSlots = 2000;
  constexpr std::size_t kDegree = 30;
  AdjacencyGraph graph;
  for (std::size_t s = 0; s < kSlots; ++s) graph.add_node();
  const std::vector<std::size_t> room(kSlots, kDegree);
  graph.reserve_lists(room, room);
  for (AdjacencySlot s = 0; s < kSlots; ++s) {
    // Each slot gets edges to itself and the 29 slots after it, wrapping at the end. Every slot
    // thus also receives exactly 30, and both reservations are filled without being exceeded.
    for (std::size_t k = 0; k < kDegree; ++k) graph.add_edge(s, (s + k) % kSlots, std::nullopt);
  }
  for (AdjacencySlot s = 0; s + 1 < kSlots; ++s) {
    // Compares addresses: the end of one full list must be the start of the next. The outgoing
    // lists come first, and the check after the loop finds the incoming ones directly behind them.
    EXPECT_EQ(graph.out_edges(s).data() + kDegree, graph.out_edges(s + 1).data()) << s;
    EXPECT_EQ(graph.in_edges(s).data() + kDegree, graph.in_edges(s + 1).data()) << s;
  }
  EXPECT_EQ(graph.out_edges(kSlots - 1).data() + kDegree, graph.in_edges(0).data());
  // Lists that leave their room, and a moved graph, keep their entries.
  EXPECT_TRUE(graph.remove_node(7));  // and 0 -> 7 with it
  // Slot 0 has 29 entries left of its 30, so the first addition fills its room and the second
  // exceeds it, giving 31.
  graph.add_edge(0, 1, std::nullopt);
  graph.add_edge(0, 2, std::nullopt);
  AdjacencyGraph moved = std::move(graph);
  EXPECT_EQ(moved.out_edges(0).size(), kDegree + 1);
  EXPECT_EQ(moved.out_edges(0).back().neighbour, 2u);
  // Removing slot 7 takes 30 outgoing and 30 incoming edges, with its self-loop counted once: 59.
  // The total is 60,000 + 2 - 59 = 59,943.
  EXPECT_EQ(moved.edge_count(), kSlots * kDegree + 2 - (2 * kDegree - 1));
}

// Random changes to two graphs, one of them given room for its lists now and then (at times enough
// for a block of its own): their lists stay the same, entry for entry.
TEST(AdjacencyGraphTest, ReservedRoomChangesNoList) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937_64 random(7);
  for (int round = 0; round < 6; ++round) {
    AdjacencyGraph plain;
    AdjacencyGraph reserved;
    const auto pick = [&](std::uint64_t bound) { return random() % bound; };
    for (int step = 0; step < 3000; ++step) {
      // Counts dead slots as well, so the picks below also hit removed nodes, where both graphs
      // have to refuse in the same way.
      const std::uint64_t slots = plain.slot_count();
      const std::uint64_t kind = pick(100);
      // Starts every round with additions: with no slots yet, pick(slots) would take a remainder
      // by zero.
      if (slots < 2 || kind < 5) {
        EXPECT_EQ(plain.add_node(), reserved.add_node());
      } else if (kind < 8) {
        const AdjacencySlot v = pick(slots);
        EXPECT_EQ(plain.remove_node(v), reserved.remove_node(v));
      } else if (kind < 10) {
        std::vector<std::size_t> out(slots);
        std::vector<std::size_t> in(slots);
        // Either at most 4 entries per list, or up to 100,000 / slots. With 100 slots that is up
        // to 1,000 each, about 500 on average, so the 200 lists together ask for some 100,000
        // entries.
        const std::size_t most = pick(2) == 0 ? 4 : 100'000 / slots;
        for (std::size_t s = 0; s < slots; ++s) {
          out[s] = pick(most + 1);
          in[s] = pick(most + 1);
        }
        reserved.reserve_lists(out, in);
      } else if (kind < 25 && plain.edge_count() > 0) {
        const AdjacencySlot u = pick(slots);
        const auto list = plain.out_edges(u);
        if (list.empty()) continue;
        // Copied out of the span, since the removal from the plain graph changes the list behind
        // it while the second call still needs the neighbour and id.
        const AdjacencyEdge edge = list[pick(list.size())];
        EXPECT_TRUE(plain.remove_edge(u, edge.neighbour, edge.id));
        EXPECT_TRUE(reserved.remove_edge(u, edge.neighbour, edge.id));
      } else {
        const AdjacencySlot u = pick(slots);
        const AdjacencySlot v = pick(slots);
        EXPECT_EQ(plain.add_edge(u, v, std::nullopt), reserved.add_edge(u, v, std::nullopt));
      }
    }
    ASSERT_EQ(plain.slot_count(), reserved.slot_count());
    for (AdjacencySlot s = 0; s < plain.slot_count(); ++s) {
      // Compares order as well as content, so a reservation that rearranged a list would fail
      // here.
      EXPECT_TRUE(std::ranges::equal(plain.out_edges(s), reserved.out_edges(s))) << s;
      EXPECT_TRUE(std::ranges::equal(plain.in_edges(s), reserved.in_edges(s))) << s;
    }
    EXPECT_EQ(plain.edges(), reserved.edges());
  }
}

TEST(CsrGraphTest, SnapshotKeepsSlotsListOrdersAndTwins) {
  AdjacencyGraph graph;
  for (int i = 0; i < 4; ++i) graph.add_node();
  graph.add_edge(0, 1, 2.0);
  graph.add_edge(0, 2, std::nullopt);
  graph.add_edge(0, 3, std::nullopt);
  graph.add_edge(3, 1, -1.0);
  graph.remove_edge(0, 1, 0);  // outgoing(0) becomes 3, 2
  graph.add_edge(2, 1, std::nullopt);
  graph.remove_node(2);
  const CsrGraph csr = CsrGraph::from_adjacency(graph);
  // The removed slot 2 still counts as a slot, though not as a node: the snapshot keeps the
  // numbering of its source instead of closing the gap.
  EXPECT_EQ(csr.slot_count(), 4u);
  EXPECT_EQ(csr.node_count(), 3u);
  EXPECT_FALSE(csr.is_live(2));
  EXPECT_TRUE(csr.has_negative_costs());
  EXPECT_EQ(as_vector(csr.out_neighbours(0)), (std::vector<NodeIndex>{3}));
  EXPECT_EQ(as_vector(csr.in_neighbours(1)), (std::vector<NodeIndex>{3}));
  EXPECT_EQ(csr.out_costs(3)[0], -1.0);
  // The edge 0 -> 3 was added without a cost and reads as 1.0.
  EXPECT_EQ(csr.out_costs(0)[0], 1.0);
  for (NodeIndex v = 0; v < csr.slot_count(); ++v) {
    for (std::size_t i = 0; i < csr.in_edges(v).size(); ++i) {
      // An incoming entry holds the index of the same edge in the outgoing arrays. Its source must
      // be the neighbour at the same position i and its target the slot itself, which ties the two
      // directions together.
      const EdgeIndex twin = csr.in_edges(v)[i];
      EXPECT_EQ(csr.edge_source(twin), csr.in_neighbours(v)[i]);
      EXPECT_EQ(csr.edge_target(twin), v);
    }
  }
}

TEST(WorkingGraphTest, DenseIndicesFollowStoreSlots) {
  PropertyGraph store;
  const NodeId a = add_node(store);
  const NodeId b = add_node(store);
  const NodeId c = add_node(store);
  store.delete_node(b);
  {
    const WorkingGraph working(store);
    EXPECT_EQ(std::vector<NodeId>(working.index_to_id().begin(), working.index_to_id().end()),
              (std::vector<NodeId>{a, c}));
    // c was the third node added but has index 1, because the deleted b leaves no gap in the dense
    // numbering.
    EXPECT_EQ(working.index_of(c), 1u);
    EXPECT_FALSE(working.index_of(b).has_value());
  }
  // The new node reuses the vacated slot and with it the lower dense index.
  const NodeId d = add_node(store);
  const WorkingGraph working(store);
  EXPECT_EQ(std::vector<NodeId>(working.index_to_id().begin(), working.index_to_id().end()),
            (std::vector<NodeId>{a, d, c}));
  EXPECT_TRUE(WorkingGraph(PropertyGraph()).index_to_id().empty());
}

TEST(WorkingGraphTest, EdgesInStoreSlotOrderWithNumericWeights) {
  PropertyGraph store;
  const NodeId a = add_node(store);
  const NodeId b = add_node(store);
  const auto weight = [](Value value) {
    ValueMap map;
    map.insert("weight", std::move(value));
    return map;
  };
  add_rel(store, a, b, "R", weight(Value::integer(3)));
  const RelationshipId gone = add_rel(store, a, b, "R", weight(Value::floating(-1.5)));
  // Only numbers serve as weights: this string and the boolean below both read as the default cost
  // 1.0.
  add_rel(store, a, b, "R", weight(Value::string("3")));
  // 2^53 + 1 has no exact double and rounds to 2^53, which is the 9007199254740992.0 expected
  // below.
  add_rel(store, a, b, "R", weight(Value::integer((std::int64_t{1} << 53) + 1)));
  add_rel(store, a, a, "R", weight(Value::boolean(true)));
  store.delete_relationship(gone);
  // Takes the vacated second slot, ahead of the older ones behind it.
  add_rel(store, a, b, "R", weight(Value::floating(2.5)));
  const WorkingGraph working(store);
  const CsrGraph& graph = working.graph();
  EXPECT_EQ(as_vector(graph.out_neighbours(0)), (std::vector<NodeIndex>{1, 1, 1, 1, 0}));
  const auto costs = graph.out_costs(0);
  EXPECT_EQ(std::vector<double>(costs.begin(), costs.end()),
            (std::vector<double>{3.0, 2.5, 1.0, 9007199254740992.0, 1.0}));
  EXPECT_EQ(as_vector(graph.in_neighbours(0)), (std::vector<NodeIndex>{0}));
  EXPECT_EQ(graph.in_degree(1), 4u);
}

TEST(WorkingGraphTest, CacheLastsUntilTopologyOrWeightsChange) {
  PropertyGraph store;
  const NodeId a = add_node(store);
  const NodeId b = add_node(store);
  const RelationshipId r = add_rel(store, a, b);
  const auto first = working_graph(store);
  // Compares the returned handles, not the graphs' contents: an equal but rebuilt snapshot would
  // fail.
  EXPECT_EQ(working_graph(store), first);
  // Node properties and labels affect neither edges nor costs, so these changes must not discard
  // the cached snapshot.
  store.set_node_property(a, Str("x"), Value::integer(1));
  store.add_label(a, "L");
  EXPECT_EQ(working_graph(store), first);
  store.set_relationship_property(r, Str("weight"), Value::integer(4));
  const auto second = working_graph(store);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->graph().out_costs(0)[0], 4.0);
  EXPECT_EQ(first->graph().out_costs(0)[0], 1.0);  // a snapshot never changes
  store.detach_delete_node(b);
  EXPECT_EQ(working_graph(store)->graph().edge_count(), 0u);
}

TEST(WorkingGraphTest, LongBuildsStopWhenAsked) {
  // Enough relationships that every pass over them reaches the hook.
  const int count = 3 * static_cast<int>(kInterruptInterval);
  PropertyGraph store;
  const NodeId a = add_node(store);
  const NodeId b = add_node(store);
  AdjacencyGraph adjacency;
  adjacency.add_node();
  adjacency.add_node();
  CsrGraph::Builder builder(2);
  for (int i = 0; i < count; ++i) {
    add_rel(store, a, b);
    adjacency.add_edge(0, 1, 1.0);
    builder.add_edge(0, 1, 1.0);
  }
  {
    // All three inputs are complete before the hook is installed, so each exception comes from the
    // build under test. Leaving the scope restores the previous hook; otherwise the last check
    // would be interrupted too.
    const testing::AlwaysInterrupt interrupt;
    EXPECT_THROW(working_graph(store), Interrupted);
    EXPECT_THROW(CsrGraph::from_adjacency(adjacency), Interrupted);
    EXPECT_THROW(std::move(builder).build(), Interrupted);
  }
  // Nothing half built was kept.
  EXPECT_EQ(working_graph(store)->graph().edge_count(), static_cast<std::uint64_t>(count));
}

}  // namespace
}  // namespace kestrin::algo
