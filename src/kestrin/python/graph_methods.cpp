// The method bodies that reach the store, compiled for PropertyGraph and NetworKitBackend.
#include "kestrin/python/graph_methods.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/dump/graph_dump.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/graph/store_capacity.hpp"
#include "kestrin/python/arguments.hpp"
#include "kestrin/python/binding.hpp"
#include "kestrin/python/convert.hpp"
#include "kestrin/python/py_ref.hpp"
#include "kestrin/python/query.hpp"
#include "kestrin/value/property.hpp"

namespace kestrin::python {

namespace {

// The property map of an optional dict argument (absent or None: empty). Keys must be str; values
// go through python_to_value, whose results are valid stored property values as they stand.
PropertyMap properties_argument(const char* name, PyObject* object) {
  PyObject* dict = optional_dict_argument(name, object);
  return dict == nullptr ? PropertyMap() : map_from_dict(dict);
}

// Runs a store call that creates a relationship; a store error (an unknown node) raises
// RuntimeError "Failed to create relationship: " + its text.
template <typename Create>
RelationshipId created_relationship(Create&& create) {
  try {
    return create();
  } catch (const Error& error) {
    raise_text(PyExc_RuntimeError, "Failed to create relationship: ", error.message());
  }
}

// The items of a tuple element of a bulk argument. Refuses anything but a tuple of `length` items
// with the argument error of `name`.
PyObject* const* bulk_element_items(const char* name, PyObject* element, Py_ssize_t length) {
  if (!PyTuple_Check(element)) raise_not_instance(name, element, "tuple");
  if (PyTuple_GET_SIZE(element) != length) {
    PyErr_Format(PyExc_TypeError,
                 "argument '%s': expected tuple of length %zd, but got tuple of length %zd", name,
                 length, PyTuple_GET_SIZE(element));
    throw PythonError{};
  }
  return &PyTuple_GET_ITEM(element, 0);
}

// A dict item of a bulk element (None refused).
PyObject* bulk_properties(const char* name, PyObject* object) {
  if (!PyDict_Check(object)) raise_not_instance(name, object, "dict");
  return object;
}

// The length of a list or tuple argument (0 for other objects): room to reserve up front.
std::size_t sequence_size_hint(PyObject* object) {
  return PyList_Check(object) || PyTuple_Check(object)
             ? static_cast<std::size_t>(PySequence_Fast_GET_SIZE(object))
             : 0;
}

// Fetches the cache line holding `address` ahead of its use; a hint that never faults. On x86 an
// explicit instruction: GCC at -O3 drops __builtin_prefetch from loops such as the ones below.
void fetch_line(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 (%0)" : : "r"(address));
#else
  __builtin_prefetch(address);
#endif
}

// References held for the length of a bulk call, so that Python code run by a property conversion
// cannot free what the call still points into. Released in order, either one by one as the call
// is done with each or at the end, each object then fetched a little ahead: the objects of a large
// argument have long left the cache by then.
class HeldObjects {
 public:
  HeldObjects() = default;
  HeldObjects(const HeldObjects&) = delete;
  HeldObjects& operator=(const HeldObjects&) = delete;
  ~HeldObjects() {
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = released_; i < objects_.size(); ++i) {
      if (i + kAhead < objects_.size()) fetch_line(objects_[i + kAhead]);
      release_reference(objects_[i]);
    }
  }

  void reserve(std::size_t count) { objects_.reserve(count); }
  std::size_t size() const noexcept { return objects_.size(); }
  PyObject* operator[](std::size_t k) const noexcept { return objects_[k]; }
  void hold(PyObject* object) {
    objects_.push_back(object);
    Py_INCREF(object);
  }
  // Releases the first object not yet released: a walk in order lets each object go once done
  // with it, while it is still in the cache. Python code may run (the last reference to it).
  void release_next() { Py_DECREF(objects_[released_++]); }
  // Releases the last `count` objects held. REQUIRES: each is also held elsewhere, so that no
  // Python code runs, and none of them was released.
  void release_last(std::size_t count) {
    for (; count > 0; --count) {
      Py_DECREF(objects_.back());
      objects_.pop_back();
    }
  }

 private:
  std::vector<PyObject*> objects_;
  std::size_t released_ = 0;  // objects_[0, released_) are released
};

// Fetches what the check of element k of a bulk argument reads, in steps some elements ahead of
// it, when the argument is a list or tuple: the element, then its items, then the element array
// of its first item when that is a list (the labels of a node). Near the end nothing is fetched.
void prefetch_argument(PyObject* sequence, std::size_t k) {
  constexpr std::size_t kElement = 16;
  constexpr std::size_t kItems = 8;
  constexpr std::size_t kArray = 4;
  constexpr Py_ssize_t kMostItems = 4;
  PyObject* const* elements = PySequence_Fast_ITEMS(sequence);
  if (k + kElement < static_cast<std::size_t>(PySequence_Fast_GET_SIZE(sequence))) {
    fetch_line(elements[k + kElement]);
    PyObject* element = elements[k + kItems];
    if (PyTuple_CheckExact(element)) {
      for (Py_ssize_t i = 0; i < std::min(PyTuple_GET_SIZE(element), kMostItems); ++i) {
        fetch_line(PyTuple_GET_ITEM(element, i));
      }
    }
    element = elements[k + kArray];
    if (PyTuple_CheckExact(element) && PyTuple_GET_SIZE(element) > 0 &&
        PyList_CheckExact(PyTuple_GET_ITEM(element, 0))) {
      fetch_line(PySequence_Fast_ITEMS(PyTuple_GET_ITEM(element, 0)));
    }
  }
}

// Fetches what the conversion of held element tuple k reads, in steps some elements ahead of it:
// the tuple, then its dict (item `properties`), then the dict's entries. Near the end nothing is
// fetched.
void prefetch_element(const HeldObjects& tuples, std::size_t k, Py_ssize_t properties) {
  constexpr std::size_t kTuple = 12;
  constexpr std::size_t kDict = 8;
  constexpr std::size_t kEntries = 4;
  if (k + kTuple < tuples.size()) {
    // The items may start in the object's second cache line.
    fetch_line(tuples[k + kTuple]);
    fetch_line(&PyTuple_GET_ITEM(tuples[k + kTuple], properties));
    fetch_line(PyTuple_GET_ITEM(tuples[k + kDict], properties));
    const auto* dict =
        reinterpret_cast<const PyDictObject*>(PyTuple_GET_ITEM(tuples[k + kEntries], properties));
    fetch_line(dict->ma_keys);
    fetch_line(reinterpret_cast<const char*>(dict->ma_keys) + 64);
  }
}

// The ids of created entities, filled in as they are created, as the list a bulk call returns.
class IdList {
 public:
  explicit IdList(std::size_t size)
      : list_(PyRef::steal(PyList_New(static_cast<Py_ssize_t>(size)))) {}
  void set(std::size_t k, std::uint64_t id) {
    PyList_SET_ITEM(list_.get(), static_cast<Py_ssize_t>(k),
                    check(PyLong_FromUnsignedLongLong(id)));
  }
  PyObject* release() { return list_.release(); }

 private:
  PyRef list_;  // an unfinished list keeps null items, which its release skips
};

}  // namespace

template <typename Store>
PyObject* StoreMethods<Store>::execute(Store& store, PyObject* const* args) {
  return run_query(store, args[0], args[1]);
}

template <typename Store>
PyObject* StoreMethods<Store>::node_count(Store& store, PyObject* const*) {
  return check(PyLong_FromUnsignedLongLong(store.node_count()));
}

template <typename Store>
PyObject* StoreMethods<Store>::edge_count(Store& store, PyObject* const*) {
  return check(PyLong_FromUnsignedLongLong(store.edge_count()));
}

template <typename Store>
PyObject* StoreMethods<Store>::create_node(Store& store, PyObject* const* args) {
  const TextSequenceArgument labels("labels", args[0]);
  PropertyMap properties = properties_argument("properties", args[1]);
  return check(
      PyLong_FromUnsignedLongLong(store.create_node(labels.views(), std::move(properties)).id()));
}

template <typename Store>
PyObject* StoreMethods<Store>::create_relationship(Store& store, PyObject* const* args) {
  const NodeId start = id_argument("from_node", args[0]);
  const NodeId end = id_argument("to_node", args[1]);
  const std::string_view rel_type = text_argument("rel_type", args[2]);
  PropertyMap properties = properties_argument("properties", args[3]);
  const RelationshipId id = created_relationship(
      [&] { return store.create_relationship(start, end, rel_type, std::move(properties)).id(); });
  return check(PyLong_FromUnsignedLongLong(id));
}

template <typename Store>
PyObject* StoreMethods<Store>::save(const Store& store, std::string_view backend, PyObject* path) {
  const std::string file = path_argument("path", path);
  try {
    dump::save_graph_dump(store, backend, file);
  } catch (const Error& error) {
    raise_text(PyExc_RuntimeError, "Failed to save graph: ", error.message());
  }
  Py_RETURN_NONE;
}

template <typename Store>
void StoreMethods<Store>::load(Store& store, PyObject* const* args) {
  const std::string path = path_argument("path", args[0]);
  dump::GraphDump dump;
  try {
    dump = dump::load_graph_dump(path);
  } catch (const Error& error) {
    raise_text(PyExc_RuntimeError, "Failed to load graph: ", error.message());
  }
  try {
    dump::restore_graph_dump(store, std::move(dump));
  } catch (const Error& error) {
    raise_text(PyExc_RuntimeError, "Failed to restore relationship: ", error.message());
  }
}

template struct StoreMethods<PropertyGraph>;
template struct StoreMethods<NetworKitBackend>;

PyObject* bulk_create_nodes(PropertyGraph& store, PyObject* const* args) {
  static constexpr const char* kName = "nodes";
  // Elements mostly repeat the labels of the one before: a run of elements with the same labels
  // shares one copy of their texts.
  struct LabelRun {
    std::size_t first_element;
    std::size_t first_label;
    std::size_t label_count;
  };
  // Every label text the views point into is held. A dict is converted while its element is
  // checked (early), in one pass over the argument, as long as nobody can tell the difference: no
  // Python code has run so far and the dict is plain (map_from_plain_dict). The first time either
  // fails, the early maps are dropped and the element tuples are held instead, so that each dict is
  // converted in its turn after the checks, as the argument stands then, whatever Python code run
  // by the checks or by a conversion does to the sequences meanwhile.
  const bool indexed = PyList_Check(args[0]) || PyTuple_Check(args[0]);
  bool early = indexed;
  std::vector<PropertyMap> early_maps;
  HeldObjects tuples;
  HeldObjects label_texts;
  std::vector<std::string_view> labels;
  std::vector<LabelRun> runs;
  std::size_t count = 0;  // elements checked
  const std::size_t expected = sequence_size_hint(args[0]);
  // From the element being checked on, dicts are converted in their turn. No Python code has run
  // yet but signal handlers (when the interrupt hook found one pending), so the argument holds the
  // elements seen so far in the order they were seen, unless a handler changed it: each is checked
  // again.
  const auto stop_early = [&] {
    early = false;
    early_maps = {};
    tuples.reserve(expected);
    if (static_cast<std::size_t>(PySequence_Fast_GET_SIZE(args[0])) <= count) {
      raise_text(PyExc_RuntimeError,
                 "argument 'nodes': ", "the sequence changed size during the call");
    }
    PyObject* const* elements = PySequence_Fast_ITEMS(args[0]);
    for (std::size_t k = 0; k <= count; ++k) {
      bulk_properties(kName, bulk_element_items(kName, elements[k], 2)[1]);
      tuples.hold(elements[k]);
    }
  };
  if (early) early_maps.reserve(expected);
  // Whether `sequence` is a list of the very label objects of the last run, in its order: a list
  // of the same label literals, element after element.
  const auto repeats_last_run = [&](PyObject* sequence) {
    if (runs.empty() || !PyList_CheckExact(sequence)) return false;
    const LabelRun& last = runs.back();
    if (static_cast<std::size_t>(PyList_GET_SIZE(sequence)) != last.label_count) return false;
    for (std::size_t i = 0; i < last.label_count; ++i) {
      if (PyList_GET_ITEM(sequence, i) != label_texts[last.first_label + i]) return false;
    }
    return true;
  };
  for_each_sequence_item(kName, args[0], "tuple", [&](PyObject* element) {
    if (indexed) prefetch_argument(args[0], count);
    PyObject* const* items = bulk_element_items(kName, element, 2);
    if (!early) tuples.hold(element);
    if (!repeats_last_run(items[0])) {
      // Any other sequence is walked through Python code.
      if (early && !PyList_Check(items[0]) && !PyTuple_Check(items[0])) stop_early();
      const std::size_t first = labels.size();
      for_each_sequence_item(kName, items[0], "str", [&](PyObject* label) {
        if (!PyUnicode_Check(label)) raise_not_instance(kName, label, "str");
        labels.push_back(utf8_view(label));
        label_texts.hold(label);
      });
      const std::size_t label_count = labels.size() - first;
      if (!runs.empty() && runs.back().label_count == label_count &&
          std::equal(labels.begin() + first, labels.end(),
                     labels.begin() + runs.back().first_label)) {
        labels.resize(first);
        label_texts.release_last(label_count);
      } else {
        runs.push_back(LabelRun{count, first, label_count});
      }
    }
    bulk_properties(kName, items[1]);
    if (early) {
      PropertyMap properties;
      if (map_from_plain_dict(items[1], properties)) {
        early_maps.push_back(std::move(properties));
      } else {
        stop_early();
      }
    }
    charge_work(1);
    ++count;
  });
  IdList ids(count);
  reserve_room(store, count, 0);
  const std::span<const std::string_view> all_labels(labels);
  std::size_t run = 0;
  for (std::size_t k = 0; k < count; ++k) {
    charge_work(1);
    if (!early) prefetch_element(tuples, k, 1);
    if (run + 1 < runs.size() && runs[run + 1].first_element == k) ++run;
    PropertyMap properties =
        early ? std::move(early_maps[k]) : map_from_dict(PyTuple_GET_ITEM(tuples[k], 1));
    ids.set(k, store
                   .create_node(all_labels.subspan(runs[run].first_label, runs[run].label_count),
                                std::move(properties))
                   .id());
    if (!early) tuples.release_next();
  }
  return ids.release();
}

PyObject* bulk_create_relationships(PropertyGraph& store, PyObject* const* args) {
  static constexpr const char* kName = "relationships";
  struct Element {
    NodeId start;
    NodeId end;
    std::string_view rel_type;  // held by the tuple
  };
  HeldObjects tuples;
  std::vector<Element> elements;
  const std::size_t expected = sequence_size_hint(args[0]);
  const bool indexed = PyList_Check(args[0]) || PyTuple_Check(args[0]);
  tuples.reserve(expected);
  elements.reserve(expected);
  for_each_sequence_item(kName, args[0], "tuple", [&](PyObject* element) {
    if (indexed) prefetch_argument(args[0], tuples.size());
    PyObject* const* items = bulk_element_items(kName, element, 4);
    tuples.hold(element);
    const NodeId start = id_argument(kName, items[0]);
    const NodeId end = id_argument(kName, items[1]);
    const std::string_view rel_type = text_argument(kName, items[2]);
    bulk_properties(kName, items[3]);
    elements.push_back(Element{start, end, rel_type});
    charge_work(1);
  });
  IdList ids(elements.size());
  reserve_room(store, 0, elements.size());
  for (std::size_t k = 0; k < elements.size(); ++k) {
    charge_work(1);
    prefetch_element(tuples, k, 3);
    const Element& element = elements[k];
    PropertyMap properties = map_from_dict(PyTuple_GET_ITEM(tuples[k], 3));
    ids.set(k, created_relationship([&] {
              return store
                  .create_relationship(element.start, element.end, element.rel_type,
                                       std::move(properties))
                  .id();
            }));
    tuples.release_next();
  }
  return ids.release();
}

}  // namespace kestrin::python
