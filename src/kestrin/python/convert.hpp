// Conversions between Python objects and engine values.
//
// python_to_value turns a Python object into one of the seven plain kinds (Null, Boolean, Integer,
// Float, String, List, Map); those are exactly the kinds a stored property may hold, so its result
// is a valid property value as it stands. value_to_python turns any value into a new Python
// object: entities become dictionaries, temporal values objects of the datetime module (through
// its C interface), extended dates and local datetimes their text.
//
// Both walk nested lists and maps recursively, bounded twice: by the interpreter's recursion limit
// (Py_EnterRecursiveCall) and by kMaxValueDepth levels, and they check the stack left on the
// thread, so no input exhausts the native stack; a deeper input raises RecursionError. Failures
// throw PythonError with the Python exception set. Both require the interpreter lock;
// python_to_value may run the object's own Python code
// (__index__, __float__), so callers hold their borrow of the graph object while it runs.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "kestrin/python/py_ref.hpp"
#include "kestrin/value/value.hpp"

namespace kestrin::python {

// The value of a Python object. The tests are made in this order, the first that applies
// deciding: None; bool or NumPy bool; anything the interpreter converts to a signed 64-bit integer
// (int and __index__); to a double (float and __float__; an int beyond 64 bits becomes the nearest
// double); str (UTF-8); list; dict (str keys only, in the dict's own order). Anything else raises
// ValueError "Unsupported Python type for Cypher value: <class '...'>"; a key that is not a str
// raises TypeError. An Exception raised inside one of the scalar tests only fails that test;
// KeyboardInterrupt, SystemExit and other non-Exceptions, MemoryError and RecursionError
// propagate. Long conversions look for Ctrl-C (common/interrupt.hpp). A dict that changes size or
// keys while it is converted raises RuntimeError; a list that shrinks ends its walk early.
Value python_to_value(PyObject* object);

// The map of a dict's entries, by the rules of python_to_value. REQUIRES: PyDict_Check(dict).
ValueMap map_from_dict(PyObject* dict);

// The map of a plain dict: exact str keys and values that are None, exact int, float, str or
// bool, or exact lists and dicts of such values, nested a few levels at most. Converting it runs no
// Python code and raises nothing, so it may be done ahead of its turn; the result is what
// map_from_dict gives. False for any other dict (left to map_from_dict), with `out` unspecified
// and no exception set. REQUIRES: PyDict_Check(dict).
bool map_from_plain_dict(PyObject* dict, ValueMap& out);

// A conversion of values to Python objects: those of one result, say, which repeat texts. The
// texts it makes are shared: the stored names of labels, relationship types and property keys
// (shared payloads) and the short texts held inside their values (a constant column, a property
// of a few values); the object made for a payload or a short text lately met is handed out again
// (a str is immutable, so sharing one changes nothing a caller sees but the objects' identities).
// The stack floor of the thread is read once, not per nested level. REQUIRES: the interpreter
// lock, for its whole life.
class ValueConversion {
 public:
  ValueConversion() noexcept;
  ~ValueConversion();
  ValueConversion(const ValueConversion&) = delete;
  ValueConversion& operator=(const ValueConversion&) = delete;

  // The Python form of `value`, as value_to_python makes it.
  PyRef to_python(const Value& value);

  // For the conversion's own steps. The Python text of `payload`: the object kept for it, or a new
  // one, kept in place of the one its place held.
  PyRef text(const StringPayload& payload);
  // The Python text of `view`, kept likewise when it has at most kShortText bytes, while the
  // texts kept are found often enough to pay (kShortTextTrial).
  PyRef short_text(std::string_view view);
  // The stack floor of this thread (common/stack_guard.hpp), read once.
  std::uintptr_t stack_floor() const noexcept { return stack_floor_; }

 private:
  static constexpr unsigned kPlaceBits = 6;
  static constexpr std::size_t kPlaces = std::size_t{1} << kPlaceBits;  // of each kind
  static constexpr std::size_t kShortText = 15;  // bytes, one fewer than a key holds
  // Short texts met after which, where fewer than one in kShortTextFound was found kept, they are
  // no longer kept: the texts of a column of distinct values (names, ids as texts) never repeat,
  // and keeping each costs its key and place for nothing.
  static constexpr std::uint32_t kShortTextTrial = 512;
  static constexpr std::uint32_t kShortTextFound = 8;

  struct KeptText {
    StringPayload* payload;  // held (counted) while kept, so its address stays its own
    PyObject* object;        // a strong reference
  };
  struct KeptShortText {
    std::array<std::uint64_t, 2> key;  // the bytes, zero-padded, with the length in the last one
    PyObject* object;                  // a strong reference
  };

  std::uintptr_t stack_floor_;
  // Bit i of each: place i of its table holds an object.
  std::uint64_t texts_filled_ = 0;
  std::uint64_t short_texts_filled_ = 0;
  std::uint32_t short_texts_met_ = 0;
  std::uint32_t short_texts_found_ = 0;
  KeptText texts_[kPlaces];
  KeptShortText short_texts_[kPlaces];
};

// While one lives, Python's cyclic collector runs no passes. The containers of a result are all
// new and all reachable from it, so a pass over them while it is built would free nothing, yet its
// passes would walk them again and again as they are made. The collector's state (on or off) is put
// back as it was when the pause ends, whatever ends it: an error, a MemoryError or a
// KeyboardInterrupt raised by a signal handler the interrupt check ran. REQUIRES: the interpreter
// lock, for its whole life.
class CollectorPause {
 public:
  CollectorPause() noexcept : was_enabled_(PyGC_Disable() != 0) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool was_enabled_;
};

// The Python form of `value`. Raises the interpreter's ValueError for a date outside years 1 to
// 9999 or a leap second, and OverflowError for a duration whose days do not fit a timedelta.
PyRef value_to_python(const Value& value);

}  // namespace kestrin::python
