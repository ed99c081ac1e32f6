// `RustworkxGraph`: the Python class over RustworkxBackend.
#include "kestrin/graph/backends/stable_graph_stores.hpp"
#include "kestrin/python/graph_class.hpp"
#include "kestrin/python/sibling_classes.hpp"

namespace kestrin::python {

namespace {

// A named array, because C++ does not accept a string literal itself as the argument for a `const
// char*` template parameter.
constexpr char kName[] = "RustworkxGraph";
constexpr char kDoc[] =
    "RustworkxGraph()\n--\n\n"
    "Python wrapper for the RustworkxCore backend.\n\n"
    "The backend keeps a stable directed graph container (node and relationship indexes stay\n"
    "valid until their entity is removed); the shared algorithm suite runs on it.";

}  // namespace

PyTypeObject* rustworkx_graph_class() {
  // Naming SiblingClass here instantiates the whole method table for RustworkxBackend in this
  // translation unit.
  return class_object<SiblingClass<RustworkxBackend, kName, kDoc>>();
}

}  // namespace kestrin::python
