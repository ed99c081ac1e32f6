// The argument conversions that are not inline, and the texts of their type errors.
#include "kestrin/python/arguments.hpp"

#include <cstring>

namespace kestrin::python {

namespace {

// The qualified name of a class as a str, read from the class itself: its `__qualname__`
// attribute could be anything a metaclass makes it.
PyRef qualified_type_name(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030B0000
  return PyRef::steal(PyType_GetQualName(type));
#else
  // A heap type carries its qualified name as a str, so a nested class reads "Outer.Inner". A
  // static type has only the C string tp_name, whose part after the last dot is used:
  // "collections.OrderedDict" gives "OrderedDict", while "int" has no dot and is taken whole.
  if (type->tp_flags & Py_TPFLAGS_HEAPTYPE) {
    return PyRef::borrow(reinterpret_cast<PyHeapTypeObject*>(type)->ht_qualname);
  }
  const char* name = std::strrchr(type->tp_name, '.');
  return PyRef::steal(PyUnicode_FromString(name == nullptr ? type->tp_name : name + 1));
#endif
}

}  // namespace

void raise_not_instance(const char* name, PyObject* object, const char* expected) {
  PyRef described;
  if (object == Py_None) {
    described = PyRef::steal(PyUnicode_FromFormat("'None' is not an instance of '%s'", expected));
  } else {
    PyRef type_name = qualified_type_name(Py_TYPE(object));
    described = PyRef::steal(
        PyUnicode_FromFormat("'%U' object is not an instance of '%s'", type_name.get(), expected));
  }
  if (name == nullptr) {
    PyErr_SetObject(PyExc_TypeError, described.get());
  } else {
    PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, described.get());
  }
  throw PythonError{};
}

void raise_argument_error(const char* name) {
  if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_OverflowError)) {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // Fetching takes the pending exception over and clears it, so PyObject_Str below runs with
    // none set. Normalizing turns the value into an exception instance, whose str is the message
    // to wrap. The traceback may be null.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef owned_type = PyRef::steal(type);
    PyRef owned_traceback = traceback != nullptr ? PyRef::steal(traceback) : PyRef();
    PyRef owned_value = PyRef::steal(value);
    PyRef message = PyRef::steal(PyObject_Str(owned_value.get()));
    PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, message.get());
  }
  throw PythonError{};
}

std::uint64_t id_argument(const char* name, PyObject* object) {
  // Declared out here because `object` is redirected to the converted int, which must stay alive
  // until it has been read.
  PyRef index;
  if (!PyLong_Check(object)) {
    PyObject* converted = PyNumber_Index(object);
    if (converted == nullptr) raise_argument_error(name);
    index = PyRef::steal(converted);
    object = index.get();
  }
  const unsigned long long id = PyLong_AsUnsignedLongLong(object);
  // The largest id, 2^64 - 1, equals the error return value, so only a pending exception tells
  // them apart: 18446744073709551615 is returned as an id, while -1 raises OverflowError and
  // becomes the argument's TypeError.
  if (id == static_cast<unsigned long long>(-1) && PyErr_Occurred()) raise_argument_error(name);
  return id;
}

std::string_view text_argument(const char* name, PyObject* object) {
  if (!PyUnicode_Check(object)) raise_not_instance(name, object, "str");
  return utf8_view(object);
}

std::string path_argument(const char* name, PyObject* object) {
  if (!PyUnicode_Check(object)) raise_not_instance(name, object, "str");
  const PyRef encoded = PyRef::steal(check(PyUnicode_EncodeFSDefault(object)));
  // Copied because the bytes object is released on return; the explicit length keeps the copy from
  // stopping at a NUL byte.
  return std::string(PyBytes_AS_STRING(encoded.get()),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
}

PyObject* optional_dict_argument(const char* name, PyObject* object) {
  // bind_arguments leaves the slot of an omitted optional parameter untouched, so null here means
  // "not given".
  if (object == nullptr || object == Py_None) return nullptr;
  if (!PyDict_Check(object)) raise_not_instance(name, object, "dict");
  return object;
}

bool is_sequence(PyObject* object) {
  static PyObject* sequence_class = nullptr;  // kept for the process
  if (sequence_class == nullptr) {
    PyRef module = PyRef::steal(PyImport_ImportModule("collections.abc"));
    sequence_class = check(PyObject_GetAttrString(module.get(), "Sequence"));
  }
  const int result = PyObject_IsInstance(object, sequence_class);
  // A negative result means the instance check itself raised, which must not pass for "no".
  if (result < 0) throw PythonError{};
  return result == 1;
}

TextSequenceArgument::TextSequenceArgument(const char* name, PyObject* object) {
  if (PyList_Check(object) || PyTuple_Check(object)) {
    const auto size = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(object));
    held_.reserve(size);
    views_.reserve(size);
  }
  // bytes also count as a Sequence, so b"ab" gets as far as `add`, which rejects its first item as
  // an 'int'.
  for_each_sequence_item(name, object, "str", [&](PyObject* item) { add(name, item); });
}

void TextSequenceArgument::add(const char* name, PyObject* item) {
  if (!PyUnicode_Check(item)) raise_not_instance(name, item, "str");
  // Entry i of held_ owns the text that entry i of views_ points into. That text belongs to the
  // str object, so growth of either vector leaves earlier views valid.
  held_.push_back(PyRef::borrow(item));
  views_.push_back(utf8_view(item));
}

}  // namespace kestrin::python
