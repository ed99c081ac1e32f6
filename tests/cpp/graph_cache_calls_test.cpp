// What a query call makes and asks for in a store's caches (graph/column_cache.hpp): kept once the
// call has run to its end, forgotten where it failed or was interrupted.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph_test_support.hpp"
#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/exec/query.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "value_builders.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::add_rel;
using testing::map_of;

template <typename Store>
class CacheCallsTest : public ::testing::Test {
 protected:
  // Two :P nodes (k, name) and a relationship of R between them each way (w).
  CacheCallsTest() {
    const NodeId a = add_node(store, {"P"}, map_of({{"k", Value::integer(1)}}));
    const NodeId b = add_node(store, {"P"}, map_of({{"name", Value::string("b")}}));
    add_rel(store, a, b, "R", map_of({{"w", Value::floating(0.5)}}));
    add_rel(store, b, a, "R", map_of({{"w", Value::floating(1.5)}}));
  }

  // Whether the store keeps a table of R's ends, a column of relationship property w, and a
  // column of node property `key`; asking for none.
  bool keeps_ends() { return store.relationship_ends().kept(store, "R") != nullptr; }
  bool keeps_relationship_column() { return store.relationship_columns().kept("w") != nullptr; }
  bool keeps_node_column(std::string_view key) const {
    const NodeColumns* columns = store.cached_node_columns();
    return columns != nullptr && columns->find_column(key) != nullptr;
  }

  // Runs `query`; its error's text, or none.
  std::optional<std::string> run(std::string_view query) {
    try {
      exec::execute_with_params(store, query, {}, [](const exec::QueryResult&) {});
      return std::nullopt;
    } catch (const Error& error) {
      return std::string(error.what());
    } catch (const Interrupted&) {
      return "interrupted";
    }
  }

  Store store;
};
using Stores = ::testing::Types<PropertyGraph, NetworKitBackend>;
TYPED_TEST_SUITE(CacheCallsTest, Stores);

// The asks of each cache's second-ask rule, each true when it made or found its structure.
template <typename Store>
std::vector<std::function<bool(Store&)>> second_asks() {
  return {
      [](Store& s) { return s.node_columns().column_on_second_ask(s, "P", "k") != nullptr; },
      [](Store& s) { return s.node_columns().members_on_second_ask(s, "P") != nullptr; },
      [](Store& s) { return s.relationship_columns().column_on_second_ask(s, "w") != nullptr; },
      [](Store& s) { return s.relationship_ends().table_on_second_ask(s, "R") != nullptr; },
  };
}

TYPED_TEST(CacheCallsTest, AsksCountOnlyFromCallsThatRanToTheirEnd) {
  auto& store = this->store;
  for (const auto& ask : second_asks<TypeParam>()) {
    EXPECT_FALSE(ask(store));
    store.end_call(false);
    EXPECT_FALSE(ask(store));  // the failed call's ask is forgotten: a first ask again
    store.end_call(true);
    EXPECT_TRUE(ask(store));
    store.end_call(true);
  }
}

TYPED_TEST(CacheCallsTest, WhatAFailedCallMadeIsDropped) {
  auto& store = this->store;
  const std::vector<std::pair<std::function<void()>, std::function<bool()>>> made = {
      {[&] { store.node_columns().column(store, "P", "k"); },
       [&] { return this->keeps_node_column("k"); }},
      {[&] { store.relationship_columns().column(store, "w"); },
       [&] { return this->keeps_relationship_column(); }},
      {[&] { store.relationship_ends().table(store, "R"); }, [&] { return this->keeps_ends(); }},
      {[&] {
         std::vector<NodeId> found;
         store.nodes_with_property("P", "k", Value::integer(1), found);
       },
       [&] { return !store.property_lookup().kept().empty(); }},
  };
  for (const auto& [make, kept] : made) {
    make();
    ASSERT_TRUE(kept());
    store.end_call(false);
    EXPECT_FALSE(kept());
    make();
    store.end_call(true);
    store.end_call(false);  // a later call that fails keeps what an earlier one made
    EXPECT_TRUE(kept());
  }
}

TYPED_TEST(CacheCallsTest, TheSecondCallMakesWhatItsScanReadsAndTheFirstNothing) {
  const char* const queries[] = {"MATCH (:P)-[r:R]->() RETURN max(r.w) AS m",
                                 "MATCH (n:P) RETURN n.k AS k ORDER BY n.name LIMIT 1"};
  for (const int call : {1, 2}) {
    for (const char* query : queries) EXPECT_EQ(this->run(query), std::nullopt) << query;
    const bool made = call == 2;
    EXPECT_EQ(this->keeps_ends(), made) << call;
    EXPECT_EQ(this->keeps_relationship_column(), made) << call;
    EXPECT_EQ(this->keeps_node_column("k"), made) << call;
    EXPECT_EQ(this->keeps_node_column("name"), made) << call;
  }
}

TYPED_TEST(CacheCallsTest, AQueryThatFailsOrIsInterruptedKeepsNothing) {
  // Each fails after its scan has read every relationship, or at its first row, every time.
  for (const char* query : {"MATCH (:P)-[r:R]->() WITH max(r.w) AS m RETURN m / 'x' AS v",
                            "MATCH (n:P) RETURN sum(n.name) AS s",
                            "MATCH (n:P) WHERE n.k / 'x' > 1 RETURN count(*) AS c"}) {
    for (int call = 0; call < 3; ++call) ASSERT_NE(this->run(query), std::nullopt) << query;
  }
  // Stopped by the interrupt hook once the scan has read every relationship.
  {
    const InterruptHook previous = set_interrupt_hook([]() noexcept { return true; });
    EXPECT_EQ(this->run("MATCH (:P)-[r:R]->() WITH max(r.w) AS m "
                        "UNWIND range(1, 10000000) AS i RETURN m, count(*) AS c"),
              "interrupted");
    set_interrupt_hook(previous);
  }
  EXPECT_FALSE(this->keeps_ends());
  EXPECT_FALSE(this->keeps_relationship_column());
  EXPECT_FALSE(this->keeps_node_column("name"));
  EXPECT_FALSE(this->keeps_node_column("k"));
  EXPECT_TRUE(this->store.property_lookup().kept().empty());
}

}  // namespace
}  // namespace kestrin
