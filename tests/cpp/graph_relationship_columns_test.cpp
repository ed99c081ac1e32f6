// The stores' cached relationship property columns: what they hold, when they are dropped, and
// when none is made.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "graph_test_support.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/graph/relationship_columns.hpp"
#include "value_builders.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::add_rel;
using testing::map_of;

// Checks, on both stores, the cached columns that hold one property's values by relationship id.
// The tests build small stores, ask relationship_columns() for a column, and after a change read
// cached_relationship_columns(), which is null once the cache is dropped. Scans ask through
// column_on_second_ask(), which gives nothing the first time.
template <typename Store>
class RelationshipColumnsTest : public ::testing::Test {};
using Stores = ::testing::Types<PropertyGraph, NetworKitBackend>;
TYPED_TEST_SUITE(RelationshipColumnsTest, Stores);

TYPED_TEST(RelationshipColumnsTest, HoldTheValuesOfEveryTypeById) {
  TypeParam store;
  const NodeId a = add_node(store);
  const RelationshipId r = add_rel(store, a, a, "R", map_of({{"w", Value::integer(1)}}));
  const RelationshipId s = add_rel(store, a, a, "S", map_of({{"w", Value::string("x")}}));
  const RelationshipId t = add_rel(store, a, a, "R", map_of({{"v", Value::integer(3)}}));
  // Deleted only after t is made, so t cannot have taken its id, and the entry of s must be null
  // although "x" once stood there.
  store.delete_relationship(s);
  const auto column = store.relationship_columns().column(store, "w");
  ASSERT_NE(column, nullptr);
  // Ids index the values directly, so this stops the test before values[t] could read past the
  // end.
  ASSERT_GT(column->values.size(), t);
  EXPECT_TRUE(Value::equals(column->values[r], Value::integer(1)));
  EXPECT_TRUE(column->values[s].is_null());                            // deleted
  EXPECT_TRUE(column->values[t].is_null());                            // without the key
  EXPECT_EQ(store.relationship_columns().column(store, "w"), column);  // kept
}

TYPED_TEST(RelationshipColumnsTest, EveryChangeOfARelationshipDropsThem) {
  TypeParam store;
  const NodeId a = add_node(store);
  const NodeId b = add_node(store);
  const RelationshipId r = add_rel(store, a, b, "R", map_of({{"w", Value::integer(1)}}));
  // These run in order on one store: r's w goes from 1 to 2, is removed, then becomes 3. The
  // restore puts r back, and b goes last because earlier changes use it as an end.
  const std::vector<std::function<void()>> changes = {
      [&] { add_rel(store, a, b); },
      [&] { store.set_relationship_property(r, Str("w"), Value::integer(2)); },
      [&] { store.remove_relationship_property(r, "w"); },
      [&] { store.replace_relationship_properties(r, map_of({{"w", Value::integer(3)}})); },
      [&] {
        const auto places = store.relationship_places(r);
        GraphEdge removed = store.delete_relationship(r);
        // The deletion has already dropped the columns; without making them again, the null check
        // after the change would not show that the restore drops them too.
        store.relationship_columns().column(store, "w");
        store.restore_relationship(std::move(removed), a, b, places);
      },
      [&] { store.detach_delete_node(b); },
  };
  for (const auto& change : changes) {
    store.relationship_columns().column(store, "w");
    ASSERT_NE(store.cached_relationship_columns(), nullptr);
    change();
    EXPECT_EQ(store.cached_relationship_columns(), nullptr);
  }
  // A change of a node alone keeps them.
  store.relationship_columns().column(store, "w");
  store.set_node_property(a, Str("k"), Value::integer(1));
  EXPECT_NE(store.cached_relationship_columns(), nullptr);
}

TYPED_TEST(RelationshipColumnsTest, ScansMakeAColumnTheSecondTimeTheyAsk) {
  TypeParam store;
  const NodeId a = add_node(store);
  add_rel(store, a, a, "R", map_of({{"w", Value::integer(1)}}));
  RelationshipColumns& columns = store.relationship_columns();
  EXPECT_EQ(columns.column_on_second_ask(store, "w"), nullptr);
  // Asks are counted by key: this first one for v gives nothing although w was asked before, and
  // the next one for w is its second.
  EXPECT_EQ(columns.column_on_second_ask(store, "v"), nullptr);
  EXPECT_NE(columns.column_on_second_ask(store, "w"), nullptr);
}

TYPED_TEST(RelationshipColumnsTest, NoColumnForIdsSpreadThin) {
  TypeParam store;
  const NodeId a = add_node(store);
  std::vector<RelationshipId> made;
  for (std::size_t i = 0; i < 4 * RelationshipColumns::kMaxSpread; ++i) {
    made.push_back(add_rel(store, a, a));
  }
  // Stops short of the last one, leaving a single live relationship after 4 * kMaxSpread were
  // made.
  for (std::size_t i = 0; i + 1 < made.size(); ++i) store.delete_relationship(made[i]);
  EXPECT_EQ(store.relationship_columns().column(store, "w"), nullptr);
}

}  // namespace
}  // namespace kestrin
