// Elements pinned by id are found by id: a query pinning a node or a relationship by id charges
// work in proportion to the ids it names, not to the store, in every form the seek takes; where a
// conjunct could fail for the rows the seek would leave out, or the value is not one the seek
// may use, the store is walked. (The answers themselves are compared with the walk's in
// tests/python/test_id_seek.py.)
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph_test_support.hpp"
#include "interrupt_counter.hpp"
#include "kestrin/exec/query.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/value/debug_text.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::add_rel;

constexpr std::int64_t kNodes = 20'000;
// More than a query of a few rows charges for compiling and running it, far fewer than the nodes.
constexpr double kFew = 1000;

template <typename Store>
class IdSeekTest : public ::testing::Test {
 protected:
  IdSeekTest() {
    NodeId previous = 0;
    for (std::int64_t i = 0; i < kNodes; ++i) {
      ValueMap properties;
      properties.insert("k", Value::integer(i));
      const NodeId id = add_node(store_, {"P"}, std::move(properties));
      if (previous != 0) add_rel(store_, previous, id, "T");
      previous = id;
    }
  }

  // The units of work the query charges, with `$v` = `value`.
  double units(std::string_view query, const Value& value) {
    ValueMap parameters;
    parameters.insert("v", value);
    parameters.insert("ids", Value::list(std::vector<Value>{Value::integer(5), Value::integer(7),
                                                            Value::null(), Value::integer(5)}));
    const testing::ExactCharges charges;
    exec::execute_with_params(store_, query, parameters, [](const exec::QueryResult&) {});
    return charges.units();
  }

  Store store_;
};

using Stores = ::testing::Types<PropertyGraph, NetworKitBackend>;
TYPED_TEST_SUITE(IdSeekTest, Stores);

// Queries that find their elements by id whatever the store holds.
constexpr std::string_view kSought[] = {
    "MATCH (x) WHERE id(x) = $v RETURN x",
    "MATCH (x) WHERE $v = id(x) RETURN x",
    "MATCH (x:P) WHERE x.k > 3 AND id(x) = $v RETURN x",
    "MATCH (x) WHERE id(x) IN $ids RETURN x",
    "MATCH (x) WHERE id(x) IN $ids AND x.k > 3 RETURN x",
    "UNWIND [$v, $v + 1] AS i MATCH (x) WHERE id(x) = i RETURN x",
    "MATCH (a), (b) WHERE id(a) = $v AND id(b) = $v + 1 RETURN a, b",
    "MATCH (a) WHERE id(a) = $v MATCH (b) WHERE id(b) = id(a) + 1 RETURN b",
    "MATCH (a), (b) WHERE id(a) = $v AND id(b) IN [id(a) + 1, $v] RETURN b",
    "OPTIONAL MATCH (x) WHERE id(x) = $v RETURN x",
    "MATCH ()-[r]->() WHERE id(r) = $v RETURN r",
    "MATCH (a)-[r:T]-(b) WHERE id(r) IN $ids RETURN a, r, b",
    "MATCH (a:P)<-[r]-(b)-->(c) WHERE id(r) = $v RETURN c",
    "MATCH (a)-[r]->(b) WHERE id(b) = $v RETURN a",
    "MATCH p = shortestPath((a)-[:T*]->(b)) WHERE id(a) = $v AND id(b) = $v + 3 RETURN p",
    "MATCH p = allShortestPaths((a)<-[*]-(b)) WHERE id(b) = $v AND id(a) IN [$v + 2] RETURN p",
};

// Queries the seek must leave to the walk: a conjunct before the pin that could fail (x.k - 1
// for a text k), a value read from the node itself, an id that is computed, and an IN over a
// null-holding list followed by a conjunct that could fail.
constexpr std::string_view kWalked[] = {
    "MATCH (x) WHERE x.k - 1 > 0 AND id(x) = $v RETURN x",
    "MATCH (x) WHERE id(x) = x.k RETURN x",
    "MATCH (x) WHERE id(x) + 0 = $v RETURN x",
    "MATCH (x) WHERE id(x) IN $ids AND x.k - 1 > 0 RETURN x",
};

TYPED_TEST(IdSeekTest, PinnedElementsAreFoundById) {
  for (const std::string_view query : kSought) {
    EXPECT_LT(this->units(query, Value::integer(9)), kFew) << query;
  }
  for (const std::string_view query : kWalked) {
    EXPECT_GT(this->units(query, Value::integer(9)), kNodes) << query;
  }
}

TYPED_TEST(IdSeekTest, ValuesNamingNoIdSeekNothing) {
  const Value values[] = {Value::null(),      Value::floating(9.0), Value::floating(9.5),
                          Value::string("9"), Value::integer(-1),   Value::integer(kNodes * 5)};
  for (const Value& value : values) {
    EXPECT_LT(this->units("MATCH (x) WHERE id(x) = $v RETURN x", value), kFew)
        << Value::debug_text(value);
  }
}

}  // namespace
}  // namespace kestrin
