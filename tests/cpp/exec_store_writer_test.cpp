// The undo log: a rolled-back sequence of changes leaves the store exactly as it was, in every
// order it shows (slots, adjacency, properties), while id counters stay advanced.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "graph_test_support.hpp"
#include "kestrin/exec/store_writer.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/value/debug_text.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::add_rel;
using graph_test::ids;
using graph_test::rel_ids;

// Keys are inserted in the order of the entries. That order matters, since the dump prints the
// properties and is compared as text.
ValueMap props(std::initializer_list<std::pair<const char*, std::int64_t>> entries) {
  ValueMap map;
  for (const auto& [key, value] : entries) map.insert(key, Value::integer(value));
  return map;
}

// Everything a query can observe of the store, as one text.
std::string dump(const PropertyGraph& graph) {
  // The result is compared as one string, so a node, relationship id or property that comes back
  // in another place counts as a difference, even if nothing is lost.
  std::string out;
  for (const GraphNode& node : graph.all_nodes()) {
    out += "node " + std::to_string(node.id()) + " ";
    for (const Str& label : node.labels()) out += std::string(label.view()) + ":";
    out += Value::debug_text(Value::map(node.properties())) + " out";
    for (RelationshipId id : rel_ids(graph.outgoing_relationships(node.id()))) {
      out += " " + std::to_string(id);
    }
    out += " in";
    for (RelationshipId id : rel_ids(graph.incoming_relationships(node.id()))) {
      out += " " + std::to_string(id);
    }
    out += "\n";
  }
  for (const GraphEdge& edge : graph.all_relationships()) {
    // Dereferenced without a check: the edge comes from the graph's own listing, so its endpoints
    // are expected to be found.
    const Endpoints ends = *graph.relationship_endpoints(edge.id());
    out += "rel " + std::to_string(edge.id()) + " " + std::string(edge.rel_type().view()) + " " +
           std::to_string(ends.start_node_id) + "->" + std::to_string(ends.end_node_id) + " " +
           Value::debug_text(Value::map(edge.properties())) + "\n";
  }
  return out;
}

// All five relationships touch a, so the later detach-delete of a takes with it each one still
// left. Rollback then has to bring back nodes, labels, properties and both directions of adjacency
// together.
TEST(StoreWriter, RollbackRestoresEveryChangeInEveryOrder) {
  PropertyGraph graph;
  const NodeId a = add_node(graph, {"A", "B"}, props({{"x", 1}, {"y", 2}, {"z", 3}}));
  const NodeId b = add_node(graph, {"B"});
  const NodeId c = add_node(graph);
  add_rel(graph, a, b, "R", props({{"w", 1}}));
  add_rel(graph, b, a, "S");
  add_rel(graph, a, a, "L");
  add_rel(graph, c, a, "R");
  add_rel(graph, a, b, "R", props({{"w", 2}}));
  const std::string before = dump(graph);

  exec::StoreWriter<PropertyGraph> writer(graph);
  const NodeId d = writer.create_node({}, {});
  writer.create_relationship(d, a, "N", {});
  // y sits between x and z. Removing it and setting it again can leave it behind z, so rollback
  // must restore its place as well as its old value 2.
  writer.remove_node_property(a, "y");
  writer.set_node_property(a, Str("y"), Value::integer(9));
  writer.set_node_property(a, Str("new"), Value::integer(0));
  writer.remove_label(a, "A");
  writer.add_label(b, "A");
  writer.set_relationship_property(1, Str("w"), Value::integer(7));
  writer.delete_relationship(4);
  writer.detach_delete_node(a);
  // The plain delete works only after a is detached: c's one relationship led to a, and a node
  // that still has relationships is refused.
  writer.delete_node(c);
  const NodeId e = writer.create_node({}, {});  // takes a freed slot
  // Makes sure the changes showed at all; otherwise the comparison after the rollback would prove
  // nothing.
  ASSERT_NE(dump(graph), before);

  writer.rollback();
  EXPECT_EQ(dump(graph), before);
  EXPECT_EQ(graph.node_count(), 3u);
  EXPECT_EQ(graph.edge_count(), 5u);
  // Ids are never given out again.
  EXPECT_GT(add_node(graph), e);
  // The lookup by label is checked apart from the dump, which reads labels from the nodes. The
  // writer had taken "A" from a and given it to b, so both must be undone here too.
  EXPECT_EQ(ids(graph.nodes_with_label("A")), std::vector<std::uint64_t>{a});
}

// Before the rollback the graph holds six nodes (a, three of the first four created, and the last
// two) and four relationships (three R and one S). Afterwards only a may be left.
TEST(StoreWriter, RollbackUndoesRunsOfCreationsAroundOtherChanges) {
  PropertyGraph graph;
  const NodeId a = add_node(graph, {"A"});
  const std::string before = dump(graph);

  exec::StoreWriter<PropertyGraph> writer(graph);
  std::vector<NodeId> created;
  for (int i = 0; i < 4; ++i) created.push_back(writer.create_node({}, {}));
  for (NodeId id : created) writer.create_relationship(a, id, "R", {});
  // Created and deleted at once: the rollback has to undo the deletion before the creation, and
  // still end without the node.
  writer.delete_node(writer.create_node({}, {}));
  writer.detach_delete_node(created[1]);  // inside the run of created nodes
  writer.create_relationship(created[0], created[2], "S", {});
  writer.create_node({}, {});  // takes the freed slots
  writer.create_node({}, {});
  ASSERT_NE(dump(graph), before);

  writer.rollback();
  EXPECT_EQ(dump(graph), before);
  EXPECT_EQ(graph.node_count(), 1u);
  EXPECT_EQ(graph.edge_count(), 0u);
}

// The log records the keys a write changed, not the map: a stored map that nothing else shares is
// changed in place, however often it is written, and rollback puts each key back in its place.
TEST(StoreWriter, WritesChangeAnUnsharedMapInPlaceAndRollBackKeyByKey) {
  // Builds a new map on each call, so the node and the relationship below don't share one. A
  // shared map could not be changed in place.
  const auto properties = [] {
    ValueMap map;
    for (int i = 0; i < 20; ++i) map.insert("k" + std::to_string(i), Value::integer(i));
    return map;
  };
  PropertyGraph graph;
  const NodeId a = add_node(graph, {"A"}, properties());
  const RelationshipId r = add_rel(graph, a, a, "R", properties());
  const std::string before = dump(graph);
  // Only the bare addresses are kept. Holding the payloads themselves would add a reference, and
  // the maps would no longer be unshared.
  const void* node_map = graph.get_node(a)->properties().payload().get();
  const void* relationship_map = graph.get_relationship(r)->properties().payload().get();

  exec::StoreWriter<PropertyGraph> writer(graph);
  // "counter" is new to the node while k7 already exists in the relationship. After a hundred
  // writes, rollback must drop the first and return the second to 7, not to 98, the value before
  // the last write.
  for (int i = 0; i < 100; ++i) {
    writer.set_node_property(a, Str("counter"), Value::integer(i));
    writer.set_relationship_property(r, Str("k7"), Value::integer(i));
  }
  // Keys from the middle, the front and the back of the map as it was built, so that putting each
  // back in its place is tried at both ends and between them.
  for (const char* key : {"k3", "k0", "k19"}) {
    writer.remove_node_property(a, key);
    writer.remove_relationship_property(r, key);
  }
  // k0 returns with another type of value and at another position; rollback must undo both and
  // leave the integer 0 in front.
  writer.set_node_property(a, Str("k0"), Value::string("back, but last"));
  writer.remove_node_property(a, "counter");
  EXPECT_EQ(graph.get_node(a)->properties().payload().get(), node_map);
  EXPECT_EQ(graph.get_relationship(r)->properties().payload().get(), relationship_map);

  writer.rollback();
  EXPECT_EQ(dump(graph), before);
}

// Node a has a loop, so a plain delete is refused, and node 99 doesn't exist. Removing a label the
// node lacks is no error but returns false. An entry logged by any of these would make the
// rollback undo something that never happened.
TEST(StoreWriter, FailedOperationsRecordNothing) {
  PropertyGraph graph;
  const NodeId a = add_node(graph);
  add_rel(graph, a, a);
  const std::string before = dump(graph);
  exec::StoreWriter<PropertyGraph> writer(graph);
  EXPECT_THROW(writer.delete_node(a), Error);
  EXPECT_THROW(writer.set_node_property(99, Str("k"), Value()), Error);
  EXPECT_THROW(writer.create_relationship(a, 99, "R", {}), Error);
  EXPECT_FALSE(writer.remove_label(a, "Missing"));
  writer.rollback();
  EXPECT_EQ(dump(graph), before);
}

// Copies the labels in the node's order, so the comparison covers order as well as content.
std::vector<std::string> labels_of(const GraphNode& node) {
  std::vector<std::string> labels;
  for (const Str& label : node.labels()) labels.emplace_back(label.view());
  return labels;
}

// Labels added at once (SET n:A:B:...) are added in their order, each one the node lacks once,
// however many there are; the rollback takes them all back.
template <typename Store>
void check_added_labels() {
  struct Case {
    std::vector<std::string> carried;
    std::vector<std::string> given;
    std::vector<std::string> after;
  };
  std::vector<std::string> many;  // L0 .. L29, L29 .. L0
  for (int i = 0; i < 30; ++i) many.push_back("L" + std::to_string(i));
  for (int i = 29; i >= 0; --i) many.push_back("L" + std::to_string(i));
  // The labels already carried keep their places in front, and L3 isn't added again: 2 carried and
  // 29 new ones make 31, though 60 were given.
  std::vector<std::string> many_after = {"L3", "A"};
  for (int i = 0; i < 30; ++i) {
    if (i != 3) many_after.push_back("L" + std::to_string(i));
  }
  // Each case lists the labels carried, those given and those expected afterwards. In the third
  // nothing is new, so the carried order B, A stays. The fourth shows that "a" and "A" are
  // different labels.
  const Case cases[] = {
      {{}, {"A", "A"}, {"A"}},
      {{"A"}, {"B", "A", "C", "B"}, {"A", "B", "C"}},
      {{"B", "A"}, {"A", "B"}, {"B", "A"}},
      {{}, {"", "", "a", "A"}, {"", "a", "A"}},
      {{"L3", "A"}, many, many_after},
  };
  for (const Case& c : cases) {
    Store graph;
    const std::vector<std::string_view> carried(c.carried.begin(), c.carried.end());
    // Created on the store directly and not through the writer, so the rollback leaves the node
    // and its carried labels alone.
    const NodeId node = graph.create_node(carried, {}).id();
    const std::vector<std::string_view> given(c.given.begin(), c.given.end());
    exec::StoreWriter<Store> writer(graph);
    // The return value counts the labels really added, not those given: A with B, A, C, B gives 3
    // - 1 = 2.
    EXPECT_EQ(writer.add_labels(node, given), c.after.size() - c.carried.size());
    EXPECT_EQ(labels_of(*graph.get_node(node)), c.after);
    // The store has a single node, so a count of 2 would mean that a repeated label was counted
    // twice.
    for (const std::string& label : c.after) EXPECT_EQ(graph.label_count(label), 1u) << label;
    writer.rollback();
    EXPECT_EQ(labels_of(*graph.get_node(node)), c.carried);
    for (const std::string& label : c.after) {
      const bool carried_before =
          std::find(c.carried.begin(), c.carried.end(), label) != c.carried.end();
      EXPECT_EQ(graph.label_count(label), carried_before ? 1u : 0u) << label;
    }
  }
  // A new store without nodes, so id 7 can't be found.
  Store graph;
  exec::StoreWriter<Store> writer(graph);
  const std::string_view labels[] = {"A"};
  EXPECT_EQ(graph_test::error_of([&] { writer.add_labels(7, labels); }), "Node not found: 7");
}

TEST(StoreWriter, AddedLabelsCollapseInTheirOrderAndRollBack) {
  check_added_labels<PropertyGraph>();
  check_added_labels<NetworKitBackend>();
}

}  // namespace
}  // namespace kestrin
