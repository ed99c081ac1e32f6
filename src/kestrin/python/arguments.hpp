// Conversion of bound method arguments to the types of their parameters.
//
// Every failure throws PythonError with the argument error set: TypeError "argument '<name>': "
// followed by the conversion's message. A wrong type reads "'int' object is not an instance of
// 'str'" ("'None' is not an instance of 'str'" for None); a number the interpreter cannot convert
// carries the interpreter's own message (an OverflowError becomes that TypeError too). Exceptions
// of any other kind raised by Python code that a conversion runs (an object's own __index__, say)
// pass through unchanged. All functions require the interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "absl/container/inlined_vector.h"
#include "kestrin/python/py_ref.hpp"

namespace kestrin::python {

// Sets TypeError "[argument '<name>': ]'<type>' object is not an instance of '<expected>'" and
// throws. `name` may be null for a value that is no argument (a dictionary key).
[[noreturn]] void raise_not_instance(const char* name, PyObject* object, const char* expected);

// Rewrites the pending TypeError or OverflowError into the argument error of `name` (other
// exceptions stay as they are) and throws.
[[noreturn]] void raise_argument_error(const char* name);

// An int from 0 to 2^64 - 1, or an object with __index__ giving one.
std::uint64_t id_argument(const char* name, PyObject* object);

// The UTF-8 text of a str (or subclass); the view lives as long as `object`. A str that cannot be
// encoded raises the interpreter's UnicodeEncodeError.
std::string_view text_argument(const char* name, PyObject* object);

// The bytes that name the file a str (or subclass) names, encoded as Python's own file functions
// encode a path (os.fsencode: the file system encoding with surrogateescape), so that a name read
// from a folder in which a byte is not UTF-8 names that file again. A str that cannot be encoded
// so raises the interpreter's UnicodeEncodeError.
std::string path_argument(const char* name, PyObject* object);

// Absent or None gives nullptr; a dict (or subclass) is returned as it is (borrowed).
PyObject* optional_dict_argument(const char* name, PyObject* object);

// Text of a str. REQUIRES: PyUnicode_Check(object). Throws PythonError (UnicodeEncodeError) for a
// str holding a lone surrogate.
inline std::string_view utf8_view(PyObject* object) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) throw PythonError{};
  return {data, static_cast<std::size_t>(size)};
}

// Whether `object` is an instance of collections.abc.Sequence.
bool is_sequence(PyObject* object);

// Calls `visit(item)` for each element of a sequence that is not itself a str: a list or tuple by
// position, any other collections.abc.Sequence through its iterator. The item is held while it is
// visited, and a list's length is read again before each element, so `visit` may run Python code
// that changes the sequence (a list that shrinks ends the walk early).
template <typename Visit>
void for_each_sequence_item(const char* name, PyObject* object, const char* expected,
                            Visit&& visit) {
  if (PyList_Check(object) || PyTuple_Check(object)) {
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(object); ++i) {
      PyRef item = PyRef::borrow(PySequence_Fast_GET_ITEM(object, i));
      visit(item.get());
    }
    return;
  }
  if (PyUnicode_Check(object)) {
    PyErr_Format(PyExc_TypeError, "argument '%s': a str is not accepted as a sequence of %s", name,
                 expected);
    throw PythonError{};
  }
  if (!is_sequence(object)) raise_not_instance(name, object, "Sequence");
  PyRef iterator = PyRef::steal(PyObject_GetIter(object));
  while (PyObject* next = PyIter_Next(iterator.get())) {
    PyRef item = PyRef::steal(next);
    visit(item.get());
  }
  if (PyErr_Occurred()) raise_argument_error(name);
}

// The texts of a sequence of str that is not itself a str (a list, a tuple or any other
// collections.abc.Sequence), in order. A reference to every element is held, so the views stay
// valid while this object lives, whatever Python code runs meanwhile.
class TextSequenceArgument {
 public:
  TextSequenceArgument(const char* name, PyObject* object);

  std::span<const std::string_view> views() const noexcept { return views_; }

 private:
  void add(const char* name, PyObject* item);

  absl::InlinedVector<PyRef, 4> held_;
  absl::InlinedVector<std::string_view, 4> views_;
};

}  // namespace kestrin::python
