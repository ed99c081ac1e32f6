// Queries that change many keys of one property map, counted in allocations (the map's index built
// again takes two): undoing added keys costs what adding them did, and a removal of many keys, done
// or undone, passes over the map once, in either store layout. Each call is measured against a
// baseline on a graph of its own that differs from it only in the work under test.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "failing_allocator.hpp"
#include "graph_test_support.hpp"
#include "kestrin/exec/query.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/value/debug_text.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;

// Ends a call with an error once its changes are made, so that they are undone.
constexpr std::string_view kFails = " WITH count(*) AS c RETURN c - 'x'";

// `count` keys named `prefix` and a number from 0 on by `step`, each with its number or null.
ValueMap keys(std::string_view prefix, int count, int step, bool null) {
  ValueMap map;
  for (int i = 0; i < count * step; i += step) {
    map.append_new(Str(std::string(prefix) + std::to_string(i)),
                   null ? Value() : Value::integer(i));
  }
  return map;
}

template <typename Store>
void run(Store& store, std::string_view query, const ValueMap& parameters) {
  exec::execute_with_params(store, query, parameters, [](const exec::QueryResult&) {});
}

// The properties of every node, in walk order.
template <typename Store>
std::string shown(const Store& graph) {
  std::string out;
  for (const GraphNode& node : graph.all_nodes()) {
    Value::append_debug_text(out += '\n', Value::map(node.properties()));
  }
  return out;
}

// The allocations `query` makes on a fresh graph made by `make`, after a first run on another
// (which leaves the statement parsed); whether the call fails is `fails`. Checks that a failed call
// leaves the graph as it was.
template <typename Store, typename Make>
long allocations_of(const Make& make, const std::string& query, const ValueMap& parameters,
                    bool fails) {
  const auto call = [&](Store& graph) {
    if (fails) {
      EXPECT_THROW(run(graph, query, parameters), Error);
    } else {
      run(graph, query, parameters);
    }
  };
  Store first = make();
  call(first);
  Store graph = make();
  const std::string before = shown(graph);
  const long made = testing::allocations_made();
  call(graph);
  const long count = testing::allocations_made() - made;
  if (fails) EXPECT_EQ(shown(graph), before);
  return count;
}

template <typename Store>
class WideMapWork : public ::testing::Test {};

using StoreLayouts = ::testing::Types<PropertyGraph, NetworKitBackend>;
TYPED_TEST_SUITE(WideMapWork, StoreLayouts);

TYPED_TEST(WideMapWork, UndoingAddedKeysCostsWhatAddingThemDid) {
  ValueMap parameters;
  parameters.insert("m", Value::map(keys("k", 2000, 1, false)));
  parameters.insert("small", Value::map(keys("k", 300, 1, false)));
  const auto make = [] {
    TypeParam graph;
    add_node(graph, {"W"});
    return graph;
  };
  struct Case {
    std::string query;
    long keys_added;
  };
  const Case cases[] = {
      {"MATCH (n:W) SET n += $m", 2000},
      {"UNWIND range(1, 10) AS i MERGE (n:M {i: i}) ON CREATE SET n += $small", 10 * 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const long done = allocations_of<TypeParam>(make, c.query, parameters, false);
    const long undone =
        allocations_of<TypeParam>(make, c.query + std::string(kFails), parameters, true);
    EXPECT_LT(undone - done, c.keys_added / 4);
  }
}

TYPED_TEST(WideMapWork, RemovingManyKeysPassesOverTheMapOnce) {
  // A node with 4,000 keys; 1,000 of them (every fourth) set to null, or 200 (every twentieth)
  // removed item by item, against as many absent keys.
  ValueMap parameters;
  parameters.insert("gone", Value::map(keys("k", 1000, 4, true)));
  parameters.insert("absent", Value::map(keys("a", 1000, 4, true)));
  const auto make = [] {
    TypeParam graph;
    add_node(graph, {"W"}, keys("k", 4000, 1, false));
    return graph;
  };
  const auto remove_items = [](std::string_view prefix) {
    std::string query = "MATCH (n:W) REMOVE ";
    for (int i = 0; i < 4000; i += 20) {
      query += (i == 0 ? "n." : ", n.") + std::string(prefix) + std::to_string(i);
    }
    return query;
  };
  struct Case {
    const char* name;
    std::string query;
    std::string baseline;
    long keys_removed;
  };
  const Case cases[] = {
      {"SET +=", "MATCH (n:W) SET n += $gone", "MATCH (n:W) SET n += $absent", 1000},
      {"REMOVE", remove_items("k"), remove_items("a"), 200},
  };
  for (const Case& c : cases) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fails ? ", undone" : ""));
      const std::string end(fails ? kFails : "");
      const long removing = allocations_of<TypeParam>(make, c.query + end, parameters, fails);
      const long baseline = allocations_of<TypeParam>(make, c.baseline + end, parameters, fails);
      EXPECT_LT(removing - baseline, c.keys_removed / 4);
    }
  }
}

}  // namespace
}  // namespace kestrin
