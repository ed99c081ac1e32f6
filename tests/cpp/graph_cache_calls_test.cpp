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
#include "kestrin/graph/column_cache.hpp"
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

TEST(AskLogTest, AnAskCountsOncePerCallThatRanToItsEnd) {
  column_cache::AskLog<int, 4> asks;
  EXPECT_FALSE(asks.asked_before(1, 2));
  EXPECT_TRUE(asks.asked_before(1, 2));  // asked before by this call
  asks.settle(true);
  EXPECT_FALSE(asks.asked_before(1, 2));  // one call, however often it asked
  EXPECT_TRUE(asks.asked_before(1, 1));
  asks.settle(false);
  EXPECT_FALSE(asks.asked_before(1, 2));  // a failed call does not count
  asks.settle(true);
  EXPECT_TRUE(asks.asked_before(1, 2));
  EXPECT_FALSE(asks.asked_before(2, 0));  // never asked
}

TYPED_TEST(CacheCallsTest, ANodeScanMakesWhatItReadsAtItsSecondCall) {
  for (const int call : {1, 2}) {
    EXPECT_EQ(this->run("MATCH (n:P) RETURN n.k AS k ORDER BY n.name LIMIT 1"), std::nullopt);
    EXPECT_EQ(this->keeps_node_column("k"), call == 2) << call;
    EXPECT_EQ(this->keeps_node_column("name"), call == 2) << call;
  }
}

// A scan of every relationship makes its ends table and columns at its second call where the rows
// it reads spare at least what making them costs, else at its fourth.
TYPED_TEST(CacheCallsTest, ARelationshipScanMakesWhatItReadsOnceItPays) {
  struct Case {
    const char* query;
    int ends_at;
    int column_at;  // 0: never
  };
  const Case cases[] = {
      // Folded in batches from the maps: a row spares a map read, less than a table entry and a
      // column entry (of every relationship).
      {"MATCH (:P)-[r:R]->() RETURN max(r.w) AS m", 4, 4},
      // The table alone, an entry per row read.
      {"MATCH (:P)-[:R]->(b) RETURN count(DISTINCT b) AS c", 2, 0},
      // Rows the row evaluator computes one by one, without the column.
      {"MATCH ()-[r:R]->() RETURN r.w AS w ORDER BY w LIMIT 1", 2, 2},
  };
  for (const Case& c : cases) {
    // A relationship added and removed: the store drops what it made and was asked for.
    ASSERT_EQ(this->run("MATCH (a:P {k: 1}) CREATE (a)-[:T]->(a)"), std::nullopt);
    ASSERT_EQ(this->run("MATCH ()-[t:T]->() DELETE t"), std::nullopt);
    for (int call = 1; call <= 4; ++call) {
      ASSERT_EQ(this->run(c.query), std::nullopt) << c.query;
      EXPECT_EQ(this->keeps_ends(), call >= c.ends_at) << c.query << " " << call;
      EXPECT_EQ(this->keeps_relationship_column(), c.column_at != 0 && call >= c.column_at)
          << c.query << " " << call;
    }
  }
}

// A SET drops the column of the key it writes and leaves the table of ends: the scan then reads
// the maps and takes each relationship's ends from the table.
TYPED_TEST(CacheCallsTest, AScanAfterASetTakesTheEndsFromTheKeptTable) {
  const auto max_w = [&](std::string_view query) {
    double max = 0;
    exec::execute_with_params(this->store, query, {}, [&](const exec::QueryResult& result) {
      max = result.rows.row(0)[0].as_float();
    });
    return max;
  };
  ASSERT_EQ(this->run("MATCH (n:P {k: 1}) SET n:Q"), std::nullopt);
  const std::string_view from_a = "MATCH (:Q)-[r:R]->() RETURN max(r.w) AS m";
  const std::string_view into_a = "MATCH ()-[r:R]->(:Q) RETURN max(r.w) AS m";
  for (int call = 1; call <= 4; ++call) EXPECT_EQ(max_w(from_a), 0.5);
  ASSERT_TRUE(this->keeps_ends());
  ASSERT_EQ(this->run("MATCH ()-[r:R]->() SET r.w = r.w + 2"), std::nullopt);
  ASSERT_TRUE(this->keeps_ends());
  ASSERT_FALSE(this->keeps_relationship_column());
  EXPECT_EQ(max_w(from_a), 2.5);
  EXPECT_EQ(max_w(into_a), 3.5);
}

// A column holds every relationship's value: a walk of a few of one type waits for it longer.
TYPED_TEST(CacheCallsTest, AColumnOfEveryRelationshipWaitsForWalksOfAFewOfThem) {
  // More than a batch of S, and four times as many of U.
  ASSERT_EQ(this->run("MATCH (a:P {k: 1}), (b:P {name: 'b'}) UNWIND range(1, 3000) AS i "
                      "CREATE (a)-[:S {w: i}]->(b) WITH a, b, i WHERE i <= 600 "
                      "CREATE (b)-[:U {w: i}]->(a)"),
            std::nullopt);
  struct Case {
    const char* query;
    int column_at;
  };
  for (const Case& c : {Case{"MATCH (:P)-[r:U]->(b) RETURN b.name AS n, sum(r.w) AS w", 4},
                        // Rows enough to pay for it in the first call.
                        Case{"MATCH (:P)-[r:S]->(b) RETURN b.name AS n, sum(r.w) AS w", 1}}) {
    // A relationship added and removed: the store drops what it made and was asked for.
    ASSERT_EQ(this->run("MATCH (a:P {k: 1}) CREATE (a)-[:T]->(a)"), std::nullopt);
    ASSERT_EQ(this->run("MATCH ()-[t:T]->() DELETE t"), std::nullopt);
    for (int call = 1; call <= 4; ++call) {
      ASSERT_EQ(this->run(c.query), std::nullopt) << c.query;
      EXPECT_EQ(this->keeps_relationship_column(), call >= c.column_at) << c.query << " " << call;
    }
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
