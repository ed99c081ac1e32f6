// Exception safety under exhausted memory: every store operation and every map change either
// completes or, when an allocation fails inside it, leaves everything exactly as it was.
//
// This binary's global operator new can be told to fail the n-th allocation from now on. Each
// operation is run against a fresh fixture with n = 0, 1, 2, ... until it completes; after each
// failure the fixture must read exactly as before, and running the operation again must give
// exactly what it gives on an untouched fixture (so no id, slot or index entry was used up or
// damaged by the failed attempt).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "failing_allocator.hpp"
#include "graph_test_support.hpp"
#include "kestrin/exec/query.hpp"
#include "kestrin/exec/store_writer.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::add_rel;

// Runs `action` with the n-th allocation from now failing; true when it completed.
bool completes_with_failure_at(long n, const std::function<void()>& action) {
  testing::fail_allocation_after(n);
  try {
    action();
  } catch (const std::bad_alloc&) {
    testing::fail_allocation_after(-1);
    return false;
  }
  testing::fail_allocation_after(-1);
  return true;
}

// Everything a reader can observe of a map, looked up through find() as well as walked.
void describe_map(std::string& out, const ValueMap& map) {
  Value::append_debug_text(out, Value::map(map));
  for (const MapEntry& entry : map) {
    if (map.find(entry.key.view()) != &entry.value) out += " lost:" + std::string(entry.key.view());
  }
  if (map.find("absent") != nullptr) out += " found absent";
}

// Everything a reader can observe of the store.
template <typename Store>
std::string describe(const Store& graph) {
  std::string out = "nodes " + std::to_string(graph.node_count()) + ", relationships " +
                    std::to_string(graph.edge_count()) + "\n";
  for (const GraphNode& node : graph.all_nodes()) {
    out += "node " + std::to_string(node.id()) + " [";
    for (const Str& label : node.labels()) out += std::string(label.view()) + " ";
    out += "] ";
    describe_map(out, node.properties());
    out += " out:";
    for (const auto& entry : graph.outgoing_relationships(node.id())) {
      out += " " + std::to_string(entry.relationship().id());
    }
    out += " in:";
    for (const auto& entry : graph.incoming_relationships(node.id())) {
      out += " " + std::to_string(entry.relationship().id());
    }
    out += " degree " + std::to_string(graph.degree(node.id())) + "\n";
  }
  for (const GraphEdge& rel : graph.all_relationships()) {
    const Endpoints ends = *graph.relationship_endpoints(rel.id());
    out += "rel " + std::to_string(rel.id()) + " " + std::string(rel.rel_type().view()) + " " +
           std::to_string(ends.start_node_id) + "->" + std::to_string(ends.end_node_id) + " ";
    describe_map(out, rel.properties());
    out += "\n";
  }
  for (std::string_view label : {"A", "B", "C", "New"}) {
    out += "label " + std::string(label) + ":";
    for (const GraphNode& node : graph.nodes_with_label(label)) {
      out += " " + std::to_string(node.id());
    }
    out += "\n";
  }
  return out;
}

// Properties k0 .. k<count - 1>, appended without look-ups, so the map has no index yet; a map made
// for its entries (`reserved`) holds them in the allocation of the map itself.
ValueMap properties(int count, bool reserved = false) {
  ValueMap map;
  if (reserved) map.reserve(count);
  for (int i = 0; i < count; ++i) {
    map.append_new(Str("k" + std::to_string(i)), Value::integer(i));
  }
  return map;
}

// Nodes with small and large property maps (around the sizes where a map's index grows), labels,
// parallel relationships, a self-loop and a freed node slot and relationship slot.
template <typename Store = PropertyGraph>
Store fixture() {
  Store graph;
  for (int count : {2, 9, 12, 14, 15, 16, 28, 29}) {
    add_node(graph, {"A", "B"}, properties(count));
  }
  add_node(graph, {"C"});
  graph.delete_node(9);
  add_rel(graph, 1, 2, "T", properties(12));
  add_rel(graph, 1, 2, "T");
  add_rel(graph, 2, 2, "U");
  add_rel(graph, 3, 1, "T");
  graph.delete_relationship(2);
  // Give some maps their index, leave the others without.
  for (NodeId id : {2, 4, 6, 8}) (*graph.get_node(id)).properties().find("k0");
  return graph;
}

struct Operation {
  std::string name;
  std::function<void(PropertyGraph&)> apply;
};

std::vector<Operation> operations() {
  std::vector<Operation> list = {
      {"create node", [](PropertyGraph& g) { add_node(g, {"A", "New", "A"}, properties(10)); }},
      // More labels than are told apart without a hash set.
      {"create node with many labels",
       [](PropertyGraph& g) {
         add_node(g, {"A", "L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8", "New", "L1", "B", "L9",
                      "A", "L10"});
       }},
      {"create relationship", [](PropertyGraph& g) { add_rel(g, 3, 2, "New", properties(3)); }},
      {"add label", [](PropertyGraph& g) { g.add_label(3, "New"); }},
      {"remove label", [](PropertyGraph& g) { g.remove_label(3, "A"); }},
      {"delete node", [](PropertyGraph& g) { g.delete_node(5); }},
      {"detach delete node", [](PropertyGraph& g) { g.detach_delete_node(2); }},
      {"delete relationship", [](PropertyGraph& g) { g.delete_relationship(1); }},
      {"relationship property",
       [](PropertyGraph& g) { g.set_relationship_property(1, Str("k12"), Value::string("x")); }},
      {"relationship property put back",
       [](PropertyGraph& g) {
         PlacedEntry back{3, {Str("back"), Value::string("x")}};
         g.restore_relationship_properties(1, {&back, 1});
       }},
      {"relationship properties",
       [](PropertyGraph& g) { g.replace_relationship_properties(1, properties(9)); }},
  };
  for (NodeId id = 1; id <= 8; ++id) {
    const std::string node = " of node " + std::to_string(id);
    list.push_back({"new property" + node, [id](PropertyGraph& g) {
                      g.set_node_property(id, Str("new"), Value::string("value"));
                    }});
    list.push_back({"replaced property" + node, [id](PropertyGraph& g) {
                      g.set_node_property(id, Str("k1"), Value::floating(0.5));
                    }});
    list.push_back(
        {"removed property" + node, [id](PropertyGraph& g) { g.remove_node_property(id, "k0"); }});
    list.push_back({"properties removed" + node, [id](PropertyGraph& g) {
                      std::vector<PlacedEntry> removed{{0, {}}, {1, {}}};
                      g.remove_node_properties(id, removed);
                    }});
    list.push_back({"properties put back" + node, [id](PropertyGraph& g) {
                      std::vector<PlacedEntry> back;
                      back.push_back({1, {Str("back"), Value::string("value")}});
                      back.push_back({3, {Str("and"), Value::string("more")}});
                      g.restore_node_properties(id, back);
                    }});
    list.push_back({"property of a shared map" + node, [id](PropertyGraph& g) {
                      const NodeValue held = node_value_from_stored(*g.get_node(id));
                      g.set_node_property(id, Str("new"), Value::integer(1));
                    }});
  }
  return list;
}

TEST(AllocationFailureTest, StoreOperationsChangeAllOrNothing) {
  for (const Operation& operation : operations()) {
    PropertyGraph expected = fixture();
    operation.apply(expected);
    const std::string after = describe(expected);
    for (long n = 0;; ++n) {
      PropertyGraph graph = fixture();
      const std::string before = describe(graph);
      if (completes_with_failure_at(n, [&] { operation.apply(graph); })) {
        EXPECT_EQ(describe(graph), after) << operation.name;
        break;
      }
      ASSERT_EQ(describe(graph), before) << operation.name << ", allocation " << n << " failed";
      operation.apply(graph);
      ASSERT_EQ(describe(graph), after)
          << operation.name << ", after allocation " << n << " failed once";
    }
  }
}

TEST(AllocationFailureTest, MapLookupsAndChangesChangeAllOrNothing) {
  for (int size = 0; size <= 40; ++size) {
    const std::vector<std::function<void(ValueMap&)>> changes = {
        [](ValueMap& map) { map.find("k3"); },
        [](ValueMap& map) { map.insert("k3", Value::string("replaced")); },
        [](ValueMap& map) { map.insert("new", Value::string("appended")); },
        [](ValueMap& map) { map.erase("k0"); },
        [](ValueMap& map) { map.exchange(Str("k3"), Value::string("replaced")); },
        [](ValueMap& map) { map.exchange(Str("new"), Value::string("appended")); },
        [](ValueMap& map) {
          PlacedEntry taken[] = {{0, {}}, {map.size() / 2, {}}};
          if (map.size() > 1) map.take_at(taken);
        },
        [](ValueMap& map) {
          PlacedEntry put[] = {{map.size() / 2, {Str("new"), Value::string("put")}},
                               {map.size() + 1, {Str("end"), Value::string("put")}}};
          map.put_back(put);
        },
    };
    for (std::size_t c = 0; c < changes.size(); ++c) {
      for (auto [indexed, reserved] : {std::pair{false, false}, {true, false}, {true, true}}) {
        ValueMap expected_map = properties(size);
        changes[c](expected_map);
        std::string expected;
        describe_map(expected, expected_map);
        for (long n = 0;; ++n) {
          ValueMap map = properties(size, reserved);
          if (indexed) map.find("k0");
          std::string before;
          describe_map(before, map);
          const bool completed = completes_with_failure_at(n, [&] { changes[c](map); });
          std::string now;
          describe_map(now, map);
          if (completed) {
            ASSERT_EQ(now, expected) << "size " << size << ", change " << c;
            break;
          }
          ASSERT_EQ(now, before) << "size " << size << ", change " << c << ", allocation " << n;
          changes[c](map);
          now.clear();
          describe_map(now, map);
          ASSERT_EQ(now, expected) << "size " << size << ", change " << c << ", after allocation "
                                   << n << " failed once";
        }
      }
    }
  }
}

// describe() with each label's members in id order: restoring a deleted node puts it back under its
// labels, though not at its former place in a label's scan order.
std::string describe_up_to_label_order(const PropertyGraph& graph) {
  std::string out;
  std::istringstream lines(describe(graph));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("label ")) {
      const std::size_t colon = line.find(':');
      std::istringstream members(line.substr(colon + 1));
      std::vector<NodeId> ids{std::istream_iterator<NodeId>(members), {}};
      std::sort(ids.begin(), ids.end());
      line.resize(colon + 1);
      for (NodeId id : ids) line += " " + std::to_string(id);
    }
    out += line + "\n";
  }
  return out;
}

// The store's equality lookups follow every change or drop the table they could not keep in step:
// whichever allocation fails inside a change, a table still kept answers as a walk of its label.
TEST(AllocationFailureTest, LookupsFollowEveryChangeOrDropTheirTable) {
  const std::pair<std::string, std::string> pairs[] = {
      {"A", "k0"}, {"A", "k1"}, {"B", "new"}, {"New", "k1"}};
  const Value values[] = {Value::integer(0), Value::integer(1), Value::floating(0.5),
                          Value::string("value"), Value::string("x")};
  const auto with_tables = [&] {
    PropertyGraph graph = fixture();
    std::vector<NodeId> found;
    for (const auto& [label, key] : pairs) graph.nodes_with_property(label, key, values[0], found);
    return graph;
  };
  for (const Operation& operation : operations()) {
    for (long n = 0;; ++n) {
      PropertyGraph graph = with_tables();
      const bool completed = completes_with_failure_at(n, [&] { operation.apply(graph); });
      // A look-up moves its table to the front: the pairs kept are read first.
      std::vector<std::pair<std::string, std::string>> kept;
      for (const auto& table : graph.property_lookup().kept()) {
        kept.emplace_back(*table->label, table->key);  // every table here is of a label
      }
      for (const auto& [label, key] : kept) {
        for (const Value& value : values) {
          std::vector<NodeId> looked_up;
          ASSERT_TRUE(graph.nodes_with_property(label, key, value, looked_up));
          std::vector<NodeId> walked;
          for (const GraphNode& node : graph.nodes_with_label(label)) {
            const Value* held = node.properties().find(key);
            if (held != nullptr && Value::equals(value, *held)) walked.push_back(node.id());
          }
          ASSERT_EQ(looked_up, walked)
              << operation.name << ", allocation " << n << ": " << label << "." << key;
        }
      }
      if (completed) break;
    }
  }
}

// A call's writes, as the updating clauses make them: whichever allocation fails part-way, rolling
// the call back leaves the store as it was.
template <typename Store>
void writes(exec::StoreWriter<Store>& writer) {
  const std::string_view labels[] = {"New", "A"};
  const NodeId created = writer.create_node(labels, properties(3));
  writer.create_relationship(created, 3, "New", properties(2));
  writer.set_node_property(1, Str("k0"), Value::string("changed"));
  writer.set_node_property(4, Str("new"), Value::integer(7));
  writer.remove_node_property(6, "k1");
  writer.set_node_property(6, Str("k1"), Value::integer(1));
  writer.remove_node_property(7, "k27");
  writer.replace_node_properties(8, properties(1));
  writer.set_relationship_property(1, Str("w"), Value::floating(1.5));
  writer.set_relationship_property(1, Str("k3"), Value::floating(2.5));
  writer.remove_relationship_property(1, "k5");
  writer.replace_relationship_properties(3, properties(2));
  writer.add_label(5, "C");
  const std::string_view many[] = {"L1", "B", "L2", "L3", "New", "L4", "L5", "L1",
                                   "L6", "C", "L7", "L8", "L9",  "A",  "L2"};
  writer.add_labels(6, many);
  writer.remove_label(7, "A");
  writer.delete_relationship(4);
  writer.detach_delete_node(2);
}

TEST(AllocationFailureTest, RollbackUndoesEveryWriteBeforeAFailedAllocation) {
  const std::string before = describe_up_to_label_order(fixture());
  for (long n = 0;; ++n) {
    PropertyGraph graph = fixture();
    exec::StoreWriter<PropertyGraph> writer(graph);
    const bool completed = completes_with_failure_at(n, [&] { writes(writer); });
    writer.rollback();
    ASSERT_EQ(describe_up_to_label_order(graph), before)
        << "allocation " << n << (completed ? " (none failed)" : " failed");
    if (completed) break;
  }
}

// The adjacency store sets aside what undoing takes when it makes a change: whichever allocation
// fails part-way through a call's writes (creations in freed and in new slots, a deletion and a
// creation reusing its slot, label and property changes), the rollback, with every allocation
// failing, leaves the store exactly as it was, and the next creations land where a twin's do.
TEST(AllocationFailureTest, NetworKitRollbackNeedsNoMemory) {
  const auto more_writes = [](exec::StoreWriter<NetworKitBackend>& writer) {
    writes(writer);
    const NodeId first = writer.create_node({}, properties(1));
    const NodeId second = writer.create_node({}, ValueMap());
    writer.create_relationship(first, second, "T", ValueMap());
    writer.create_relationship(second, second, "U", ValueMap());
    writer.detach_delete_node(first);
    const std::string_view labels[] = {"C", "B"};
    writer.create_node(labels, ValueMap());
    writer.create_relationship(second, 5, "T", ValueMap());
  };
  // Where the next creations land: the slots of new nodes, the walk places of new relationships.
  const auto next_places = [](NetworKitBackend& graph) {
    std::vector<std::uint64_t> places;
    for (int i = 0; i < 3; ++i) places.push_back(graph.slot_of(add_node(graph)));
    for (int i = 0; i < 2; ++i) {
      const RelationshipId id = add_rel(graph, 1, 3);
      const std::vector<std::uint64_t> walk = graph_test::ids(graph.all_relationships());
      places.push_back(std::find(walk.begin(), walk.end(), id) - walk.begin());
    }
    places.push_back(graph.graph().slot_count());
    return places;
  };
  const std::string before = describe(fixture<NetworKitBackend>());
  for (long n = 0;; ++n) {
    NetworKitBackend twin = fixture<NetworKitBackend>();
    NetworKitBackend graph = fixture<NetworKitBackend>();
    exec::StoreWriter<NetworKitBackend> writer(graph);
    const bool completed = completes_with_failure_at(n, [&] { more_writes(writer); });
    testing::refuse_allocations(true);
    writer.rollback();
    testing::refuse_allocations(false);
    const std::string at =
        "allocation " + std::to_string(n) + (completed ? " (none failed)" : " failed");
    ASSERT_EQ(describe(graph), before) << at;
    ASSERT_EQ(next_places(graph), next_places(twin)) << at;
    if (completed) break;
  }
}

// Undoing allocates nothing: with every allocation failing, the rollback leaves the store exactly
// as it was, orders included (a deleted node with three labels, label changes on a node with two).
TEST(AllocationFailureTest, RollbackSucceedsWithoutMemory) {
  PropertyGraph graph = fixture();
  const std::string before = describe(graph);
  exec::StoreWriter<PropertyGraph> writer(graph);
  writes(writer);
  writer.delete_node(5);
  writer.add_label(4, "C");
  writer.remove_label(4, "B");
  writer.remove_label(4, "A");
  testing::refuse_allocations(true);
  writer.rollback();
  testing::refuse_allocations(false);
  EXPECT_EQ(describe(graph), before);
}

// What the rows of a statement hold of the store: a copy of every node and relationship, sharing
// its labels and properties, read again after each change as the updating clauses do.
template <typename Store>
class Rows {
 public:
  explicit Rows(const Store& store) : store_(store) { read(); }

  void read() {
    nodes_.clear();
    relationships_.clear();
    for (const GraphNode& node : store_.all_nodes()) nodes_.push_back(node);
    for (const GraphEdge& relationship : store_.all_relationships()) {
      relationships_.push_back(relationship);
    }
  }

  const GraphNode& node(NodeId id) const {
    return *std::find_if(nodes_.begin(), nodes_.end(),
                         [id](const GraphNode& node) { return node.id() == id; });
  }
  // The relationship the store walks first (the fixture's with 12 properties).
  RelationshipId first_relationship() const { return relationships_.front().id(); }

 private:
  const Store& store_;
  std::vector<GraphNode> nodes_;
  std::vector<GraphEdge> relationships_;
};

// A clause of a call: changes made through the writer, or a look-up through the rows.
template <typename Store>
using Clause = std::function<void(exec::StoreWriter<Store>&, const Rows<Store>&)>;

// Calls that remove properties and labels, then change the same records again. Node 10 has 40
// labels.
template <typename Store>
std::vector<Clause<Store>> clauses_on_shared_records() {
  return {
      // REMOVE n.k0 SET n.new = 1, on small, indexed and large maps.
      [](auto& w, auto&) {
        for (NodeId id : {1, 4, 8}) w.remove_node_property(id, "k0");
      },
      [](auto& w, auto&) {
        for (NodeId id : {1, 4, 8}) w.set_node_property(id, Str("new"), Value::integer(1));
      },
      // REMOVE n.k0 SET n.k1 = 0.5 SET n.a = 1, n.b = 2 SET n.k0 = 3 REMOVE n.k2
      [](auto& w, auto&) { w.remove_node_property(2, "k0"); },
      [](auto& w, auto&) { w.set_node_property(2, Str("k1"), Value::floating(0.5)); },
      [](auto& w, auto&) {
        w.set_node_property(2, Str("a"), Value::integer(1));
        w.set_node_property(2, Str("b"), Value::integer(2));
      },
      [](auto& w, auto&) { w.set_node_property(2, Str("k0"), Value::integer(3)); },
      [](auto& w, auto&) { w.remove_node_property(2, "k2"); },
      // SET n.new = 1 REMOVE n.k0 WITH n WHERE n.k3 = 3: the row's look-up gives the map an index
      // with no room for the key put back.
      [](auto& w, auto&) { w.set_node_property(6, Str("new"), Value::integer(1)); },
      [](auto& w, auto&) { w.remove_node_property(6, "k0"); },
      [](auto&, auto& rows) { rows.node(6).properties().find("k3"); },
      // REMOVE r.k0 SET r.new = 1
      [](auto& w, auto& rows) { w.remove_relationship_property(rows.first_relationship(), "k0"); },
      [](auto& w, auto& rows) {
        w.set_relationship_property(rows.first_relationship(), Str("new"), Value::integer(1));
      },
      // REMOVE n:L5 SET n:X; REMOVE n:A, n:B SET n:C
      [](auto& w, auto&) { w.remove_label(10, "L5"); },
      [](auto& w, auto&) { w.add_label(10, "X"); },
      [](auto& w, auto&) {
        w.remove_label(3, "A");
        w.remove_label(3, "B");
      },
      [](auto& w, auto&) { w.add_label(3, "C"); },
      // SET n:L7:X:Y:L5:..., some labels given twice, some carried
      [](auto& w, auto&) {
        const std::string_view labels[] = {"L7", "X",  "Y",  "L5", "M1",  "M2", "Y",
                                           "M3", "M4", "M5", "M6", "L39", "M1"};
        w.add_labels(10, labels);
      },
  };
}

// Whichever allocation fails in such a call, and every one after it, when the call runs clause by
// clause on records that the rows share (the rows read them again after each clause), the
// rollback puts back every property and label removed: a change that fails, and a copy made
// because a row shares the record, keep the room that putting them back takes.
template <typename Store>
void check_rollback_of_writes_on_shared_records() {
  const auto make = [] {
    Store graph = fixture<Store>();
    std::vector<std::string> labels;
    for (int i = 0; i < 40; ++i) labels.push_back("L" + std::to_string(i));
    const std::vector<std::string_view> views(labels.begin(), labels.end());
    graph.create_node(views, properties(1));
    return graph;
  };
  const std::vector<Clause<Store>> clauses = clauses_on_shared_records<Store>();
  const std::string before = describe(make());
  for (long n = 0;; ++n) {
    Store graph = make();
    exec::StoreWriter<Store> writer(graph);
    {
      Rows<Store> rows(graph);
      kestrin_refuse_allocations_from(n);
      try {
        for (const Clause<Store>& clause : clauses) {
          clause(writer, rows);
          rows.read();
        }
      } catch (const std::bad_alloc&) {
      }
    }
    const bool failed = testing::allocations_refused();
    testing::refuse_allocations(true);
    writer.rollback();
    kestrin_refuse_allocations_from(-1);
    ASSERT_EQ(describe(graph), before)
        << "allocation " << n << (failed ? " and every later one failed" : " (none failed)");
    if (!failed) break;
  }
}

TEST(AllocationFailureTest, RollbackPutsBackWhatWasRemovedFromSharedRecords) {
  check_rollback_of_writes_on_shared_records<PropertyGraph>();
  check_rollback_of_writes_on_shared_records<NetworKitBackend>();
}

// The query entry under exhausted memory: every failure is std::bad_alloc, the store is unchanged
// and the next call runs normally. The queries grow the engine's hash tables (grouping, distinct
// rows) as well as its row buffers.
TEST(AllocationFailureTest, QueriesFailCleanlyWhenAnAllocationFails) {
  for (const std::string_view query : {
           "MATCH (a:A)-[r]->(b) WHERE a.k1 >= 0 WITH a, r, [b.k0, b.k1] AS l "
           "UNWIND l AS x RETURN a.k1 + x AS s, type(r) AS t ORDER BY s DESC LIMIT 3",
           "MATCH (a:A)-[r]->(b) WHERE a.k1 >= 0 WITH a, count(r) AS c, collect(b.k0) AS l "
           "UNWIND l AS x RETURN a.k1 + x AS s, c ORDER BY s DESC LIMIT 3",
           "UNWIND range(1, 40) AS i WITH i % 17 AS k, i RETURN DISTINCT k, count(i) AS c",
       }) {
    const auto run = [&](PropertyGraph& graph, std::string& out) {
      exec::execute_with_params(graph, query, ValueMap(), [&](const exec::QueryResult& result) {
        out.clear();
        for (std::size_t i = 0; i < result.rows.size(); ++i) {
          for (const Value& value : result.rows.row(i)) Value::append_debug_text(out += ' ', value);
          out += '\n';
        }
      });
    };
    PropertyGraph reference = fixture();
    std::string expected;
    run(reference, expected);
    const std::string before = describe(reference);
    for (long n = 0;; ++n) {
      PropertyGraph graph = fixture();
      std::string rows;
      const bool completed = completes_with_failure_at(n, [&] { run(graph, rows); });
      ASSERT_EQ(describe(graph), before) << query << "\nallocation " << n << " failed";
      if (completed) {
        EXPECT_EQ(rows, expected) << query;
        break;
      }
      run(graph, rows);
      ASSERT_EQ(rows, expected) << query << "\nafter allocation " << n << " failed once";
    }
  }
}

}  // namespace
}  // namespace kestrin
