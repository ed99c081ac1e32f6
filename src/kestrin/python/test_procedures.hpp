// Hidden module hooks through which the test suites fill the test-procedure registry.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace kestrin::python {

// Sets `_register_test_procedure` and `_remove_test_procedure` on `module` (not in `__all__`).
// Throws PythonError.
void add_test_procedure_hooks(PyObject* module);

}  // namespace kestrin::python
