// The stores' cached label members and property columns: what they hold, when they are dropped,
// and how many are kept.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "graph_test_support.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/node_columns.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "value_builders.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::ids;
using testing::map_of;

// Typed tests of a store's NodeColumns, run on both PropertyGraph and NetworKitBackend. A test
// fills a small store, asks node_columns() for the members of a label or for the column of a key,
// and compares the answer with the store's own walks or with known values. Columns are made on
// request and belong to the state of the store at that moment, so the tests change nodes between
// asks and look at cached_node_columns(), find_column() and version() to see what survived.
// Lookups through find_column() make nothing, which lets them check the cache without disturbing
// it.
template <typename Store>
class NodeColumnsTest : public ::testing::Test {};
using Stores = ::testing::Types<PropertyGraph, NetworKitBackend>;
TYPED_TEST_SUITE(NodeColumnsTest, Stores);

// Members of P are a, c and d, in the order of the store's label walk. A column is indexed by node
// id rather than by place among the members, so values[a + 1], the slot of the Q node, exists but
// is null although that node has k = 2. Node c is a member without k and is null too.
TYPED_TEST(NodeColumnsTest, HoldTheLabelWalkAndTheValuesById) {
  TypeParam store;
  const NodeId a = add_node(store, {"P"}, map_of({{"k", Value::integer(1)}}));
  add_node(store, {"Q"}, map_of({{"k", Value::integer(2)}}));
  const NodeId c = add_node(store, {"P", "Q"}, map_of({{"j", Value::integer(3)}}));
  const NodeId d = add_node(store, {"P"}, map_of({{"k", Value::string("x")}}));
  NodeColumns& columns = store.node_columns();
  const auto members = columns.members(store, "P");
  EXPECT_EQ(std::vector<std::uint64_t>(members->ids.begin(), members->ids.end()),
            ids(store.nodes_with_label("P")));
  const auto column = columns.column(store, "P", "k");
  ASSERT_NE(column, nullptr);
  EXPECT_TRUE(Value::equals(column->values[a], Value::integer(1)));
  EXPECT_TRUE(column->values[c].is_null());
  EXPECT_TRUE(Value::equals(column->values[d], Value::string("x")));
  EXPECT_TRUE(column->values[a + 1].is_null());  // a node of Q only
  // The lookup by key gives the very object that column() returned; j is held by a node but nobody
  // asked for its column, so there is none.
  EXPECT_EQ(columns.find_column("k"), column.get());
  EXPECT_EQ(columns.find_column("j"), nullptr);
}

// std::nullopt means every node, labelled or not, while "" is a label like another, here held by c
// alone. Treating the two as one would give b and a to the empty label.
TYPED_TEST(NodeColumnsTest, WithoutALabelHoldEveryNodeApartFromTheEmptyLabel) {
  TypeParam store;
  const NodeId a = add_node(store, {"P"}, map_of({{"k", Value::integer(1)}}));
  const NodeId b = add_node(store, {}, map_of({{"k", Value::integer(2)}}));
  const NodeId c = add_node(store, {""}, map_of({{"k", Value::integer(3)}}));
  NodeColumns& columns = store.node_columns();
  const auto every = columns.members(store, std::nullopt);
  EXPECT_EQ(std::vector<std::uint64_t>(every->ids.begin(), every->ids.end()),
            ids(store.all_nodes()));
  const auto empty_label = columns.members(store, "");
  EXPECT_EQ(std::vector<std::uint64_t>(empty_label->ids.begin(), empty_label->ids.end()),
            std::vector<std::uint64_t>{c});
  const auto column = columns.column(store, std::nullopt, "k");
  ASSERT_NE(column, nullptr);
  EXPECT_TRUE(Value::equals(column->values[a], Value::integer(1)));
  EXPECT_TRUE(Value::equals(column->values[b], Value::integer(2)));
  EXPECT_TRUE(Value::equals(column->values[c], Value::integer(3)));
  // Same key, but a different set of nodes, so a separate column object.
  EXPECT_NE(columns.column(store, "", "k"), column);
}

TYPED_TEST(NodeColumnsTest, EveryChangeOfANodeDropsThem) {
  TypeParam store;
  const NodeId a = add_node(store, {"P"}, map_of({{"k", Value::integer(1)}}));
  const NodeId b = add_node(store, {"P"});
  // The changes run in this order on one store and build on each other: b gains Q before losing
  // it, is deleted and restored, and goes for good only in the last step. A new change that needs
  // b belongs before that one.
  const std::vector<std::function<void()>> changes = {
      [&] { add_node(store, {"P"}); },
      [&] { store.set_node_property(a, Str("k"), Value::integer(2)); },
      [&] { store.remove_node_property(a, "k"); },
      [&] { store.add_label(b, "Q"); },
      [&] { store.remove_label(b, "Q"); },
      [&] { store.replace_node_properties(a, map_of({{"k", Value::integer(3)}})); },
      [&] {
        // The place of b among P's members has to be read while b is still there; restore_node
        // takes it back together with the node.
        const std::size_t place = store.label_place(b, "P");
        GraphNode removed = store.delete_node(b);
        // The deletion has already dropped the columns, so one is made again here. Without it the
        // check after this change would pass even if restore_node dropped nothing.
        store.node_columns().column(store, "P", "k");
        store.restore_node(std::move(removed), {&place, 1});
      },
      [&] { store.detach_delete_node(b); },
  };
  for (const auto& change : changes) {
    store.node_columns().column(store, "P", "k");
    // Makes sure there is something to drop, so that the null after the change is the work of the
    // change.
    ASSERT_NE(store.cached_node_columns(), nullptr);
    change();
    EXPECT_EQ(store.cached_node_columns(), nullptr);
  }
}

TYPED_TEST(NodeColumnsTest, KeepTheMostRecentlyAskedColumns) {
  TypeParam store;
  ValueMap properties;
  // The bound is inclusive: one key more than the cache keeps, so that the last ask has to push a
  // column out.
  for (std::size_t i = 0; i <= NodeColumns::kMaxColumns; ++i) {
    properties.insert("k" + std::to_string(i), Value::integer(static_cast<std::int64_t>(i)));
  }
  add_node(store, {"P"}, properties);
  NodeColumns& columns = store.node_columns();
  std::uint64_t version = columns.version();
  for (std::size_t i = 0; i < NodeColumns::kMaxColumns; ++i) {
    columns.column(store, "P", "k" + std::to_string(i));
    EXPECT_NE(columns.version(), version);  // a new column: addresses remembered are stale
    version = columns.version();
  }
  // Without this ask k0 would be the oldest column and the one to go; with it, k1 is.
  columns.column(store, "P", "k0");  // asked again: the most recent, kept; nothing new
  EXPECT_EQ(columns.version(), version);
  columns.column(store, "P", "k" + std::to_string(NodeColumns::kMaxColumns));
  EXPECT_NE(columns.find_column("k0"), nullptr);
  EXPECT_EQ(columns.find_column("k1"), nullptr);  // the least recently asked is dropped
  // Another NodeColumns starts with a version of its own, so a version remembered from one object
  // does not match the other.
  EXPECT_NE(NodeColumns().version(), columns.version());
}

TYPED_TEST(NodeColumnsTest, ScansMakeAColumnTheSecondTimeTheyAsk) {
  TypeParam store;
  const NodeId a = add_node(store, {"P"}, map_of({{"k", Value::integer(1)}}));
  EXPECT_EQ(store.node_columns().column_on_second_ask(store, "P", "k"), nullptr);
  // Asks are counted by key: this one for j lies between the two for k and neither makes a column
  // nor disturbs the count of k.
  EXPECT_EQ(store.node_columns().column_on_second_ask(store, "P", "j"), nullptr);
  EXPECT_NE(store.node_columns().column_on_second_ask(store, "P", "k"), nullptr);
  store.set_node_property(a, Str("k"), Value::integer(2));  // the asks go with the columns
  EXPECT_EQ(store.node_columns().column_on_second_ask(store, "P", "k"), nullptr);
  const auto column = store.node_columns().column_on_second_ask(store, "P", "k");
  ASSERT_NE(column, nullptr);
  EXPECT_TRUE(Value::equals(column->values[a], Value::integer(2)));
}

// The last argument is the number of rows the scan reads. With 8 members of P, 1 read is too few
// (1 * 4 < 8) and 2 are enough (2 * 4 = 8).
TYPED_TEST(NodeColumnsTest, AScanOfManyRowsMakesAColumnTheFirstTimeItAsks) {
  TypeParam store;
  for (std::int64_t i = 0; i < 8; ++i) add_node(store, {"P"}, map_of({{"k", Value::integer(i)}}));
  // The ninth node has no label: it leaves P at 8 members but makes 2 reads of all nodes fall
  // short, as 2 * 4 < 9.
  add_node(store);
  NodeColumns& columns = store.node_columns();
  EXPECT_EQ(columns.column_on_second_ask(store, "P", "k", 1), nullptr);  // 1 read of 8 members
  EXPECT_EQ(columns.column_on_second_ask(store, std::nullopt, "k", 2), nullptr);  // 2 of 9 nodes
  // Computing a read per four members alone costs about as much as making the column.
  const auto column = columns.column_on_second_ask(store, "P", "j", 2);
  // No node has j and it was not asked for before, so neither an earlier ask nor a stored value
  // explains this column: the number of reads alone does.
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->key, "j");
}

// The one P node comes after 4 * kMaxSpread others, so a column indexed by id would be nearly all
// empty slots for a single value. The list of members is still made; column() answers null, which
// callers have to expect.
TYPED_TEST(NodeColumnsTest, NoColumnForIdsSpreadThin) {
  TypeParam store;
  for (std::size_t i = 0; i < 4 * NodeColumns::kMaxSpread; ++i) add_node(store);
  add_node(store, {"P"}, map_of({{"k", Value::integer(1)}}));
  NodeColumns& columns = store.node_columns();
  EXPECT_EQ(columns.members(store, "P")->ids.size(), 1u);
  EXPECT_EQ(columns.column(store, "P", "k"), nullptr);
}

}  // namespace
}  // namespace kestrin
