// The undo of a failed query on every store: deletions and property and label changes undone
// newest first leave every order the store shows as it was (walks, adjacency lists, label walks).
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "graph_test_support.hpp"
#include "kestrin/exec/store_writer.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/backends/stable_graph_stores.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::add_rel;
using graph_test::ids;
using graph_test::rel_ids;
using Ids = std::vector<std::uint64_t>;

// Everything observable about the store's shape, orders included.
template <typename Store>
std::map<std::string, Ids> shape(const Store& store) {
  std::map<std::string, Ids> out;
  out["nodes"] = ids(store.all_nodes());
  out["relationships"] = ids(store.all_relationships());
  for (const NodeId id : out["nodes"]) {
    const std::string node = std::to_string(id);
    out["out " + node] = rel_ids(store.outgoing_relationships(id));
    out["in " + node] = rel_ids(store.incoming_relationships(id));
    out["degrees " + node] = {store.out_degree(id), store.in_degree(id)};
    out["property count " + node] = {store.get_node(id)->properties().size()};
  }
  out["label L"] = ids(store.nodes_with_label("L"));
  out["relationship counts"] = {store.type_count("R"), store.self_loop_count()};
  return out;
}

template <typename Store>
class StoreRestoreTest : public ::testing::Test {};
using AllStores =
    ::testing::Types<PropertyGraph, RustworkxBackend, GraphrsBackend, NetworKitBackend>;
TYPED_TEST_SUITE(StoreRestoreTest, AllStores);

TYPED_TEST(StoreRestoreTest, RollbackRestoresEveryOrder) {
  TypeParam store;
  for (int i = 0; i < 5; ++i) add_node(store, {"L"});
  // Node 1 has relationships to every node, a self-loop among them, and some coming back.
  for (NodeId to : {2, 3, 1, 4, 5, 3}) add_rel(store, 1, to);
  for (NodeId from : {4, 2, 5}) add_rel(store, from, 1);
  add_rel(store, 2, 3);
  const auto before = shape(store);

  exec::StoreWriter<TypeParam> writer(store);
  const RelationshipId middle =
      (*std::next(store.outgoing_relationships(1).begin(), 2)).relationship().id();
  writer.delete_relationship(middle);
  writer.set_node_property(3, Str("x"), Value::integer(1));
  writer.remove_label(2, "L");
  writer.detach_delete_node(1);
  writer.delete_node(4);
  writer.create_node({}, {});
  writer.add_label(5, "M");
  ASSERT_NE(shape(store), before);
  // Only 2 -> 3 is left, and the self-loop went with node 1.
  EXPECT_EQ(store.type_count("R"), 1u);
  EXPECT_EQ(store.self_loop_count(), 0u);
  writer.rollback();
  EXPECT_EQ(shape(store), before);

  // The restored store goes on as before: new relationships go where they would have gone.
  TypeParam fresh;
  for (int i = 0; i < 5; ++i) add_node(fresh, {"L"});
  for (NodeId to : {2, 3, 1, 4, 5, 3}) add_rel(fresh, 1, to);
  for (NodeId from : {4, 2, 5}) add_rel(fresh, from, 1);
  add_rel(fresh, 2, 3);
  add_node(fresh);  // the id the rolled-back creation used up
  EXPECT_EQ(add_node(store), add_node(fresh));
  add_rel(store, 1, 2);
  add_rel(fresh, 1, 2);
  EXPECT_EQ(rel_ids(store.outgoing_relationships(1)), rel_ids(fresh.outgoing_relationships(1)));
}

}  // namespace
}  // namespace kestrin
