// Queries from Python: the query run of the graph classes' `execute`, and the module function.
#include "kestrin/python/query.hpp"

#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"
#include "kestrin/common/error.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/exec/query.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/python/arguments.hpp"
#include "kestrin/python/binding.hpp"
#include "kestrin/python/convert.hpp"

namespace kestrin::python {

namespace {

// Raises RuntimeError "Query execution error: " + text, the text taken whole.
[[noreturn]] void raise_query_error(std::string_view text) {
  raise_text(PyExc_RuntimeError, "Query execution error: ", text);
}

// The keys a new dict holds before its table grows (CPython's smallest table, of 8 places).
constexpr std::size_t kDictKeysWithoutGrowing = 5;

// The number of column names whose Python texts are kept from call to call.
constexpr std::size_t kKeptColumnNames = 1024;

// The Python text of the column name `column`, interned, so that the caller's look-ups by a
// literal name match it by identity. The texts are kept from call to call: a query run again finds
// its names here, where a text interned anew for every call would be added to the interpreter's
// table of interned texts and taken out again when the result goes, each time leaving a deleted
// entry that later look-ups of that table step over until it is rebuilt. Once kKeptColumnNames
// are kept, the texts kept are let go and the keeping starts again.
PyRef column_key(const std::string& column) {
  // Never destroyed: its texts would otherwise be released after the interpreter has gone.
  static auto* const kept = new absl::flat_hash_map<std::string, PyRef>();
  if (const auto found = kept->find(column); found != kept->end()) {
    return PyRef::borrow(found->second.get());
  }
  if (kept->size() >= kKeptColumnNames) kept->clear();
  PyObject* key =
      check(PyUnicode_FromStringAndSize(column.data(), static_cast<Py_ssize_t>(column.size())));
  PyUnicode_InternInPlace(&key);
  PyRef text = PyRef::steal(key);
  kept->try_emplace(column, PyRef::borrow(text.get()));
  return text;
}

// The rows of a query result as a list of dicts, one entry per column in column order, built
// with the cyclic collector paused.
PyRef result_to_python(const exec::QueryResult& result) {
  const CollectorPause paused;
  const std::size_t width = result.columns.size();
  absl::InlinedVector<PyRef, 8> keys;
  keys.reserve(width);
  for (const std::string& column : result.columns) keys.push_back(column_key(column));
  // Where a new dict's table would grow (more than kDictKeysWithoutGrowing columns), each row's
  // dict is a copy of one holding every column's key (with None), which takes its table of keys
  // whole rather than building and growing it key by key; its values are then replaced in place.
  // For fewer columns the copy costs more than it saves. Rows that leave a column out are built key
  // by key, and so is a lone row.
  PyRef shape;
  if (width > kDictKeysWithoutGrowing && result.absent.empty() && result.rows.size() > 1) {
    shape = PyRef::steal(PyDict_New());
    for (const PyRef& key : keys) check_status(PyDict_SetItem(shape.get(), key.get(), Py_None));
  }
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(result.rows.size())));
  ValueConversion conversion;
  for (std::size_t r = 0; r < result.rows.size(); ++r) {
    charge_work(1 + width);
    PyRef dict = PyRef::steal(shape ? PyDict_Copy(shape.get()) : PyDict_New());
    auto row = result.rows.row(r);
    for (std::size_t c = 0; c < width; ++c) {
      if (!result.absent.empty() && result.absent[r * width + c]) continue;
      PyRef value = conversion.to_python(row[c]);
      check_status(PyDict_SetItem(dict.get(), keys[c].get(), value.get()));
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(r), dict.release());
  }
  return list;
}

}  // namespace

template <typename Store>
PyObject* run_query(Store& store, PyObject* query_argument, PyObject* params_argument) {
  const std::string_view query = text_argument("query", query_argument);
  PyObject* params = optional_dict_argument("params", params_argument);
  const ValueMap parameters = params == nullptr ? ValueMap() : map_from_dict(params);
  PyRef rows;
  try {
    exec::execute_with_params<exec::EngineStore<Store>>(
        store, query, parameters,
        [&](const exec::QueryResult& result) { rows = result_to_python(result); });
  } catch (const Error& error) {
    raise_query_error(error.message());
  } catch (const ParseError& error) {
    raise_query_error(error.text());
  }
  return rows.release();
}

template PyObject* run_query(PropertyGraph&, PyObject*, PyObject*);
template PyObject* run_query(NetworKitBackend&, PyObject*, PyObject*);

namespace {

constexpr Param kExecuteParams[] = {{"query"}, {"params", "None"}};

PyObject* module_execute(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    PyObject* bound[2] = {nullptr, nullptr};
    bind_arguments(nullptr, "execute", kExecuteParams, 2, args, nargs, kwnames, bound);
    PropertyGraph store;
    return run_query(store, bound[0], bound[1]);
  });
}

PyMethodDef execute_def = {
    "execute", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&module_execute)),
    METH_FASTCALL | METH_KEYWORDS,
    "execute(query, params=None)\n--\n\n"
    "Execute an openCypher query on a new graph (convenience function)\n\n"
    "Args:\n"
    "    query: The openCypher query text (str)\n"
    "    params: Optional dict of query parameters\n\n"
    "Returns:\n"
    "    A list of dicts, one per result row\n\n"
    "Example:\n"
    "    >>> from kestrin import Graph, execute\n"
    "    >>> execute(\"RETURN 1 AS num\")\n"
    "    [{'num': 1}]"};

}  // namespace

PyRef execute_function(PyObject* module) {
  return PyRef::steal(PyCFunction_NewEx(&execute_def, nullptr, module));
}

}  // namespace kestrin::python
