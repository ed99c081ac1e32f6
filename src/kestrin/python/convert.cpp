// Python objects to values (with the plain nested ones converted ahead of their turn) and values to
// Python objects, through the datetime module's C interface for temporal values.
#include "kestrin/python/convert.hpp"

#include <datetime.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/common/interrupt.hpp"
#include "kestrin/common/stack_guard.hpp"
#include "kestrin/python/arguments.hpp"
#include "kestrin/python/py_ref.hpp"
#include "kestrin/temporal/calendar.hpp"
#include "kestrin/temporal/format.hpp"

namespace kestrin::python {

namespace {

// One level of nesting of a conversion: counts against the interpreter's recursion limit and
// against kMaxValueDepth, and checks the stack left on the thread.
class NestingLevel {
 public:
  NestingLevel(int depth, const char* where) : NestingLevel(depth, where, stack_floor()) {}
  // With the stack floor of this thread, read once by the caller.
  NestingLevel(int depth, const char* where, std::uintptr_t floor) {
    if (depth >= kMaxValueDepth) {
      PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
      throw PythonError{};
    }
    if (stack_runs_short(floor)) {
      PyErr_Format(PyExc_RecursionError, "nesting too deep for this thread's stack%s", where);
      throw PythonError{};
    }
    if (Py_EnterRecursiveCall(where) != 0) throw PythonError{};
  }
  ~NestingLevel() {
    if (!interpreter_ending.load(std::memory_order_relaxed)) Py_LeaveRecursiveCall();
  }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
};

// ---- Python to value ----------------------------------------------------------------------------

constexpr const char* kIntoValue = " while converting a Python object";

Value to_value(PyObject* object, int depth);
Value held_to_value(PyObject* item, int depth);

[[noreturn]] void raise_unsupported(PyObject* object) {
  PyErr_Format(PyExc_ValueError, "Unsupported Python type for Cypher value: %S",
               reinterpret_cast<PyObject*>(Py_TYPE(object)));
  throw PythonError{};
}

// Texts of dictionary keys by key object. The keys of dict literals and keyword names are interned
// str objects that recur call after call; their text is made once and then shared by every map
// (and so by every stored node) that uses the key. Holds a reference to each cached key, so a
// cached address always names the same, immutable object.
class KeyTexts {
 public:
  Str text_of(PyObject* key) {
    if (!PyUnicode_CheckExact(key) || !PyUnicode_CHECK_INTERNED(key)) return Str(utf8_view(key));
    Entry& entry = entries_[(reinterpret_cast<std::uintptr_t>(key) >> 4) % kEntries];
    if (entry.key != key) {
      Str text(utf8_view(key));
      Py_INCREF(key);
      Py_XDECREF(entry.key);  // a str: its release runs no Python code
      entry.key = key;
      entry.text = std::move(text);
    }
    return entry.text;
  }

 private:
  static constexpr std::size_t kEntries = 256;
  struct Entry {
    PyObject* key = nullptr;
    Str text;
  };
  std::array<Entry, kEntries> entries_;
};

KeyTexts key_texts;  // used under the interpreter lock only

[[noreturn]] void raise_dict_changed(const char* message) {
  PyErr_SetString(PyExc_RuntimeError, message);
  throw PythonError{};
}

ValueMap to_map(PyObject* dict, int depth) {
  NestingLevel level(depth, kIntoValue);
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  ValueMap map;
  if (size == 0) return map;
  map.reserve(static_cast<std::size_t>(size));
  // While every key so far was an exact str, the keys' texts are distinct and can be appended
  // without a look-up; a str subclass may compare unequal to an equal text, so from the first one
  // on entries are inserted (a repeated text replaces the earlier value in its place).
  bool distinct_texts = true;
  Py_ssize_t position = 0;
  Py_ssize_t visited = 0;
  PyObject* key = nullptr;
  PyObject* item = nullptr;
  for (;;) {
    // The entries are read straight from the dict's storage; Python code run by a value's
    // conversion may change the dict, which ends the walk as the interpreter's own iterator would.
    if (PyDict_GET_SIZE(dict) != size)
      raise_dict_changed("dictionary changed size during iteration");
    if (!PyDict_Next(dict, &position, &key, &item)) break;
    if (++visited > size) raise_dict_changed("dictionary keys changed during iteration");
    if (!PyUnicode_Check(key)) raise_not_instance(nullptr, key, "str");
    distinct_texts = distinct_texts && PyUnicode_CheckExact(key);
    Str text = key_texts.text_of(key);
    Value value = held_to_value(item, depth + 1);
    if (distinct_texts) {
      map.append_new(std::move(text), std::move(value));
    } else {
      map.insert(std::move(text), std::move(value));
    }
    // The interrupt check may run a signal handler, which may change the dict: checked above.
    charge_work(1);
  }
  return map;
}

Value to_list(PyObject* list, int depth) {
  NestingLevel level(depth, kIntoValue);
  const Py_ssize_t size = PyList_GET_SIZE(list);
  std::vector<Value> items;
  items.reserve(static_cast<std::size_t>(size));
  // The length is read again before each element: converting one (or a signal handler the
  // interrupt check runs) may shrink the list.
  for (Py_ssize_t i = 0; i < size && i < PyList_GET_SIZE(list); ++i) {
    items.push_back(held_to_value(PyList_GET_ITEM(list, i), depth + 1));
    charge_work(1);
  }
  return Value::list(std::move(items));
}

bool is_numpy_bool(PyObject* object) {
  const char* name = Py_TYPE(object)->tp_name;
  return std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0;
}

// Ends a failed conversion test: an ordinary exception only fails the test and is cleared; a
// fatal one (KeyboardInterrupt, SystemExit, MemoryError, RecursionError) stops the conversion and
// propagates.
void discard_failed_test() {
  if (pending_exception_is_fatal()) throw PythonError{};
  PyErr_Clear();
}

// The integer test: an int (or subclass) as it is, any other object through its index conversion
// only. An object's __int__ never counts (some interpreter versions still consult it in
// PyLong_AsLongLong). False, with no exception left set, when the test fails.
bool as_int64(PyObject* object, std::int64_t& out) {
  PyRef index;
  if (!PyLong_Check(object)) {
    PyObject* converted = PyNumber_Index(object);
    if (converted == nullptr) {
      discard_failed_test();
      return false;
    }
    index = PyRef::steal(converted);
    object = index.get();
  }
  const long long value = PyLong_AsLongLong(object);
  if (value == -1 && PyErr_Occurred()) {
    discard_failed_test();
    return false;
  }
  out = value;
  return true;
}

// The ordered tests for objects whose exact type is none of the common ones.
Value to_value_by_tests(PyObject* object, int depth) {
  if (PyBool_Check(object)) return Value::boolean(object == Py_True);
  if (is_numpy_bool(object)) {
    const int truth = PyObject_IsTrue(object);
    if (truth >= 0) return Value::boolean(truth == 1);
    discard_failed_test();
  }
  if (std::int64_t integer = 0; as_int64(object, integer)) return Value::integer(integer);
  const double floating = PyFloat_AsDouble(object);
  if (floating != -1.0 || !PyErr_Occurred()) return Value::floating(floating);
  discard_failed_test();
  if (PyUnicode_Check(object)) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(object, &size)) {
      return Value::string(std::string_view(data, static_cast<std::size_t>(size)));
    }
    discard_failed_test();
  }
  if (PyList_Check(object)) return to_list(object, depth);
  if (PyDict_Check(object)) return Value::map(to_map(object, depth));
  raise_unsupported(object);
}

// What plain_scalar_value made of an object.
enum class Scalar { Converted, NotScalar, Unsupported };

// The value of None or an object of exact type int, float, str or bool, in `out`: fast paths that
// give what the ordered tests would. Runs no Python code and leaves no exception set; an int beyond
// a double or a str that has no UTF-8 form is Unsupported.
Scalar plain_scalar_value(PyObject* object, Value& out) {
  PyTypeObject* type = Py_TYPE(object);
  if (object == Py_None) {
    out = Value();
  } else if (type == &PyLong_Type) {
    int overflow = 0;
    const long long integer = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow == 0) {
      out = Value::integer(integer);
      return Scalar::Converted;
    }
    const double floating = PyLong_AsDouble(object);
    if (floating == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return Scalar::Unsupported;
    }
    out = Value::floating(floating);
  } else if (type == &PyFloat_Type) {
    out = Value::floating(PyFloat_AS_DOUBLE(object));
  } else if (type == &PyUnicode_Type) {
    if (PyUnicode_IS_COMPACT_ASCII(object)) {  // its text is its UTF-8 form
      out = Value::string(std::string_view(static_cast<const char*>(PyUnicode_DATA(object)),
                                           static_cast<std::size_t>(PyUnicode_GET_LENGTH(object))));
      return Scalar::Converted;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) {
      PyErr_Clear();
      return Scalar::Unsupported;
    }
    out = Value::string(std::string_view(data, static_cast<std::size_t>(size)));
  } else if (type == &PyBool_Type) {
    out = Value::boolean(object == Py_True);
  } else {
    return Scalar::NotScalar;
  }
  return Scalar::Converted;
}

// plain_scalar_value that raises for an unsupported scalar; false for any other object.
bool exact_scalar_value(PyObject* object, Value& out) {
  switch (plain_scalar_value(object, out)) {
    case Scalar::Converted: return true;
    case Scalar::NotScalar: return false;
    case Scalar::Unsupported: raise_unsupported(object);
  }
  return false;
}

// ---- plain values: converted ahead of their turn ----

// Deeper values are left to the ordinary conversion.
constexpr int kMostPlainDepth = 16;

// One level of nesting of a plain conversion, counted against the interpreter's recursion limit as
// the ordinary conversion counts it; a level past the limit is not plain (the ordinary conversion
// then raises RecursionError in its turn).
class PlainNesting {
 public:
  PlainNesting() : entered_(Py_EnterRecursiveCall("") == 0) {
    if (!entered_) PyErr_Clear();
  }
  ~PlainNesting() {
    if (entered_) Py_LeaveRecursiveCall();
  }
  PlainNesting(const PlainNesting&) = delete;
  PlainNesting& operator=(const PlainNesting&) = delete;
  bool entered() const noexcept { return entered_; }

 private:
  bool entered_;
};

bool plain_value(PyObject* object, int depth, Value& out);

bool plain_map(PyObject* dict, int depth, ValueMap& out) {
  const PlainNesting level;
  if (depth > kMostPlainDepth || !level.entered()) return false;
  out = ValueMap();
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  if (size == 0) return true;
  out.reserve(static_cast<std::size_t>(size));
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* item = nullptr;
  while (PyDict_Next(dict, &position, &key, &item)) {
    // text_of cannot fail for an exact str key that has a UTF-8 form: an ASCII one, or one whose
    // UTF-8 form could be made.
    if (!PyUnicode_CheckExact(key)) return false;
    if (!PyUnicode_IS_ASCII(key) && PyUnicode_AsUTF8AndSize(key, nullptr) == nullptr) {
      PyErr_Clear();
      return false;
    }
    Value value;
    if (!plain_value(item, depth + 1, value)) return false;
    out.append_new(key_texts.text_of(key), std::move(value));
  }
  return true;
}

bool plain_value(PyObject* object, int depth, Value& out) {
  switch (plain_scalar_value(object, out)) {
    case Scalar::Converted: return true;
    case Scalar::Unsupported: return false;
    case Scalar::NotScalar: break;
  }
  PyTypeObject* type = Py_TYPE(object);
  if (type == &PyList_Type) {
    const PlainNesting level;
    if (depth > kMostPlainDepth || !level.entered()) return false;
    std::vector<Value> items(static_cast<std::size_t>(PyList_GET_SIZE(object)));
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!plain_value(PyList_GET_ITEM(object, i), depth + 1, items[i])) return false;
    }
    out = Value::list(std::move(items));
    return true;
  }
  if (type == &PyDict_Type) {
    ValueMap map;
    if (!plain_map(object, depth, map)) return false;
    out = Value::map(std::move(map));
    return true;
  }
  return false;
}

// The value of an object that is not an exact scalar.
Value non_scalar_value(PyObject* object, int depth) {
  PyTypeObject* type = Py_TYPE(object);
  if (type == &PyList_Type) return to_list(object, depth);
  if (type == &PyDict_Type) return Value::map(to_map(object, depth));
  return to_value_by_tests(object, depth);
}

Value to_value(PyObject* object, int depth) {
  if (Value scalar; exact_scalar_value(object, scalar)) return scalar;
  return non_scalar_value(object, depth);
}

// The value of an item of a list or dict being converted. Converting anything but a scalar may run
// Python code that takes the item out of its container, so the item is held meanwhile; a scalar
// needs no hold, which spares writing to its reference count.
Value held_to_value(PyObject* item, int depth) {
  if (Value scalar; exact_scalar_value(item, scalar)) return scalar;
  PyRef held = PyRef::borrow(item);
  return non_scalar_value(item, depth);
}

// ---- value to Python ----------------------------------------------------------------------------

constexpr const char* kIntoPython = " while converting a value to a Python object";

// Dictionary keys of entities and durations, made once per process and reused.
struct Keys {
  PyObject* id;
  PyObject* labels;
  PyObject* properties;
  PyObject* start_node_id;
  PyObject* end_node_id;
  PyObject* type;
  PyObject* nodes;
  PyObject* relationships;
  PyObject* months;
  PyObject* days;
  PyObject* seconds;
  PyObject* nanoseconds;
};

const Keys& keys() {
  static Keys made{};
  static bool ready = false;  // set under the interpreter lock once every key exists
  if (!ready) {
    const std::pair<PyObject**, const char*> names[] = {
        {&made.id, "id"},
        {&made.labels, "labels"},
        {&made.properties, "properties"},
        {&made.start_node_id, "start_node_id"},
        {&made.end_node_id, "end_node_id"},
        {&made.type, "type"},
        {&made.nodes, "nodes"},
        {&made.relationships, "relationships"},
        {&made.months, "months"},
        {&made.days, "days"},
        {&made.seconds, "seconds"},
        {&made.nanoseconds, "nanoseconds"},
    };
    for (const auto& [slot, name] : names) {
      if (*slot == nullptr) *slot = check(PyUnicode_InternFromString(name));
    }
    ready = true;
  }
  return made;
}

// The datetime module's C interface, imported on first use.
const PyDateTime_CAPI& datetime_api() {
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw PythonError{};
  }
  return *PyDateTimeAPI;
}

void set_item(PyObject* dict, PyObject* key, PyRef value) {
  check_status(PyDict_SetItem(dict, key, value.get()));
}

PyRef text(std::string_view view) {
  return PyRef::steal(
      PyUnicode_FromStringAndSize(view.data(), static_cast<Py_ssize_t>(view.size())));
}

PyRef to_python(const Value& value, int depth, ValueConversion& conversion);

// The Python text of a Str (empty for none).
PyRef text_of(const Str& str, ValueConversion& conversion) {
  const StringPayload* payload = str.payload().get();
  return payload != nullptr ? conversion.text(*payload) : text(std::string_view());
}

PyRef string_to_python(const Value& value, ValueConversion& conversion) {
  const StringPayload* payload = value.string_payload();
  return payload != nullptr ? conversion.text(*payload) : conversion.short_text(value.as_string());
}

PyRef unsigned_int(std::uint64_t number) {
  return PyRef::steal(PyLong_FromUnsignedLongLong(number));
}

PyRef map_to_python(const ValueMap& map, int depth, ValueConversion& conversion) {
  NestingLevel level(depth, kIntoPython, conversion.stack_floor());
  PyRef dict = PyRef::steal(PyDict_New());
  for (const MapEntry& entry : map) {
    charge_work(1);
    PyRef key = text_of(entry.key, conversion);
    check_status(
        PyDict_SetItem(dict.get(), key.get(), to_python(entry.value, depth + 1, conversion).get()));
  }
  return dict;
}

PyRef node_to_python(const NodeValue& node, int depth, ValueConversion& conversion) {
  const Keys& k = keys();
  PyRef dict = PyRef::steal(PyDict_New());
  set_item(dict.get(), k.id, unsigned_int(node.id));
  PyRef labels = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(node.labels.size())));
  for (std::size_t i = 0; i < node.labels.size(); ++i) {
    PyList_SET_ITEM(labels.get(), static_cast<Py_ssize_t>(i),
                    text_of(node.labels[i], conversion).release());
  }
  set_item(dict.get(), k.labels, std::move(labels));
  set_item(dict.get(), k.properties, map_to_python(node.properties, depth + 1, conversion));
  return dict;
}

PyRef relationship_to_python(const RelationshipValue& relationship, int depth,
                             ValueConversion& conversion) {
  const Keys& k = keys();
  PyRef dict = PyRef::steal(PyDict_New());
  set_item(dict.get(), k.id, unsigned_int(relationship.id));
  set_item(dict.get(), k.start_node_id, unsigned_int(relationship.start_node_id));
  set_item(dict.get(), k.end_node_id, unsigned_int(relationship.end_node_id));
  set_item(dict.get(), k.type, text_of(relationship.rel_type, conversion));
  set_item(dict.get(), k.properties, map_to_python(relationship.properties, depth + 1, conversion));
  return dict;
}

PyRef path_to_python(const PathValue& path, int depth, ValueConversion& conversion) {
  const Keys& k = keys();
  PyRef dict = PyRef::steal(PyDict_New());
  PyRef nodes = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(path.nodes.size())));
  for (std::size_t i = 0; i < path.nodes.size(); ++i) {
    PyList_SET_ITEM(nodes.get(), static_cast<Py_ssize_t>(i),
                    node_to_python(path.nodes[i], depth + 1, conversion).release());
  }
  set_item(dict.get(), k.nodes, std::move(nodes));
  PyRef relationships =
      PyRef::steal(PyList_New(static_cast<Py_ssize_t>(path.relationships.size())));
  for (std::size_t i = 0; i < path.relationships.size(); ++i) {
    PyList_SET_ITEM(relationships.get(), static_cast<Py_ssize_t>(i),
                    relationship_to_python(path.relationships[i], depth + 1, conversion).release());
  }
  set_item(dict.get(), k.relationships, std::move(relationships));
  return dict;
}

// The timezone of a fixed offset in seconds; offset 0 gives the interpreter's UTC object.
PyRef fixed_offset(std::int32_t offset) {
  const PyDateTime_CAPI& api = datetime_api();
  PyRef delta = PyRef::steal(api.Delta_FromDelta(0, offset, 0, 1, api.DeltaType));
  return PyRef::steal(api.TimeZone_FromTimeZone(delta.get(), nullptr));
}

struct ClockTime {
  int hour;
  int minute;
  int second;
  int microsecond;  // 1,000,000 or more for a leap second: the interpreter refuses it
};

ClockTime clock_time(TimeOfDay time) {
  const int seconds = static_cast<int>(time.seconds);
  return {seconds / 3600, seconds / 60 % 60, seconds % 60, static_cast<int>(time.nanos / 1000)};
}

PyRef date_to_python(std::int64_t days) {
  const PyDateTime_CAPI& api = datetime_api();
  const CivilDate date = civil_from_days(days);
  return PyRef::steal(api.Date_FromDate(static_cast<int>(date.year), static_cast<int>(date.month),
                                        static_cast<int>(date.day), api.DateType));
}

PyRef time_to_python(TimeOfDay time, PyObject* zone) {
  const PyDateTime_CAPI& api = datetime_api();
  const ClockTime clock = clock_time(time);
  return PyRef::steal(api.Time_FromTime(clock.hour, clock.minute, clock.second, clock.microsecond,
                                        zone, api.TimeType));
}

PyRef datetime_to_python(std::int64_t days, TimeOfDay time, PyObject* zone) {
  const PyDateTime_CAPI& api = datetime_api();
  const CivilDate date = civil_from_days(days);
  const ClockTime clock = clock_time(time);
  return PyRef::steal(api.DateTime_FromDateAndTime(
      static_cast<int>(date.year), static_cast<int>(date.month), static_cast<int>(date.day),
      clock.hour, clock.minute, clock.second, clock.microsecond, zone, api.DateTimeType));
}

// Wall-clock date and time of an instant at its offset.
PyRef zoned_datetime_to_python(const DateTimeValue& datetime) {
  const LocalDateTimeValue wall = wall_clock(datetime);
  PyRef zone = fixed_offset(datetime.offset);
  return datetime_to_python(wall.date.days, wall.time, zone.get());
}

// Decimal text of a 128-bit integer.
std::string decimal_text(__int128 number) {
  auto magnitude = static_cast<unsigned __int128>(number < 0 ? -number : number);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (number < 0) digits.insert(digits.begin(), '-');
  return digits;
}

PyRef duration_to_python(const DurationValue& duration) {
  if (duration.months != 0) {
    const Keys& k = keys();
    PyRef dict = PyRef::steal(PyDict_New());
    set_item(dict.get(), k.months, PyRef::steal(PyLong_FromLongLong(duration.months)));
    set_item(dict.get(), k.days, PyRef::steal(PyLong_FromLongLong(duration.days)));
    set_item(dict.get(), k.seconds, PyRef::steal(PyLong_FromLongLong(duration.seconds)));
    set_item(dict.get(), k.nanoseconds, PyRef::steal(PyLong_FromLong(duration.nanos)));
    return dict;
  }
  // d days + s seconds + n / 1000 (truncated) microseconds, normalised as the interpreter does
  // (whole days floored, seconds and microseconds non-negative). Done here, exactly, so that a day
  // count beyond what a timedelta holds is refused with the interpreter's own message and the true
  // count, whatever its size.
  constexpr std::int64_t kMicrosPerSecond = 1000000;
  constexpr std::int64_t kMicrosPerDay = std::int64_t{kSecondsPerDay} * kMicrosPerSecond;
  constexpr std::int64_t kMaxTimedeltaDays = 999999999;
  const __int128 total =
      (static_cast<__int128>(duration.days) * kSecondsPerDay + duration.seconds) *
          kMicrosPerSecond +
      duration.nanos / 1000;
  __int128 days = total / kMicrosPerDay;
  __int128 rest = total % kMicrosPerDay;
  if (rest < 0) {
    rest += kMicrosPerDay;
    --days;
  }
  if (days < -kMaxTimedeltaDays || days > kMaxTimedeltaDays) {
    PyErr_Format(PyExc_OverflowError, "days=%s; must have magnitude <= 999999999",
                 decimal_text(days).c_str());
    throw PythonError{};
  }
  const PyDateTime_CAPI& api = datetime_api();
  return PyRef::steal(
      api.Delta_FromDelta(static_cast<int>(days), static_cast<int>(rest / kMicrosPerSecond),
                          static_cast<int>(rest % kMicrosPerSecond), 0, api.DeltaType));
}

PyRef list_to_python(const ValueList& list, int depth, ValueConversion& conversion) {
  NestingLevel level(depth, kIntoPython, conversion.stack_floor());
  PyRef result = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(list.size())));
  for (std::size_t i = 0; i < list.size(); ++i) {
    charge_work(1);
    PyList_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i),
                    to_python(list[i], depth + 1, conversion).release());
  }
  return result;
}

PyRef to_python(const Value& value, int depth, ValueConversion& conversion) {
  switch (value.kind()) {
    case ValueKind::Null: return PyRef::borrow(Py_None);
    case ValueKind::Boolean: return PyRef::borrow(value.as_boolean() ? Py_True : Py_False);
    case ValueKind::Integer: return PyRef::steal(PyLong_FromLongLong(value.as_integer()));
    case ValueKind::Float: return PyRef::steal(PyFloat_FromDouble(value.as_float()));
    case ValueKind::String: return string_to_python(value, conversion);
    case ValueKind::List: return list_to_python(value.as_list(), depth, conversion);
    case ValueKind::Map: return map_to_python(value.as_map(), depth, conversion);
    case ValueKind::Node: return node_to_python(value.as_node(), depth, conversion);
    case ValueKind::Relationship:
      return relationship_to_python(value.as_relationship(), depth, conversion);
    case ValueKind::Path: {
      NestingLevel level(depth, kIntoPython, conversion.stack_floor());
      return path_to_python(value.as_path(), depth, conversion);
    }
    case ValueKind::Date: return date_to_python(value.as_date().days);
    case ValueKind::Time: {
      const TimeValue time = value.as_time();
      PyRef zone = fixed_offset(time.offset);
      return time_to_python(time.time, zone.get());
    }
    case ValueKind::LocalTime: return time_to_python(value.as_local_time().time, Py_None);
    case ValueKind::DateTime: return zoned_datetime_to_python(value.as_datetime());
    case ValueKind::LocalDateTime: {
      const LocalDateTimeValue datetime = value.as_local_datetime();
      return datetime_to_python(datetime.date.days, datetime.time, Py_None);
    }
    case ValueKind::Duration: return duration_to_python(value.as_duration());
    case ValueKind::ExtendedDate: {
      std::string form;
      format_extended_date(form, value.as_extended_date());
      return text(form);
    }
    case ValueKind::ExtendedLocalDateTime: {
      std::string form;
      format_extended_local_datetime(form, value.as_extended_local_datetime());
      return text(form);
    }
  }
  throw std::logic_error("value of unknown kind");
}

}  // namespace

Value python_to_value(PyObject* object) { return to_value(object, 0); }

ValueMap map_from_dict(PyObject* dict) { return to_map(dict, 0); }

bool map_from_plain_dict(PyObject* dict, ValueMap& out) { return plain_map(dict, 0, out); }

PyRef value_to_python(const Value& value) { return ValueConversion().to_python(value); }

ValueConversion::ValueConversion() noexcept : stack_floor_(kestrin::stack_floor()) {}

ValueConversion::~ValueConversion() {
  for (std::uint64_t filled = texts_filled_; filled != 0; filled &= filled - 1) {
    const KeptText& kept = texts_[std::countr_zero(filled)];
    release_reference(kept.object);
    release(kept.payload);
  }
  for (std::uint64_t filled = short_texts_filled_; filled != 0; filled &= filled - 1) {
    release_reference(short_texts_[std::countr_zero(filled)].object);
  }
}

PyRef ValueConversion::to_python(const Value& value) { return python::to_python(value, 0, *this); }

PyRef ValueConversion::text(const StringPayload& payload) {
  const auto address = reinterpret_cast<std::uintptr_t>(&payload);
  const std::size_t place = ((address >> 4) ^ (address >> 10)) % kPlaces;
  const std::uint64_t bit = std::uint64_t{1} << place;
  KeptText& kept = texts_[place];
  if ((texts_filled_ & bit) == 0 || kept.payload != &payload) {
    PyRef made = python::text(payload.view());
    if ((texts_filled_ & bit) != 0) {
      release_reference(kept.object);
      release(kept.payload);
    }
    kept.payload = const_cast<StringPayload*>(&payload);
    retain(kept.payload);
    kept.object = made.release();
    texts_filled_ |= bit;
  }
  return PyRef::borrow(kept.object);
}

PyRef ValueConversion::short_text(std::string_view view) {
  const std::size_t size = view.size();
  if (size > kShortText || (short_texts_met_ >= kShortTextTrial &&
                            short_texts_found_ * kShortTextFound < short_texts_met_)) {
    return python::text(view);
  }
  ++short_texts_met_;
  // The bytes, zero-padded, and the length in the last byte: equal keys, equal texts.
  std::array<std::uint64_t, 2> key{};
  auto* to = reinterpret_cast<char*>(key.data());
  copy_short_bytes(to, view.data(), size);
  to[kShortText] = static_cast<char>(size);
  const std::size_t place = ((key[0] ^ (key[1] * 31)) * 0x9E3779B97F4A7C15u) >> (64 - kPlaceBits);
  const std::uint64_t bit = std::uint64_t{1} << place;
  KeptShortText& kept = short_texts_[place];
  if ((short_texts_filled_ & bit) == 0 || kept.key != key) {
    PyRef made = python::text(view);
    if ((short_texts_filled_ & bit) != 0) release_reference(kept.object);
    kept.key = key;
    kept.object = made.release();
    short_texts_filled_ |= bit;
  } else {
    ++short_texts_found_;
  }
  return PyRef::borrow(kept.object);
}

}  // namespace kestrin::python
