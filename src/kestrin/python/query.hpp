// Queries from Python: running a query on a store for a graph object's `execute`, and the module
// function `execute`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "kestrin/python/py_ref.hpp"

namespace kestrin {
class PropertyGraph;
class NetworKitBackend;
}  // namespace kestrin

namespace kestrin::python {

// Runs `query` (the argument `query`, a str) with the parameters of `params` (the argument
// `params`: absent or None, or a dict) on `store` and returns the rows as a list of dicts, one
// entry per column in column order. A query error raises RuntimeError "Query execution error: " +
// its text. The call is atomic: on any failure, the conversion of the result included, the store
// is left as it was. Compiled for PropertyGraph (which also serves its twins) and NetworKitBackend.
template <typename Store>
PyObject* run_query(Store& store, PyObject* query, PyObject* params);

extern template PyObject* run_query(PropertyGraph&, PyObject*, PyObject*);
extern template PyObject* run_query(NetworKitBackend&, PyObject*, PyObject*);

// The module function execute(query, params=None), which runs the query on a new empty graph.
PyRef execute_function(PyObject* module);

}  // namespace kestrin::python
