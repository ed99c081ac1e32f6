// The Python classes over the stores, one accessor per class (graph_classes.cpp).
//
// Each returns the class object (a borrowed reference, made on first use and kept for the process)
// or throws PythonError when the interpreter cannot make it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace kestrin::python {

// `Graph`, over PropertyGraph.
PyTypeObject* graph_class();
// `NetworKitGraph`, over NetworKitBackend.
PyTypeObject* networkit_graph_class();
// `RustworkxGraph`, over RustworkxBackend.
PyTypeObject* rustworkx_graph_class();
// `GraphrsGraph`, over GraphrsBackend.
PyTypeObject* graphrs_graph_class();

}  // namespace kestrin::python
