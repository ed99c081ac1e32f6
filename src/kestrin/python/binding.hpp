// The binding layer: how a store type becomes a Python class.
//
// A class is declared by a description type (graph_classes.cpp builds the four graph classes'):
//
//   struct SomeClass {
//     using Store = SomeStore;                 // held by value inside each instance
//     static constexpr const char* kName;      // class name; __module__ is "builtins"
//     static constexpr const char* kDoc;       // "Name()\n--\n\n" followed by the docstring
//     static constexpr std::array<Method<S>, N> kMethods;  // in class dictionary order; S is
//                                              // Store or a base class of it
//   };
//
// `class_object<SomeClass>()` builds the class object on first use and keeps it for the life of the
// process, so later module objects receive the same class. The class is final (cannot be
// subclassed), its instances have no attribute dictionary and no weak-reference slot, the
// constructor takes no arguments, and repr/str give "Name(nodes=N, relationships=M)".
//
// Every method call runs the same entry sequence: bind the arguments (TypeErrors with the fixed
// texts of arguments.cpp), take the method's borrow of the instance (RuntimeError "Already
// borrowed" / "Already mutably borrowed"), run the body, give the borrow back on every way out, and
// translate whatever the body threw into a Python exception (`guarded`). No C++ exception ever
// crosses into the interpreter; only a thread's forced unwind at exit passes through.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kestrin/common/stack_guard.hpp"
#include "kestrin/python/py_ref.hpp"

namespace kestrin::python {

// ---- borrow flag --------------------------------------------------------------------------------

// `None`: a static method that makes a new instance (see Method).
enum class Borrow : std::uint8_t { Shared, Exclusive, None };

// One word per instance: 0 free, all bits set exclusively borrowed, any other n: n shared borrows.
// Changed only atomically, so it stays exact even when Python code run by a conversion lets another
// thread in.
class BorrowFlag {
 public:
  bool try_shared() noexcept {
    std::uintptr_t seen = word_.load(std::memory_order_relaxed);
    do {
      // The count stops one short of the exclusive mark: one more shared borrow reads as refused.
      if (seen >= kExclusive - 1) return false;
    } while (!word_.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed));
    return true;
  }
  bool try_exclusive() noexcept {
    std::uintptr_t expected = 0;
    return word_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }
  void release_shared() noexcept { word_.fetch_sub(1, std::memory_order_release); }
  void release_exclusive() noexcept { word_.store(0, std::memory_order_release); }

 private:
  static constexpr std::uintptr_t kExclusive = ~std::uintptr_t{0};
  std::atomic<std::uintptr_t> word_{0};
};

// Holds a borrow for one scope. Construction fails with PythonError (RuntimeError set) when the
// flag refuses the borrow; the destructor gives it back.
class BorrowGuard {
 public:
  BorrowGuard(BorrowFlag& flag, Borrow kind) : flag_(flag), kind_(kind) {
    if (!(kind == Borrow::Shared ? flag.try_shared() : flag.try_exclusive())) refuse(kind);
  }
  ~BorrowGuard() {
    if (kind_ == Borrow::Shared) {
      flag_.release_shared();
    } else {
      flag_.release_exclusive();
    }
  }
  BorrowGuard(const BorrowGuard&) = delete;
  BorrowGuard& operator=(const BorrowGuard&) = delete;

 private:
  [[noreturn]] static void refuse(Borrow kind);

  BorrowFlag& flag_;
  Borrow kind_;
};

// ---- failures -----------------------------------------------------------------------------------

// The exception class raised for internal failures of the engine: a subclass of BaseException
// (so that `except Exception` does not swallow it) named kestrin.PanicException. Made once per
// process. Returns a borrowed reference, or nullptr with a Python exception set.
PyObject* panic_exception_type() noexcept;

// Sets the Python exception for the C++ exception being handled. REQUIRES: called inside a catch
// block. kestrin::Error and ParseError become RuntimeError with their text, std::bad_alloc becomes
// MemoryError, PythonError and Interrupted leave the interpreter's exception as it is (Interrupted
// without one: KeyboardInterrupt), anything else becomes the panic exception carrying the
// failure's message.
void raise_current_exception() noexcept;

// Sets `type` with the message `prefix` followed by `text`, both taken whole (a NUL byte in the
// text stays in the message; bytes that are not UTF-8 become U+FFFD), and throws PythonError.
[[noreturn]] void raise_text(PyObject* type, std::string_view prefix, std::string_view text);

// Runs `body` (returning a new reference) and turns every C++ exception into a Python exception
// and a null result. A failure escaping even that aborts the process. The thread's forced unwind
// (the interpreter ends a daemon thread that wants the interpreter lock back at exit by unwinding
// its stack) is no failure: it passes through untouched, as it must. The thread's engine state is
// made first (prepare_thread), so that a failure never has to allocate it.
template <typename Body>
PyObject* guarded(Body&& body) {
  prepare_thread();
  try {
    return body();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    raise_current_exception();
    return nullptr;
  }
}

// ---- method descriptions ------------------------------------------------------------------------

inline constexpr int kMaxParams = 4;

// A parameter: its name and, for an optional one, the text of its default in the signature.
struct Param {
  const char* name = nullptr;
  const char* default_text = nullptr;

  constexpr bool has_default() const { return default_text != nullptr; }
};

// A method of a class whose instances hold a `Store` (or a class derived from it). `doc` starts
// with the text signature line, then "--" and an empty line. The body receives the store and the
// bound arguments in parameter order (nullptr for an optional argument that was not given) and
// returns a new reference, or throws.
//
// A static method that makes a new instance takes no borrow (Borrow::None) and has a `factory`
// instead of a body: it receives the new instance's empty store and the bound arguments, and fills
// the store or throws (the instance is then dropped). It can be called on the class or on an
// instance alike.
template <typename Store>
struct Method {
  using Body = PyObject* (*)(Store& store, PyObject* const* args);
  using Factory = void (*)(Store& store, PyObject* const* args);

  const char* name;
  const char* doc;
  Borrow borrow;
  Param params[kMaxParams];
  Body body;
  Factory factory = nullptr;

  constexpr int param_count() const {
    int count = 0;
    while (count < kMaxParams && params[count].name != nullptr) ++count;
    return count;
  }
};

// Binds vectorcall arguments to `params` (by position, then by keyword) into `bound`, which has
// room for `count` entries; unbound entries stay nullptr. Throws PythonError with the TypeError
// naming "<class_name>.<method_name>()" for a wrong count, an unknown or repeated keyword, or
// missing required arguments; a null `class_name` names a module function "<method_name>()".
void bind_arguments(const char* class_name, const char* method_name, const Param* params, int count,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** bound);

// The constructor's check: `args` and `kwargs` must be empty. Throws PythonError with the TypeError
// otherwise.
void check_no_arguments(const char* class_name, PyObject* args, PyObject* kwargs);

// ---- instances and class objects ----------------------------------------------------------------

template <typename Class>
PyTypeObject* class_object();

template <typename Store>
struct Instance {
  PyObject_HEAD Store store;
  BorrowFlag borrow;
};

namespace detail {

template <typename Class>
using InstanceOf = Instance<typename Class::Store>;

template <typename Class>
typename Class::Store& store_of(PyObject* self) {
  return reinterpret_cast<InstanceOf<Class>*>(self)->store;
}

template <typename Class>
BorrowFlag& borrow_of(PyObject* self) {
  return reinterpret_cast<InstanceOf<Class>*>(self)->borrow;
}

template <typename Class, std::size_t I>
PyObject* method_with_arguments(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  static constexpr const auto& kMethod = Class::kMethods[I];
  static constexpr int kCount = kMethod.param_count();
  return guarded([&] {
    PyObject* bound[kCount] = {};
    bind_arguments(Class::kName, kMethod.name, kMethod.params, kCount, args, nargs, kwnames, bound);
    BorrowGuard guard(borrow_of<Class>(self), kMethod.borrow);
    return kMethod.body(store_of<Class>(self), bound);
  });
}

template <typename Class, std::size_t I>
PyObject* method_without_arguments(PyObject* self, PyObject*) {
  static constexpr const auto& kMethod = Class::kMethods[I];
  return guarded([&] {
    BorrowGuard guard(borrow_of<Class>(self), kMethod.borrow);
    return kMethod.body(store_of<Class>(self), nullptr);
  });
}

// A new instance of `type` with an empty store and a clear borrow flag. The store is made before
// the object (its construction may fail, its move cannot), so no half-made instance is ever freed.
template <typename Class>
PyRef new_instance(PyTypeObject* type) {
  static_assert(std::is_nothrow_move_constructible_v<typename Class::Store>);
  typename Class::Store store;
  PyRef self = PyRef::steal(type->tp_alloc(type, 0));
  auto* instance = reinterpret_cast<InstanceOf<Class>*>(self.get());
  new (&instance->store) typename Class::Store(std::move(store));
  new (&instance->borrow) BorrowFlag();
  return self;
}

template <typename Class, std::size_t I>
PyObject* static_factory_method(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  static constexpr const auto& kMethod = Class::kMethods[I];
  static constexpr int kCount = kMethod.param_count();
  return guarded([&] {
    PyObject* bound[kCount] = {};
    bind_arguments(Class::kName, kMethod.name, kMethod.params, kCount, args, nargs, kwnames, bound);
    PyRef self = new_instance<Class>(class_object<Class>());
    kMethod.factory(store_of<Class>(self.get()), bound);
    return self.release();
  });
}

// Interpreter function pointers all travel as PyCFunction; the cast through void(*)() is the
// sanctioned way to say so without a cast-function-type warning.
template <typename Function>
PyCFunction as_cfunction(Function* function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

template <typename Class, std::size_t I>
PyMethodDef method_def() {
  static constexpr const auto& kMethod = Class::kMethods[I];
  if constexpr (kMethod.borrow == Borrow::None) {
    return {kMethod.name, as_cfunction(&static_factory_method<Class, I>),
            METH_FASTCALL | METH_KEYWORDS | METH_STATIC, kMethod.doc};
  } else if constexpr (kMethod.param_count() == 0) {
    return {kMethod.name, as_cfunction(&method_without_arguments<Class, I>), METH_NOARGS,
            kMethod.doc};
  } else {
    return {kMethod.name, as_cfunction(&method_with_arguments<Class, I>),
            METH_FASTCALL | METH_KEYWORDS, kMethod.doc};
  }
}

template <typename Class, std::size_t... I>
PyMethodDef* method_table(std::index_sequence<I...>) {
  static PyMethodDef table[] = {method_def<Class, I>()..., {nullptr, nullptr, 0, nullptr}};
  return table;
}

template <typename Class>
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] {
    check_no_arguments(Class::kName, args, kwargs);
    return new_instance<Class>(type).release();
  });
}

template <typename Class>
void deallocate(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto* instance = reinterpret_cast<InstanceOf<Class>*>(self);
  std::destroy_at(&instance->store);
  std::destroy_at(&instance->borrow);
  type->tp_free(self);
  Py_DECREF(type);  // instances of heap types own a reference to their class
}

// "Name(nodes=N, relationships=M)" under a shared borrow.
template <typename Class>
PyObject* printable_form(PyObject* self) {
  return guarded([&] {
    BorrowGuard guard(borrow_of<Class>(self), Borrow::Shared);
    const auto& store = store_of<Class>(self);
    return check(PyUnicode_FromFormat("%s(nodes=%llu, relationships=%llu)", Class::kName,
                                      static_cast<unsigned long long>(store.node_count()),
                                      static_cast<unsigned long long>(store.edge_count())));
  });
}

// Makes the class of `type_spec`, whose name is "builtins.<name>"; `name` must have static storage.
PyTypeObject* make_class(PyType_Spec& type_spec, const char* name);

template <typename Class>
constexpr auto type_spec_name() {
  constexpr std::string_view kPrefix = "builtins.";
  constexpr std::string_view kName = Class::kName;
  std::array<char, kPrefix.size() + kName.size() + 1> text{};
  std::copy(kPrefix.begin(), kPrefix.end(), text.begin());
  std::copy(kName.begin(), kName.end(), text.begin() + kPrefix.size());
  return text;
}

}  // namespace detail

// The class object of `Class`, made on first use and kept for the life of the process. Returns a
// borrowed reference, or throws PythonError when the interpreter cannot make it.
template <typename Class>
PyTypeObject* class_object() {
  static std::atomic<PyTypeObject*> made{nullptr};
  if (PyTypeObject* type = made.load(std::memory_order_acquire)) return type;
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(Class::kDoc)},
      {Py_tp_new, reinterpret_cast<void*>(&detail::construct<Class>)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&detail::deallocate<Class>)},
      {Py_tp_repr, reinterpret_cast<void*>(&detail::printable_form<Class>)},
      {Py_tp_str, reinterpret_cast<void*>(&detail::printable_form<Class>)},
      {Py_tp_methods,
       detail::method_table<Class>(std::make_index_sequence<Class::kMethods.size()>())},
      {0, nullptr},
  };
  static constexpr auto kTypeSpecName = detail::type_spec_name<Class>();
  // Class objects are shared by every module object of the process, so they are immutable:
  // setting or deleting a class attribute raises TypeError.
  static PyType_Spec type_spec = {kTypeSpecName.data(),
                                  static_cast<int>(sizeof(detail::InstanceOf<Class>)), 0,
                                  Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
  PyTypeObject* type = detail::make_class(type_spec, Class::kName);
  made.store(type, std::memory_order_release);
  return type;
}

}  // namespace kestrin::python
