// Matching against values that name entities the store no longer holds: a relationship list
// bound from a parameter (Python cannot hand one in) is walked only while every relationship on it
// still exists, and a bound node that was deleted starts nothing.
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

}  // namespace
}  // namespace kestrin
