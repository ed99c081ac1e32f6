// Matching against values that name entities the store no longer holds (a relationship list bound
// from a parameter, which Python cannot hand in, is walked only while every relationship on it
// still exists; a bound node that was deleted starts nothing), and along paths too long for any
// recursion.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graph_test_support.hpp"
#include "kestrin/exec/query.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::add_rel;

std::int64_t count_rows(PropertyGraph& graph, std::string_view query, const ValueMap& parameters) {
  std::int64_t count = -1;
  exec::execute_with_params(graph, query, parameters, [&](const exec::QueryResult& result) {
    count = result.rows.row(0)[0].as_integer();
  });
  return count;
}

Value relationship_value(const PropertyGraph& graph, RelationshipId id, NodeId start, NodeId end) {
  return Value::relationship(
      relationship_value_from_stored(*graph.get_relationship(id), start, end));
}

TEST(MatchStaleValues, BoundListNamingDeletedRelationshipMatchesNothing) {
  PropertyGraph graph;
  const NodeId a = add_node(graph);
  const NodeId b = add_node(graph);
  const NodeId c = add_node(graph);
  const RelationshipId first = add_rel(graph, a, b);
  const RelationshipId second = add_rel(graph, b, c);
  ValueMap parameters;
  parameters.insert("rs", Value::list(std::vector<Value>{relationship_value(graph, first, a, b),
                                                         relationship_value(graph, second, b, c)}));
  constexpr std::string_view kQuery =
      "WITH $rs AS rs MATCH p = (s)-[rs*]->(y) RETURN count(p) AS c";
  EXPECT_EQ(count_rows(graph, kQuery, parameters), 1);
  graph.delete_relationship(second);
  EXPECT_EQ(count_rows(graph, kQuery, parameters), 0);
}

TEST(MatchStaleValues, DeletedBoundNodeStartsNothing) {
  PropertyGraph graph;
  const NodeId a = add_node(graph);
  const NodeId b = add_node(graph);
  add_rel(graph, a, b);
  ValueMap parameters;
  parameters.insert("n", Value::node(node_value_from_stored(*graph.get_node(b))));
  constexpr std::string_view kQuery =
      "WITH $n AS n MATCH p = (n)<-[*0..1]-(m) RETURN count(p) AS c";
  EXPECT_EQ(count_rows(graph, kQuery, parameters), 2);
  graph.detach_delete_node(b);
  EXPECT_EQ(count_rows(graph, kQuery, parameters), 0);
}

constexpr std::int64_t kLength = 100'000;

// A chain of kLength relationships; the parameters name its first and last node.
ValueMap long_chain(PropertyGraph& graph) {
  NodeId previous = add_node(graph);
  const NodeId first = previous;
  for (std::int64_t i = 0; i < kLength; ++i) {
    const NodeId next = add_node(graph);
    add_rel(graph, previous, next);
    previous = next;
  }
  ValueMap parameters;
  parameters.insert("first", Value::integer(static_cast<std::int64_t>(first)));
  parameters.insert("last", Value::integer(static_cast<std::int64_t>(previous)));
  return parameters;
}

// Searches keep their state on explicit stacks: a path far longer than any call stack could hold
// in frames is searched to its end, and its shortest path found, without overflowing it.
TEST(MatchDeepPaths, LongChainIsSearchedWithoutRecursion) {
  PropertyGraph graph;
  const ValueMap parameters = long_chain(graph);
  EXPECT_EQ(
      count_rows(graph, "MATCH (a)-[*]->(x) WHERE id(a) = $first RETURN count(*)", parameters),
      kLength);
  EXPECT_EQ(count_rows(graph,
                       "MATCH (a) WHERE id(a) = $first MATCH (b) WHERE id(b) = $last "
                       "MATCH p = shortestPath((a)-[*]-(b)) RETURN length(p)",
                       parameters),
            kLength);
}

// The relationship list of each row shares the search's steps: bound per row at any length, read
// from both ends, and built and released at full length without recursion.
TEST(MatchDeepPaths, LongRelationshipListsShareTheSearchSteps) {
  PropertyGraph graph;
  const ValueMap parameters = long_chain(graph);
  EXPECT_EQ(
      count_rows(graph, "MATCH (a)-[r*]->(x) WHERE id(a) = $first RETURN count(r)", parameters),
      kLength);
  EXPECT_EQ(
      count_rows(graph,
                 "MATCH (a)-[r*]->(x) WHERE id(a) = $first AND id(x) = $last "
                 "RETURN CASE WHEN startNode(r[0]) = a AND endNode(r[-1]) = x THEN 0 ELSE 1 END + "
                 "size(r) + size([e IN r | e])",
                 parameters),
      2 * kLength);
}

}  // namespace
}  // namespace kestrin
