// The test binary's main, which starts the interpreter with _kestrin built in and every object in
// plain malloc memory for the sanitizers, and the helpers that run Python text in the shared
// namespace and read back its result or error.
#include "embedded.hpp"

extern "C" PyObject* PyInit__kestrin();

namespace kestrin::python::testing {

namespace {

PyObject* name_space() {
  static PyObject* globals = nullptr;
  if (globals == nullptr) {
    globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* result = PyRun_String("import datetime, math, sys\nimport _kestrin as k\n",
                                    Py_file_input, globals, globals);
    if (result == nullptr) PyErr_Print();
    Py_XDECREF(result);
  }
  return globals;
}

}  // namespace

void bind(const char* name, PyObject* object) { PyDict_SetItemString(name_space(), name, object); }

PyRef evaluate(const char* expression) {
  PyObject* result = PyRun_String(expression, Py_eval_input, name_space(), name_space());
  return result == nullptr ? PyRef() : PyRef::steal(result);
}

bool run(const char* statements) {
  PyObject* result = PyRun_String(statements, Py_file_input, name_space(), name_space());
  Py_XDECREF(result);
  return result != nullptr;
}

std::string take_error() {
  if (!PyErr_Occurred()) return "";
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  std::string text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
  if (PyObject* message = PyObject_Str(value)) {
    text += ": ";
    text += PyUnicode_AsUTF8(message);
    Py_DECREF(message);
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  PyErr_Clear();
  return text;
}

::testing::AssertionResult holds(const char* expression) {
  PyRef result = evaluate(expression);
  if (!result) return ::testing::AssertionFailure() << expression << " raised " << take_error();
  if (PyObject_IsTrue(result.get()) == 1) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << expression << " is false";
  if (PyRef x = evaluate("repr(x)")) failure << " (x = " << PyUnicode_AsUTF8(x.get()) << ")";
  PyErr_Clear();
  return failure;
}

}  // namespace kestrin::python::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  PyImport_AppendInittab("_kestrin", &PyInit__kestrin);
  // Every Python object in plain malloc memory: the sanitizers then check our accesses to them, and
  // the leak checker can see the references between them (it does not scan pymalloc's arenas).
  PyPreConfig preconfig;
  PyPreConfig_InitPythonConfig(&preconfig);
  preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
  const PyStatus status = Py_PreInitialize(&preconfig);
  if (PyStatus_Exception(status)) Py_ExitStatusException(status);
  Py_InitializeEx(0);
  // The interpreter stays up until the process ends: its finalisation is not under test.
  return RUN_ALL_TESTS();
}
