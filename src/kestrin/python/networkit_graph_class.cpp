// `NetworKitGraph`: the Python class over NetworKitBackend.
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/python/graph_class.hpp"
#include "kestrin/python/sibling_classes.hpp"

namespace kestrin::python {

namespace {

constexpr char kName[] = "NetworKitGraph";
// The text up to the "--" line follows CPython's docstring convention for a signature; changing
// that layout would make the signature part of the prose.
constexpr char kDoc[] =
    "NetworKitGraph()\n--\n\n"
    "Python wrapper for the NetworKit adjacency-list backend.\n\n"
    "The backend keeps its own adjacency-list graph and runs its algorithms natively on its\n"
    "internal node ids, without building a separate working graph.";

}  // namespace

// exec_module adds this type to the module and plan_text checks instances against it, so both must
// get the same object.
PyTypeObject* networkit_graph_class() {
  return class_object<SiblingClass<NetworKitBackend, kName, kDoc>>();
}

}  // namespace kestrin::python
