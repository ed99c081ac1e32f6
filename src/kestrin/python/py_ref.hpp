// Owning references to Python objects and the C++ signal for "a Python exception is set".
//
// Inside the binding layer a failed interpreter call is reported by throwing PythonError after the
// interpreter's error indicator has been set; the method entry (binding.hpp) turns it back into
// the interpreter's failure value. PyRef owns one strong reference and releases it on every way
// out, so unwinding never leaks an object. Everything here requires the interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace kestrin::python {

// Thrown when the interpreter's error indicator holds the exception of the call.
struct PythonError {};

// Throws PythonError when `object` is null (a failed interpreter call); returns it otherwise.
inline PyObject* check(PyObject* object) {
  if (object == nullptr) throw PythonError{};
  return object;
}

// Throws PythonError when an interpreter status code reports failure (negative).
inline void check_status(int status) {
  if (status < 0) throw PythonError{};
}

class PyRef {
 public:
  PyRef() noexcept = default;
  // Takes over a new reference; throws PythonError when it is null.
  static PyRef steal(PyObject* object) { return PyRef(check(object)); }
  // Takes a new reference to a borrowed object. REQUIRES: object != nullptr.
  static PyRef borrow(PyObject* object) noexcept {
    Py_INCREF(object);
    return PyRef(object);
  }

  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    PyRef(std::move(other)).swap(*this);
    return *this;
  }
  ~PyRef() { Py_XDECREF(object_); }

  void swap(PyRef& other) noexcept { std::swap(object_, other.object_); }
  PyObject* get() const noexcept { return object_; }
  // Gives the reference to the caller.
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit PyRef(PyObject* object) noexcept : object_(object) {}

  PyObject* object_ = nullptr;
};

}  // namespace kestrin::python
