// `GraphrsGraph`: the Python class over GraphrsBackend.
#include "kestrin/graph/backends/stable_graph_stores.hpp"
#include "kestrin/python/graph_class.hpp"
#include "kestrin/python/sibling_classes.hpp"

namespace kestrin::python {

namespace {

// A template argument cannot be a string literal, so the name and the docstring are named arrays
// with static storage whose addresses SiblingClass can take.
constexpr char kName[] = "GraphrsGraph";
constexpr char kDoc[] =
    "GraphrsGraph()\n--\n\n"
    "Python wrapper for the Graphrs backend.\n\n"
    "The backend keeps a stable directed graph container (node and relationship indexes stay\n"
    "valid until their entity is removed) and offers community-detection algorithms besides the\n"
    "shared algorithm suite.";

}  // namespace

// plan_text tests graphs against this pointer, so it must be the same type object that exec_module
// publishes.
PyTypeObject* graphrs_graph_class() {
  return class_object<SiblingClass<GraphrsBackend, kName, kDoc>>();
}

}  // namespace kestrin::python
