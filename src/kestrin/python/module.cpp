// The extension module _kestrin: multi-phase initialisation with a single execution step.
//
// PyInit__kestrin only hands the interpreter the module definition. The execution step adds, in
// order, `__version__`, the classes and the function `execute`, appending each name to `__all__`.
// Class objects are made once per process and shared by every module object (a re-import after
// removal from sys.modules sees the same classes); so the module refuses to be imported in a
// sub-interpreter, whose objects would be kept past its end. No engine state exists after import;
// the process-wide settings made here are the interrupt hook through which long work notices
// Ctrl-C, and an exit function that tells the binding layer the interpreter is ending.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <cxxabi.h>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/stack_guard.hpp"
#include "kestrin/python/binding.hpp"
#include "kestrin/python/graph_classes.hpp"
#include "kestrin/python/plain_walk.hpp"
#include "kestrin/python/plan_text.hpp"
#include "kestrin/python/py_ref.hpp"
#include "kestrin/python/query.hpp"
#include "kestrin/python/test_procedures.hpp"

namespace kestrin::python {

namespace {

// Runs the interpreter's pending signal handlers; true when one raised (a KeyboardInterrupt, say),
// leaving its exception set for the method entry to report. Called under the interpreter lock:
// the engine never releases it.
bool python_signals_pending() noexcept { return PyErr_CheckSignals() != 0; }

// Run by the interpreter at exit, before it ends its remaining threads (see py_ref.hpp).
PyObject* note_interpreter_ending(PyObject*, PyObject*) {
  interpreter_ending.store(true, std::memory_order_relaxed);
  Py_RETURN_NONE;
}

PyMethodDef note_interpreter_ending_def = {"_note_interpreter_ending", &note_interpreter_ending,
                                           METH_NOARGS, nullptr};

// Registers note_interpreter_ending with the atexit module, once per process.
void register_exit_function() {
  static bool registered = false;  // under the interpreter lock
  if (registered) return;
  PyRef function = PyRef::steal(PyCFunction_New(&note_interpreter_ending_def, nullptr));
  PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
  PyRef result = PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", function.get()));
  registered = true;
}

// Appends `name` to the module's __all__ (made when absent), then sets the attribute.
void add(PyObject* module, const char* name, PyObject* value) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  PyRef held_all;
  if (all == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError{};
    PyErr_Clear();
    held_all = PyRef::steal(PyList_New(0));
    check_status(PyObject_SetAttrString(module, "__all__", held_all.get()));
  } else {
    held_all = PyRef::steal(all);
  }
  PyRef text = PyRef::steal(PyUnicode_FromString(name));
  check_status(PyList_Append(held_all.get(), text.get()));
  check_status(PyObject_SetAttrString(module, name, value));
}

int exec_module(PyObject* module) {
  prepare_thread();
  try {
    if (!PyModule_Check(module)) {
      PyErr_SetString(PyExc_TypeError, "the _kestrin execution step needs a module object");
      throw PythonError{};
    }
    // The class objects, the interned keys and the datetime interface are made once and kept for
    // the process; objects of an interpreter that may be destroyed must not be among them.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
      PyErr_SetString(PyExc_ImportError,
                      "_kestrin can only be imported in the main interpreter, not in a "
                      "sub-interpreter");
      throw PythonError{};
    }
    PyRef version = PyRef::steal(PyUnicode_FromString("0.4.0"));
    add(module, "__version__", version.get());
    add(module, "Graph", reinterpret_cast<PyObject*>(graph_class()));
    add(module, "NetworKitGraph", reinterpret_cast<PyObject*>(networkit_graph_class()));
    add(module, "RustworkxGraph", reinterpret_cast<PyObject*>(rustworkx_graph_class()));
    add(module, "GraphrsGraph", reinterpret_cast<PyObject*>(graphrs_graph_class()));
    add(module, "execute", execute_function(module).get());
    add_test_procedure_hooks(module);
    add_plain_walk_hook(module);
    add_plan_text_hook(module);
    register_exit_function();
    set_interrupt_hook(&python_signals_pending);
    return 0;
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    raise_current_exception();
    return -1;
  }
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_kestrin",
    "Python module initialization",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace kestrin::python

PyMODINIT_FUNC PyInit__kestrin() { return PyModuleDef_Init(&kestrin::python::module_def); }
