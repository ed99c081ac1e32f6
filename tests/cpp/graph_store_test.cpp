// The stores: what all four share (failures, labels, properties, snapshots) on every store, and
// the orders of PropertyGraph and its twins (ids, slot reuse, adjacency, deletion) on those three.
// The NetworKit store's own orders are pinned in networkit_backend_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "failing_allocator.hpp"
#include "graph_test_support.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/backends/stable_graph_stores.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/graph/store_capacity.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::add_rel;
using graph_test::error_of;
using graph_test::ids;
using graph_test::rel_ids;
using Ids = std::vector<std::uint64_t>;

// Builds a property map of integers. The entries go in one by one in the order given, which the
// tests on key order depend on.
ValueMap props(std::initializer_list<std::pair<std::string_view, std::int64_t>> entries) {
  ValueMap map;
  for (const auto& [key, value] : entries) map.insert(key, Value::integer(value));
  return map;
}

// Returns the keys in the map's own order, so comparing the result checks order as well as
// content. The texts are copied and stay valid when the store changes later.
std::vector<std::string> keys_of(const ValueMap& map) {
  std::vector<std::string> keys;
  for (const MapEntry& entry : map) keys.emplace_back(entry.key.view());
  return keys;
}

std::vector<std::string> labels_of(const TextList& labels) {
  std::vector<std::string> out;
  for (const Str& label : labels) out.emplace_back(label.view());
  return out;
}

// Selects the expectations in which the NetworKit store differs from the other three: the first
// relationship id and the wording of a refused deletion.
template <typename Store>
constexpr bool kIsNetworKit = std::is_same_v<Store, NetworKitBackend>;

// The id the first relationship of a new store gets.
template <typename Store>
constexpr RelationshipId kFirstRelationshipId = kIsNetworKit<Store> ? 0 : 1;

// The full message of a plain deletion refused because relationships are attached.
template <typename Store>
std::string delete_refusal(NodeId id) {
  const std::string node = "Cannot delete node " + std::to_string(id);
  // Both the prefix and the ending differ between the stores, so each branch spells out its own
  // ending and only the middle is shared.
  if constexpr (kIsNetworKit<Store>) {
    return "Delete error: " + node + " because it still has relationships. Use DETACH DELETE.";
  } else {
    return "Constraint violation: " + node +
           " because it still has relationships. Use DETACH DELETE to remove relationships.";
  }
}

// Tests on this suite run on all four stores, so they may not rely on slot order, and they take
// relationship ids from the calls instead of writing them as literals.
template <typename Store>
class StoreTest : public ::testing::Test {};
using AllStores =
    ::testing::Types<PropertyGraph, RustworkxBackend, GraphrsBackend, NetworKitBackend>;
TYPED_TEST_SUITE(StoreTest, AllStores);

// For what just these three stores promise: ids from 1 for nodes and relationships, reuse of freed
// slots and newest-first adjacency.
template <typename Store>
class StableGraphStoreTest : public ::testing::Test {};
using StableGraphStores = ::testing::Types<PropertyGraph, RustworkxBackend, GraphrsBackend>;
TYPED_TEST_SUITE(StableGraphStoreTest, StableGraphStores);

TYPED_TEST(StableGraphStoreTest, IdsStartAtOneAndDeletedSlotsAreReused) {
  TypeParam graph;
  EXPECT_EQ(add_node(graph), 1u);
  EXPECT_EQ(add_node(graph), 2u);
  EXPECT_EQ(add_node(graph), 3u);
  // Relationships count their ids apart from nodes: three nodes exist, yet the first relationship
  // gets 1.
  EXPECT_EQ(add_rel(graph, 1, 3), 1u);
  graph.delete_node(2);
  EXPECT_EQ(graph.get_node(2), nullptr);
  // The new node takes the freed slot but gets a fresh id; the old id stays unknown.
  EXPECT_EQ(add_node(graph), 4u);
  // The walk goes by slot, not by id. Slots 0, 1 and 2 held nodes 1, 2 and 3, and node 4 now sits
  // in slot 1.
  EXPECT_EQ(ids(graph.all_nodes()), (Ids{1, 4, 3}));
  EXPECT_EQ(graph.get_node(2), nullptr);
  EXPECT_EQ(graph.node_count(), 3u);
}

TYPED_TEST(StableGraphStoreTest, MostRecentlyFreedSlotIsReusedFirst) {
  TypeParam graph;
  for (int i = 0; i < 5; ++i) add_node(graph);
  graph.delete_node(2);  // slot 1
  graph.delete_node(4);  // slot 3, now at the front of the free list
  // Node 6 takes slot 3, node 7 takes slot 1, and with the free list empty node 8 opens slot 5.
  // Read by slot this gives 1, 7, 3, 6, 5, 8.
  EXPECT_EQ(add_node(graph), 6u);
  EXPECT_EQ(add_node(graph), 7u);
  EXPECT_EQ(add_node(graph), 8u);
  EXPECT_EQ(ids(graph.all_nodes()), (Ids{1, 7, 3, 6, 5, 8}));

  const RelationshipId a = add_rel(graph, 1, 3);
  const RelationshipId b = add_rel(graph, 1, 3);
  const RelationshipId c = add_rel(graph, 1, 3);
  // Relationship slots follow the same rule: a, b and c hold slots 0, 1 and 2. Freeing a and then
  // b puts slot 1 in front, so d lands in slot 1 and e in slot 0, and the walk gives e, d, c.
  graph.delete_relationship(a);
  graph.delete_relationship(b);
  const RelationshipId d = add_rel(graph, 3, 1);
  const RelationshipId e = add_rel(graph, 3, 1);
  EXPECT_EQ(ids(graph.all_relationships()), (Ids{e, d, c}));
  EXPECT_EQ(d, 4u);
  EXPECT_EQ(e, 5u);
  EXPECT_EQ(graph.edge_count(), 3u);
}

TYPED_TEST(StoreTest, FailedRelationshipCreationUsesNoIdAndChangesNothing) {
  TypeParam graph;
  add_node(graph);
  add_node(graph);
  EXPECT_EQ(error_of([&] { add_rel(graph, 1, 99); }), "Node not found: 99");
  // With both ends unknown the message names the start node, so the start is the one reported
  // first.
  EXPECT_EQ(error_of([&] { add_rel(graph, 98, 99); }), "Node not found: 98");
  EXPECT_EQ(error_of([&] { add_rel(graph, 0, 1); }), "Node not found: 0");
  EXPECT_EQ(graph.edge_count(), 0u);
  EXPECT_EQ(graph.degree(1), 0u);
  // The first successful creation still gets the store's first id, which shows that the three
  // failures above used none.
  EXPECT_EQ(add_rel(graph, 1, 2), kFirstRelationshipId<TypeParam>);
}

// Bulk creations in many small batches, each making room for its own elements first, allocate as
// one-by-one creations do: the room grows geometrically, not batch by batch.
TYPED_TEST(StoreTest, ManySmallBulkBatchesAllocateAsSingleCreationsDo) {
  constexpr int kBatches = 4000;
  const auto allocations_to_create = [](bool in_batches) {
    TypeParam graph;
    const NodeId first = add_node(graph);
    // Counting starts after the store and its first node exist, so their allocations do not blur
    // the comparison.
    const long before = testing::allocations_made();
    for (int batch = 0; batch < kBatches; ++batch) {
      // Asks for room for one node and one relationship, exactly what the next line creates. Room
      // made to measure each time would mean about 4000 reallocations, against the 64 allowed.
      if (in_batches) reserve_room(graph, 1, 1);
      add_rel(graph, first, add_node(graph));
    }
    return testing::allocations_made() - before;
  };
  // A few reallocations of growing tables are the margin; one per batch is far beyond it.
  EXPECT_LE(allocations_to_create(true), allocations_to_create(false) + 64);
}

// Labels added to one node one after another allocate as the same labels given at the node's
// creation do: the node's room for them grows geometrically, so that adding n labels costs O(n)
// time, not the O(n²) of a room made anew, and the labels copied into it, for each one.
TYPED_TEST(StoreTest, LabelsAddedOneByOneAllocateAsLabelsGivenAtOnce) {
  constexpr int kLabels = 4000;
  std::vector<std::string> texts;
  for (int i = 0; i < kLabels; ++i) texts.push_back("L" + std::to_string(i));
  // These are views into `texts`, which must therefore stay alive and unchanged for as long as
  // they are used.
  const std::vector<std::string_view> labels(texts.begin(), texts.end());
  const auto allocations_to_label = [&](bool one_by_one) {
    TypeParam graph;
    // The node's creation falls inside the measured part on both routes, so the difference comes
    // from how the labels are added.
    const long before = testing::allocations_made();
    if (one_by_one) {
      const NodeId node = add_node(graph);
      for (std::string_view label : labels) graph.add_label(node, label);
    } else {
      graph.create_node(labels, {});
    }
    // Checks that both routes really stored all the labels; a route that lost some would allocate
    // less and make the comparison worthless. The first node has id 1 on every store.
    EXPECT_EQ(graph.get_node(1)->labels().size(), labels.size());
    return testing::allocations_made() - before;
  };
  // A few reallocations of growing tables are the margin; one per label is far beyond it.
  EXPECT_LE(allocations_to_label(true), allocations_to_label(false) + 64);
}

TYPED_TEST(StableGraphStoreTest, SlotExhaustionIsAnErrorThatUsesNoId) {
  // The argument caps the slots, for nodes and for relationships separately: two of each fit, and
  // the third is refused.
  TypeParam graph(2);
  add_node(graph);
  add_node(graph);
  EXPECT_EQ(error_of([&] { add_node(graph); }),
            "Graph operation failed: Cannot create node: all 2 node slots are in use");
  EXPECT_EQ(graph.node_count(), 2u);
  add_rel(graph, 1, 2);
  add_rel(graph, 1, 2);
  EXPECT_EQ(error_of([&] { add_rel(graph, 2, 1); }),
            "Graph operation failed: Cannot create relationship: all 2 relationship slots are in "
            "use");
  // Frees one slot, so creation works again. The new relationship gets id 3, right after 1 and 2,
  // because the refused one took no id.
  graph.delete_relationship(1);
  EXPECT_EQ(add_rel(graph, 2, 1), 3u);
  // The same for nodes: the freed slot is usable again, and the new node gets id 3 although an
  // earlier creation failed.
  graph.detach_delete_node(1);
  EXPECT_EQ(add_node(graph, {"L"}), 3u);
  EXPECT_EQ(ids(graph.nodes_with_label("L")), (Ids{3}));
}

TYPED_TEST(StableGraphStoreTest, AdjacencyWalksYieldNewestFirst) {
  TypeParam graph;
  const NodeId a = add_node(graph);
  const NodeId b = add_node(graph);
  const RelationshipId r1 = add_rel(graph, a, b);
  const RelationshipId r2 = add_rel(graph, a, b);
  const RelationshipId back = add_rel(graph, b, a);
  const RelationshipId r3 = add_rel(graph, a, b);
  // The ids in order of creation are r1 = 1, r2 = 2, back = 3 and r3 = 4, so the outgoing walk of
  // a reads 4, 2, 1.
  EXPECT_EQ(rel_ids(graph.outgoing_relationships(a)), (Ids{r3, r2, r1}));
  EXPECT_EQ(rel_ids(graph.incoming_relationships(b)), (Ids{r3, r2, r1}));
  // The combined walk gives the whole outgoing list and then the incoming one. So `back` comes
  // last, although it is newer than r2 and r1.
  EXPECT_EQ(rel_ids(graph.node_relationships(a)), (Ids{r3, r2, r1, back}));
  EXPECT_EQ(graph.degree(a), 4u);

  // Removing a middle relationship keeps the rest of both lists in order.
  graph.delete_relationship(r2);
  EXPECT_EQ(rel_ids(graph.outgoing_relationships(a)), (Ids{r3, r1}));
  EXPECT_EQ(rel_ids(graph.incoming_relationships(b)), (Ids{r3, r1}));

  for (const auto& entry : graph.outgoing_relationships(a)) {
    EXPECT_EQ(entry.start_node_id(), a);
    EXPECT_EQ(entry.end_node_id(), b);
  }
  for (const auto& entry : graph.node_relationships(b)) {
    // An entry gives the relationship's own direction, not the direction seen from the node being
    // walked: from b, just `back` starts at b, and the others still start at a.
    const bool is_back = entry.relationship().id() == back;
    EXPECT_EQ(entry.start_node_id(), is_back ? b : a);
    EXPECT_EQ(entry.end_node_id(), is_back ? a : b);
  }
  // A node whose outgoing list is empty walks its incoming list only.
  const NodeId sink = add_node(graph);
  const RelationshipId into = add_rel(graph, a, sink);
  EXPECT_EQ(rel_ids(graph.node_relationships(sink)), (Ids{into}));
}

TYPED_TEST(StoreTest, SelfLoopIsInBothListsAndCountsTwice) {
  TypeParam graph;
  const NodeId a = add_node(graph);
  const RelationshipId loop = add_rel(graph, a, a);
  EXPECT_EQ(rel_ids(graph.outgoing_relationships(a)), (Ids{loop}));
  EXPECT_EQ(rel_ids(graph.incoming_relationships(a)), (Ids{loop}));
  // The combined walk joins both lists without removing repeats, so a self-loop turns up twice. A
  // caller that needs each relationship once must allow for that.
  EXPECT_EQ(rel_ids(graph.node_relationships(a)), (Ids{loop, loop}));
  EXPECT_EQ(graph.degree(a), 2u);
  EXPECT_EQ(graph.relationship_endpoints(loop), (Endpoints{a, a}));
}

TYPED_TEST(StoreTest, UnknownIdsGiveEmptyResults) {
  TypeParam graph;
  add_node(graph);
  // Zero is no node's id, 2 is the next one to be given out, and 2^40 lies far beyond any slot and
  // does not fit in 32 bits. No relationship exists here, so all three are unknown as relationship
  // ids too, even where those start at 0.
  for (NodeId id : {NodeId{0}, NodeId{2}, NodeId{1} << 40}) {
    EXPECT_EQ(graph.get_node(id), nullptr);
    EXPECT_TRUE(rel_ids(graph.outgoing_relationships(id)).empty());
    EXPECT_TRUE(rel_ids(graph.incoming_relationships(id)).empty());
    EXPECT_TRUE(rel_ids(graph.node_relationships(id)).empty());
    EXPECT_EQ(graph.degree(id), 0u);
    EXPECT_EQ(graph.get_relationship(id), nullptr);
    EXPECT_FALSE(graph.relationship_endpoints(id).has_value());
  }
  EXPECT_TRUE(graph.nodes_with_label("Nothing").empty());
}

TYPED_TEST(StoreTest, FailuresNameTheIdAndChangeNothing) {
  TypeParam graph;
  const NodeId a = add_node(graph, {"A"}, props({{"x", 1}}));
  const NodeId b = add_node(graph);
  const RelationshipId r = add_rel(graph, a, b);
  struct Case {
    const char* name;
    std::function<void()> action;
    const char* message;
  };
  // The actions hold references to the local graph and use the ids 9 and 8, which nothing here
  // has. The table is run before the state is checked below.
  const std::vector<Case> cases = {
      {"set node property", [&] { graph.set_node_property(9, Str("k"), Value::integer(1)); },
       "Node not found: 9"},
      {"remove node property", [&] { graph.remove_node_property(9, "x"); }, "Node not found: 9"},
      {"add label", [&] { graph.add_label(9, "A"); }, "Node not found: 9"},
      {"remove label", [&] { graph.remove_label(9, "A"); }, "Node not found: 9"},
      {"delete node", [&] { graph.delete_node(9); }, "Node not found: 9"},
      {"detach delete node", [&] { graph.detach_delete_node(9); }, "Node not found: 9"},
      {"set relationship property",
       [&] { graph.set_relationship_property(8, Str("k"), Value::integer(1)); },
       "Relationship not found: 8"},
      {"remove relationship property", [&] { graph.remove_relationship_property(8, "k"); },
       "Relationship not found: 8"},
      {"delete relationship", [&] { graph.delete_relationship(8); }, "Relationship not found: 8"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.action), c.message) << c.name;
  // Here the node exists but r is attached to it, so the plain deletion is refused with the
  // store's own wording.
  EXPECT_EQ(error_of([&] { graph.delete_node(a); }), delete_refusal<TypeParam>(a));
  EXPECT_EQ(ids(graph.all_nodes()), (Ids{a, b}));
  EXPECT_EQ(ids(graph.all_relationships()), (Ids{r}));
  EXPECT_EQ(keys_of(graph.get_node(a)->properties()), (std::vector<std::string>{"x"}));
  // The failed label calls on node 9 must leave the label index alone too, so A still lists just
  // node a.
  EXPECT_EQ(ids(graph.nodes_with_label("A")), (Ids{a}));
}

TYPED_TEST(StoreTest, DeleteIsRefusedForIncomingOnlyAndSelfLoops) {
  TypeParam graph;
  // Six filler nodes bring the next ids to 7 and 8, the numbers expected in the messages below.
  // Node 1 serves as the start of the incoming relationship.
  for (int i = 0; i < 6; ++i) add_node(graph);
  const NodeId seven = add_node(graph);
  const NodeId loop_only = add_node(graph);
  const RelationshipId in = add_rel(graph, 1, seven);
  const RelationshipId loop = add_rel(graph, loop_only, loop_only);
  // Node 7 has nothing outgoing, so a check of the outgoing list alone would let this deletion
  // through.
  EXPECT_EQ(error_of([&] { graph.delete_node(seven); }), delete_refusal<TypeParam>(7));
  EXPECT_EQ(error_of([&] { graph.delete_node(loop_only); }), delete_refusal<TypeParam>(8));
  EXPECT_NE(graph.get_node(seven), nullptr);
  EXPECT_NE(graph.get_relationship(in), nullptr);
  EXPECT_NE(graph.get_relationship(loop), nullptr);

  // A node without relationships can be deleted plainly, and the call hands back the removed
  // record. A second deletion then finds the id unknown.
  const GraphNode removed = graph.delete_node(2);
  EXPECT_EQ(removed.id(), 2u);
  EXPECT_EQ(error_of([&] { graph.delete_node(2); }), "Node not found: 2");
  const GraphEdge edge = graph.delete_relationship(in);
  EXPECT_EQ(edge.id(), in);
  // No type was given when the relationship was added, so this is the default of add_rel.
  EXPECT_EQ(edge.rel_type(), "R");
  EXPECT_EQ(error_of([&] { graph.delete_relationship(in); }),
            "Relationship not found: " + std::to_string(in));
}

TYPED_TEST(StableGraphStoreTest, DetachDeleteRemovesOutgoingNewestFirstThenIncoming) {
  TypeParam graph;
  const NodeId a = add_node(graph);
  const NodeId b = add_node(graph);
  const NodeId c = add_node(graph);
  const RelationshipId keep_first = add_rel(graph, b, c);  // slot 0
  const RelationshipId r1 = add_rel(graph, a, b);          // slot 1
  const RelationshipId r2 = add_rel(graph, a, c);          // slot 2
  const RelationshipId r3 = add_rel(graph, c, a);          // slot 3
  const RelationshipId keep_last = add_rel(graph, b, c);   // slot 4
  // Removes r2 and r1 from a's outgoing list, newest first, then r3 from its incoming list. The
  // slots freed are 2, 1 and 3, in that order.
  const GraphNode removed = graph.detach_delete_node(a);
  EXPECT_EQ(removed.id(), a);
  for (RelationshipId r : {r1, r2, r3}) EXPECT_EQ(graph.get_relationship(r), nullptr);
  EXPECT_EQ(graph.edge_count(), 2u);
  // Taking r1 out of b's incoming list must not disturb b's outgoing list, which still reads
  // newest first.
  EXPECT_EQ(rel_ids(graph.node_relationships(b)), (Ids{keep_last, keep_first}));

  // Removal order r2, r1, r3 puts slot 3 at the front of the free list, then 1, then 2.
  const RelationshipId n1 = add_rel(graph, b, c);
  const RelationshipId n2 = add_rel(graph, b, c);
  const RelationshipId n3 = add_rel(graph, b, c);
  // n1 took slot 3, n2 slot 1 and n3 slot 2, while the two kept relationships never left slots 0
  // and 4. Another removal order would show up here as another sequence.
  EXPECT_EQ(ids(graph.all_relationships()), (Ids{keep_first, n2, n3, n1, keep_last}));
}

TYPED_TEST(StableGraphStoreTest, DetachDeleteRemovesSelfLoopOnce) {
  TypeParam graph;
  const NodeId a = add_node(graph);
  const NodeId b = add_node(graph);
  const RelationshipId out = add_rel(graph, a, b);
  const RelationshipId loop = add_rel(graph, a, a);
  const RelationshipId in = add_rel(graph, b, a);
  // The loop is in a's outgoing and incoming lists at once. It has to leave both when it is first
  // met, or the pass over the incoming list would free its slot again.
  graph.detach_delete_node(a);
  for (RelationshipId r : {out, loop, in}) EXPECT_EQ(graph.get_relationship(r), nullptr);
  EXPECT_EQ(graph.edge_count(), 0u);
  EXPECT_EQ(graph.degree(b), 0u);
  // Freed in the order loop, out, in: reused as in, out, loop.
  const RelationshipId x = add_rel(graph, b, b);
  const RelationshipId y = add_rel(graph, b, b);
  const RelationshipId z = add_rel(graph, b, b);
  // The slots are out 0, loop 1 and in 2. So x takes slot 2, y slot 0 and z slot 1, which the walk
  // by slot reads as y, z, x.
  EXPECT_EQ(ids(graph.all_relationships()), (Ids{y, z, x}));
}

TYPED_TEST(StoreTest, PropertyOrderIsKept) {
  TypeParam graph;
  const NodeId n = add_node(graph, {}, props({{"a", 1}, {"b", 2}, {"c", 3}}));
  // Writing to a key that is already there changes the value and leaves the key in its place; just
  // new keys go to the end.
  graph.set_node_property(n, Str("b"), Value::integer(9));
  EXPECT_EQ(keys_of(graph.get_node(n)->properties()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(graph.get_node(n)->properties().find("b")->as_integer(), 9);
  graph.set_node_property(n, Str("d"), Value::integer(4));
  EXPECT_EQ(keys_of(graph.get_node(n)->properties()),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  const std::optional<Value> removed = graph.remove_node_property(n, "b");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->as_integer(), 9);
  EXPECT_EQ(keys_of(graph.get_node(n)->properties()), (std::vector<std::string>{"a", "c", "d"}));
  // Removing an absent key is no error on a known node: the call returns no value.
  EXPECT_FALSE(graph.remove_node_property(n, "b").has_value());
  // At this level null is an ordinary value: the key is stored, not removed. Having been removed
  // earlier, b has lost its old place and comes back at the end.
  graph.set_node_property(n, Str("b"), Value::null());
  EXPECT_EQ(keys_of(graph.get_node(n)->properties()),
            (std::vector<std::string>{"a", "c", "d", "b"}));
}

// Every way a key enters the store ends in the store's one copy of its text, so a scan reading one
// key of many records compares one text.
TYPED_TEST(StoreTest, StoredPropertyKeysShareOneText) {
  TypeParam graph;
  const NodeId a = add_node(graph, {}, props({{"k", 1}}));
  // Here k is the second key, which the look-ups with a remembered place need further down.
  const NodeId b = add_node(graph, {}, props({{"x", 0}, {"k", 2}}));
  const RelationshipId r = add_rel(graph, a, b, "T", props({{"k", 3}}));
  const RelationshipId s = add_rel(graph, b, a, "T");
  graph.set_relationship_property(s, Str("k"), Value::integer(6));
  const RelationshipId t = add_rel(graph, b, a, "T");
  graph.replace_relationship_properties(t, props({{"k", 7}}));
  const NodeId c = add_node(graph);
  graph.set_node_property(c, Str("k"), Value::integer(4));
  const NodeId d = add_node(graph);
  graph.replace_node_properties(d, props({{"k", 5}}));
  // Returns the address of the key's text, not its content, since equal texts held in separate
  // copies would compare equal. Gives null when the map has no k.
  auto text_of_k = [](const ValueMap& properties) {
    for (const MapEntry& entry : properties) {
      if (entry.key == "k") return static_cast<const void*>(entry.key.payload().get());
    }
    return static_cast<const void*>(nullptr);
  };
  const void* shared = text_of_k(graph.get_node(a)->properties());
  // Without this check the test could pass with null on every side.
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(text_of_k(graph.get_node(b)->properties()), shared);
  EXPECT_EQ(text_of_k(graph.get_relationship(r)->properties()), shared);
  EXPECT_EQ(text_of_k(graph.get_relationship(s)->properties()), shared);
  EXPECT_EQ(text_of_k(graph.get_relationship(t)->properties()), shared);
  EXPECT_EQ(text_of_k(graph.get_node(c)->properties()), shared);
  EXPECT_EQ(text_of_k(graph.get_node(d)->properties()), shared);

  // A look-up that remembers the place finds the key at another place in a map made otherwise.
  ValueMap::KeyHint hint;
  // The hint learns place 0 from node a, meets k at place 1 in node b, then at place 0 again in
  // node c. A remembered place is a first guess, never the answer.
  EXPECT_EQ(graph.get_node(a)->properties().find("k", hint)->as_integer(), 1);
  EXPECT_EQ(graph.get_node(b)->properties().find("k", hint)->as_integer(), 2);
  EXPECT_EQ(graph.get_node(c)->properties().find("k", hint)->as_integer(), 4);
  ValueMap::KeyHint x_hint;
  // A miss must leave the hint usable: the next look-up with it still finds x in node b.
  EXPECT_EQ(graph.get_node(a)->properties().find("x", x_hint), nullptr);
  EXPECT_EQ(graph.get_node(b)->properties().find("x", x_hint)->as_integer(), 0);
  EXPECT_EQ(graph.get_node(d)->properties().find("k", hint)->as_integer(), 5);
}

TYPED_TEST(StableGraphStoreTest, RelationshipPropertiesAreSeparateFromNodeProperties) {
  TypeParam graph;
  const NodeId a = add_node(graph, {}, props({{"w", 1}}));
  const RelationshipId r = add_rel(graph, a, a, "T", props({{"w", 2}}));
  // The test is about a node and a relationship with the same id, so it stops if the two differ.
  // That is why it runs on the stores whose relationship ids start at 1, like node ids.
  ASSERT_EQ(a, r);
  graph.set_relationship_property(r, Str("w"), Value::integer(5));
  graph.set_relationship_property(r, Str("v"), Value::integer(6));
  // Both writes above went to relationship 1, so node 1 still has its own w with the value 1.
  EXPECT_EQ(graph.get_node(a)->properties().find("w")->as_integer(), 1);
  EXPECT_EQ(keys_of(graph.get_relationship(r)->properties()), (std::vector<std::string>{"w", "v"}));
  EXPECT_EQ(graph.remove_relationship_property(r, "w")->as_integer(), 5);
  EXPECT_EQ(keys_of(graph.get_node(a)->properties()), (std::vector<std::string>{"w"}));
  EXPECT_EQ(graph.get_relationship(r)->rel_type(), "T");
}

TYPED_TEST(StoreTest, LabelsCollapseAndCompareExactly) {
  TypeParam graph;
  const NodeId n = add_node(graph, {"A", "A", "B"});
  EXPECT_EQ(labels_of(graph.get_node(n)->labels()), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(ids(graph.nodes_with_label("A")), (Ids{n}));
  // Label texts are compared exactly: neither the index nor the node takes "a" for "A".
  EXPECT_TRUE(graph.nodes_with_label("a").empty());
  EXPECT_TRUE(graph.get_node(n)->has_label("B"));
  EXPECT_FALSE(graph.get_node(n)->has_label("b"));

  graph.add_label(n, "A");
  // The empty text is a label like any other: it is kept on the node and can be searched for.
  graph.add_label(n, "");
  EXPECT_EQ(labels_of(graph.get_node(n)->labels()), (std::vector<std::string>{"A", "B", ""}));
  EXPECT_EQ(ids(graph.nodes_with_label("")), (Ids{n}));
  // Removal returns whether the node carried the label, so a label it lacks gives false and no
  // error, and a second removal of A gives false as well.
  EXPECT_FALSE(graph.remove_label(n, "C"));
  EXPECT_FALSE(graph.remove_label(n, "Unknown"));
  EXPECT_TRUE(graph.remove_label(n, "A"));
  EXPECT_FALSE(graph.remove_label(n, "A"));
  EXPECT_EQ(labels_of(graph.get_node(n)->labels()), (std::vector<std::string>{"B", ""}));
  EXPECT_TRUE(graph.nodes_with_label("A").empty());
  graph.delete_node(n);
  // Deleting the node has to take it out of the index of each label it still carried.
  EXPECT_TRUE(graph.nodes_with_label("B").empty());
}

// The labels L<first> .. L<last>, counting down when first > last.
std::vector<std::string> label_run(int first, int last) {
  std::vector<std::string> texts;
  // The end is tested after the push, so both ends are included and equal ends give one label. For
  // example, 39 to 30 gives ten labels, L39 first.
  for (int i = first;; i += first <= last ? 1 : -1) {
    texts.push_back("L" + std::to_string(i));
    if (i == last) break;
  }
  return texts;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const std::vector<std::string>& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A label given again collapses into its first occurrence, which keeps its place, whatever the
// number of labels (beyond a few they are told apart through a hash set): at creation, and when
// added one after another to a node that may carry some of them already.
TYPED_TEST(StoreTest, RepeatedLabelsKeepTheirFirstPlace) {
  struct Case {
    std::vector<std::string> carried;
    std::vector<std::string> given;
    std::vector<std::string> kept;  // at creation; added: `carried` then the new ones
  };
  // The lists run from none to sixty labels, so that both the short path and the one with the hash
  // set are used, with repeats next to each other, far apart and in reverse order.
  const Case cases[] = {
      {{}, {}, {}},
      {{}, {"A", "A"}, {"A"}},
      {{"A"}, {"B", "A", "B", "A", "C"}, {"B", "A", "C"}},
      {{}, {"", "", "a", "A", "a"}, {"", "a", "A"}},
      // the ninth label repeats the first, the tenth is new
      {{}, joined({label_run(0, 8), {"L0", "L9"}}), label_run(0, 9)},
      {{"L3", "X"}, joined({label_run(0, 19), label_run(19, 0), {"L5"}}), label_run(0, 19)},
      {{"L7"}, std::vector<std::string>(30, "L7"), {"L7"}},
      {label_run(0, 39), joined({label_run(39, 30), {"Y"}, label_run(0, 9), {"Y", "Z"}}),
       joined({label_run(39, 30), {"Y"}, label_run(0, 9), {"Z"}})},
  };
  for (const Case& c : cases) {
    // These views point into the case's strings, which outlive the loop body.
    const std::vector<std::string_view> carried(c.carried.begin(), c.carried.end());
    const std::vector<std::string_view> given(c.given.begin(), c.given.end());
    TypeParam graph;
    const NodeId created = graph.create_node(given, {}).id();
    EXPECT_EQ(labels_of(graph.get_node(created)->labels()), c.kept);
    const NodeId added = graph.create_node(carried, {}).id();
    for (std::string_view label : given) graph.add_label(added, label);
    // Starts from what the node carried and appends the kept labels it lacks, in order. With A
    // carried and B, A, B, A, C given, `kept` is B, A, C and the result is A, B, C.
    std::vector<std::string> expected = c.carried;
    for (const std::string& label : c.kept) {
      if (std::find(expected.begin(), expected.end(), label) == expected.end()) {
        expected.push_back(label);
      }
    }
    EXPECT_EQ(labels_of(graph.get_node(added)->labels()), expected);
    for (const std::string& label : expected) {
      // The added node carries every expected label, which gives 1. The created node adds 1 if the
      // label is in `kept`, which has no repeats. In the case with L3 and X carried, L3 counts 2
      // and X counts 1.
      EXPECT_EQ(graph.label_count(label), std::count(c.kept.begin(), c.kept.end(), label) + 1)
          << label;
    }
  }
}

// Random label changes and deletions, checked against the labels the nodes report.
TYPED_TEST(StoreTest, LabelIndexFollowsEveryChange) {
  TypeParam graph;
  const std::vector<std::string_view> names = {"A", "B", "C", "D"};
  // The fixed seed makes every run take the same steps, so a failure can be repeated.
  std::mt19937 random(12345);
  std::vector<NodeId> live;
  for (int step = 0; step < 4000; ++step) {
    // Of ten draws, 0 to 2 create a node, 3 to 5 add a label, 6 to 8 remove one and 9 deletes a
    // node.
    const auto pick = random() % 10;
    const std::string_view label = names[random() % names.size()];
    // With no live node a creation is forced, which also keeps the modulo by live.size() below
    // from dividing by zero.
    if (pick < 3 || live.empty()) {
      // The two labels can be the same, which also exercises the collapse of repeats.
      live.push_back(add_node(graph, {label, names[random() % names.size()]}));
    } else {
      const std::size_t at = random() % live.size();
      const NodeId id = live[at];
      if (pick < 6) {
        graph.add_label(id, label);
      } else if (pick < 9) {
        graph.remove_label(id, label);
      } else {
        // No relationships are ever made here, so the plain deletion is accepted. The id must
        // leave `live` with it, or a later step would use an unknown node.
        graph.delete_node(id);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  }
  for (std::string_view name : names) {
    std::set<NodeId> expected;
    for (const GraphNode& node : graph.all_nodes()) {
      if (node.has_label(name)) expected.insert(node.id());
    }
    Ids listed = ids(graph.nodes_with_label(name));
    // Sets drop repeats, so the sizes are compared as well: a node listed twice under a label
    // would pass the next check alone. The order of the list is left open.
    EXPECT_EQ(listed.size(), expected.size()) << name;
    EXPECT_EQ(std::set<NodeId>(listed.begin(), listed.end()), expected) << name;
  }
}

TYPED_TEST(StoreTest, NodeValuesKeepTheirSnapshot) {
  TypeParam graph;
  const NodeId n = add_node(graph, {"A"}, props({{"a", 1}, {"b", 2}}));
  const NodeValue before = node_value_from_stored(*graph.get_node(n));
  // Taking the snapshot copies no properties: it shares the record's map. So the first write below
  // must give the record a map of its own instead of changing the shared one.
  EXPECT_TRUE(before.properties.shares_with(graph.get_node(n)->properties()));

  // Together the four writes overwrite, remove and add properties and add a label; none of them
  // may show through in `before`.
  graph.set_node_property(n, Str("a"), Value::integer(10));
  graph.remove_node_property(n, "b");
  graph.add_label(n, "B");
  graph.set_node_property(n, Str("c"), Value::integer(3));

  EXPECT_EQ(before.id, n);
  EXPECT_EQ(labels_of(before.labels), (std::vector<std::string>{"A"}));
  EXPECT_EQ(keys_of(before.properties), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(before.properties.find("a")->as_integer(), 1);
  const GraphNode& now = *graph.get_node(n);
  EXPECT_EQ(labels_of(now.labels()), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(keys_of(now.properties()), (std::vector<std::string>{"a", "c"}));

  // A second snapshot, because the first was taken before any label was removed, and removal must
  // leave shared labels alone too.
  const NodeValue labelled = node_value_from_stored(now);
  graph.remove_label(n, "A");
  EXPECT_EQ(labels_of(labelled.labels), (std::vector<std::string>{"A", "B"}));

  // A deleted node's record keeps what it held.
  const GraphNode removed = graph.delete_node(n);
  // A was removed just before the deletion, so the record holds the last state of the node: label
  // B and the keys a and c.
  EXPECT_EQ(labels_of(removed.labels()), (std::vector<std::string>{"B"}));
  EXPECT_EQ(keys_of(removed.properties()), (std::vector<std::string>{"a", "c"}));
}

TYPED_TEST(StoreTest, RelationshipValuesKeepTheirSnapshot) {
  TypeParam graph;
  const NodeId a = add_node(graph);
  const NodeId b = add_node(graph);
  const RelationshipId r = add_rel(graph, a, b, "KNOWS", props({{"since", 1999}}));
  // The endpoints are read from the store separately and passed in beside the record. This has to
  // happen before the deletion, after which the store no longer knows them.
  const Endpoints ends = *graph.relationship_endpoints(r);
  const RelationshipValue value = relationship_value_from_stored(
      *graph.get_relationship(r), ends.start_node_id, ends.end_node_id);
  // The snapshot has to outlast both a changed property and the removal of the relationship
  // itself, so `since` still reads 1999, not 2000.
  graph.set_relationship_property(r, Str("since"), Value::integer(2000));
  graph.delete_relationship(r);
  EXPECT_EQ(value.id, r);
  EXPECT_EQ(value.rel_type, "KNOWS");
  EXPECT_EQ(value.start_node_id, a);
  EXPECT_EQ(value.end_node_id, b);
  EXPECT_EQ(value.properties.find("since")->as_integer(), 1999);
}

}  // namespace
}  // namespace kestrin
