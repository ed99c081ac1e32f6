/*
 * Gives Python a switch over an engine setting that belongs to no single graph: the argument's
 * truth value goes in and the previous setting comes back, so a caller can restore it.
 */
#include "kestrin/python/plain_walk.hpp"

#include "kestrin/match/plain_walk.hpp"
#include "kestrin/python/binding.hpp"
#include "kestrin/python/py_ref.hpp"

namespace kestrin::python {

namespace {

PyObject* set_plain_walk(PyObject*, PyObject* on) {
  const int flag = PyObject_IsTrue(on);
  // A negative flag means the truth test raised; returning null passes that exception on with the
  // setting unchanged.
  if (flag < 0) return nullptr;
  return PyBool_FromLong(match::set_plain_walk(flag != 0));
}

PyMethodDef set_plain_walk_def = {
    "_set_plain_walk", &set_plain_walk, METH_O,
    "_set_plain_walk(on)\n--\n\n"
    "Set whether queries run without any faster path (for the test suites); returns the previous "
    "setting"};

}  // namespace

void add_plain_walk_hook(PyObject* module) {
  PyRef function = PyRef::steal(PyCFunction_NewEx(&set_plain_walk_def, nullptr, module));
  if (!function) throw PythonError{};
  check_status(PyObject_SetAttrString(module, set_plain_walk_def.ml_name, function.get()));
}

}  // namespace kestrin::python
