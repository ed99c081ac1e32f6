/*
 * Lets Python ask which plan the engine would choose for a query on a given graph. The entry
 * function binds and converts its arguments, then tries the four graph classes in turn until one
 * matches the object. The matching attempt borrows the instance's store and asks the engine for
 * the text, which goes back as a Python string.
 */
#include "kestrin/python/plan_text.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "kestrin/common/error.hpp"
#include "kestrin/exec/query.hpp"
#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/backends/stable_graph_stores.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/python/arguments.hpp"
#include "kestrin/python/binding.hpp"
#include "kestrin/python/convert.hpp"
#include "kestrin/python/graph_classes.hpp"
#include "kestrin/python/py_ref.hpp"

namespace kestrin::python {

namespace {

// The plan text of `query` where `graph` is an instance of `type`, whose instances hold a `Store`;
// none where it is not.
template <typename Store>
std::optional<std::string> plan_on(PyObject* graph, PyTypeObject* type, std::string_view query,
                                   const ValueMap& parameters) {
  // The cast below is valid only after this check, because the instance layout depends on Store.
  // Instances of subclasses pass too.
  if (!PyObject_TypeCheck(graph, type)) return std::nullopt;
  auto* instance = reinterpret_cast<Instance<Store>*>(graph);
  // A module function has no method entry to take the borrow for it. The guard holds a shared one
  // until the returned text has been built.
  const BorrowGuard guard(instance->borrow, Borrow::Shared);
  return exec::plan_text_of<exec::EngineStore<Store>>(instance->store, query, parameters);
}

// The count 3 and the size of `bound` in plan_text must match this table.
constexpr Param kPlanTextParams[] = {{"graph"}, {"query"}, {"params", "None"}};

PyObject* plan_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* bound[3] = {nullptr, nullptr, nullptr};
    bind_arguments(nullptr, "_plan_text", kPlanTextParams, 3, args, nargs, kwnames, bound);
    const std::string_view query = text_argument("query", bound[1]);
    PyObject* params = optional_dict_argument("params", bound[2]);
    // Query and params are converted before the graph's type is looked at, so a bad query is
    // reported first even when the graph is wrong too.
    const ValueMap parameters = params == nullptr ? ValueMap() : map_from_dict(params);
    std::optional<std::string> text;
    try {
      // An empty result means "not this class", never a failed plan, since failures throw. For a
      // GraphrsGraph the first three attempts come back empty and the fourth fills `text`.
      text = plan_on<PropertyGraph>(bound[0], graph_class(), query, parameters);
      if (!text)
        text = plan_on<NetworKitBackend>(bound[0], networkit_graph_class(), query, parameters);
      if (!text)
        text = plan_on<RustworkxBackend>(bound[0], rustworkx_graph_class(), query, parameters);
      if (!text) text = plan_on<GraphrsBackend>(bound[0], graphrs_graph_class(), query, parameters);
    } catch (const Error& error) {
      raise_text(PyExc_RuntimeError, "Query execution error: ", error.message());
    } catch (const ParseError& error) {
      raise_text(PyExc_RuntimeError, "Query execution error: ", error.text());
    }
    // raise_text must leave by exception, as `text` is dereferenced right after.
    if (!text)
      raise_text(PyExc_TypeError, "_plan_text() takes a graph, not ", Py_TYPE(bound[0])->tp_name);
    return check(PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size())));
  });
}

PyMethodDef plan_text_def = {
    "_plan_text", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&plan_text)),
    METH_FASTCALL | METH_KEYWORDS,
    "_plan_text(graph, query, params=None)\n--\n\n"
    "The plan the engine chooses for the query on the graph, as text (for the test suites)"};

}  // namespace

void add_plan_text_hook(PyObject* module) {
  PyRef function = PyRef::steal(PyCFunction_NewEx(&plan_text_def, nullptr, module));
  if (!function) throw PythonError{};
  check_status(PyObject_SetAttrString(module, plan_text_def.ml_name, function.get()));
}

}  // namespace kestrin::python
