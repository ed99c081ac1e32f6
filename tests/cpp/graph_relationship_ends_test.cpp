// The stores' cached tables of relationship ends: what they list, in which order, and when they
// are dropped.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "graph_test_support.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/graph/relationship_ends.hpp"
#include "value_builders.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::add_rel;
using testing::map_of;

// Checks, on both stores, the cached tables that list relationships with their two ends, for one
// type or, with nullopt, for all of them. The expected rows come from the store's own walk, and
// cached_relationship_ends() tells whether a change dropped the tables. Unlike a property column,
// a table survives a change of relationship properties, since it holds only ids and ends.
template <typename Store>
class RelationshipEndsTest : public ::testing::Test {};
using Stores = ::testing::Types<PropertyGraph, NetworKitBackend>;
TYPED_TEST_SUITE(RelationshipEndsTest, Stores);

// (id, start, end) of each relationship a table lists, in its order.
using Listed = std::vector<std::vector<std::uint64_t>>;
// Plain rows let one EXPECT_EQ compare ids, both ends and the order together.
Listed listed(const RelationshipEnds::Table& table) {
  Listed rows;
  for (const auto& ends : table.relationships) rows.push_back({ends.id, ends.start, ends.end});
  return rows;
}

TYPED_TEST(RelationshipEndsTest, ListTheRelationshipsOfATypeInStoreOrder) {
  TypeParam store;
  const NodeId a = add_node(store);
  const NodeId b = add_node(store);
  add_rel(store, a, b, "R");
  add_rel(store, b, a, "S");
  const RelationshipId t = add_rel(store, b, b, "R");
  add_rel(store, a, b, "R");
  store.delete_relationship(t);
  add_rel(store, b, a, "R");  // may take t's slot

  // The order is taken from the walk and not from the calls above, because the last R may stand in
  // the middle, where t was.
  std::vector<RelationshipId> order;  // of the store's walk
  for (const auto& relationship : store.all_relationships()) order.push_back(relationship.id());
  // Reads ends and type back from the store for each id, so the rows do not depend on the tables
  // under test; nullopt lets every type through.
  auto expected = [&](std::optional<std::string_view> type) {
    Listed rows;
    for (const RelationshipId id : order) {
      const Endpoints ends = *store.relationship_endpoints(id);
      if (!type || (*store.get_relationship(id)).rel_type().view() == *type) {
        rows.push_back({id, ends.start_node_id, ends.end_node_id});
      }
    }
    return rows;
  };
  RelationshipEnds& tables = store.relationship_ends();
  const auto of_r = tables.table(store, "R");
  const auto of_all = tables.table(store, std::nullopt);
  ASSERT_NE(of_r, nullptr);
  ASSERT_NE(of_all, nullptr);
  EXPECT_EQ(listed(*of_r), expected("R"));
  EXPECT_EQ(listed(*of_all), expected(std::nullopt));
  // Four R were added and t deleted, which leaves 3; the one S makes 4 in all. Fixed counts catch
  // a fault that the walk and the table would share.
  EXPECT_EQ(of_r->relationships.size(), 3u);
  EXPECT_EQ(of_all->relationships.size(), 4u);
  EXPECT_EQ(tables.table(store, "R"), of_r);  // kept
}

TYPED_TEST(RelationshipEndsTest, AddingOrRemovingARelationshipDropsThem) {
  TypeParam store;
  const NodeId a = add_node(store);
  const NodeId b = add_node(store);
  const RelationshipId r = add_rel(store, a, b, "R", map_of({{"w", Value::integer(1)}}));
  // The order matters: the second change needs r alive and puts it back, and the last removes b
  // together with the relationships on it.
  const std::vector<std::function<void()>> changes = {
      [&] { add_rel(store, a, b); },
      [&] {
        const auto places = store.relationship_places(r);
        GraphEdge removed = store.delete_relationship(r);
        // Made again between deletion and restore, so that the check after the change tests the
        // restore and not the deletion before it.
        store.relationship_ends().table(store, std::nullopt);
        store.restore_relationship(std::move(removed), a, b, places);
      },
      [&] { store.detach_delete_node(b); },
  };
  for (const auto& change : changes) {
    store.relationship_ends().table(store, std::nullopt);
    ASSERT_NE(store.cached_relationship_ends(), nullptr);
    change();
    EXPECT_EQ(store.cached_relationship_ends(), nullptr);
  }
  // Changes of properties and of nodes alone keep them: the ends are the same.
  const RelationshipId s = add_rel(store, a, a, "R", map_of({{"w", Value::integer(1)}}));
  // Asked for only after s is added, since adding it would drop the tables. s is a loop on a
  // because b is gone by now.
  store.relationship_ends().table(store, std::nullopt);
  store.set_relationship_property(s, Str("w"), Value::integer(2));
  store.replace_relationship_properties(s, map_of({{"v", Value::integer(3)}}));
  store.set_node_property(a, Str("k"), Value::integer(1));
  EXPECT_NE(store.cached_relationship_ends(), nullptr);
}

TYPED_TEST(RelationshipEndsTest, ScansMakeATableTheSecondTimeTheyAsk) {
  TypeParam store;
  const NodeId a = add_node(store);
  add_rel(store, a, a, "R");
  RelationshipEnds& tables = store.relationship_ends();
  EXPECT_EQ(tables.table_on_second_ask(store, "R"), nullptr);
  // The table of all types counts its asks apart from that of R: this is its first, while the next
  // line is the second for R.
  EXPECT_EQ(tables.table_on_second_ask(store, std::nullopt), nullptr);
  EXPECT_NE(tables.table_on_second_ask(store, "R"), nullptr);
}

}  // namespace
}  // namespace kestrin
