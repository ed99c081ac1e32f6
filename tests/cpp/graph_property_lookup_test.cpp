// The equality lookup's hashing and tables: equal values share a hash, values the lookup does not
// serve have none, and a table answers what a plain multimap answers through any run of
// insertions and erasures, duplicates and groups included. A store makes a pair's table on its
// first look-up, keeps it in step through the changes after it without making it again, and keeps
// the tables of the pairs asked last within its budget of bytes. Queries look a start node up by
// every value that gives the same value each time it is computed and reads only what is bound
// before the node's part is searched: never by one that reads a path the node's part or a later
// part binds again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "graph_test_support.hpp"
#include "kestrin/exec/query.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/graph/property_lookup.hpp"
#include "value_builders.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using testing::B;
using testing::F;
using testing::I;
using testing::L;
using testing::M;
using testing::N;
using testing::S;

TEST(LookupHashTest, EqualValuesShareAHash) {
  const std::vector<std::pair<Value, Value>> equal = {
      {I(1), F(1.0)},
      {F(0.0), F(-0.0)},
      {I(0), F(-0.0)},
      {I(-9007199254740992), F(-9007199254740992.0)},
      {I(std::numeric_limits<std::int64_t>::min()), F(-9223372036854775808.0)},
      {S("abc"), S("abc")},
      {S("a text longer than fits inline"), S("a text longer than fits inline")},
      {L({I(1), F(2.0), S("x")}), L({F(1.0), I(2), S("x")})},
      {L({}), L({})},
      {B(true), B(true)},
  };
  for (const auto& [a, b] : equal) {
    ASSERT_TRUE(Value::equals(a, b)) << Value::debug_text(a);
    ASSERT_TRUE(lookup_hash(a).has_value()) << Value::debug_text(a);
    EXPECT_EQ(lookup_hash(a), lookup_hash(b)) << Value::debug_text(a);
  }
}

TEST(LookupHashTest, KindsThatEqualNothingServedHaveNone) {
  const std::vector<Value> unserved = {
      N(),
      F(std::nan("")),
      M({{"k", I(1)}}),
      L({I(1), N()}),
      L({L({I(1)})}),
      L({F(std::nan(""))}),
      Value::date(DateValue{0}),
  };
  for (const Value& value : unserved) {
    EXPECT_FALSE(lookup_hash(value).has_value()) << Value::debug_text(value);
  }
}

TEST(LookupHashTest, NumbersBeyondTheIntegersAreFloatsOfTheirOwn) {
  // 2^63 is no Integer, and 2^53 + 1 is no Float: neither equals the other kind's neighbour.
  EXPECT_TRUE(lookup_hash(F(9223372036854775808.0)).has_value());
  EXPECT_FALSE(Value::equals(I(9007199254740993), F(9007199254740992.0)));
  EXPECT_NE(lookup_hash(I(9007199254740993)), lookup_hash(F(9007199254740992.0)));
  EXPECT_NE(lookup_hash(I(1)), lookup_hash(B(true)));
  EXPECT_NE(lookup_hash(S("1")), lookup_hash(I(1)));
}

// The ids a table holds under `hash`, sorted.
std::vector<NodeId> held(const ValueTable& table, std::uint32_t hash) {
  std::vector<NodeId> ids;
  table.for_each(hash, [&](NodeId id) { ids.push_back(id); });
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(ValueTableTest, AnswersAsAMultimapThroughRandomChanges) {
  // Few hashes, many ids each: long runs, duplicates in the array and in groups, groups emptied
  // and made again; then many hashes with one id each.
  for (const std::uint32_t hashes : {3u, 40u, 5000u}) {
    std::mt19937_64 random(hashes);
    ValueTable table;
    std::map<NodeId, std::uint32_t> reference;  // id -> hash
    for (int step = 0; step < 20000; ++step) {
      const NodeId id = 1 + random() % 3000;
      const auto found = reference.find(id);
      if (found == reference.end()) {
        // Hashes spread over the whole range, and some that share their low bits.
        const std::uint32_t hash = static_cast<std::uint32_t>(random() % hashes) * 0x10001u;
        table.insert(hash, id);
        reference.emplace(id, hash);
      } else {
        table.erase(found->second, id);
        reference.erase(found);
      }
      if (step % 997 == 0 || step == 19999) {
        ASSERT_EQ(table.size(), reference.size());
        std::map<std::uint32_t, std::vector<NodeId>> by_hash;
        for (const auto& [node, hash] : reference) by_hash[hash].push_back(node);
        for (const auto& [hash, nodes] : by_hash) ASSERT_EQ(held(table, hash), nodes);
      }
    }
    for (const auto& [node, hash] : reference) table.erase(hash, node);
    EXPECT_EQ(table.size(), 0u);
    EXPECT_TRUE(held(table, 0).empty());
  }
}

TEST(ValueTableTest, ErasingWhatIsNotHeldChangesNothing) {
  ValueTable table;
  table.erase(7, 1);
  table.insert(7, 1);
  table.insert(7, 2);
  table.erase(7, 3);
  table.erase(8, 1);
  EXPECT_EQ(held(table, 7), (std::vector<NodeId>{1, 2}));
  EXPECT_EQ(table.size(), 2u);
}

template <typename Store>
class PropertyLookupTest : public ::testing::Test {};
using Stores = ::testing::Types<PropertyGraph, NetworKitBackend>;
TYPED_TEST_SUITE(PropertyLookupTest, Stores);

template <GraphBackend Store>
void run(Store& store, std::string_view query, const ValueMap& parameters = {}) {
  exec::execute_with_params<exec::EngineStore<Store>>(store, query, parameters,
                                                      [](const exec::QueryResult&) {});
}

// The nodes of `label` holding `value` under `key`, as a walk of the label finds them.
template <GraphBackend Store>
std::vector<NodeId> walked(const Store& store, std::string_view label, std::string_view key,
                           const Value& value) {
  std::vector<NodeId> found;
  for (const auto& node : store.nodes_with_label(label)) {
    const Value* held = node.properties().find(key);
    if (held != nullptr && Value::equals(value, *held)) found.push_back(node.id());
  }
  return found;
}

template <GraphBackend Store>
std::vector<NodeId> looked_up(const Store& store, std::string_view label, std::string_view key,
                              const Value& value) {
  std::vector<NodeId> found;
  EXPECT_TRUE(store.nodes_with_property(label, key, value, found));
  return found;
}

TYPED_TEST(PropertyLookupTest, MadeOnTheFirstAskThenKeptInStepWithoutBeingMadeAgain) {
  TypeParam store;
  for (int i = 0; i < 50; ++i) add_node(store, {"P"}, testing::map_of({{"k", I(i % 10)}}));
  std::vector<NodeId> found;
  EXPECT_FALSE(store.nodes_with_property("P", "k", N(), found));
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(store.property_lookup().tables_made(), 0u);
  EXPECT_EQ(looked_up(store, "P", "k", F(3.0)), walked(store, "P", "k", I(3)));
  ASSERT_EQ(store.property_lookup().kept().size(), 1u);
  EXPECT_EQ(store.property_lookup().tables_made(), 1u);
  // A loop of MERGE that creates, and look-ups followed by SET and REMOVE.
  run(store, "UNWIND range(1, 300) AS i MERGE (n:P {k: i % 40}) ON CREATE SET n.new = true");
  run(store, "UNWIND range(1, 20) AS i MATCH (n:P {k: i}) SET n.k = i + 100 REMOVE n:Q");
  run(store, "MATCH (n:P {k: 5}) REMOVE n.k");
  run(store, "MATCH (n:P {k: 6}) REMOVE n:P");
  EXPECT_EQ(store.property_lookup().kept().size(), 1u);
  EXPECT_EQ(store.property_lookup().tables_made(), 1u);
  for (int i = 0; i < 130; ++i) {
    EXPECT_EQ(looked_up(store, "P", "k", I(i)), walked(store, "P", "k", I(i))) << i;
  }
}

TYPED_TEST(PropertyLookupTest, FindsTheNodesOfAnyOfManyValuesOnceInLabelOrder) {
  TypeParam store;
  for (int i = 0; i < 60; ++i) {
    const NodeId id = add_node(store, {"P"}, testing::map_of({{"k", I(i % 7)}}));
    if (i % 5 == 0) store.remove_label(id, "P");  // the walk's order is no longer the ids'
    if (i % 5 == 0) store.add_label(id, "P");
  }
  // Duplicates, numbers equal across kinds and null (which finds nothing).
  const std::vector<Value> values = {I(3), F(3.0), N(), I(5), I(3), F(0.5)};
  std::vector<NodeId> expected;
  for (const auto& node : store.nodes_with_label("P")) {
    const std::int64_t k = node.properties().find("k")->as_integer();
    if (k == 3 || k == 5) expected.push_back(node.id());
  }
  std::vector<NodeId> found;
  EXPECT_TRUE(store.nodes_with_property_in("P", "k", LookupValues(values), found));
  EXPECT_EQ(found, expected);
  // A value not served: nothing is appended.
  found.clear();
  EXPECT_FALSE(store.nodes_with_property_in(
      "P", "k", LookupValues(std::vector<Value>{I(3), F(std::numeric_limits<double>::quiet_NaN())}),
      found));
  EXPECT_TRUE(found.empty());
}

// 3,000 :P nodes with a distinct value under each of 40 keys: an equality table of about 48 KiB
// per key and an ordered one of about 36 KiB, 40 of either beyond the budget of 512 bytes per node.
constexpr int kBudgetNodes = 3000;
constexpr int kBudgetKeys = 40;
template <GraphBackend Store>
void add_budget_nodes(Store& store) {
  for (int n = 0; n < kBudgetNodes; ++n) {
    ValueMap properties;
    for (int k = 0; k < kBudgetKeys; ++k) properties.insert("k" + std::to_string(k), I(n));
    add_node(store, {"P"}, properties);
  }
}

// The bytes of the tables `lookup` keeps, of both kinds.
std::size_t kept_bytes(const PropertyLookup& lookup) {
  std::size_t bytes = 0;
  for (const auto& table : lookup.kept()) bytes += table->table.memory_bytes();
  for (const auto& table : lookup.kept_ordered()) bytes += table->table.memory_bytes();
  return bytes;
}

TYPED_TEST(PropertyLookupTest, KeepsTheTablesOfThePairsAskedLastWithinItsBudget) {
  TypeParam store;
  add_budget_nodes(store);
  std::vector<NodeId> found;
  const auto& lookup = store.property_lookup();
  // A dozen pairs are each made once, however often they are asked in turn.
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 12; ++k)
      store.nodes_with_property("P", "k" + std::to_string(k), I(1), found);
  }
  EXPECT_EQ(lookup.tables_made(), 12u);
  for (int k = 12; k < kBudgetKeys; ++k)
    store.nodes_with_property("P", "k" + std::to_string(k), I(1), found);
  store.nodes_with_property("P", "k20", I(1), found);
  const auto& kept = lookup.kept();
  EXPECT_LE(kept_bytes(lookup), PropertyLookup::budget_bytes(kBudgetNodes));
  EXPECT_LT(kept.size(), static_cast<std::size_t>(kBudgetKeys));
  EXPECT_EQ(kept.front()->key, "k20");
  EXPECT_EQ(kept[1]->key, "k" + std::to_string(kBudgetKeys - 1));  // the most recently asked first
  EXPECT_EQ(lookup.tables_made(), static_cast<std::uint64_t>(kBudgetKeys));
}

TYPED_TEST(PropertyLookupTest, CountsTheOrderedTablesInTheSameBudget) {
  TypeParam store;
  add_budget_nodes(store);
  std::vector<NodeId> found;
  const ValueRange range{I(1), true, I(2), true, std::nullopt};
  const auto& lookup = store.property_lookup();
  // Six ordered and six equality tables asked in turn are each made once.
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 6; ++k) store.nodes_in_range("P", "k" + std::to_string(k), range, found);
    for (int k = 6; k < 12; ++k)
      store.nodes_with_property("P", "k" + std::to_string(k), I(1), found);
  }
  EXPECT_EQ(lookup.ordered_tables_made(), 6u);
  EXPECT_EQ(lookup.tables_made(), 6u);
  // More ordered tables drop the least recently asked of both kinds, the ordered k0 first.
  for (int k = 12; k < kBudgetKeys; ++k)
    store.nodes_in_range("P", "k" + std::to_string(k), range, found);
  EXPECT_LE(kept_bytes(lookup), PropertyLookup::budget_bytes(kBudgetNodes));
  EXPECT_EQ(lookup.kept_ordered().front()->key, "k" + std::to_string(kBudgetKeys - 1));
  EXPECT_NE(lookup.kept_ordered().back()->key, "k0");
  EXPECT_FALSE(lookup.kept().empty());  // the equality tables asked after k0 outlive it
  EXPECT_EQ(lookup.ordered_tables_made(), static_cast<std::uint64_t>(kBudgetKeys - 6));
}

// Whether `query`, run on a store of :P nodes and a :Q node, finds :P nodes by their k through the
// lookup: the first look-up of the pair makes its table; a walk of the label makes none.
template <GraphBackend Store>
bool looks_up_by_k(std::string_view query) {
  Store store;
  for (const Value& k : {S("m1"), B(true), I(3), I(1)}) {
    add_node(store, {"P"}, testing::map_of({{"k", k}}));
  }
  add_node(store, {"Q"});
  run(store, query, testing::map_of({{"v", B(true)}}));
  return store.property_lookup().tables_made() != 0;
}

TYPED_TEST(PropertyLookupTest, FindsByEveryValueFixedWhileTheNodeIsSearched) {
  const std::vector<std::string_view> looked_up = {
      // A comparison with true as the query writes it, and inside EXISTS, where the engine adds
      // its own test for true around the WHERE.
      "MATCH (n:P) WHERE n.k = true RETURN n",
      "MATCH (n:P) WHERE n.k = $v RETURN n",
      "RETURN EXISTS { MATCH (n:P) WHERE n.k = 3 } AS e",
      "RETURN EXISTS { MATCH (n:P) WHERE n.k = true } AS e",
      // Function calls, CASE, comprehensions, quantifiers and reductions, in MERGE and MATCH.
      "UNWIND range(1, 3) AS i MERGE (n:P {k: 'm' + toString(i)})",
      "UNWIND [1, 2] AS i MATCH (n:P) WHERE n.k = toInteger(i) + 1 RETURN n",
      "MATCH (n:P {k: CASE WHEN $v THEN 3 ELSE 1 END}) RETURN n",
      "MATCH (n:P {k: date().year - date.statement().year + 1}) RETURN n",
      "MATCH (n:P {k: size([x IN range(1, 3) WHERE x > 1 | x * 2]) - 1}) RETURN n",
      "UNWIND [1] AS i MATCH (n:P) WHERE n.k = [x IN [i] | x + 2][0] RETURN n",
      "MATCH (n:P {k: reduce(s = 0, x IN [1, 2] | s + x)}) RETURN n",
      "MATCH (n:P {k: any(x IN [1, 2] WHERE x = 2)}) RETURN n",
      // A path the row holds, or an earlier part binds before the node's part is searched.
      "MATCH p = (:Q) WITH p MATCH (n:P) WHERE n.k = length(p) + 1 RETURN n",
      "MATCH p = (:Q), (n:P {k: length(p) + 1}) RETURN n",
      // A list whose elements are each looked up, after another conjunct or not, from the row or
      // a constant with null among its elements; in OPTIONAL MATCH and EXISTS.
      "MATCH (n:P) WHERE n.k IN [3, 'm1'] RETURN n",
      "MATCH (n:P) WHERE n.k IS NOT NULL AND n.k IN [null, $v, 3.0] RETURN n",
      "UNWIND [[1], [3]] AS ks MATCH (n:P) WHERE n.k IN ks RETURN n",
      "UNWIND [1] AS i MATCH (n:P) WHERE n.k IN [i, i + 2] RETURN n",
      "OPTIONAL MATCH (n:P) WHERE n.k IN range(1, 3) RETURN n",
      "RETURN EXISTS { MATCH (n:P) WHERE n.k IN [3] } AS e",
      // Beside conjuncts that cannot fail, or that read only what is bound before the node's
      // part (computed once before the lookup); by a value read from an earlier part.
      "MATCH (n:P) WHERE n.k = $v AND n:Q RETURN n",
      "MATCH (n:P) WHERE NOT n:Q AND n.k STARTS WITH 'm' AND n.k = 3 RETURN n",
      "MATCH (n:P) WHERE n.k = 3 AND EXISTS { (n)-->() } RETURN n",
      "MATCH (n:P) WHERE n.k = 3 AND toInteger('1') + 1 > 0 RETURN n",
      "MATCH (m:Q), (n:P) WHERE n.k = size(labels(m)) RETURN n",
      // After the one equality it is by, a conjunct that could fail: every node holds a value it
      // serves, so the equality is false for each node left out, and nothing after it computed.
      "MATCH (n:P) WHERE n.k = 3 AND [n.k][0] + 1 > 0 RETURN n",
      // Without a label, over every node: entries, the WHERE (a label test a filter beside it),
      // the far end of a hop, the ends of a shortest path, MERGE.
      "MATCH (n {k: 3}) RETURN n",
      "MATCH (n) WHERE n:P AND n.k = $v RETURN n",
      "MATCH (n) WHERE n.k IN [3, 'm1'] OR n.k = 1 RETURN n",
      "MATCH (m)-->(n) WHERE n.k = 3 RETURN m",
      "MATCH p = shortestPath((m)-[*]->(n)) WHERE m.k = 1 AND n.k = 3 RETURN p",
      "MERGE (n {k: 'm1'})",
      // By the values a later part's node gives.
      "MATCH (n:P), (m:Q) WHERE n.k = size(labels(m)) RETURN n",
  };
  const std::vector<std::string_view> walked = {
      "MATCH (n:P {k: CASE WHEN rand() < 2 THEN 3 END}) RETURN n",
      "MATCH (n:P {k: timestamp() * 0 + 3}) RETURN n",
      "MATCH (n:P) WHERE n.k = CASE WHEN EXISTS { MATCH (:Q) } THEN 3 END RETURN n",
      "MATCH (m:Q) MATCH (n:P {k: size([(m)--() | 1]) + 3}) RETURN n",
      "MATCH (m:Q) MATCH (n:P {k: (m)--()}) RETURN n",
      // The comprehension reads the node being matched, not the input row.
      "MATCH (n:P) WHERE n.k = [x IN [1] | n.k][0] RETURN n",
      // The path is bound again by the node's part or a later one.
      "MATCH p = (:Q) WITH p MATCH (n:P), p = (:Q) WHERE n.k = length(p) + 1 RETURN n",
      "MATCH p = (:Q) WITH p MATCH (n:P {k: length(p) + 1}), p = (:Q) RETURN n",
      "MATCH p = (:Q) WITH p MATCH p = (n:P {k: length(p) + 1}) RETURN n",
      "MATCH p = (:Q) WITH p MATCH p = shortestPath((n:P {k: length(p) + 1})-[*]-(:Q)) RETURN n",
      "MATCH p = (:Q) WITH p OPTIONAL MATCH (n:P), p = (:Q) WHERE n.k = length(p) + 1 RETURN n",
      "MATCH p = (:Q) WITH p MERGE p = (n:P {k: length(p) + 1})",
      // Lists the lookup does not serve: an element that equals nothing but is unknown, a text
      // (IN searches it), a list that reads the node or is computed afresh, a temporal element.
      "MATCH (n:P) WHERE n.k IN [[1, null], 3] RETURN n",
      "MATCH (n:P) WHERE n.k IN 'm1' RETURN n",
      "MATCH (n:P) WHERE n.k IN [n.k] RETURN n",
      "MATCH (n:P) WHERE n.k IN [x IN [3] WHERE rand() < 2] RETURN n",
      "MATCH (n:P) WHERE n.k IN [date(), 3] RETURN n",
      // Another conjunct that could fail (arithmetic on the property itself is proven by its
      // table, which the proof makes: see the Python tests of the kinds held).
      "MATCH (n:P) WHERE n.k IN [3] AND [n.k][0] + 1 > 0 RETURN n",
      "MATCH (n:P), (m:Q) WHERE [m.x][0] + 1 > 0 AND n.k = 3 RETURN n",
  };
  for (std::string_view query : looked_up) EXPECT_TRUE(looks_up_by_k<TypeParam>(query)) << query;
  for (std::string_view query : walked) EXPECT_FALSE(looks_up_by_k<TypeParam>(query)) << query;
}

}  // namespace
}  // namespace kestrin
