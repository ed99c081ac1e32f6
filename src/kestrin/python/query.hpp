// Queries from Python: the conversion of results and the module function `execute`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>

#include "kestrin/exec/query.hpp"
#include "kestrin/python/py_ref.hpp"

namespace kestrin::python {

// Raises RuntimeError "Query execution error: " + text, the text taken whole (throws PythonError).
[[noreturn]] void raise_query_error(std::string_view text);

// The rows of a query result as a list of dicts, one entry per column in column order.
PyRef result_to_python(const exec::QueryResult& result);

// The module function execute(query, params=None), which runs the query on a new empty graph.
PyRef execute_function(PyObject* module);

}  // namespace kestrin::python
