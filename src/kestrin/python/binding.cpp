// The binding layer's shared code, compiled once for every class: the borrow refusals, the
// translation of C++ failures into Python exceptions, the binding of call arguments to parameters,
// and the making of class objects.
#include "kestrin/python/binding.hpp"

#include <exception>
#include <new>
#include <string_view>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"

namespace kestrin::python {

void BorrowGuard::refuse(Borrow kind) {
  PyErr_SetString(PyExc_RuntimeError,
                  kind == Borrow::Shared ? "Already mutably borrowed" : "Already borrowed");
  throw PythonError{};
}

// ---- failures -----------------------------------------------------------------------------------

PyObject* panic_exception_type() noexcept {
  static PyObject* type = nullptr;  // made under the interpreter lock, kept for the process
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "kestrin.PanicException",
        "An internal failure of the kestrin engine (a broken invariant, not a user error).\n\n"
        "Derives from BaseException so that `except Exception` does not swallow it.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

namespace {

// Sets the exception of `type` with the message prefix + text; on failure the interpreter's own
// exception (a MemoryError) stands instead.
void set_text(PyObject* type, std::string_view prefix, std::string_view text) noexcept {
  PyObject* head =
      PyUnicode_DecodeUTF8(prefix.data(), static_cast<Py_ssize_t>(prefix.size()), "replace");
  if (head == nullptr) return;
  PyObject* tail =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  PyObject* message = tail == nullptr ? nullptr : PyUnicode_Concat(head, tail);
  Py_DECREF(head);
  Py_XDECREF(tail);
  if (message == nullptr) return;
  PyErr_SetObject(type, message);
  Py_DECREF(message);
}

void raise_panic(std::string_view message) noexcept {
  if (PyObject* type = panic_exception_type()) set_text(type, {}, message);
}

}  // namespace

void raise_text(PyObject* type, std::string_view prefix, std::string_view text) {
  set_text(type, prefix, text);
  throw PythonError{};
}

void raise_current_exception() noexcept {
  try {
    try {
      throw;
    } catch (const PythonError&) {
      if (!PyErr_Occurred()) raise_panic("a failed interpreter call left no exception");
    } catch (const Interrupted&) {
      // The interrupt hook ran a signal handler that raised; its exception is the call's.
      if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const Error& error) {
      set_text(PyExc_RuntimeError, {}, error.message());
    } catch (const ParseError& error) {
      set_text(PyExc_RuntimeError, {}, error.text());
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (const std::exception& failure) {
      raise_panic(failure.what());
    } catch (...) {
      raise_panic("internal failure of the kestrin engine");
    }
  } catch (...) {
    Py_FatalError("uncaught panic at ffi boundary");
  }
}

// ---- argument binding ---------------------------------------------------------------------------

namespace {

// A method is named "Class.method()", a module function (no class) "function()".
const char* class_prefix(const char* class_name) { return class_name ? class_name : ""; }
const char* class_dot(const char* class_name) { return class_name ? "." : ""; }

[[noreturn]] void raise_too_many(const char* class_name, const char* method_name,
                                 const Param* params, int count, Py_ssize_t given) {
  int required = 0;
  for (int i = 0; i < count; ++i) required += params[i].has_default() ? 0 : 1;
  const char* verb = given == 1 ? "was" : "were";
  if (required == count) {
    PyErr_Format(PyExc_TypeError, "%s%s%s() takes %d positional arguments but %zd %s given",
                 class_prefix(class_name), class_dot(class_name), method_name, count, given, verb);
  } else {
    PyErr_Format(
        PyExc_TypeError, "%s%s%s() takes from %d to %d positional arguments but %zd %s given",
        class_prefix(class_name), class_dot(class_name), method_name, required, count, given, verb);
  }
  throw PythonError{};
}

[[noreturn]] void raise_unexpected_keyword(const char* class_name, const char* method_name,
                                           PyObject* keyword) {
  PyErr_Format(PyExc_TypeError, "%s%s%s() got an unexpected keyword argument '%S'",
               class_prefix(class_name), class_dot(class_name), method_name, keyword);
  throw PythonError{};
}

[[noreturn]] void raise_missing(const char* class_name, const char* method_name,
                                const Param* params, int count, PyObject* const* bound) {
  // Names quoted, joined by ", " with " and " before the last: 'a', 'b' and 'c'.
  PyRef names = PyRef::steal(PyUnicode_FromString(""));
  int missing = 0;
  for (int i = 0; i < count; ++i) missing += bound[i] == nullptr && !params[i].has_default();
  int written = 0;
  for (int i = 0; i < count; ++i) {
    if (bound[i] != nullptr || params[i].has_default()) continue;
    const char* separator = written == 0 ? "" : (written + 1 == missing ? " and " : ", ");
    names = PyRef::steal(PyUnicode_FromFormat("%U%s'%s'", names.get(), separator, params[i].name));
    ++written;
  }
  PyErr_Format(PyExc_TypeError, "%s%s%s() missing %d required positional argument%s: %U",
               class_prefix(class_name), class_dot(class_name), method_name, missing,
               missing == 1 ? "" : "s", names.get());
  throw PythonError{};
}

}  // namespace

void bind_arguments(const char* class_name, const char* method_name, const Param* params, int count,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** bound) {
  if (nargs > count) raise_too_many(class_name, method_name, params, count, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) bound[i] = args[i];
  if (kwnames != nullptr) {
    const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
      PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
      int index = 0;
      while (index < count && PyUnicode_CompareWithASCIIString(keyword, params[index].name) != 0) {
        ++index;
      }
      if (index == count) raise_unexpected_keyword(class_name, method_name, keyword);
      if (bound[index] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s%s%s() got multiple values for argument '%s'",
                     class_prefix(class_name), class_dot(class_name), method_name,
                     params[index].name);
        throw PythonError{};
      }
      bound[index] = args[nargs + k];
    }
  }
  for (int i = 0; i < count; ++i) {
    if (bound[i] == nullptr && !params[i].has_default()) {
      raise_missing(class_name, method_name, params, count, bound);
    }
  }
}

void check_no_arguments(const char* class_name, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) > 0) {
    raise_too_many(class_name, "__new__", nullptr, 0, PyTuple_GET_SIZE(args));
  }
  Py_ssize_t position = 0;
  PyObject* keyword = nullptr;
  PyObject* value = nullptr;
  if (kwargs != nullptr && PyDict_Next(kwargs, &position, &keyword, &value)) {
    raise_unexpected_keyword(class_name, "__new__", keyword);
  }
}

// ---- class objects ------------------------------------------------------------------------------

namespace detail {

PyTypeObject* make_class(PyType_Spec& type_spec, const char* name) {
  // The class belongs to no module: made under "builtins.<name>", the interpreter records
  // __module__ "builtins" (a bare name would leave __module__ unset, with a deprecation warning);
  // the C-level name, which the interpreter's messages show, is then the bare class name.
  auto* type = reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(&type_spec)));
  type->tp_name = name;
  return type;
}

}  // namespace detail

}  // namespace kestrin::python
