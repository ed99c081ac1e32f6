// The binding layer seen from inside: what Python calls leave in the store, how C++ failures become
// Python exceptions, and the borrow flag.
#include "kestrin/python/binding.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "../interrupt_counter.hpp"
#include "embedded.hpp"
#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/graph/property_graph.hpp"

namespace kestrin::python {
namespace {

using testing::evaluate;
using testing::holds;
using testing::run;
using testing::take_error;

// The store inside the graph object bound to `name` in the test namespace.
const PropertyGraph& store_of(const char* name) {
  PyRef graph = evaluate(name);
  return reinterpret_cast<Instance<PropertyGraph>*>(graph.get())->store;
}

std::vector<std::string> labels_of(const GraphNode& node) {
  std::vector<std::string> labels;
  for (const Str& label : node.labels()) labels.emplace_back(label.view());
  return labels;
}

std::vector<std::string> keys_of(const ValueMap& map) {
  std::vector<std::string> keys;
  for (const MapEntry& entry : map) keys.emplace_back(entry.key.view());
  return keys;
}

TEST(GraphCalls, NodesKeepLabelsOnceAndPropertiesInDictOrder) {
  ASSERT_TRUE(
      run("g = k.Graph()\n"
          "g.create_node(['A', 'B', 'A'], {'b': 1, 'a': 'x', 'n': None, 'l': [1, 2.5]})\n"
          "g.create_node(('C',), {'b': 2})\n"))
      << take_error();
  const PropertyGraph& store = store_of("g");
  const GraphNode* first = store.get_node(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(labels_of(*first), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(keys_of(first->properties()), (std::vector<std::string>{"b", "a", "n", "l"}));
  EXPECT_TRUE(first->properties().find("n")->is_null());
  EXPECT_EQ(first->properties().find("l")->as_list().size(), 2u);
  const GraphNode* second = store.get_node(2);
  ASSERT_NE(second, nullptr);
  // Keys written in Python source are one interned object: both nodes share its text.
  EXPECT_EQ(first->properties().entry(0).key.payload().get(),
            second->properties().entry(0).key.payload().get());
}

TEST(GraphCalls, RelationshipsKeepTypeEndpointsAndProperties) {
  ASSERT_TRUE(
      run("r = k.Graph()\n"
          "r.create_node([])\nr.create_node([])\n"
          "r.create_relationship(1, 2, '', {'z': 1, 'y': 2})\n"
          "r.create_relationship(to_node=1, from_node=2, rel_type='BACK')\n"))
      << take_error();
  const PropertyGraph& store = store_of("r");
  const GraphEdge* first = store.get_relationship(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->rel_type().view(), "");
  EXPECT_EQ(keys_of(first->properties()), (std::vector<std::string>{"z", "y"}));
  EXPECT_EQ(store.relationship_endpoints(2), (Endpoints{2, 1}));
}

TEST(GraphCalls, BulkNodesKeepRepeatedLabelsWhoseListsAreDropped) {
  // Each label is a new str object; the conversion of the first dict drops every label list, so
  // only the references the call holds keep the label texts alive.
  ASSERT_TRUE(run(
      "def text(n):\n"
      "    return ''.join(['L'] * n)\n"
      "label_lists = [[text(30)], [text(30)], [text(30), 'M'], [text(30), 'M'], [], [text(31)]]\n"
      "class Dropping:\n"
      "    def __index__(self):\n"
      "        for labels in label_lists:\n"
      "            labels.clear()\n"
      "        return 7\n"
      "bulk = k.Graph()\n"
      "nodes = [(labels, {}) for labels in label_lists]\n"
      "nodes[0] = (label_lists[0], {'n': Dropping()})\n"
      "bulk.bulk_create_nodes(nodes)\n"))
      << take_error();
  const PropertyGraph& store = store_of("bulk");
  const std::string l30(30, 'L');
  const std::vector<std::vector<std::string>> expected = {
      {l30}, {l30}, {l30, "M"}, {l30, "M"}, {}, {std::string(31, 'L')}};
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const GraphNode* node = store.get_node(k + 1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(labels_of(*node), expected[k]) << "node " << k + 1;
  }
}

// The direct calls that give one node many labels charge the work budget at least a unit per label
// and in proportion to their number, each label given twice: four times the labels, less than five
// times the work (comparing each label with every earlier one would be sixteen times the work).
TEST(GraphCalls, ManyLabelsChargeWorkInProportionToTheirNumber) {
  ASSERT_TRUE(
      run("import json, os, tempfile\n"
          "def twice(n):\n"
          "    return ['L%d' % i for i in range(n)] * 2\n"
          "label_folder = tempfile.mkdtemp()\n"
          "def labels_dump(n):\n"
          "    path = os.path.join(label_folder, '%d.json' % n)\n"
          "    node = {'id': 1, 'labels': twice(n), 'properties': {}}\n"
          "    with open(path, 'w') as out:\n"
          "        json.dump({'format_version': 1, 'kestrin_version': '', 'backend': '',\n"
          "                   'created_at': '', 'nodes': [node], 'edges': []}, out)\n"
          "    return path\n"))
      << take_error();
  constexpr int n = 2000;
  // "@" stands for the number of labels.
  for (const std::string call :
       {"k.Graph().create_node(twice(@))", "k.NetworKitGraph().create_node(twice(@))",
        "k.Graph().bulk_create_nodes([(twice(@), {})])", "k.Graph.load(labels_dump(@))",
        "k.NetworKitGraph.load(labels_dump(@))"}) {
    SCOPED_TRACE(call);
    const auto units = [&](int labels) {
      std::string text = call;
      text.replace(text.find('@'), 1, std::to_string(labels));
      PyRef result;
      const double charged =
          kestrin::testing::exact_units_charged([&] { result = evaluate(text.c_str()); });
      EXPECT_TRUE(result) << take_error();
      return charged;
    };
    const double few = units(n);
    const double many = units(4 * n);
    EXPECT_GE(few, n);
    EXPECT_LT(many, 5 * few);
  }
  ASSERT_TRUE(run("import shutil\nshutil.rmtree(label_folder)\n")) << take_error();
}

// Runs `body` under the method entry's failure handling and returns the Python exception.
template <typename Body>
std::string raised_by(Body body) {
  PyObject* result = guarded([&]() -> PyObject* {
    body();
    Py_RETURN_NONE;
  });
  Py_XDECREF(result);
  return take_error();
}

TEST(Failures, EveryCppExceptionBecomesAPythonException) {
  EXPECT_EQ(raised_by([] { throw Error::node_not_found(5); }), "RuntimeError: Node not found: 5");
  EXPECT_EQ(raised_by([] { throw std::bad_alloc(); }), "MemoryError: ");
  EXPECT_EQ(raised_by([] { throw std::out_of_range("slot 9 of 3"); }),
            "PanicException: slot 9 of 3");
  EXPECT_EQ(raised_by([] { throw 42; }), "PanicException: internal failure of the kestrin engine");
  EXPECT_EQ(raised_by([] {}), "");
}

TEST(Failures, PanicExceptionIsNoException) {
  testing::bind("panic", panic_exception_type());
  EXPECT_TRUE(holds("issubclass(panic, BaseException) and not issubclass(panic, Exception)"));
}

TEST(Failures, InterruptedSearchesReportTheSignalHandlersException) {
  // Importing _kestrin installed the hook; the default SIGINT handler raises KeyboardInterrupt.
  ASSERT_TRUE(run("import signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n"));
  PyErr_SetInterrupt();
  EXPECT_EQ(raised_by([] { check_interrupt(); }), "KeyboardInterrupt: ");
  EXPECT_EQ(raised_by([] { check_interrupt(); }), "");
}

TEST(Borrow, SharedBorrowsCombineExclusiveOnesExclude) {
  BorrowFlag flag;
  ASSERT_TRUE(flag.try_shared());
  ASSERT_TRUE(flag.try_shared());
  EXPECT_FALSE(flag.try_exclusive());
  flag.release_shared();
  EXPECT_FALSE(flag.try_exclusive());
  flag.release_shared();
  ASSERT_TRUE(flag.try_exclusive());
  EXPECT_FALSE(flag.try_shared());
  EXPECT_FALSE(flag.try_exclusive());
  flag.release_exclusive();
  EXPECT_TRUE(flag.try_shared());
}

TEST(Borrow, GuardGivesTheBorrowBackOnEveryWayOut) {
  BorrowFlag flag;
  EXPECT_EQ(raised_by([&] {
              BorrowGuard guard(flag, Borrow::Exclusive);
              throw Error::internal_error("boom");
            }),
            "RuntimeError: Internal error: boom");
  EXPECT_EQ(raised_by([&] {
              BorrowGuard outer(flag, Borrow::Shared);
              BorrowGuard inner(flag, Borrow::Exclusive);
            }),
            "RuntimeError: Already borrowed");
  EXPECT_TRUE(flag.try_exclusive());
  EXPECT_EQ(raised_by([&] { BorrowGuard guard(flag, Borrow::Shared); }),
            "RuntimeError: Already mutably borrowed");
  flag.release_exclusive();
}

}  // namespace
}  // namespace kestrin::python
