// The module's hidden switch of the plain walk (match/plain_walk.hpp), for the test suites.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace kestrin::python {

// Sets `_set_plain_walk(on)` on `module` (not in `__all__`): sets whether queries take the plain
// walk and returns the previous setting. Throws PythonError.
void add_plain_walk_hook(PyObject* module);

}  // namespace kestrin::python
