// Every way of changing a store leaves the structures it derives from its contents answering as if
// built from scratch: the algorithms' working graph (topology and weights), the scans' label
// members and property columns, the per-type relationship and label counts, the equality lookups.
//
// Each case runs on a fresh store whose derived structures are all built; after each of its steps
// (direct calls, queries through every updating clause, the rollback of a failed call, loading a
// dump), every structure the store still keeps is compared with one built anew, and then all are
// built again for the next step.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph_test_support.hpp"
#include "kestrin/algo/working_graph.hpp"
#include "kestrin/dump/graph_dump.hpp"
#include "kestrin/exec/query.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/backends/stable_graph_stores.hpp"
#include "kestrin/graph/node_columns.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/graph/property_lookup.hpp"
#include "value_builders.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::add_rel;
using testing::F;
using testing::I;
using testing::map_of;

// The descriptions and counts below walk just these labels, keys and types, so a step that brings
// in another label or type needs its name here before its effect on them is compared.
constexpr std::string_view kLabels[] = {"A", "B", "C"};
constexpr std::string_view kKeys[] = {"k", "weight"};
// No fixture relationship has type U, so a step that creates one tests the first relationship of a
// type.
constexpr std::string_view kTypes[] = {"R", "S", "T", "U"};

// Writes one line per slot: the node's id, its targets with their costs after "->", then its
// sources after "<-". Neighbours are written as ids in the order the graph lists them, so two
// graphs with the same relationships in another order give different texts.
std::string describe(const algo::WorkingGraph& working) {
  const algo::CsrGraph& graph = working.graph();
  std::string out;
  for (algo::NodeIndex u = 0; u < graph.slot_count(); ++u) {
    // A slot whose node is gone still gets a line, so the two graphs must agree on their slots
    // too, not just on the live nodes.
    out += std::to_string(working.id_of(u)) + (graph.is_live(u) ? " ->" : " (removed) ->");
    const auto targets = graph.out_neighbours(u);
    const auto costs = graph.out_costs(u);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      // The two lists run in parallel: costs[i] belongs to the relationship that leads to
      // targets[i].
      out += " " + std::to_string(working.id_of(targets[i])) + ":" + std::to_string(costs[i]);
    }
    out += " <-";
    for (const algo::NodeIndex source : graph.in_neighbours(u)) {
      out += " " + std::to_string(working.id_of(source));
    }
    out += "\n";
  }
  return out;
}

// Reads members and columns through whichever object it is given, so the same code describes the
// store's own columns and a fresh set.
template <GraphBackend Store>
std::string describe(const Store& store, NodeColumns& columns) {
  std::string out;
  for (std::string_view label : kLabels) {
    out += std::string(label) + ":";
    for (const NodeId id : columns.members(store, label)->ids) out += " " + std::to_string(id);
    for (std::string_view key : kKeys) {
      out += "\n  " + std::string(key) + ":";
      const auto column = columns.column(store, label, key);
      // The column can be null; the line then holds the key alone and the pointer is not followed.
      if (column == nullptr) continue;
      for (const Value& value : column->values) out += " " + Value::debug_text(value);
    }
    out += "\n";
  }
  return out;
}

// The counts the store keeps (`kept`) or counts anew.
template <GraphBackend Store>
std::string counts(const Store& store, bool kept) {
  std::string out;
  for (std::string_view type : kTypes) {
    // The walk runs in both modes and `kept` merely picks the number printed, so the two texts
    // share one layout and differ only where a count does.
    std::uint64_t count = 0;
    for (const auto& relationship : store.all_relationships()) {
      count += relationship.rel_type().view() == type ? 1 : 0;
    }
    out += std::string(type) + " " + std::to_string(kept ? store.type_count(type) : count) + ", ";
  }
  std::uint64_t loops = 0;
  for (const auto& relationship : store.all_relationships()) {
    // The id comes from the walk itself, so the relationship exists and its endpoints can be read
    // without a check.
    const Endpoints ends = *store.relationship_endpoints(relationship.id());
    loops += ends.start_node_id == ends.end_node_id ? 1 : 0;
  }
  out += "loops " + std::to_string(kept ? store.self_loop_count() : loops);
  for (std::string_view label : kLabels) {
    std::uint64_t count = 0;
    for (const auto& node : store.all_nodes()) count += node.has_label(label) ? 1 : 0;
    out +=
        ", " + std::string(label) + " " + std::to_string(kept ? store.label_count(label) : count);
  }
  return out;
}

// Per (label, key) table the store's lookup keeps (a label or every node): the nodes it holds, and
// per value a node holds there, the nodes the lookup answers (`kept`) or a walk finds.
template <GraphBackend Store>
std::string lookups(const Store& store, bool kept) {
  // A look-up moves its table to the front: the pairs are read first, in an order of their own.
  std::vector<std::pair<std::optional<std::string>, std::string>> pairs;
  std::vector<std::size_t> sizes;
  for (const auto& table : store.property_lookup().kept()) {
    pairs.emplace_back(table->label, table->key);
  }
  // Sorting gives both calls the same line order, however the tables stand. An absent label sorts
  // before any text, so the tables over every node come first.
  std::sort(pairs.begin(), pairs.end());
  // The sizes are gathered after the sort, so that sizes[p] belongs to pairs[p], and before the
  // look-ups below move tables about.
  for (const auto& [label, key] : pairs) {
    for (const auto& table : store.property_lookup().kept()) {
      if (table->label == label && table->key == key) sizes.push_back(table->table.size());
    }
  }
  std::string out;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const auto& [kept_label, key] = pairs[p];
    const LookupLabel label = kept_label ? LookupLabel(*kept_label) : LookupLabel();
    std::vector<Value> values;
    for_each_searched(store, label, [&](const auto& node) {
      const Value* value = node.properties().find(key);
      // Values that lookup_hash gives nothing for are left out of the expected contents. Repeats
      // stay in: two nodes with k 5 give two entries, so values.size() counts nodes, and the
      // table's size must equal it.
      if (value != nullptr && lookup_hash(*value)) values.push_back(*value);
    });
    out += kept_label.value_or("*") + "." + key + " " +
           std::to_string(kept ? sizes[p] : values.size()) + ":";
    for (const Value& value : values) {
      std::vector<NodeId> found;
      if (kept) {
        // The look-up must say that it could answer, and its ids must come in the order of the
        // walk, because the text keeps that order.
        EXPECT_TRUE(store.nodes_with_property(label, key, value, found));
      } else {
        for_each_searched(store, label, [&](const auto& node) {
          const Value* held = node.properties().find(key);
          if (held != nullptr && Value::equals(value, *held)) found.push_back(node.id());
        });
      }
      out += " " + Value::debug_text(value) + " ->";
      for (const NodeId id : found) out += " " + std::to_string(id);
    }
    out += "\n";
  }
  return out;
}

// Asks for every structure and drops the answers, because asking is what makes the store keep
// them. A step can only be checked against structures that stood before it.
template <GraphBackend Store>
void build_derived(const Store& store) {
  algo::working_graph(store);
  NodeColumns& columns = store.node_columns();
  std::vector<NodeId> found;
  for (std::string_view label : kLabels) {
    columns.members(store, label);
    for (std::string_view key : kKeys) {
      columns.column(store, label, key);
      store.nodes_with_property(label, key, I(0), found);  // makes the pair's table
    }
  }
  // Without a label the table covers every node; these tables are separate from the per-label ones
  // made above.
  for (std::string_view key : kKeys) store.nodes_with_property(std::nullopt, key, I(0), found);
}

// A store may follow a change by updating a structure or by dropping it. A dropped working graph
// or set of columns is skipped here, and a dropped lookup table is missing from both texts. The
// counts have no such way out and are compared after every step.
template <GraphBackend Store>
void expect_derived_as_built_anew(const Store& store, const std::string& step) {
  if (const auto& kept = store.cached_working_graph()) {
    EXPECT_EQ(describe(*kept), describe(algo::WorkingGraph(store))) << step;
  }
  if (store.cached_node_columns() != nullptr) {
    // An empty set has to build its members and columns from what the store holds now, which makes
    // it the measure for the kept ones.
    NodeColumns fresh;
    EXPECT_EQ(describe(store, store.node_columns()), describe(store, fresh)) << step;
  }
  EXPECT_EQ(counts(store, true), counts(store, false)) << step;
  EXPECT_EQ(lookups(store, true), lookups(store, false)) << step;
}

// Nodes 1 (A, B; k 1), 2 (A; k 2), 3 (B), 4 (C; k 3), 5 (B; k 4, no relationships); relationships
// r[0] 1->2 R (weight 2), r[1] 2->3 R (weight 1), r[2] 1->3 S (weight 5), r[3] 3->3 T, r[4] 4->1 R.
struct Fixture {
  // n[0] is the node called 1 above, and so on. Steps use these ids rather than literals because
  // the first relationship id is not the same on every store.
  std::vector<NodeId> n;
  std::vector<RelationshipId> r;
};

// The order of the calls fixes the indices the steps use: a node or relationship inserted in the
// middle would make f.n[4] or f.r[2] mean another one.
template <GraphBackend Store>
Fixture make_fixture(Store& store) {
  Fixture f;
  f.n.push_back(add_node(store, {"A", "B"}, map_of({{"k", I(1)}})));
  f.n.push_back(add_node(store, {"A"}, map_of({{"k", I(2)}})));
  f.n.push_back(add_node(store, {"B"}));
  f.n.push_back(add_node(store, {"C"}, map_of({{"k", I(3)}})));
  f.n.push_back(add_node(store, {"B"}, map_of({{"k", I(4)}})));
  f.r.push_back(add_rel(store, f.n[0], f.n[1], "R", map_of({{"weight", I(2)}})));
  // A float among integer weights: the query that matches {weight: 1.0} finds this relationship
  // and copies its properties to the S one.
  f.r.push_back(add_rel(store, f.n[1], f.n[2], "R", map_of({{"weight", F(1.0)}})));
  f.r.push_back(add_rel(store, f.n[0], f.n[2], "S", map_of({{"weight", I(5)}})));
  f.r.push_back(add_rel(store, f.n[2], f.n[2], "T"));
  // Has no weight, so that "add a weight" adds a key where "replace a weight" overwrites one.
  f.r.push_back(add_rel(store, f.n[3], f.n[0], "R"));
  return f;
}

// The result callback does nothing, since the tests look at the store afterwards. An error leaves
// through this function, which the rollback steps rely on.
template <GraphBackend Store>
void run(Store& store, std::string_view query, const ValueMap& parameters = {}) {
  exec::execute_with_params<exec::EngineStore<Store>>(store, query, parameters,
                                                      [](const exec::QueryResult&) {});
}

// std::function copies what it holds, so steps that pass something on to each other capture shared
// pointers: every copy then sees the same object.
template <typename Store>
using Step = std::function<void(Store&, const Fixture&)>;

// The steps run in order on one store, with a comparison after each, so a later step may build on
// an earlier one, as a restore does on its removal.
template <typename Store>
struct Case {
  std::string name;
  std::vector<Step<Store>> steps;
};

// The query text doubles as the case's name. The step keeps copies of the query and parameters,
// because it runs after this call has returned.
template <typename Store>
Case<Store> query_case(std::string query, ValueMap parameters = {}) {
  return {query, {[query, parameters](Store& s, const Fixture&) { run(s, query, parameters); }}};
}

template <typename Store>
std::vector<Case<Store>> cases() {
  // What a step removes, for the step that restores it.
  auto node = std::make_shared<GraphNode>();
  // Used by the label case and by the node case, so a removing step has to overwrite or clear it
  // before the restoring step reads it.
  auto places = std::make_shared<std::vector<std::size_t>>();
  auto relationship = std::make_shared<GraphEdge>();
  auto relationship_places = std::make_shared<typename Store::RelationshipPlaces>();
  auto properties = std::make_shared<std::vector<PlacedEntry>>();
  std::vector<Case<Store>> list = {
      {"create a node",
       {[](Store& s, const Fixture&) { add_node(s, {"A", "C"}, map_of({{"k", I(5)}})); }}},
      {"create a node with a label set", {[](Store& s, const Fixture&) {
         const std::string_view labels[] = {"C"};
         s.create_node_with_label_set(labels, map_of({{"k", I(6)}}));
       }}},
      {"create a relationship", {[](Store& s, const Fixture& f) {
         add_rel(s, f.n[2], f.n[0], "R", map_of({{"weight", F(0.5)}}));
       }}},
      {"create a self-loop of a new type",
       {[](Store& s, const Fixture& f) { add_rel(s, f.n[4], f.n[4], "U"); }}},
      {"replace a node property",
       {[](Store& s, const Fixture& f) { s.set_node_property(f.n[0], Str("k"), I(9)); }}},
      {"add a node property",
       {[](Store& s, const Fixture& f) { s.set_node_property(f.n[2], Str("k"), I(7)); }}},
      {"remove a node property",
       {[](Store& s, const Fixture& f) { s.remove_node_property(f.n[0], "k"); }}},
      {"replace a weight", {[](Store& s, const Fixture& f) {
         s.set_relationship_property(f.r[2], Str("weight"), F(0.5));
       }}},
      {"add a weight", {[](Store& s, const Fixture& f) {
         s.set_relationship_property(f.r[4], Str("weight"), I(3));
       }}},
      {"set another relationship property",
       {[](Store& s, const Fixture& f) { s.set_relationship_property(f.r[0], Str("w"), I(1)); }}},
      {"remove a weight",
       {[](Store& s, const Fixture& f) { s.remove_relationship_property(f.r[0], "weight"); }}},
      {"replace a node's properties", {[](Store& s, const Fixture& f) {
         s.replace_node_properties(f.n[0], map_of({{"k", I(7)}}));
       }}},
      {"replace a relationship's properties", {[](Store& s, const Fixture& f) {
         s.replace_relationship_properties(f.r[2], map_of({{"weight", F(0.5)}}));
       }}},
      {"add labels",
       {[](Store& s, const Fixture& f) { s.add_label(f.n[2], "A"); },
        [](Store& s, const Fixture& f) { s.add_label(f.n[0], "A"); }}},
      {"remove and restore a label",
       {[places](Store& s, const Fixture& f) {
          *places = {s.label_place(f.n[0], "A")};
          // The place is saved before this call, while the node still carries the label.
          s.remove_label(f.n[0], "A");
        },
        [places](Store& s, const Fixture& f) {
          // The members of A must match a new build in order as well as in content, so the label
          // goes back with the place it had.
          s.restore_label(f.n[0], "A", 0, places->front());
        }}},
      {"remove and restore a node property",
       {[properties](Store& s, const Fixture& f) {
          // Leaves exactly one entry, whatever an earlier case put there. The same vector then
          // goes to the removal and, in the next step, to the restore.
          properties->assign(1, PlacedEntry{0, {}});
          s.remove_node_properties(f.n[0], *properties);
        },
        [properties](Store& s, const Fixture& f) {
          s.restore_node_properties(f.n[0], *properties);
        }}},
      {"remove and restore a weight",
       {[properties](Store& s, const Fixture& f) {
          properties->assign(1, PlacedEntry{0, {}});
          s.remove_relationship_properties(f.r[0], *properties);
        },
        [properties](Store& s, const Fixture& f) {
          s.restore_relationship_properties(f.r[0], *properties);
        }}},
      {"delete and restore a node",
       {[node, places](Store& s, const Fixture& f) {
          // Drops the place left by the label case, so that the vector ends with one place per
          // label of this node, in label order.
          places->clear();
          // The labels are read before the deletion, after which the node can no longer be looked
          // up. This node has no relationships, so the plain deletion is accepted.
          for (const Str& label : s.get_node(f.n[4])->labels()) {
            places->push_back(s.label_place(f.n[4], label.view()));
          }
          *node = s.delete_node(f.n[4]);
        },
        [node, places](Store& s, const Fixture&) { s.restore_node(*node, *places); }}},
      {"delete and restore a relationship",
       {[relationship, relationship_places](Store& s, const Fixture& f) {
          *relationship_places = s.relationship_places(f.r[2]);
          *relationship = s.delete_relationship(f.r[2]);
        },
        [relationship, relationship_places](Store& s, const Fixture& f) {
          // The endpoints are passed beside the removed record and must be those the fixture gave
          // r[2], 1->3. Its places were read before the deletion.
          s.restore_relationship(*relationship, f.n[0], f.n[2], *relationship_places);
        }}},
      {"detach-delete a node", {[](Store& s, const Fixture& f) { s.detach_delete_node(f.n[0]); }}},
      {"load a dump", {[](Store& s, const Fixture&) {
         dump::GraphDump saved;
         saved.nodes.push_back(dump::DumpNode{1, {Str("A")}, map_of({{"k", I(8)}})});
         saved.nodes.push_back(dump::DumpNode{2, {Str("C")}, {}});
         saved.edges.push_back(dump::DumpEdge{0, Str("R"), map_of({{"weight", I(4)}}), 1, 2});
         // A self-loop of a type the fixture lacks, so the load puts both the loop count and the
         // count of U to the test.
         saved.edges.push_back(dump::DumpEdge{1, Str("U"), {}, 2, 2});
         dump::restore_graph_dump(s, std::move(saved));
       }}},
      // A failed call undoes its writes; a column built from its writes in the middle of the call
      // (the second scan asks for it) goes with them.
      {"roll back a failed call",
       {[](Store& s, const Fixture&) {
          // Both A nodes still have relationships, so the DELETE without DETACH is refused after k
          // was set to 5 on them. EXPECT_THROW takes the error, and the comparison then runs on
          // the rolled-back store.
          EXPECT_THROW(run(s, "MATCH (a:A) SET a.k = 5 WITH a MATCH (m:A {k: 5}) DELETE a"), Error);
        },
        [](Store& s, const Fixture&) {
          // Piles up several kinds of write before the same refusal: replaced properties, a label
          // added and one removed, a weight removed, new self-loops of type U. The rollback has to
          // carry all of them back into the derived structures.
          EXPECT_THROW(run(s,
                           "MATCH (a:A)-[r]->(b) SET r = {weight: 0.5}, b:C REMOVE a:B, r.weight "
                           "CREATE (b)-[:U]->(b) WITH a DELETE a"),
                       Error);
        }}},
  };
  for (std::string query : {
           "CREATE (:A {k: 8})-[:R {weight: 3}]->(:B)",
           "MERGE (:C {k: 42})",
           "MATCH (a:A {k: 1}) MERGE (a)-[r:S]->(b:B) ON MATCH SET r = {weight: 0.5}",
           "MATCH (n:A) SET n.k = n.k + 10",
           "MATCH ()-[r:R]->() SET r.weight = 0.25",
           "MATCH ()-[r:S]->() SET r = {weight: 0.5}",
           "MATCH ()-[r:S]->() SET r += {weight: 0.5}",
           "MATCH ()-[r:S]->() SET r = $map",
           "MATCH ()-[r:S]->() SET r += $map",
           "MATCH ()-[r:S]->() MATCH ()-[x:R {weight: 1.0}]->() SET r = properties(x)",
           "MATCH (n:A) SET n = {k: 0}",
           "MATCH (n:B) SET n += {k: 0, weight: 1}",
           "MATCH (n:B) SET n:C",
           "MATCH (n:A) REMOVE n.k, n:A",
           "MATCH ()-[r:R]->() REMOVE r.weight",
           "MATCH ()-[r:S]->() DELETE r",
           "MATCH (n:A) DETACH DELETE n",
           "MATCH (n) FOREACH (x IN [1, 2] | SET n.k = x)",
       }) {
    // Every query is given the parameter, though only the two that name $map read it.
    list.push_back(query_case<Store>(query, map_of({{"map", testing::M({{"weight", F(0.5)}})}})));
  }
  return list;
}

// Empty because each case makes its own store; the typed suite just needs a class template to hang
// on.
template <typename Store>
class StoreChangesTest : public ::testing::Test {};
using Stores = ::testing::Types<PropertyGraph, RustworkxBackend, GraphrsBackend, NetworKitBackend>;
TYPED_TEST_SUITE(StoreChangesTest, Stores);

TYPED_TEST(StoreChangesTest, DerivedStructuresFollowEveryChange) {
  for (const Case<TypeParam>& change : cases<TypeParam>()) {
    // A new store for each case keeps its changes from the next one, while the steps of one case
    // share it, so a restore finds what was removed.
    TypeParam store;
    const Fixture fixture = make_fixture(store);
    for (std::size_t k = 0; k < change.steps.size(); ++k) {
      // Needed before every step, not just the first: a structure dropped by step 1 would
      // otherwise be absent in step 2 and its comparison skipped.
      build_derived(store);
      change.steps[k](store, fixture);
      expect_derived_as_built_anew(store, change.name + ", step " + std::to_string(k + 1));
    }
  }
}

}  // namespace
}  // namespace kestrin
