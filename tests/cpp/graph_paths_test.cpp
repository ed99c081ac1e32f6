// shortest_path and all_shortest_paths of PropertyGraph and its twins (choice and order of paths,
// interruption).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph_test_support.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/backends/stable_graph_stores.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::add_rel;

// Checks which shortest paths the stores find, in which order, and how a long search is
// interrupted. NamedGraph turns a list of named edges into a store and turns the paths found back
// into text, so that a table of PathCase rows can state the expected paths readably and hold all
// three stores to the same order. Further tests cover unknown ids, paths kept after their nodes
// are gone, and very many or very long paths. The interrupt tests share the counter hook_calls and
// replace the interrupt hook, which their fixture puts back afterwards.
struct NamedEdge {
  std::string name, from, to;
};

// A graph built from named nodes and named relationships, printing paths as "S -sb-> B -be-> E".
template <GraphBackend Store>
class NamedGraph {
 public:
  // Nodes are created when an edge first names them and relationships in list order. The expected
  // order of paths depends on creation order, so reordering the edges of a case can change its
  // result.
  explicit NamedGraph(const std::vector<NamedEdge>& edges) {
    for (const NamedEdge& edge : edges) {
      const RelationshipId id = add_rel(graph_, node(edge.from), node(edge.to));
      rel_names_[id] = edge.name;
    }
  }

  // Gives the id of the named node, creating it on first use. The 0 is only a placeholder until
  // add_node returns the real id. A misspelt name in a case is not an error here: it quietly
  // becomes a new node without relationships.
  NodeId node(const std::string& name) {
    auto [it, fresh] = node_ids_.try_emplace(name, 0);
    if (fresh) {
      it->second = add_node(graph_);
      node_names_[it->second] = name;
    }
    return it->second;
  }

  // Also checks the path while printing it: one node more than relationships, and each
  // relationship running from the node before it to the node after it. A path of one node prints
  // as its bare name, such as "A".
  std::string text(const StoredPath& path) const {
    EXPECT_EQ(path.relationships.size() + 1, path.nodes.size());
    std::string out = node_names_.at(path.nodes[0].id());
    for (std::size_t i = 0; i < path.relationships.size(); ++i) {
      const RelationshipId rel = path.relationships[i].id();
      // The ends come from the store, not from the path's copy, so the relationship must still
      // exist in the graph when the path is printed.
      EXPECT_EQ(graph_.relationship_endpoints(rel),
                (Endpoints{path.nodes[i].id(), path.nodes[i + 1].id()}));
      out += " -" + rel_names_.at(rel) + "-> " + node_names_.at(path.nodes[i + 1].id());
    }
    return out;
  }

  Store& graph() { return graph_; }

 private:
  Store graph_;
  std::map<std::string, NodeId> node_ids_;
  std::map<NodeId, std::string> node_names_;
  std::map<RelationshipId, std::string> rel_names_;
};

// One row of the table. Where there is a path, `shortest` is also the first entry of `all`; where
// there is none, it is nullopt and `all` is empty.
struct PathCase {
  const char* name;
  std::vector<NamedEdge> edges;       // in creation order
  std::vector<std::string> isolated;  // nodes without relationships
  std::string start, end;
  std::optional<std::string> shortest;
  std::vector<std::string> all;
};

template <typename Store>
class StableGraphPathsTest : public ::testing::Test {};
using StableGraphStores = ::testing::Types<PropertyGraph, RustworkxBackend, GraphrsBackend>;
TYPED_TEST_SUITE(StableGraphPathsTest, StableGraphStores);

TYPED_TEST(StableGraphPathsTest, ChoiceAndOrderOfShortestPaths) {
  // Ties follow the order in which nodes leave the search's queue, not the order of relationships
  // into the end. In the case of a relationship within one level, ae is created after be, yet the
  // path through B comes first because sb is newer than sa. With two diamonds there are 2 * 2 = 4
  // paths: the first two share m2 and b2 and differ only near the start, then the last two do the
  // same with m1 and a2.
  const std::vector<PathCase> cases = {
      {"diamond: the branch created last leaves the queue first",
       {{"sa", "S", "A"}, {"sb", "S", "B"}, {"ae", "A", "E"}, {"be", "B", "E"}},
       {},
       "S",
       "E",
       "S -sb-> B -be-> E",
       {"S -sb-> B -be-> E", "S -sa-> A -ae-> E"}},
      {"later-created side edges into the end",
       {{"ab", "a", "b"}, {"ac", "a", "c"}, {"bd", "b", "d"}, {"cd", "c", "d"}},
       {},
       "a",
       "d",
       "a -ac-> c -cd-> d",
       {"a -ac-> c -cd-> d", "a -ab-> b -bd-> d"}},
      {"parallel relationships: newest first",
       {{"r1", "A", "B"}, {"r2", "A", "B"}},
       {},
       "A",
       "B",
       "A -r2-> B",
       {"A -r2-> B", "A -r1-> B"}},
      {"a longer detour is never returned",
       {{"sa", "S", "A"}, {"ae", "A", "E"}, {"se", "S", "E"}},
       {},
       "S",
       "E",
       "S -se-> E",
       {"S -se-> E"}},
      {"against the direction there is no path",
       {{"ba", "B", "A"}},
       {},
       "A",
       "B",
       std::nullopt,
       {}},
      {"a node to itself", {}, {"A"}, "A", "A", "A", {"A"}},
      {"a node with a self-loop to itself", {{"aa", "A", "A"}}, {}, "A", "A", "A", {"A"}},
      {"self-loops never enter a path",
       {{"aa", "A", "A"}, {"ab", "A", "B"}, {"bb", "B", "B"}, {"bc", "B", "C"}},
       {},
       "A",
       "C",
       "A -ab-> B -bc-> C",
       {"A -ab-> B -bc-> C"}},
      {"unreachable component",
       {{"ab", "A", "B"}, {"cd", "C", "D"}},
       {},
       "A",
       "D",
       std::nullopt,
       {}},
      {"a relationship within one level is no predecessor",
       {{"sa", "S", "A"}, {"sb", "S", "B"}, {"ab", "A", "B"}, {"be", "B", "E"}, {"ae", "A", "E"}},
       {},
       "S",
       "E",
       "S -sb-> B -be-> E",
       {"S -sb-> B -be-> E", "S -sa-> A -ae-> E"}},
      {"two diamonds: choices nearest the end vary slowest",
       {{"s1", "S", "A1"},
        {"s2", "S", "B1"},
        {"a1", "A1", "M"},
        {"b1", "B1", "M"},
        {"m1", "M", "A2"},
        {"m2", "M", "B2"},
        {"a2", "A2", "E"},
        {"b2", "B2", "E"}},
       {},
       "S",
       "E",
       "S -s2-> B1 -b1-> M -m2-> B2 -b2-> E",
       {"S -s2-> B1 -b1-> M -m2-> B2 -b2-> E", "S -s1-> A1 -a1-> M -m2-> B2 -b2-> E",
        "S -s2-> B1 -b1-> M -m1-> A2 -a2-> E", "S -s1-> A1 -a1-> M -m1-> A2 -a2-> E"}},
      {"a back edge to the start is skipped",
       {{"ab", "A", "B"}, {"ba", "B", "A"}, {"bc", "B", "C"}},
       {},
       "A",
       "C",
       "A -ab-> B -bc-> C",
       {"A -ab-> B -bc-> C"}},
  };
  for (const PathCase& c : cases) {
    // A new graph for each case, so no node or relationship of an earlier case affects the order.
    NamedGraph<TypeParam> named(c.edges);
    for (const std::string& name : c.isolated) named.node(name);
    const NodeId start = named.node(c.start);
    const NodeId end = named.node(c.end);
    const std::optional<StoredPath> shortest = named.graph().shortest_path(start, end);
    EXPECT_EQ(shortest.has_value(), c.shortest.has_value()) << c.name;
    // A mismatch was reported just above; this only keeps an empty optional from being
    // dereferenced, and the remaining cases still run.
    if (shortest && c.shortest) {
      EXPECT_EQ(named.text(*shortest), *c.shortest) << c.name;
    }
    std::vector<std::string> all;
    for (const StoredPath& path : named.graph().all_shortest_paths(start, end)) {
      all.push_back(named.text(path));
    }
    // Compares the order as well as the set of paths.
    EXPECT_EQ(all, c.all) << c.name;
  }
}

TYPED_TEST(StableGraphPathsTest, UnknownIdsGiveNoPath) {
  TypeParam graph;
  const NodeId a = add_node(graph);
  // Neither 9 nor 0 is the id of a node here. The pairs {9, 9} and {0, 0} matter because a known
  // node to itself does give a path, of one node: equal ids must not be answered before the node
  // is looked up.
  for (auto [start, end] : {std::pair<NodeId, NodeId>{a, 9}, {9, a}, {9, 9}, {0, 0}}) {
    EXPECT_FALSE(graph.shortest_path(start, end).has_value());
    EXPECT_TRUE(graph.all_shortest_paths(start, end).empty());
  }
}

TYPED_TEST(StableGraphPathsTest, PathsHoldCopiesThatOutliveChanges) {
  TypeParam graph;
  ValueMap properties;
  properties.insert("name", Value::string("a"));
  const NodeId a = add_node(graph, {"L"}, properties);
  const NodeId b = add_node(graph);
  const RelationshipId r = add_rel(graph, a, b, "T");
  // Moves the path out of the optional, so nothing but `path` holds it while the store changes
  // below.
  StoredPath path = *graph.shortest_path(a, b);
  graph.set_node_property(a, Str("name"), Value::string("changed"));
  // Takes relationship r away along with a. The property is changed first, while a still exists,
  // so the path has to withstand both a changed value and a removed node.
  graph.detach_delete_node(a);
  ASSERT_EQ(path.nodes.size(), 2u);
  EXPECT_EQ(path.nodes[0].id(), a);
  EXPECT_TRUE(path.nodes[0].has_label("L"));
  // Still the value from before the change, not "changed".
  EXPECT_EQ(path.nodes[0].properties().find("name")->as_string(), "a");
  EXPECT_EQ(path.relationships[0].id(), r);
  EXPECT_EQ(path.relationships[0].rel_type(), "T");
}

TEST(PropertyGraphPathsTest, ManyPathsAndLongPathsAreEnumerated) {
  // Ten diamonds in a row: 2^10 shortest paths of 20 relationships.
  PropertyGraph graph;
  NodeId at = add_node(graph);
  const NodeId start = at;
  // Each round adds two ways of two relationships from `at` to `next`, then goes on from `next`.
  // The rounds multiply the number of paths by 2 and add 2 to their length.
  for (int i = 0; i < 10; ++i) {
    const NodeId upper = add_node(graph);
    const NodeId lower = add_node(graph);
    const NodeId next = add_node(graph);
    add_rel(graph, at, upper);
    add_rel(graph, at, lower);
    add_rel(graph, upper, next);
    add_rel(graph, lower, next);
    at = next;
  }
  const std::vector<StoredPath> paths = graph.all_shortest_paths(start, at);
  EXPECT_EQ(paths.size(), 1024u);
  for (const StoredPath& path : paths) EXPECT_EQ(path.relationships.size(), 20u);

  // A chain far deeper than any call stack would allow.
  PropertyGraph chain;
  const NodeId first = add_node(chain);
  NodeId last = first;
  for (int i = 0; i < 200'000; ++i) {
    const NodeId next = add_node(chain);
    add_rel(chain, last, next);
    last = next;
  }
  // A search or enumeration that called itself once per relationship would go 200,000 calls deep
  // here.
  const std::vector<StoredPath> deep = chain.all_shortest_paths(first, last);
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0].relationships.size(), 200'000u);
  EXPECT_EQ(chain.shortest_path(first, last)->nodes.size(), 200'001u);
}

// The hooks take no arguments, so they report through this counter. SetUp sets it to 0; within a
// test it adds up over the searches.
int hook_calls = 0;
// Answering true stops the search, which then throws Interrupted.
bool stop_hook() noexcept {
  ++hook_calls;
  return true;
}
// Answering false lets the search go on to its normal result; only the count shows that it was
// asked.
bool go_on_hook() noexcept {
  ++hook_calls;
  return false;
}

// Restores the previous hook when the test ends.
class InterruptTest : public ::testing::Test {
 protected:
  // Starts each test without a hook, so that building the graph and any first search run
  // uninterrupted until the test sets its own.
  void SetUp() override {
    previous_ = set_interrupt_hook(nullptr);
    hook_calls = 0;
  }
  // Runs after a failed assertion too, so a stopping hook does not stay behind for other tests.
  void TearDown() override { set_interrupt_hook(previous_); }

  // A chain whose end cannot be reached: the searches walk all of its relationships.
  static void build(PropertyGraph& graph, int length, NodeId& first, NodeId& unreachable) {
    // A chain of `length` relationships has length + 1 nodes, and the unreachable one makes length
    // + 2: 1002 for a length of 1000.
    first = add_node(graph);
    NodeId last = first;
    for (int i = 0; i < length; ++i) {
      const NodeId next = add_node(graph);
      add_rel(graph, last, next);
      last = next;
    }
    unreachable = add_node(graph);
  }

 private:
  InterruptHook previous_ = nullptr;
};

TEST_F(InterruptTest, LongSearchesConsultTheHook) {
  PropertyGraph graph;
  NodeId first = 0;
  NodeId unreachable = 0;
  // Just over one interval and well short of two, so a full search consults the hook exactly once.
  build(graph, static_cast<int>(kInterruptInterval) + 10, first, unreachable);

  EXPECT_FALSE(graph.shortest_path(first, unreachable).has_value());  // no hook: never stops

  set_interrupt_hook(&go_on_hook);
  EXPECT_FALSE(graph.shortest_path(first, unreachable).has_value());
  EXPECT_EQ(hook_calls, 1);

  set_interrupt_hook(&stop_hook);
  // The search stops at its first consultation, so each of these two throws adds one call.
  EXPECT_THROW(graph.shortest_path(first, unreachable), Interrupted);
  EXPECT_THROW(graph.all_shortest_paths(first, unreachable), Interrupted);
  // The count was not reset: 1 from the search that went on and 1 from each of the two that
  // stopped.
  EXPECT_EQ(hook_calls, 3);
  // The store is untouched and usable.
  EXPECT_EQ(graph.node_count(), kInterruptInterval + 12);
}

TEST_F(InterruptTest, ShortSearchesNeverConsultTheHook) {
  PropertyGraph graph;
  NodeId first = 0;
  NodeId unreachable = 0;
  build(graph, 1000, first, unreachable);
  // The stopping hook is the stricter choice: a single consultation would turn the plain answer of
  // no path into an exception. A chain of 1000 stays below the interval.
  set_interrupt_hook(&stop_hook);
  EXPECT_FALSE(graph.shortest_path(first, unreachable).has_value());
  EXPECT_TRUE(graph.all_shortest_paths(first, unreachable).empty());
  EXPECT_EQ(hook_calls, 0);
}

}  // namespace
}  // namespace kestrin
