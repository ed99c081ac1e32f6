// Owning references to Python objects and the C++ signal for "a Python exception is set".
//
// Inside the binding layer a failed interpreter call is reported by throwing PythonError after the
// interpreter's error indicator has been set; the method entry (binding.hpp) turns it back into
// the interpreter's failure value. PyRef owns one strong reference and releases it on every way
// out, so unwinding never leaks an object. Everything here requires the interpreter lock, with one
// exception: at exit the interpreter ends a daemon thread that wants the lock back by unwinding its
// stack without the lock, through whatever engine frames it was in; so once the interpreter has
// begun to end (`interpreter_ending`), references are no longer released but left to the end of
// the process.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <utility>

namespace kestrin::python {

// Set by an exit function of the module, which the interpreter runs before it ends its threads.
inline std::atomic<bool> interpreter_ending{false};

// Releases one reference to `object`, unless the interpreter is ending (see above).
inline void release_reference(PyObject* object) noexcept {
  if (!interpreter_ending.load(std::memory_order_relaxed)) Py_DECREF(object);
}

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

// Whether the pending exception must end the call, whatever the code that met it otherwise does
// with a failure (count it as a failed test, say): anything that is not an Exception
// (KeyboardInterrupt, SystemExit), MemoryError and RecursionError. REQUIRES: an exception is set.
inline bool pending_exception_is_fatal() noexcept {
  return !PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError) ||
         PyErr_ExceptionMatches(PyExc_RecursionError);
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
  ~PyRef() {
    if (object_ != nullptr) release_reference(object_);
  }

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
