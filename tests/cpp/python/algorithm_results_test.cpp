// The algorithm methods charge the interrupt budget for each item of the Python results they
// build, beyond what their cores charge, so that a signal is answered while a long result is being
// made and not only after the call.
#include <gtest/gtest.h>

#include <functional>

#include "../interrupt_counter.hpp"
#include "embedded.hpp"
#include "kestrin/algo/centrality.hpp"
#include "kestrin/algo/coloring.hpp"
#include "kestrin/algo/components.hpp"
#include "kestrin/algo/dag.hpp"
#include "kestrin/algo/spanning_tree.hpp"
#include "kestrin/algo/working_graph.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/python/binding.hpp"

namespace kestrin::python {
namespace {

using testing::evaluate;
using testing::run;
using testing::take_error;

struct ResultCase {
  const char* call;
  // The core the method runs.
  std::function<void(const algo::CsrGraph&)> core;
};

TEST(AlgorithmResults, BuildingAResultChargesEachItem) {
  // 300 K relationships between 600 K distinct nodes: every result below has 300 K items or more.
  ASSERT_TRUE(
      run("g = k.Graph()\n"
          "g.execute('UNWIND range(1, 300000) AS i CREATE (:N)-[:R]->(:N)')\n"
          "g.bfs_path(1, 1)\n"))
      << take_error();
  PyRef graph = evaluate("g");
  const auto working =
      algo::working_graph(reinterpret_cast<Instance<PropertyGraph>*>(graph.get())->store);
  const ResultCase cases[] = {
      {"g.transitive_closure()", [](const algo::CsrGraph& g) { algo::dag::transitive_closure(g); }},
      {"g.max_weight_matching()",
       [](const algo::CsrGraph& g) { algo::matching::max_weight_matching(g); }},
      {"g.edge_coloring()", [](const algo::CsrGraph& g) { algo::coloring::edge_coloring(g); }},
      {"g.minimum_spanning_tree()",
       [](const algo::CsrGraph& g) { algo::spanning_tree::kruskal(g, false); }},
      {"g.degree_centrality()",
       [](const algo::CsrGraph& g) { algo::centrality::degree_centrality(g); }},
      {"g.node_coloring()", [](const algo::CsrGraph& g) { algo::coloring::node_coloring(g); }},
      {"g.connected_components()",
       [](const algo::CsrGraph& g) { algo::components::connected_components(g); }},
      {"g.topological_sort()", [](const algo::CsrGraph& g) { algo::dag::topological_sort(g); }},
  };
  for (const ResultCase& c : cases) {
    int by_core = 0;
    {
      kestrin::testing::CountingInterruptHook hook;
      c.core(working->graph());
      by_core = hook.consultations();
    }
    int by_call = 0;
    PyRef result;
    {
      kestrin::testing::CountingInterruptHook hook;
      result = evaluate(c.call);
      by_call = hook.consultations();
    }
    ASSERT_TRUE(result) << c.call << ": " << take_error();
    const auto items = static_cast<int>(PyObject_Length(result.get()));
    EXPECT_GE(by_call - by_core, items / static_cast<int>(kInterruptInterval) - 1) << c.call;
  }
  ASSERT_TRUE(run("del g\n"));
}

}  // namespace
}  // namespace kestrin::python
