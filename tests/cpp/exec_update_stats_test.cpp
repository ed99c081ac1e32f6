// The mutation summary of a statement, as the updating clauses keep it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kestrin/exec/query.hpp"
#include "kestrin/exec/update/stats.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin::exec {
namespace {

// All but the last test run statements on a fresh graph through `run`, which copies the statistics
// handed to its callback into this plain aggregate, and compare it with an expected one. Expected
// values are positional, so the field order is part of each expectation: nodes created and
// deleted, relationships created and deleted, properties set, labels added, labels removed. The
// last test drives the `CreatedIds` container directly, without a query.
struct Counts {
  std::uint64_t nodes_created = 0;
  std::uint64_t nodes_deleted = 0;
  std::uint64_t relationships_created = 0;
  std::uint64_t relationships_deleted = 0;
  std::uint64_t properties_set = 0;
  std::uint64_t labels_added = 0;
  std::uint64_t labels_removed = 0;

  friend bool operator==(const Counts&, const Counts&) = default;
};

std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << "{created " << c.nodes_created << "/" << c.relationships_created << ", deleted "
             << c.nodes_deleted << "/" << c.relationships_deleted << ", properties "
             << c.properties_set << ", labels +" << c.labels_added << " -" << c.labels_removed
             << "}";
}

// The summary of the last statement of `query`, run on `graph`.
Counts run(PropertyGraph& graph, std::string_view query) {
  Counts counts;
  // The callback overwrites `counts` for each result, so a script of several statements leaves the
  // last summary.
  execute_with_params(graph, query, ValueMap(), [&](const QueryResult& result) {
    const ExecutionStats& s = result.stats;
    counts = {s.nodes_created,         s.nodes_deleted,    s.relationships_created,
              s.relationships_deleted, s.properties_set(), s.labels_added(),
              s.labels_removed()};
  });
  return counts;
}

TEST(UpdateStats, CreateCountsEntitiesNonNullPropertiesAndLabelsNewToTheStore) {
  PropertyGraph graph;
  // The null y is not counted, leaving x and w; label A appears on two nodes but counts once,
  // beside B.
  EXPECT_EQ(run(graph, "CREATE (:A:B {x: 1, y: null}), (:A)-[:R {w: 1}]->()"),
            (Counts{3, 0, 1, 0, 2, 2, 0}));
  // A is in the store by now, so only C adds to the label count.
  EXPECT_EQ(run(graph, "CREATE (:A), (:C)"), (Counts{2, 0, 0, 0, 0, 1, 0}));
  // MATCH has already bound a, so the label and map in CREATE are expected to change nothing.
  EXPECT_EQ(run(graph, "MATCH (a:C) CREATE (a:Z {x: 1})"), (Counts{}));
}

TEST(UpdateStats, SetCountsDistinctPropertyPairsAndLabelNames) {
  PropertyGraph graph;
  run(graph, "CREATE (:A {p: 0}), (:A {p: 0})");
  // Two nodes times one key give 2 although p is written twice; labels count by name, A and B, not
  // by node.
  EXPECT_EQ(run(graph, "MATCH (n:A) SET n.p = 1, n.p = 2, n:A, n:B"),
            (Counts{0, 0, 0, 0, 2, 2, 0}));
  // Two keys on two nodes make 4; the p that the replacement drops is not counted.
  EXPECT_EQ(run(graph, "MATCH (n:A) SET n = {a: 1, b: 2}"), (Counts{0, 0, 0, 0, 4, 0, 0}));
  EXPECT_EQ(run(graph, "MATCH (n:A) SET n = {}"), (Counts{}));
}

TEST(UpdateStats, WritingAPropertyOfACreatedEntityAgainCountsItOnce) {
  PropertyGraph graph;
  EXPECT_EQ(run(graph, "CREATE (n {a: 1, b: 2}) SET n.a = 3, n.c = 4"),
            (Counts{1, 0, 0, 0, 3, 0, 0}));
  EXPECT_EQ(run(graph, "CREATE (n {a: 1}) REMOVE n.a SET n.a = 2"), (Counts{1, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(run(graph, "CREATE (n {a: 1}) SET n = {a: 2, b: 3}"), (Counts{1, 0, 0, 0, 2, 0, 0}));
  EXPECT_EQ(run(graph, "CREATE ()-[r:R {w: 1}]->() SET r.w = 2, r.v = 1"),
            (Counts{2, 0, 1, 0, 2, 0, 0}));
  // Each row counts a once and b once, so two rows give 4.
  EXPECT_EQ(run(graph, "UNWIND [1, 2] AS x CREATE (n {a: x}) SET n.a = x + 1, n += {b: x}"),
            (Counts{2, 0, 0, 0, 4, 0, 0}));
  EXPECT_EQ(run(graph, "CREATE (n {a: 1}) WITH n DELETE n"), (Counts{0, 0, 0, 0, 1, 0, 0}));
}

TEST(UpdateStats, RemoveCountsLabelsTakenOffOnly) {
  PropertyGraph graph;
  run(graph, "CREATE (:L {p: 1}), (:L), ()");
  // Two nodes lose L, yet the name counts once; the removal of p is not counted.
  EXPECT_EQ(run(graph, "MATCH (n) REMOVE n:L, n.p, n:Missing"), (Counts{0, 0, 0, 0, 0, 0, 1}));
}

TEST(UpdateStats, DeletingWhatTheStatementCreatedCancelsTheCreation) {
  PropertyGraph graph;
  EXPECT_EQ(run(graph, "CREATE (n) WITH n DELETE n"), (Counts{}));
  // The relationship that DETACH takes away counts as created and as deleted, unlike the explicit
  // DELETE r below.
  EXPECT_EQ(run(graph, "CREATE (a)-[:R]->(b) WITH a DETACH DELETE a"),
            (Counts{1, 0, 1, 1, 0, 0, 0}));
  EXPECT_EQ(run(graph, "CREATE (a:P)-[r:R]->(b) DELETE r"), (Counts{2, 0, 0, 0, 0, 1, 0}));
}

TEST(UpdateStats, DetachDeleteCountsDegreeAndRemovedLabels) {
  PropertyGraph graph;
  run(graph, "CREATE (a:A:B)-[:R]->(a), (a)-[:S]->(:C)");
  // The self-loop R counts at both its ends, so the deleted relationships are 2 + 1 = 3.
  EXPECT_EQ(run(graph, "MATCH (a:A) DETACH DELETE a"), (Counts{0, 1, 0, 3, 0, 0, 2}));
}

TEST(UpdateStats, MergeAndForeachReportTheirNestedChanges) {
  PropertyGraph graph;
  // The second 1 matches the node made by the first: v twice and m once give 3.
  EXPECT_EQ(run(graph, "UNWIND [1, 1, 2] AS x MERGE (n:N {v: x}) ON MATCH SET n.m = true"),
            (Counts{2, 0, 0, 0, 3, 1, 0}));
  EXPECT_EQ(run(graph, "FOREACH (x IN [1, 2] | CREATE (:F {v: x}))"),
            (Counts{2, 0, 0, 0, 2, 1, 0}));
}

TEST(UpdateStats, EachStatementHasItsOwnSummary) {
  PropertyGraph graph;
  EXPECT_EQ(run(graph, "CREATE (:A); MATCH (n:A) SET n.x = 1"), (Counts{0, 0, 0, 0, 1, 0, 0}));
}

TEST(UpdateStats, CreatedIdsKeepFlagsAndErasuresInAndOutsideTheRun) {
  CreatedIds ids;
  for (std::uint64_t id : {5, 6, 7, 2, 9}) ids.add(id);  // the run 5..7; 2 and 9 outside it
  for (std::uint64_t id : {2, 5, 6, 7, 9}) EXPECT_EQ(ids.flag(id), false) << id;
  for (std::uint64_t id : {0, 3, 4, 8, 10}) EXPECT_FALSE(ids.contains(id)) << id;
  ids.set_flag(6);
  ids.set_flag(9);
  EXPECT_EQ(ids.flag(6), true);
  EXPECT_EQ(ids.flag(9), true);
  EXPECT_EQ(ids.flag(7), false);
  EXPECT_TRUE(ids.erase(6));
  EXPECT_TRUE(ids.erase(2));
  EXPECT_FALSE(ids.erase(6));
  EXPECT_FALSE(ids.erase(8));
  EXPECT_FALSE(ids.contains(6));
  EXPECT_FALSE(ids.contains(2));
  ids.add(6);  // an id a store gave again after its entity was deleted
  // Id 6 was flagged before it was erased; adding it again must start with the flag clear.
  EXPECT_EQ(ids.flag(6), false);
  ids.add(8);
  EXPECT_EQ(ids.flag(8), false);
}

}  // namespace
}  // namespace kestrin::exec
