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
