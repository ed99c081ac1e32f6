// The method bodies shared by the graph classes, generic over the store (any GraphBackend).
//
// Each body has the shape binding.hpp expects: the store and the bound arguments in, a new
// reference out, failures thrown. The entry sequence has already bound the arguments and taken the
// method's borrow; the bodies convert the arguments in parameter order (the first failure ends the
// call before the store is touched) and then call the store.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <string>
#include <utility>

#include "kestrin/common/error.hpp"
#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/python/arguments.hpp"
#include "kestrin/python/convert.hpp"
#include "kestrin/python/py_ref.hpp"
#include "kestrin/python/query.hpp"
#include "kestrin/value/property.hpp"

namespace kestrin::python {

// The property map of an optional dict argument (absent or None: empty). Keys must be str; values
// go through python_to_value, whose results are valid stored property values as they stand.
inline PropertyMap properties_argument(const char* name, PyObject* object) {
  PyObject* dict = optional_dict_argument(name, object);
  return dict == nullptr ? PropertyMap() : map_from_dict(dict);
}

// create_node(labels, properties=None) -> id of the new node.
template <GraphBackend Store>
PyObject* create_node(Store& store, PyObject* const* args) {
  const TextSequenceArgument labels("labels", args[0]);
  PropertyMap properties = properties_argument("properties", args[1]);
  return check(
      PyLong_FromUnsignedLongLong(store.create_node(labels.views(), std::move(properties)).id()));
}

// create_relationship(from_node, to_node, rel_type, properties=None) -> id of the new relationship.
// A store error (an unknown node) raises RuntimeError "Failed to create relationship: " + its text.
template <GraphBackend Store>
PyObject* create_relationship(Store& store, PyObject* const* args) {
  const NodeId start = id_argument("from_node", args[0]);
  const NodeId end = id_argument("to_node", args[1]);
  const std::string_view rel_type = text_argument("rel_type", args[2]);
  PropertyMap properties = properties_argument("properties", args[3]);
  RelationshipId id = 0;
  try {
    id = store.create_relationship(start, end, rel_type, std::move(properties)).id();
  } catch (const Error& error) {
    PyErr_Format(PyExc_RuntimeError, "Failed to create relationship: %s", error.what());
    throw PythonError{};
  }
  return check(PyLong_FromUnsignedLongLong(id));
}

// Runs `query` with the parameters of the optional dict `params` on `store` and returns the rows.
// A query error raises RuntimeError "Query execution error: " + its text. The call is atomic: on
// any failure, the conversion of the result included, the store is left as it was.
template <GraphBackend Store>
PyObject* run_query(Store& store, PyObject* query_argument, PyObject* params_argument) {
  const std::string_view query = text_argument("query", query_argument);
  PyObject* params = optional_dict_argument("params", params_argument);
  const ValueMap parameters = params == nullptr ? ValueMap() : map_from_dict(params);
  PyRef rows;
  try {
    exec::execute_with_params(store, query, parameters, [&](const exec::QueryResult& result) {
      rows = result_to_python(result);
    });
  } catch (const Error& error) {
    raise_query_error(error.what());
  } catch (const ParseError& error) {
    raise_query_error(error.what());
  }
  return rows.release();
}

// execute(query, params=None) -> list of dicts.
template <GraphBackend Store>
PyObject* execute(Store& store, PyObject* const* args) {
  return run_query(store, args[0], args[1]);
}

template <GraphBackend Store>
PyObject* node_count(Store& store, PyObject* const*) {
  return check(PyLong_FromUnsignedLongLong(store.node_count()));
}

template <GraphBackend Store>
PyObject* edge_count(Store& store, PyObject* const*) {
  return check(PyLong_FromUnsignedLongLong(store.edge_count()));
}

// metrics() -> a new empty dict on every call.
template <GraphBackend Store>
PyObject* metrics(Store&, PyObject* const*) {
  return check(PyDict_New());
}

// on_execute(_callback) -> None; the callback is neither kept nor called.
template <GraphBackend Store>
PyObject* on_execute(Store&, PyObject* const*) {
  Py_RETURN_NONE;
}

}  // namespace kestrin::python
