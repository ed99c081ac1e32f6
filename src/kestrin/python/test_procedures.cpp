// The module's hidden hooks into the test-procedure registry (exec/test_procedures.hpp), for the
// test suites: `_register_test_procedure(name, inputs, outputs, rows)` and
// `_remove_test_procedure(name)`. They are not in `__all__` and not part of the documented module.
#include "kestrin/python/test_procedures.hpp"

#include "kestrin/exec/test_procedures.hpp"
#include "kestrin/python/arguments.hpp"
#include "kestrin/python/binding.hpp"
#include "kestrin/python/convert.hpp"

namespace kestrin::python {

namespace {

// The texts of a sequence of str.
std::vector<std::string> texts_argument(const char* name, PyObject* object) {
  // A list or tuple comes back as itself with a new reference, and another iterable is first
  // copied into a list. For an object that is not iterable the given message becomes a TypeError,
  // and `steal` throws on the null result.
  PyRef items = PyRef::steal(PySequence_Fast(object, "expected a sequence of str"));
  if (!items) throw PythonError{};
  std::vector<std::string> texts;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
    // Each text is copied into its own std::string, so the result does not depend on the Python
    // objects once `items` is released.
    texts.emplace_back(text_argument(name, PySequence_Fast_ITEMS(items.get())[i]));
  }
  return texts;
}

// The order here fixes the places in `bound` below: name 0, inputs 1, outputs 2, rows 3. The count
// given to bind_arguments and the size of `bound` must change with it.
constexpr Param kRegisterParams[] = {{"name"}, {"inputs"}, {"outputs"}, {"rows"}};

PyObject* register_procedure(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  return guarded([&] {
    PyObject* bound[4] = {nullptr, nullptr, nullptr, nullptr};
    bind_arguments(nullptr, "_register_test_procedure", kRegisterParams, 4, args, nargs, kwnames,
                   bound);
    // Filled completely before it is registered, so a bad argument or row throws while the
    // registry is still untouched by this call.
    exec::TestProcedure procedure;
    procedure.name = std::string(text_argument("name", bound[0]));
    procedure.inputs = texts_argument("inputs", bound[1]);
    procedure.outputs = texts_argument("outputs", bound[2]);
    PyRef rows = PyRef::steal(PySequence_Fast(bound[3], "rows must be a sequence of dict"));
    if (!rows) throw PythonError{};
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(rows.get()); ++i) {
      PyObject* row = PySequence_Fast_ITEMS(rows.get())[i];
      // Subclasses of dict pass this check. The exception is set before the throw, as PythonError
      // requires.
      if (!PyDict_Check(row)) {
        PyErr_SetString(PyExc_TypeError, "rows must be a sequence of dict");
        throw PythonError{};
      }
      // The record is added first and filled in place, so an empty dict still yields one row,
      // without entries.
      Record& record = procedure.rows.emplace_back();
      for (const MapEntry& entry : map_from_dict(row)) record.insert(entry.key, entry.value);
    }
    exec::register_test_procedure(std::move(procedure));
    Py_RETURN_NONE;
  });
}

constexpr Param kRemoveParams[] = {{"name"}};

PyObject* remove_procedure(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    PyObject* bound[1] = {nullptr};
    bind_arguments(nullptr, "_remove_test_procedure", kRemoveParams, 1, args, nargs, kwnames,
                   bound);
    // An unknown name gives False rather than an exception.
    return PyBool_FromLong(exec::remove_test_procedure(text_argument("name", bound[0])));
  });
}

// The flags must match the function's real signature, since the cast through `void (*)()` hides it
// from the compiler. The definition has static storage because the function object keeps a pointer
// to it.
PyMethodDef register_def = {
    "_register_test_procedure",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&register_procedure)),
    METH_FASTCALL | METH_KEYWORDS,
    "_register_test_procedure(name, inputs, outputs, rows)\n--\n\n"
    "Register a table-driven test procedure (for the test suites); replaces one of that name"};

PyMethodDef remove_def = {
    "_remove_test_procedure",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&remove_procedure)),
    METH_FASTCALL | METH_KEYWORDS,
    "_remove_test_procedure(name)\n--\n\n"
    "Remove a test procedure; returns whether one was registered"};

}  // namespace

void add_test_procedure_hooks(PyObject* module) {
  for (PyMethodDef* def : {&register_def, &remove_def}) {
    PyRef function = PyRef::steal(PyCFunction_NewEx(def, nullptr, module));
    if (!function) throw PythonError{};
    // The module takes its own reference, and `function` releases this one at the end of each
    // turn.
    check_status(PyObject_SetAttrString(module, def->ml_name, function.get()));
  }
}

}  // namespace kestrin::python
