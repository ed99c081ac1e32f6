// The module's hidden reading of a query's plan (exec/plan_text.hpp), for the test suites.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace kestrin::python {

// Sets `_plan_text(graph, query, params=None)` on `module` (not in `__all__`): the plan the
// engine chooses for `query` on `graph`, one of the graph classes, as text; nothing is run.
// Throws PythonError.
void add_plan_text_hook(PyObject* module);

}  // namespace kestrin::python
