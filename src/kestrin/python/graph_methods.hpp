// The method bodies of the graph classes that reach the store as such: queries, direct creation,
// counts, save and load. The algorithm methods are algorithm_methods.hpp's.
//
// Each body has the shape binding.hpp expects: the store and the bound arguments in, a new
// reference out, failures thrown. The entry sequence has already bound the arguments and taken the
// method's borrow; the bodies convert the arguments in parameter order (the first failure ends the
// call before the store is touched) and then call the store.
//
// The bodies are compiled once per store layout, in graph_methods.cpp: for PropertyGraph, whose
// code also serves the classes over its twins (RustworkxBackend, GraphrsBackend), and for
// NetworKitBackend.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>

#include "kestrin/python/py_ref.hpp"

namespace kestrin {
class PropertyGraph;
class NetworKitBackend;
}  // namespace kestrin

namespace kestrin::python {

template <typename Store>
struct StoreMethods {
  // execute(query, params=None) -> list of dicts; run_query (query.hpp) says how.
  static PyObject* execute(Store& store, PyObject* const* args);
  // node_count() -> the number of live nodes.
  static PyObject* node_count(Store& store, PyObject* const* args);
  // edge_count() -> the number of live relationships.
  static PyObject* edge_count(Store& store, PyObject* const* args);
  // create_node(labels, properties=None) -> id of the new node.
  static PyObject* create_node(Store& store, PyObject* const* args);
  // create_relationship(from_node, to_node, rel_type, properties=None) -> id of the new
  // relationship. A store error (an unknown node) raises RuntimeError "Failed to create
  // relationship: " + its text.
  static PyObject* create_relationship(Store& store, PyObject* const* args);
  // save(path) -> None: writes the store's dump file (dump/graph_dump.hpp) with "backend":
  // `backend`. A failure raises RuntimeError "Failed to save graph: " + the error's text and leaves
  // a previous regular file as it was.
  static PyObject* save(const Store& store, std::string_view backend, PyObject* path);
  // load(path), static: fills the new instance's empty `store` from the dump file. An unreadable
  // file raises RuntimeError "Failed to load graph: " + the error's text, a relationship that
  // cannot be restored "Failed to restore relationship: " + the error's text; the instance is then
  // dropped with what was restored.
  static void load(Store& store, PyObject* const* args);
};

extern template struct StoreMethods<PropertyGraph>;
extern template struct StoreMethods<NetworKitBackend>;

// bulk_create_nodes(nodes) -> the new node ids in input order. The whole argument is checked first
// (shapes, label texts, dict types); then each element's properties are converted and its node
// created. A failure at element k leaves the nodes of the elements before it; so does an interrupt
// (Ctrl-C). Only `Graph` has it.
PyObject* bulk_create_nodes(PropertyGraph& store, PyObject* const* args);

// bulk_create_relationships(relationships) -> the new relationship ids in input order; checked and
// created as bulk_create_nodes does. A store error at element k raises as create_relationship does
// and leaves the relationships of the elements before it. Only `Graph` has it.
PyObject* bulk_create_relationships(PropertyGraph& store, PyObject* const* args);

// metrics() -> a new empty dict on every call.
template <typename Store>
PyObject* metrics(Store&, PyObject* const*) {
  return check(PyDict_New());
}

// on_execute(_callback) -> None; the callback is neither kept nor called.
template <typename Store>
PyObject* on_execute(Store&, PyObject* const*) {
  Py_RETURN_NONE;
}

}  // namespace kestrin::python
