// Work that grows with its input is charged to the interrupt budget in proportion to it, so that
// Ctrl-C is answered within it: sorts per comparison, row stages per row, paths per relationship,
// maps per key, labels per label, texts per byte compared or hashed. Each case measures the units
// a query charges beside a baseline query that makes the same rows without the stage under test:
// the difference must cover the least work the stage can do. A stop asked for halfway through a
// stage ends the call there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "graph_test_support.hpp"
#include "interrupt_counter.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/dump/graph_dump.hpp"
#include "kestrin/exec/query.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/value/debug_text.hpp"

namespace kestrin {
namespace {

using graph_test::add_node;
using graph_test::add_rel;
using testing::StopAfter;

// The units of work charged while `action` runs: whole intervals by the hook's consultations, the
// rest by the budget left (a charge's excess past a consultation is not counted).
template <typename Action>
double units_charged(Action&& action) {
  const testing::CountingInterruptHook hook;  // starts a whole interval
  action();
  const std::int64_t left = interrupt_detail::work_left.load(std::memory_order_relaxed);
  return static_cast<double>(hook.consultations()) * kInterruptInterval +
         static_cast<double>(kInterruptInterval - left);
}

template <GraphBackend Store>
void run(Store& store, std::string_view query, const ValueMap& parameters = {}) {
  exec::execute_with_params(store, query, parameters, [](const exec::QueryResult&) {});
}

struct StageCase {
  const char* stage;
  std::string_view query;
  std::string_view baseline;  // the same rows without the stage
  double least_units;         // the least work of the stage
};

// The stage charges at least its least work beyond the baseline; a stop asked for when the
// baseline's work and half the stage's least work are done interrupts the call.
template <GraphBackend Store>
void check_stage(Store& store, const StageCase& stage, const ValueMap& parameters) {
  SCOPED_TRACE(stage.stage);
  const double baseline = units_charged([&] { run(store, stage.baseline, parameters); });
  const double total = units_charged([&] { run(store, stage.query, parameters); });
  EXPECT_GE(total - baseline, stage.least_units);
  const StopAfter stop(baseline + stage.least_units / 2);
  EXPECT_THROW(run(store, stage.query, parameters), Interrupted);
}

// Half of log2(n!): any comparison sort needs log2(n!) comparisons for some order of n items, and
// orders far from sorted (those of these tests) cost about that many.
double sort_comparisons(double n) { return std::lgamma(n + 1) / std::log(2.0) / 2; }

ValueMap integers(std::initializer_list<std::pair<const char*, std::int64_t>> entries) {
  ValueMap map;
  for (const auto& [key, value] : entries) map.insert(key, Value::integer(value));
  return map;
}

TEST(ChargedWork, ProjectionStagesChargeTheirRowsAndComparisons) {
  constexpr std::int64_t n = 4096;
  constexpr std::int64_t k = n / 2 - 1024;  // the rows are cut back once while they arrive
  const ValueMap parameters = integers({{"n", n}, {"k", k}, {"m", n / 2}});
  // (x * 7919) % n: the numbers below n, in an order far from sorted. Sorted whole, their words
  // differ in two bytes: a radix sort makes each row's word, counts the bytes, and moves each row
  // once per byte.
  constexpr double radix_sort = 4 * n;
  const StageCase cases[] = {
      {"ORDER BY", "UNWIND range(0, $n - 1) AS x RETURN x ORDER BY (x * 7919) % $n",
       "UNWIND range(0, $n - 1) AS x RETURN x, (x * 7919) % $n AS o", radix_sort},
      {"ORDER BY and LIMIT, cut back while rows arrive",
       "UNWIND range(0, $n - 1) AS x RETURN x + 0 AS y ORDER BY (x * 7919) % $n LIMIT $k",
       "UNWIND range(0, $n - 1) AS x RETURN x + 0 AS y, (x * 7919) % $n AS o", sort_comparisons(k)},
      {"ORDER BY and LIMIT, sort keys first",
       "UNWIND range(0, $n - 1) AS x RETURN x ORDER BY (x * 7919) % $n LIMIT $n",
       "UNWIND range(0, $n - 1) AS x RETURN x, (x * 7919) % $n AS o", radix_sort},
      // Each distinct row is made as a group's: n / 2 units. The count after it frees the rows it
      // counts, the baseline's twice as many (a unit per 64 bytes): take off at most n / 4.
      {"DISTINCT", "UNWIND range(0, $n - 1) AS x WITH DISTINCT x % $m AS y RETURN count(*)",
       "UNWIND range(0, $n - 1) AS x WITH x % $m AS y RETURN count(*)", n / 4},
      {"WHERE of a WITH", "UNWIND range(0, $n - 1) AS x WITH x WHERE x >= 0 RETURN count(*)",
       "UNWIND range(0, $n - 1) AS x WITH x RETURN count(*)", n},
      {"percentileDisc", "UNWIND range(0, $n - 1) AS x RETURN percentileDisc((x * 7919) % $n, 0.5)",
       "UNWIND range(0, $n - 1) AS x RETURN avg((x * 7919) % $n)", n - 1},
      {"percentileCont",
       "UNWIND range(0, $n - 1) AS x RETURN percentileCont((x * 7919) % $n, 0.25)",
       "UNWIND range(0, $n - 1) AS x RETURN avg((x * 7919) % $n)", n - 1},
      // The rows count(*) counts without reading them are freed at its end, a unit per value that
      // holds a payload; the baseline's WHERE keeps none.
      {"rows only counted",
       "UNWIND range(0, $n - 1) AS x WITH x, [x] AS l WHERE x >= 0 RETURN count(*)",
       "UNWIND range(0, $n - 1) AS x WITH x, [x] AS l WHERE x < 0 RETURN count(*)", n},
  };
  PropertyGraph graph;
  for (const StageCase& stage : cases) check_stage(graph, stage, parameters);
}

template <typename Store>
class ChargedStoreWork : public ::testing::Test {};

using StoreLayouts = ::testing::Types<PropertyGraph, NetworKitBackend>;
TYPED_TEST_SUITE(ChargedStoreWork, StoreLayouts);

TYPED_TEST(ChargedStoreWork, VariableLengthRowsChargeTheirLength) {
  // From the first node of a chain of n, a path of every length below n: n (n - 1) / 2
  // relationships in all, charged where the rows' lists and read paths are built.
  constexpr std::int64_t n = 300;
  TypeParam graph;
  NodeId previous = add_node(graph, {}, integers({{"k", 0}}));
  for (std::int64_t k = 1; k < n; ++k) {
    const NodeId next = add_node(graph, {}, integers({{"k", k}}));
    add_rel(graph, previous, next);
    previous = next;
  }
  constexpr double relationships = n * (n - 1) / 2.0;
  constexpr std::string_view kSearch = "MATCH (a {k: 0})-[:R*]->(b) RETURN count(*)";
  const StageCase cases[] = {
      {"path read", "MATCH p = (a {k: 0})-[:R*]->(b) RETURN count(nodes(p))", kSearch,
       relationships},
      {"relationship list read", "MATCH (a {k: 0})-[r:R*]->(b) RETURN count(r[0..])", kSearch,
       relationships},
      {"both directions", "MATCH (a {k: 0})-[r:R*]-(b) RETURN count(r[0..])", kSearch,
       relationships},
      {"bound list",
       "MATCH (a {k: 0})-[r:R*]->(b) WITH a, r, b MATCH (a)-[r*]->(b) RETURN count(*)",
       "MATCH (a {k: 0})-[r:R*]->(b) WITH a, r, b RETURN count(*)", relationships},
  };
  for (const StageCase& stage : cases) check_stage(graph, stage, {});
}

ValueMap wide_map(std::int64_t keys) {
  ValueMap map;
  map.reserve(static_cast<std::size_t>(keys));
  for (std::int64_t k = 0; k < keys; ++k) {
    map.append_new(Str("k" + std::to_string(k)), Value::integer(k));
  }
  return map;
}

TYPED_TEST(ChargedStoreWork, WideMapsChargeTheirKeys) {
  constexpr std::int64_t keys = 2000;
  const ValueMap wide = wide_map(keys);
  ValueMap parameters;
  parameters.insert("map", Value::map(wide));
  TypeParam graph;
  const StageCase cases[] = {
      {"SET =", "CREATE (n) SET n = $map", "CREATE (n)", 2 * keys},
      {"SET +=", "CREATE (n) SET n += $map", "CREATE (n)", keys},
      {"CREATE with a map", "CREATE (n $map)", "CREATE (n)", 3 * keys},
      {"relationship SET =", "CREATE ()-[r:R]->() SET r = $map", "CREATE ()-[r:R]->()", 2 * keys},
  };
  for (const StageCase& stage : cases) check_stage(graph, stage, parameters);

  // The store's own calls, as the host makes them.
  const std::vector<std::string_view> labels;
  NodeId node = 0;
  EXPECT_GE(units_charged([&] { node = graph.create_node(labels, wide).id(); }), keys);
  EXPECT_GE(units_charged([&] { graph.replace_node_properties(node, wide); }), keys);
  EXPECT_GE(units_charged([&] { graph.create_relationship(node, node, "R", wide); }), keys);
}

TEST(ChargedWork, LongTextsAndWideMapsChargeTheirBytesAndKeys) {
  constexpr std::int64_t n = 256;
  constexpr std::int64_t keys = 2000;
  constexpr std::size_t kTextBytes = std::size_t{1} << 16;
  // Each row makes its text anew, $s and a number: comparing two such texts reads their $s.
  ValueMap parameters = integers({{"n", n}, {"m", 4}});
  parameters.insert("s", Value::string(std::string(kTextBytes, 'x')));
  parameters.insert("map", Value::map(wide_map(keys)));
  constexpr double text_units = kTextBytes / kBytesPerWorkUnit;
  const StageCase cases[] = {
      // Each text but the first is read for the prefix all share, after which their words differ.
      {"ORDER BY a text",
       "UNWIND range(0, $n - 1) AS x WITH x, $s + toString((x * 7919) % $n) AS t "
       "RETURN x ORDER BY t",
       "UNWIND range(0, $n - 1) AS x WITH x, $s + toString((x * 7919) % $n) AS t RETURN x, t",
       (n - 1) * text_units},
      // Each row's text is hashed and, but for the first of each of the m, compared.
      {"DISTINCT of texts",
       "UNWIND range(0, $n - 1) AS x WITH DISTINCT $s + toString(x % $m) AS t RETURN count(*)",
       "UNWIND range(0, $n - 1) AS x WITH $s + toString(x % $m) AS t RETURN count(*)",
       n * text_units},
      {"count(DISTINCT) of texts",
       "UNWIND range(0, $n - 1) AS x RETURN count(DISTINCT $s + toString(x % $m))",
       "UNWIND range(0, $n - 1) AS x RETURN count($s + toString(x % $m))", n * text_units},
      // half: what a row charges past a consultation goes uncounted
      {"keys of a wide map", "UNWIND range(0, $n - 1) AS x RETURN sum(size(keys($map)))",
       "UNWIND range(0, $n - 1) AS x RETURN sum(x)", n * keys / 2},
  };
  PropertyGraph graph;
  for (const StageCase& stage : cases) check_stage(graph, stage, parameters);
}

TYPED_TEST(ChargedStoreWork, RemovingKeysChargesThePassOverTheMap) {
  // 200 keys of a node with 20,000, from the first on, against as many absent keys: the removal
  // moves every entry after the first key removed.
  constexpr std::int64_t keys = 20000;
  const ValueMap wide = wide_map(keys);
  ValueMap gone;
  ValueMap absent;
  std::string remove_gone = "MATCH (n) REMOVE n.k0";
  std::string remove_absent = "MATCH (n) REMOVE n.a0";
  for (std::int64_t k = 0; k < keys; k += 100) {
    gone.append_new(Str("k" + std::to_string(k)), Value());
    absent.append_new(Str("a" + std::to_string(k)), Value());
    if (k > 0) {
      remove_gone += ", n.k" + std::to_string(k);
      remove_absent += ", n.a" + std::to_string(k);
    }
  }
  ValueMap parameters;
  parameters.insert("gone", Value::map(gone));
  parameters.insert("absent", Value::map(absent));
  const auto charged = [&](std::string_view query) {
    TypeParam graph;
    add_node(graph, {}, wide);
    return units_charged([&] { run(graph, query, parameters); });
  };
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"MATCH (n) SET n += $gone", "MATCH (n) SET n += $absent"},
      {remove_gone, remove_absent},
  };
  for (const auto& [query, baseline] : cases) {
    SCOPED_TRACE(query.substr(0, 30));
    const double baseline_units = charged(baseline);
    EXPECT_GE(charged(query) - baseline_units, keys);
    TypeParam graph;
    const NodeId node = add_node(graph, {}, wide);
    {
      const StopAfter stop(baseline_units + keys / 2);
      EXPECT_THROW(run(graph, query, parameters), Interrupted);
    }
    EXPECT_EQ(Value::debug_text(Value::map(graph.get_node(node)->properties())),
              Value::debug_text(Value::map(wide)));
  }
}

TYPED_TEST(ChargedStoreWork, InterruptedCreationLeavesNoNode) {
  constexpr std::int64_t keys = 2000;
  const ValueMap wide = wide_map(keys);
  const std::vector<std::string_view> labels{"L"};
  TypeParam graph;
  {
    const StopAfter stop(keys / 2);
    EXPECT_THROW(graph.create_node(labels, wide), Interrupted);
  }
  EXPECT_EQ(graph.node_count(), 0u);
  EXPECT_EQ(graph.label_count("L"), 0u);
  // No id was taken.
  TypeParam fresh;
  EXPECT_EQ(add_node(graph), add_node(fresh));
}

TYPED_TEST(ChargedStoreWork, UndoingAWideReplacementIsNotInterrupted) {
  // Undoing SET n = {...} puts the wide map back and interns its keys again: work enough to
  // consult the hook, which must not stop the undo halfway.
  const ValueMap wide = wide_map(2 * kInterruptInterval);
  TypeParam graph;
  const NodeId node = add_node(graph, {}, wide);
  {
    const StopAfter stop(kInterruptInterval);
    EXPECT_THROW(run(graph,
                     "MATCH (n) SET n = {a: 1} WITH n UNWIND range(1, 100000) AS x "
                     "UNWIND range(1, 100000) AS y RETURN count(*)"),
                 Interrupted);
  }
  const ValueMap& kept = graph.get_node(node)->properties();
  ASSERT_EQ(kept.size(), wide.size());
  EXPECT_FALSE(kept.contains("a"));
  EXPECT_EQ(kept.entry(12345).value.as_integer(), 12345);
}

// A store's arrays grow by moving every entry into a buffer twice as large. The creation that makes
// them grow charges the entries it moves, so a large store's growth answers Ctrl-C, and a stop
// asked for halfway through leaves every entity as it was.
TYPED_TEST(ChargedStoreWork, GrowingTheStoreChargesTheEntriesItMoves) {
  constexpr std::int64_t n = 40000;
  struct Growth {
    const char* entities;
    std::function<void(TypeParam&, std::int64_t k)> create;  // the entity k of a store with k
    std::function<std::vector<std::int64_t>(const TypeParam&)> read_back;  // the k of each
  };
  const auto k_of = [](const auto& range) {
    std::vector<std::int64_t> values;
    for (const auto& entity : range) values.push_back(entity.properties().find("k")->as_integer());
    return values;
  };
  const Growth growths[] = {
      {"nodes",
       [](TypeParam& graph, std::int64_t k) { add_node(graph, {"L"}, integers({{"k", k}})); },
       [&](const TypeParam& graph) { return k_of(graph.nodes_with_label("L")); }},
      {"relationships",
       [](TypeParam& graph, std::int64_t k) {
         if (k == 0) add_node(graph);
         add_rel(graph, 1, 1, "R", integers({{"k", k}}));
       },
       [&](const TypeParam& graph) { return k_of(graph.all_relationships()); }},
  };
  for (const Growth& growth : growths) {
    SCOPED_TRACE(growth.entities);
    // The creation that charges the most, and what it charges.
    std::int64_t growing = 0;
    double most = 0;
    {
      TypeParam graph;
      for (std::int64_t k = 0; k < n; ++k) {
        const double units = units_charged([&] { growth.create(graph, k); });
        if (units > most) std::tie(growing, most) = std::pair(k, units);
      }
    }
    // The last growth moves more than half of the entities.
    EXPECT_GE(most, n / 2);
    TypeParam graph;
    for (std::int64_t k = 0; k < growing; ++k) growth.create(graph, k);
    const std::vector<std::int64_t> before = growth.read_back(graph);
    {
      const StopAfter stop(most / 2);
      EXPECT_THROW(growth.create(graph, growing), Interrupted);
    }
    EXPECT_EQ(growth.read_back(graph), before);
    growth.create(graph, growing);
    EXPECT_EQ(growth.read_back(graph).size(), before.size() + 1);
  }
}

// The texts L0 .. L<n - 1>, then the same again when `twice`.
std::vector<std::string> label_texts(std::int64_t n, bool twice = false) {
  std::vector<std::string> texts;
  for (int round = 0; round < (twice ? 2 : 1); ++round) {
    for (std::int64_t i = 0; i < n; ++i) texts.push_back("L" + std::to_string(i));
  }
  return texts;
}

// ":L0:L1:...", each label after `prefix` (":" or ", n:").
std::string label_chain(const std::vector<std::string>& texts, std::string_view prefix = ":") {
  std::string chain;
  for (const std::string& text : texts) chain.append(prefix).append(text);
  return chain;
}

// A dump file of one node with the labels L0 .. L<n - 1>, each given twice, as a writer other than
// the stores' may give them.
std::string dump_of_one_node(std::int64_t n) {
  const std::string path =
      ::testing::TempDir() + "kestrin_labels_" + std::to_string(::getpid()) + ".json";
  std::ofstream out(path);
  out << R"({"format_version": 1, "kestrin_version": "0.4.0", "backend": "PropertyGraph", )"
      << R"("created_at": "now", "nodes": [{"id": 1, "labels": [)";
  const std::vector<std::string> texts = label_texts(n, true);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    out << (i == 0 ? "" : ", ") << '"' << texts[i] << '"';
  }
  out << R"(], "properties": {}}], "edges": []})";
  return path;
}

// `query` with a RETURN that no other query of the test has: the query is parsed (and its parsing
// charged) every time, never taken from the statement cache.
std::string uncached(const std::string& query) {
  static int runs = 0;
  return query + " RETURN " + std::to_string(++runs) + " AS run";
}

// The ways one node gets many labels: the work each charges for n labels, on a store made fresh
// for it (the making not counted).
template <GraphBackend Store>
struct LabelWay {
  const char* name;
  std::function<double(std::int64_t n)> units;
};

template <GraphBackend Store>
std::vector<LabelWay<Store>> label_ways() {
  // On a node without labels, or one that carries L0 .. L<n - 1> already.
  const auto query_units = [](std::string query, std::int64_t carried) {
    Store graph;
    const std::vector<std::string> texts = label_texts(carried);
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    graph.create_node(views, {});
    query = uncached(query);
    return testing::exact_units_charged([&] { run(graph, query); });
  };
  return {
      {"create_node, each label twice",
       [](std::int64_t n) {
         Store graph;
         const std::vector<std::string> texts = label_texts(n, true);
         const std::vector<std::string_view> views(texts.begin(), texts.end());
         return testing::exact_units_charged([&] { graph.create_node(views, {}); });
       }},
      {"load, each label twice",
       [](std::int64_t n) {
         const std::string path = dump_of_one_node(n);
         Store graph;
         const double units = testing::exact_units_charged(
             [&] { dump::restore_graph_dump(graph, dump::load_graph_dump(path)); });
         EXPECT_EQ(graph.get_node(1)->labels().size(), static_cast<std::size_t>(n));
         std::remove(path.c_str());
         return units;
       }},
      {"CREATE (n:L0:L1:...), each label twice",
       [](std::int64_t n) {
         Store graph;
         const std::string query = uncached("CREATE (n" + label_chain(label_texts(n, true)) + ")");
         return testing::exact_units_charged([&] { run(graph, query); });
       }},
      {"SET n:L0:L1:...",
       [query_units](std::int64_t n) {
         return query_units("MATCH (n) SET n" + label_chain(label_texts(n)), 0);
       }},
      {"SET n:L0:L1:..., each label twice",
       [query_units](std::int64_t n) {
         return query_units("MATCH (n) SET n" + label_chain(label_texts(n, true)), 0);
       }},
      {"SET n:L0, n:L1, ...",
       [query_units](std::int64_t n) {
         return query_units("MATCH (n) SET " + label_chain(label_texts(n), ", n:").substr(2), 0);
       }},
      {"SET n:L0:L1:... on a node that carries them",
       [query_units](std::int64_t n) {
         return query_units("MATCH (n) SET n" + label_chain(label_texts(n)), n);
       }},
  };
}

// However one node gets n labels, the work is charged as it goes (at least a unit per label, so
// Ctrl-C is answered within it) and grows in proportion to n: four times the labels charge less
// than five times the work. Comparing each label with every earlier one would do sixteen times the
// work; these ways compare each label with a few others at most, and charge what they search.
TYPED_TEST(ChargedStoreWork, ManyLabelsOnOneNodeChargeWorkInProportionToTheirNumber) {
  constexpr std::int64_t n = 2000;
  for (const LabelWay<TypeParam>& way : label_ways<TypeParam>()) {
    SCOPED_TRACE(way.name);
    const double few = way.units(n);
    const double many = way.units(4 * n);
    EXPECT_GE(few, n);
    EXPECT_LT(many, 5 * few);
  }
}

// A stop asked for halfway through the labels ends the call there, leaving no node and no label
// behind, and the labels a SET added are taken back.
TYPED_TEST(ChargedStoreWork, InterruptedLabellingLeavesNoLabel) {
  constexpr std::int64_t n = 4000;
  const std::vector<std::string> texts = label_texts(n, true);
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  TypeParam graph;
  {
    const StopAfter stop(n / 2);
    EXPECT_THROW(graph.create_node(views, {}), Interrupted);
  }
  EXPECT_EQ(graph.node_count(), 0u);
  const std::string path = dump_of_one_node(n);
  {
    const StopAfter stop(n / 2);
    TypeParam loaded;
    EXPECT_THROW(dump::restore_graph_dump(loaded, dump::load_graph_dump(path)), Interrupted);
  }
  std::remove(path.c_str());
  const NodeId node = add_node(graph, {"A"});
  // Halfway through the labels' work: beyond the baseline, which parses as much and adds none.
  const std::string chain = label_chain(label_texts(n));
  const std::string query = "MATCH (n) SET n" + chain;
  TypeParam twin;
  add_node(twin, {"A"});
  const double baseline =
      testing::exact_units_charged([&] { run(twin, "MATCH (n {none: 1}) SET n" + chain); });
  const double total =
      testing::exact_units_charged([&] { run(twin, "MATCH (n) WHERE n:A SET n" + chain); });
  ASSERT_GE(total - baseline, n);
  {
    const StopAfter stop((baseline + total) / 2);
    EXPECT_THROW(run(graph, query), Interrupted);
  }
  EXPECT_EQ(graph.get_node(node)->labels().size(), 1u);
  for (std::int64_t i = 0; i < n; i += 97) {
    EXPECT_EQ(graph.label_count("L" + std::to_string(i)), 0u) << i;
  }
  // No id was taken.
  TypeParam fresh;
  add_node(fresh, {"A"});
  EXPECT_EQ(add_node(graph), add_node(fresh));
}

}  // namespace
}  // namespace kestrin
