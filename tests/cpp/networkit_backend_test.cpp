// NetworKitBackend's own behaviour: relationship ids from 0, oldest-first adjacency with
// swap-removal, its deletion refusal, its shortest path, records opened for writing, and the
// agreement between its records and its adjacency graph.
#include "kestrin/graph/backends/networkit_backend.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "graph_test_support.hpp"
#include "kestrin/algo/centrality.hpp"
#include "kestrin/algo/working_graph.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::add_rel;
using graph_test::error_of;
using graph_test::ids;
using graph_test::rel_ids;
using Ids = std::vector<std::uint64_t>;

TEST(NetworKitBackendTest, RelationshipIdsStartAtZeroAndFailuresUseNoId) {
  NetworKitBackend graph;
  EXPECT_EQ(add_node(graph, {"A"}), 1u);
  EXPECT_EQ(add_node(graph), 2u);
  EXPECT_EQ(error_of([&] { add_rel(graph, 1, 99); }), "Node not found: 99");
  EXPECT_EQ(error_of([&] { add_rel(graph, 98, 99); }), "Node not found: 98");
  EXPECT_EQ(add_rel(graph, 1, 2), 0u);
  EXPECT_EQ(add_rel(graph, 2, 1), 1u);
  EXPECT_EQ(graph.node_count(), 2u);
  EXPECT_EQ(graph.edge_count(), 2u);
  EXPECT_EQ(graph.relationship_endpoints(0), (Endpoints{1, 2}));
  EXPECT_EQ(graph.relationship_endpoints(1), (Endpoints{2, 1}));
  // Relationship 0 is an ordinary relationship: found, changed and deleted by its id.
  graph.set_relationship_property(0, Str("w"), Value::integer(1));
  EXPECT_EQ(graph.get_relationship(0)->properties().size(), 1u);
  EXPECT_EQ(graph.delete_relationship(0).id(), 0u);
  EXPECT_EQ(graph.get_relationship(0), nullptr);
  EXPECT_EQ(ids(graph.all_relationships()), (Ids{1}));
}

TEST(NetworKitBackendTest, DeletedNodeSlotsAreReused) {
  NetworKitBackend graph;
  for (int i = 0; i < 4; ++i) add_node(graph);
  const auto slot_of_two = graph.slot_of(2);
  graph.delete_node(3);
  graph.delete_node(2);
  // The most recently freed slot first; ids are never reused.
  EXPECT_EQ(add_node(graph), 5u);
  EXPECT_EQ(graph.slot_of(5), slot_of_two);
  EXPECT_EQ(graph.get_node(2), nullptr);
  EXPECT_EQ(graph.slot_of(2), NetworKitBackend::kNoNodeSlot);
  EXPECT_EQ(ids(graph.all_nodes()), (Ids{1, 5, 4}));
  EXPECT_EQ(add_node(graph), 6u);
  EXPECT_EQ(ids(graph.all_nodes()), (Ids{1, 5, 6, 4}));
  EXPECT_EQ(graph.graph().slot_count(), 4u);
}

TEST(NetworKitBackendTest, AdjacencyIsOldestFirstAndDeletionMovesTheLastEntry) {
  NetworKitBackend graph;
  const NodeId a = add_node(graph);
  const NodeId b = add_node(graph);
  const NodeId c = add_node(graph);
  const RelationshipId r0 = add_rel(graph, a, b);
  const RelationshipId r1 = add_rel(graph, a, c);
  const RelationshipId r2 = add_rel(graph, a, b);
  const RelationshipId back = add_rel(graph, b, a);
  EXPECT_EQ(rel_ids(graph.outgoing_relationships(a)), (Ids{r0, r1, r2}));
  EXPECT_EQ(rel_ids(graph.incoming_relationships(b)), (Ids{r0, r2}));
  EXPECT_EQ(rel_ids(graph.node_relationships(a)), (Ids{r0, r1, r2, back}));
  EXPECT_EQ(graph.degree(a), 4u);
  for (const auto& entry : graph.incoming_relationships(a)) {
    EXPECT_EQ(entry.start_node_id(), b);
    EXPECT_EQ(entry.end_node_id(), a);
  }

  graph.delete_relationship(r0);
  EXPECT_EQ(rel_ids(graph.outgoing_relationships(a)), (Ids{r2, r1}));
  EXPECT_EQ(rel_ids(graph.incoming_relationships(b)), (Ids{r2}));
  // A new relationship goes to the end of the list.
  const RelationshipId r4 = add_rel(graph, a, c);
  EXPECT_EQ(rel_ids(graph.outgoing_relationships(a)), (Ids{r2, r1, r4}));
}

TEST(NetworKitBackendTest, ParallelRelationshipsAreDeletedByTheirOwnId) {
  for (const RelationshipId deleted : {RelationshipId{0}, RelationshipId{1}}) {
    NetworKitBackend graph;
    add_node(graph);
    add_node(graph);
    add_rel(graph, 1, 2);
    add_rel(graph, 1, 2);
    graph.delete_relationship(deleted);
    const Ids left = {1 - deleted};
    EXPECT_EQ(rel_ids(graph.outgoing_relationships(1)), left);
    EXPECT_EQ(rel_ids(graph.incoming_relationships(2)), left);
    EXPECT_EQ(graph.edge_count(), 1u);
  }
}

TEST(NetworKitBackendTest, DeleteRefusalAndDetachDelete) {
  NetworKitBackend graph;
  add_node(graph);
  add_node(graph);
  const RelationshipId in = add_rel(graph, 1, 2);
  EXPECT_EQ(error_of([&] { graph.delete_node(2); }),
            "Delete error: Cannot delete node 2 because it still has relationships. Use DETACH "
            "DELETE.");
  EXPECT_NE(graph.get_node(2), nullptr);
  EXPECT_NE(graph.get_relationship(in), nullptr);

  // A self-loop and one other relationship go with the node, the self-loop once.
  const RelationshipId loop = add_rel(graph, 2, 2);
  const GraphNode removed = graph.detach_delete_node(2);
  EXPECT_EQ(removed.id(), 2u);
  EXPECT_EQ(graph.get_relationship(in), nullptr);
  EXPECT_EQ(graph.get_relationship(loop), nullptr);
  EXPECT_EQ(graph.edge_count(), 0u);
  EXPECT_EQ(graph.node_count(), 1u);
  EXPECT_EQ(graph.degree(1), 0u);
}

// Builds nodes a, b, c, ... (ids 1, 2, 3, ...) and the relationships in order; returns the
// shortest path from `start` to `end` as node ids followed by relationship ids, or {} for none.
std::pair<Ids, Ids> shortest(std::size_t nodes, const std::vector<std::pair<NodeId, NodeId>>& edges,
                             NodeId start, NodeId end) {
  NetworKitBackend graph;
  for (std::size_t i = 0; i < nodes; ++i) add_node(graph);
  for (const auto& [from, to] : edges) add_rel(graph, from, to);
  const std::optional<StoredPath> path = graph.shortest_path(start, end);
  const std::vector<StoredPath> all = graph.all_shortest_paths(start, end);
  EXPECT_EQ(all.size(), path ? 1u : 0u);
  if (!path) return {};
  EXPECT_EQ(ids(all[0].nodes), ids(path->nodes));
  EXPECT_EQ(ids(all[0].relationships), ids(path->relationships));
  return {ids(path->nodes), ids(path->relationships)};
}

TEST(NetworKitBackendTest, ShortestPathFollowsListOrder) {
  // a -> b, a -> c, b -> d, c -> d: the walk meets b first, oldest first.
  EXPECT_EQ(shortest(4, {{1, 2}, {1, 3}, {2, 4}, {3, 4}}, 1, 4),
            (std::pair<Ids, Ids>{{1, 2, 4}, {0, 2}}));
  // Parallel relationships: the first in the list.
  EXPECT_EQ(shortest(2, {{1, 2}, {1, 2}}, 1, 2), (std::pair<Ids, Ids>{{1, 2}, {0}}));
  // The direct relationship beats a detour created before it.
  EXPECT_EQ(shortest(3, {{1, 2}, {2, 3}, {1, 3}}, 1, 3), (std::pair<Ids, Ids>{{1, 3}, {2}}));
  // A node to itself, with a self-loop or without.
  EXPECT_EQ(shortest(1, {{1, 1}}, 1, 1), (std::pair<Ids, Ids>{{1}, {}}));
  // Against the direction, across components and with unknown ids: no path.
  EXPECT_EQ(shortest(2, {{2, 1}}, 1, 2), (std::pair<Ids, Ids>{}));
  EXPECT_EQ(shortest(4, {{1, 2}, {3, 4}}, 1, 4), (std::pair<Ids, Ids>{}));
  EXPECT_EQ(shortest(2, {{1, 2}}, 1, 9), (std::pair<Ids, Ids>{}));
  EXPECT_EQ(shortest(2, {{1, 2}}, 0, 2), (std::pair<Ids, Ids>{}));
}

TEST(NetworKitBackendTest, ReplacedPropertiesAreTheStoredState) {
  NetworKitBackend graph;
  const NodeId n = add_node(graph);
  add_node(graph, {"Person"});
  ValueMap replacement;
  replacement.insert("a", Value::integer(1));
  graph.replace_node_properties(n, replacement);
  EXPECT_EQ(graph.get_node(n)->properties().find("a")->as_integer(), 1);
  EXPECT_EQ(graph.all_nodes().begin()->properties().size(), 1u);

  // A later statement sets a property and adds a label: both stay with the replaced map.
  graph.set_node_property(n, Str("b"), Value::integer(2));
  graph.add_label(n, "Person");
  const GraphNode& node = *graph.get_node(n);
  EXPECT_EQ(node.properties().size(), 2u);
  EXPECT_TRUE(node.has_label("Person"));
  const Ids people = ids(graph.nodes_with_label("Person"));
  EXPECT_EQ(std::set<NodeId>(people.begin(), people.end()), (std::set<NodeId>{1, 2}));

  add_node(graph);
  add_rel(graph, 1, 3, "T");
  ValueMap since;
  since.insert("since", Value::integer(2020));
  graph.replace_relationship_properties(0, since);
  EXPECT_EQ(graph.get_relationship(0)->properties().find("since")->as_integer(), 2020);
  EXPECT_EQ(graph.get_relationship(0)->rel_type(), "T");
}

// Random creations and deletions: every record agrees with the adjacency graph, slots are reused,
// and every walk yields each live entity once.
TEST(NetworKitBackendTest, RecordsAndAdjacencyGraphAgree) {
  NetworKitBackend graph;
  std::mt19937 random(4242);
  std::set<NodeId> live_nodes;
  std::set<RelationshipId> live_relationships;
  for (int step = 0; step < 3000; ++step) {
    const auto pick = random() % 10;
    if (pick < 3 || live_nodes.size() < 2) {
      live_nodes.insert(add_node(graph, {"L"}));
    } else if (pick < 7) {
      auto at = live_nodes.begin();
      std::advance(at, random() % live_nodes.size());
      auto to = live_nodes.begin();
      std::advance(to, random() % live_nodes.size());
      live_relationships.insert(add_rel(graph, *at, *to));
    } else if (pick < 9 && !live_relationships.empty()) {
      auto at = live_relationships.begin();
      std::advance(at, random() % live_relationships.size());
      graph.delete_relationship(*at);
      live_relationships.erase(at);
    } else {
      auto at = live_nodes.begin();
      std::advance(at, random() % live_nodes.size());
      for (const auto& entry : graph.node_relationships(*at)) {
        live_relationships.erase(entry.relationship().id());
      }
      graph.detach_delete_node(*at);
      live_nodes.erase(at);
    }
  }
  const Ids walked_nodes = ids(graph.all_nodes());
  EXPECT_EQ(std::set<NodeId>(walked_nodes.begin(), walked_nodes.end()), live_nodes);
  EXPECT_EQ(walked_nodes.size(), live_nodes.size());
  const Ids walked = ids(graph.all_relationships());
  EXPECT_EQ(std::set<RelationshipId>(walked.begin(), walked.end()), live_relationships);
  EXPECT_EQ(walked.size(), live_relationships.size());
  EXPECT_EQ(ids(graph.nodes_with_label("L")).size(), live_nodes.size());
  EXPECT_EQ(graph.node_count(), live_nodes.size());
  EXPECT_EQ(graph.edge_count(), live_relationships.size());

  const algo::AdjacencyGraph& topology = graph.graph();
  for (NodeId id : live_nodes) {
    const auto slot = graph.slot_of(id);
    ASSERT_TRUE(topology.is_live(slot));
    EXPECT_EQ(graph.id_in_slot(slot), id);
    for (const auto& entry : graph.outgoing_relationships(id)) {
      EXPECT_EQ(graph.relationship_endpoints(entry.relationship().id()),
                (Endpoints{id, entry.end_node_id()}));
    }
  }
}

// restore_edge is the exact inverse of remove_edge's swap-removal, self-loops included.
TEST(NetworKitBackendTest, AdjacencyGraphRestoresRemovedEdgesInPlace) {
  algo::AdjacencyGraph graph;
  for (int i = 0; i < 3; ++i) graph.add_node();
  const std::vector<std::pair<algo::AdjacencySlot, algo::AdjacencySlot>> edges = {
      {0, 1}, {0, 2}, {0, 0}, {0, 1}, {2, 0}, {1, 0}};
  for (const auto& [u, v] : edges) graph.add_edge(u, v, std::nullopt);
  const auto lists = [&] {
    std::vector<std::vector<algo::AdjacencyEdge>> out;
    for (algo::AdjacencySlot s = 0; s < 3; ++s) {
      out.emplace_back(graph.out_edges(s).begin(), graph.out_edges(s).end());
      out.emplace_back(graph.in_edges(s).begin(), graph.in_edges(s).end());
    }
    return out;
  };
  const auto before = lists();
  for (std::uint64_t id = 0; id < edges.size(); ++id) {
    const auto [u, v] = edges[id];
    const auto place = [id](std::span<const algo::AdjacencyEdge> list) {
      std::size_t at = 0;
      while (list[at].id != id) ++at;
      return at;
    };
    const std::size_t out_at = place(graph.out_edges(u));
    const std::size_t in_at = place(graph.in_edges(v));
    ASSERT_TRUE(graph.remove_edge(u, v, id));
    graph.restore_edge(u, v, std::nullopt, id, out_at, in_at);
    EXPECT_EQ(lists(), before) << "edge " << id;
    EXPECT_EQ(graph.edge_count(), edges.size());
  }
}

// The algorithms' snapshot keeps the store's slots: removed slots stay, without id, and the
// snapshot is rebuilt after a change of the topology only.
TEST(NetworKitBackendTest, WorkingGraphKeepsTheSlots) {
  NetworKitBackend graph;
  for (int i = 0; i < 3; ++i) add_node(graph);
  add_rel(graph, 1, 2);
  add_rel(graph, 2, 3);
  graph.detach_delete_node(1);
  const auto working = algo::working_graph(graph);
  EXPECT_EQ(working->graph().slot_count(), 3u);
  EXPECT_FALSE(working->graph().is_live(0));
  EXPECT_EQ(working->id_of(0), 0u);
  EXPECT_EQ(working->id_of(2), 3u);
  EXPECT_FALSE(working->index_of(1).has_value());
  EXPECT_EQ(working->index_of(3), 2u);
  EXPECT_EQ(working->graph().edge_count(), 1u);
  // Normalisations that divide by the slot count still count the removed slot.
  const algo::ScoreVector closeness =
      algo::centrality::closeness_centrality(working->graph(), true);
  EXPECT_DOUBLE_EQ(closeness[1], 0.5);
  const algo::ScoreVector betweenness =
      algo::centrality::betweenness_centrality(working->graph(), true);
  EXPECT_EQ(betweenness[1], 0.0);
  EXPECT_EQ(betweenness[2], 0.0);

  graph.set_relationship_property(1, Str("weight"), Value::integer(5));
  EXPECT_EQ(algo::working_graph(graph), working);
  EXPECT_EQ(working->graph().edge_cost(0), 1.0);
  EXPECT_EQ(add_node(graph), 4u);  // takes slot 0
  const auto rebuilt = algo::working_graph(graph);
  EXPECT_NE(rebuilt, working);
  EXPECT_EQ(rebuilt->id_of(0), 4u);
}

}  // namespace
}  // namespace kestrin
