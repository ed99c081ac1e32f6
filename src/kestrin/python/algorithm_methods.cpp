// The algorithm method bodies, grouped as the cores are: argument conversion, the node-id objects
// kept beside the working graph, and one body per method from centrality to communities.
#include "kestrin/python/algorithm_methods.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kestrin/algo/centrality.hpp"
#include "kestrin/algo/coloring.hpp"
#include "kestrin/algo/community.hpp"
#include "kestrin/algo/components.hpp"
#include "kestrin/algo/dag.hpp"
#include "kestrin/algo/distance.hpp"
#include "kestrin/algo/flow.hpp"
#include "kestrin/algo/girvan_newman.hpp"
#include "kestrin/algo/louvain.hpp"
#include "kestrin/algo/spanning_tree.hpp"
#include "kestrin/common/interrupt.hpp"
#include "kestrin/python/arguments.hpp"
#include "kestrin/python/py_ref.hpp"

namespace kestrin::python::algorithms {

namespace {

using algo::NodeIndex;
using algo::WorkingGraph;

// ---- arguments ----------------------------------------------------------------------------------

// True or False; any other object (an int included) is refused.
bool bool_argument(const char* name, PyObject* object, bool absent) {
  // A null pointer stands for an argument that was not given. None is not null, so passing it
  // explicitly is refused like any other non-bool.
  if (object == nullptr) return absent;
  if (!PyBool_Check(object)) raise_not_instance(name, object, "bool");
  // True and False are single objects, so after the type check comparing the pointer is enough.
  return object == Py_True;
}

// A float, or anything the interpreter turns into one.
double float_argument(const char* name, PyObject* object) {
  const double value = PyFloat_AsDouble(object);
  // -1.0 is both a legal value and the error mark of PyFloat_AsDouble. Only the pending exception
  // tells them apart, so a caller may pass -1.0 itself.
  if (value == -1.0 && PyErr_Occurred()) raise_argument_error(name);
  return value;
}

// Counts go through the same conversion as node ids, so both accept and refuse the same objects.
// Only a null pointer gives `absent`; None is handed to the conversion like any other object.
std::uint64_t count_argument(const char* name, PyObject* object, std::uint64_t absent) {
  return object == nullptr ? absent : id_argument(name, object);
}

// ---- Python objects -----------------------------------------------------------------------------

PyRef int_object(std::uint64_t value) { return PyRef::steal(PyLong_FromUnsignedLongLong(value)); }
PyRef float_object(double value) { return PyRef::steal(PyFloat_FromDouble(value)); }

// The Python int of each node id of a working graph, made the first time a result names the node
// and kept beside the graph until the store drops it. A result then holds new references to the
// same objects and allocates nothing per node. Costs a pointer per slot, plus an int object per
// node named so far.
class IdObjects final : public WorkingGraph::Companion {
 public:
  // Keeps a view of the ids, not a copy, and starts with every entry null, which means "no int
  // made yet".
  explicit IdObjects(std::span<const NodeId> ids) : ids_(ids), objects_(ids.size(), nullptr) {}
  // Each non-null entry owns one reference. A copy would hold the same pointers without owning
  // them, and the two destructors would release each reference twice.
  IdObjects(const IdObjects&) = delete;
  IdObjects& operator=(const IdObjects&) = delete;
  ~IdObjects() override {
    // Entries that no result ever named are still null, hence the X form. Dropping references
    // needs the GIL, so the graph must be destroyed by a thread that holds it.
    for (PyObject* object : objects_) Py_XDECREF(object);
  }

  // A new reference to the int of the node id of dense index `index`.
  PyObject* get(NodeIndex index) {
    // A reference into the vector, so the assignment below fills the cache entry itself. The index
    // is not checked: it must be below the number of ids the object was built with.
    PyObject*& object = objects_[index];
    if (object == nullptr) object = check(PyLong_FromUnsignedLongLong(ids_[index]));
    // The entry keeps its own reference and the caller owns the one returned. Callers must
    // therefore wrap it in PyRef::steal or store it where the reference is taken over, as
    // PyTuple_SET_ITEM and PyList_SET_ITEM do.
    return Py_NewRef(object);
  }

 private:
  std::span<const NodeId> ids_;  // the working graph's, which owns this
  // Indexed by dense index, in step with `ids_`; null until get() is first called for that index.
  std::vector<PyObject*> objects_;
};

// The id objects of `graph`; the binding is the only one to set its companion.
IdObjects& id_objects(const WorkingGraph& graph) {
  // The first result that names nodes creates the table; later calls on the same graph find it
  // here and reuse its ints. The returned reference is good only while the graph lives.
  if (graph.companion() == nullptr) {
    graph.set_companion(std::make_unique<IdObjects>(graph.index_to_id()));
  }
  // The cast is unchecked. It holds because no other type of companion is ever set on a graph;
  // adding a second one would make this undefined behaviour.
  return static_cast<IdObjects&>(*graph.companion());
}

// (id, id) of two dense indices.
PyRef id_pair(IdObjects& ids, NodeIndex first, NodeIndex second) {
  // PyTuple_SET_ITEM takes over the new reference that get() returns, so nothing is released here.
  // If the second get() throws, `pair` drops the half-filled tuple, and the interpreter accepts
  // its null entry.
  PyRef pair = PyRef::steal(PyTuple_New(2));
  PyTuple_SET_ITEM(pair.get(), 0, ids.get(first));
  PyTuple_SET_ITEM(pair.get(), 1, ids.get(second));
  return pair;
}

// PyDict_SetItem takes references of its own, unlike the SET_ITEM macros, so key and value stay
// owned by the caller's PyRefs and must not be released into this call. A key that is already
// present has its value replaced.
void set_item(PyObject* dict, const PyRef& key, const PyRef& value) {
  check_status(PyDict_SetItem(dict, key.get(), value.get()));
}

// Py_RETURN_NONE is itself a return statement; wrapping it in a function lets the methods write
// `return none();`.
PyObject* none() { Py_RETURN_NONE; }

// [ids] of dense indices, in order.
PyRef id_list(const WorkingGraph& graph, std::span<const NodeIndex> indices) {
  IdObjects& ids = id_objects(graph);
  // The list is made at its final size with null entries, which must all be filled before Python
  // code sees it. If the loop is left by an exception, `list` frees the partly filled list.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(indices.size())));
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // One unit of the work budget per node, so that building a long list can still be interrupted.
    charge_work(1);
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), ids.get(indices[i]));
  }
  return list;
}

// [[ids], ...] of lists of dense indices.
PyRef id_lists(const WorkingGraph& graph, std::span<const std::vector<NodeIndex>> lists) {
  PyRef outer = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(lists.size())));
  for (std::size_t i = 0; i < lists.size(); ++i) {
    // The inner list's reference moves into the outer one. Should a later inner list fail, the
    // outer list already owns the earlier ones and frees them.
    PyList_SET_ITEM(outer.get(), static_cast<Py_ssize_t>(i), id_list(graph, lists[i]).release());
  }
  return outer;
}

// (cost, [ids]).
PyRef cost_path(PyRef cost, const WorkingGraph& graph, std::span<const NodeIndex> path) {
  PyRef result = PyRef::steal(PyTuple_New(2));
  // The caller chooses the cost's type: dag_longest_path passes an int, the other callers a float.
  // Moving it in first means the tuple owns it should id_list throw.
  PyTuple_SET_ITEM(result.get(), 0, cost.release());
  PyTuple_SET_ITEM(result.get(), 1, id_list(graph, path).release());
  return result;
}

// {id: score} with one entry per node; a node past the end of `scores` scores 0.0. Removed slots
// (a NetworKit store's deleted nodes) have no entry.
PyObject* score_dict(const WorkingGraph& graph, std::span<const double> scores) {
  IdObjects& ids = id_objects(graph);
  PyRef dict = PyRef::steal(PyDict_New());
  // The loop runs over slots, not over `scores`, so each live node gets an entry even when the
  // scores are fewer. With 5 live slots and 3 scores, slots 3 and 4 get 0.0.
  const NodeIndex n = graph.graph().slot_count();
  for (NodeIndex i = 0; i < n; ++i) {
    // Charged before the liveness test, so removed slots count as work too.
    charge_work(1);
    if (!graph.graph().is_live(i)) continue;
    set_item(dict.get(), PyRef::steal(ids.get(i)),
             float_object(i < scores.size() ? scores[i] : 0.0));
  }
  return dict.release();
}

// {id: value} for the slots whose value is not `absent`.
PyObject* id_int_dict(const WorkingGraph& graph, std::span<const std::uint64_t> values,
                      std::uint64_t absent) {
  IdObjects& ids = id_objects(graph);
  PyRef dict = PyRef::steal(PyDict_New());
  // Walks the values and does not ask whether a slot is live: a removed slot is left out only
  // because its value is `absent`. The callers pass the algorithm's own marker, kNoCommunity or
  // kNoColor.
  for (std::size_t i = 0; i < values.size(); ++i) {
    charge_work(1);
    if (values[i] == absent) continue;
    set_item(dict.get(), PyRef::steal(ids.get(static_cast<NodeIndex>(i))), int_object(values[i]));
  }
  return dict.release();
}

// [(id, id), ...] of slot pairs.
template <typename Pair, typename First, typename Second>
PyObject* pair_list(const WorkingGraph& graph, std::span<const Pair> pairs, First Pair::* first,
                    Second Pair::* second) {
  // The two member pointers let one body serve pair types whose fields have different names, such
  // as source/target and first/second.
  IdObjects& ids = id_objects(graph);
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    charge_work(1);
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                    id_pair(ids, pairs[i].*first, pairs[i].*second).release());
  }
  return list.release();
}

// The working graph with the dense indices of two node-id arguments.
struct NodePair {
  // Shares ownership, so the graph and the id objects kept beside it last as long as the pair. The
  // two indices mean something only in this graph.
  std::shared_ptr<const WorkingGraph> graph;
  NodeIndex first = 0;
  NodeIndex second = 0;
};

// Converts the node-id arguments args[0] and args[1], then takes the working graph; nothing when
// either id names no node.
std::optional<NodePair> node_pair(WorkingGraphSource source, PyObject* const* args,
                                  const char* first_name, const char* second_name) {
  // Both arguments are converted before source() is called, so a refused argument raises without
  // the graph being taken.
  const std::uint64_t first = id_argument(first_name, args[0]);
  const std::uint64_t second = id_argument(second_name, args[1]);
  NodePair pair{source()};
  // An unknown id is not an error here: the callers turn the empty result into None.
  const std::optional<NodeIndex> first_index = pair.graph->index_of(first);
  if (!first_index.has_value()) return std::nullopt;
  const std::optional<NodeIndex> second_index = pair.graph->index_of(second);
  if (!second_index.has_value()) return std::nullopt;
  pair.first = *first_index;
  pair.second = *second_index;
  return pair;
}

// A search from `source` that records the paths towards `target`.
algo::SingleSourceSearch path_request(NodeIndex source, NodeIndex target) {
  // The same object carries the request in and the results out: dijkstra_path hands it to the
  // search, then reads its distances and rebuilds the path from it.
  algo::SingleSourceSearch search;
  search.source = source;
  search.target = target;
  search.store_paths = true;
  return search;
}

// Builds the result shared by the three community methods. PyDict_SetItemString adds its own
// reference to each value, so the temporary PyRefs drop theirs at the end of each statement.
PyObject* community_dict(const WorkingGraph& graph, const algo::CommunityResult& result) {
  PyRef dict = PyRef::steal(PyDict_New());
  // id_int_dict returns a bare owned pointer; without the PyRef around it the inner dict would
  // leak.
  check_status(PyDict_SetItemString(
      dict.get(), "node_to_community",
      PyRef::steal(id_int_dict(graph, result.node_to_community, algo::kNoCommunity)).get()));
  check_status(
      PyDict_SetItemString(dict.get(), "communities", id_lists(graph, result.communities).get()));
  check_status(
      PyDict_SetItemString(dict.get(), "modularity", float_object(result.modularity).get()));
  // Counted from the list itself, so it agrees with the length of "communities".
  check_status(PyDict_SetItemString(dict.get(), "num_communities",
                                    int_object(result.communities.size()).get()));
  return dict.release();
}

// [[ids], ...]: the members of each component in increasing dense index, components by number.
// Each list is made at its final size and filled in one walk over the slots.
PyObject* component_lists(const WorkingGraph& graph, const algo::Components& components) {
  PyRef outer = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(components.component_count)));
  // The next free place in each component's list.
  std::vector<PyObject**> items(components.component_count);
  for (std::uint64_t c = 0; c < components.component_count; ++c) {
    charge_work(1);
    // sizes[c] must be exactly the number of slots whose component is c: the fill below checks no
    // bounds, so a smaller size would write past the list and a larger one would leave null
    // entries.
    PyObject* members = check(PyList_New(static_cast<Py_ssize_t>(components.sizes[c])));
    // The outer list owns `members` from here on, so an exception later in the function frees it.
    // The local pointer is only borrowed.
    PyList_SET_ITEM(outer.get(), static_cast<Py_ssize_t>(c), members);
    // Points straight at the list's element array. That stays valid because no list is resized, or
    // seen by Python code, before the function returns.
    items[c] = reinterpret_cast<PyListObject*>(members)->ob_item;
  }
  IdObjects& ids = id_objects(graph);
  // Slots of one component tend to come in runs; the next free place of the run's list stays in
  // a local.
  std::uint64_t run_component = algo::kNoComponent;
  PyObject** next = nullptr;
  // With component_of {0, 0, 1, 0}, slot 2 saves component 0's place (its third entry) and loads
  // component 1's; slot 3 saves component 1's place and reloads component 0's, so it lands third
  // in list 0.
  for (std::size_t v = 0; v < components.component_of.size(); ++v) {
    charge_work(1);
    const std::uint64_t component = components.component_of[v];
    // A slot without a component is skipped without ending the run, so `next` stays loaded across
    // it.
    if (component == algo::kNoComponent) continue;
    if (component != run_component) {
      // Before the first run there is no place to save, and kNoComponent is no index into `items`.
      // The last run's place is never written back, since nothing reads it after the loop.
      if (run_component != algo::kNoComponent) items[run_component] = next;
      run_component = component;
      next = items[component];
    }
    *next++ = ids.get(static_cast<NodeIndex>(v));
  }
  return outer.release();
}

// Gives a list of (source id, target id, weight) in the order kruskal returns the edges.
// `maximize` is passed straight on and is the only difference between the two methods that call
// this.
PyObject* spanning_tree(WorkingGraphSource source, bool maximize) {
  const auto graph = source();
  const std::vector<algo::TreeEdge> forest = algo::spanning_tree::kruskal(graph->graph(), maximize);
  IdObjects& ids = id_objects(*graph);
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(forest.size())));
  for (std::size_t i = 0; i < forest.size(); ++i) {
    charge_work(1);
    // The triple stays in a PyRef until all three entries are set, so a failure part way frees it;
    // only then does the list take it over.
    PyRef triple = PyRef::steal(PyTuple_New(3));
    PyTuple_SET_ITEM(triple.get(), 0, ids.get(forest[i].source));
    PyTuple_SET_ITEM(triple.get(), 1, ids.get(forest[i].target));
    PyTuple_SET_ITEM(triple.get(), 2, float_object(forest[i].weight).release());
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), triple.release());
  }
  return list.release();
}

// The estimate of a Python heuristic for node `id`: its result as a float, or 0.0 when the call
// raises or the result is no number (the exception is discarded). A fatal exception
// (KeyboardInterrupt, SystemExit, MemoryError, RecursionError) ends the search instead.
double call_heuristic(PyObject* heuristic, std::uint64_t id) {
  PyRef argument = PyRef::steal(PyLong_FromUnsignedLongLong(id));
  // PY_VECTORCALL_ARGUMENTS_OFFSET allows the callee to overwrite the entry before the first
  // argument for the length of the call, which spares a bound method a copy when it adds self.
  // Hence the spare null entry, and `arguments + 1` with a count of 1.
  PyObject* arguments[2] = {nullptr, argument.get()};
  PyObject* result =
      PyObject_Vectorcall(heuristic, arguments + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  double estimate = 0.0;
  if (result != nullptr) {
    // An exact float is read directly; any other result, such as an int, goes through the
    // interpreter's conversion, which may fail and set an exception.
    estimate = PyFloat_CheckExact(result) ? PyFloat_AS_DOUBLE(result) : PyFloat_AsDouble(result);
    Py_DECREF(result);
    // A heuristic that really returns -1.0 has no exception pending and keeps its value; only a
    // failed conversion falls through.
    if (estimate != -1.0 || !PyErr_Occurred()) return estimate;
    // The failed conversion left -1.0 here, which must not be taken for an estimate.
    estimate = 0.0;
  }
  // Must come before PyErr_Clear: the exception is still pending, and PythonError only signals
  // that it is.
  if (pending_exception_is_fatal()) throw PythonError{};
  // The search goes on calling the interpreter, which must not happen with a discarded exception
  // still set.
  PyErr_Clear();
  return estimate;
}

}  // namespace

// ---- centrality ---------------------------------------------------------------------------------

PyObject* degree_centrality(WorkingGraphSource source, PyObject* const*) {
  // The local keeps the graph alive until the dict is built, as the dict is filled from the
  // graph's id objects.
  const auto graph = source();
  return score_dict(*graph, algo::centrality::degree_centrality(graph->graph()));
}

// Like the other methods with arguments, converts them before taking the graph. `normalized`
// counts as True when not given.
PyObject* betweenness_centrality(WorkingGraphSource source, PyObject* const* args) {
  const bool normalized = bool_argument("normalized", args[0], true);
  const auto graph = source();
  return score_dict(*graph, algo::centrality::betweenness_centrality(graph->graph(), normalized));
}

PyObject* closeness_centrality(WorkingGraphSource source, PyObject* const* args) {
  const bool normalized = bool_argument("normalized", args[0], true);
  const auto graph = source();
  return score_dict(*graph, algo::centrality::closeness_centrality(graph->graph(), normalized));
}

// Without `damping` the default of PageRankOptions stands; without `max_iter` the limit is 100.
// None is not a way to leave out `damping`: it fails the conversion to a float.
PyObject* pagerank(WorkingGraphSource source, PyObject* const* args) {
  algo::PageRankOptions options;
  if (args[0] != nullptr) options.damping = float_argument("damping", args[0]);
  options.max_iter = count_argument("max_iter", args[1], 100);
  const auto graph = source();
  return score_dict(*graph, algo::centrality::pagerank(graph->graph(), options));
}

// ---- paths and distances ------------------------------------------------------------------------

PyObject* bfs_path(WorkingGraphSource source, PyObject* const* args) {
  const auto ends = node_pair(source, args, "source", "target");
  if (!ends.has_value()) return none();
  // Refers into `ends`, which owns the graph and so has to stay in scope until the list is made.
  const WorkingGraph& graph = *ends->graph;
  const auto path = algo::distance::bfs_path(graph.graph(), ends->first, ends->second);
  // None has two causes that the caller cannot tell apart: an id that names no node, and no path
  // between the two nodes.
  if (!path.has_value()) return none();
  return id_list(graph, *path).release();
}

PyObject* dijkstra_path(WorkingGraphSource source, PyObject* const* args) {
  const auto ends = node_pair(source, args, "source", "target");
  if (!ends.has_value()) return none();
  const WorkingGraph* graph = ends->graph.get();
  algo::SingleSourceSearch search = path_request(ends->first, ends->second);
  algo::distance::dijkstra(graph->graph(), search);
  const auto path = algo::distance::rebuild_path(search, ends->second);
  // Tested before the distance is read, so a cost is returned only together with a path.
  if (!path.has_value()) return none();
  return cost_path(float_object(search.distances[ends->second]), *graph, *path).release();
}

PyObject* astar_path(WorkingGraphSource source, PyObject* const* args) {
  const auto ends = node_pair(source, args, "source", "target");
  if (!ends.has_value()) return none();
  const WorkingGraph* graph = ends->graph.get();
  std::optional<algo::CostPath> found;
  // A heuristic that is missing and one given as None are treated alike.
  if (args[2] != nullptr && args[2] != Py_None) {
    // Held for the call: the heuristic may drop the caller's last reference to itself.
    const PyRef heuristic = PyRef::borrow(args[2]);
    const WorkingGraph& working = *graph;
    // The search works on dense indices while the heuristic expects the caller's node ids, so each
    // index is translated first. A PythonError thrown by call_heuristic leaves through the search.
    found = algo::astar_search(graph->graph(), ends->first, ends->second, [&](NodeIndex v) {
      return call_heuristic(heuristic.get(), working.id_of(v));
    });
  } else {
    // With an estimate of zero everywhere, A* orders nodes by their cost so far, as Dijkstra's
    // algorithm does.
    found = algo::astar_search(graph->graph(), ends->first, ends->second,
                               [](NodeIndex) { return 0.0; });
  }
  if (!found.has_value()) return none();
  return cost_path(float_object(found->cost), *graph, found->path).release();
}

PyObject* bellman_ford_distances(WorkingGraphSource source, PyObject* const* args) {
  const std::uint64_t from = id_argument("source", args[0]);
  const auto graph = source();
  const std::optional<NodeIndex> start = graph->index_of(from);
  if (!start.has_value()) return none();
  const auto distances = algo::bellman_ford(graph->graph(), *start);
  if (!distances.has_value()) return none();
  // Each live node gets an entry, reached or not, with whatever the distances hold for it;
  // all_pairs_distances, by contrast, lists only the nodes reached.
  return score_dict(*graph, *distances);
}

// Gives one flat dict keyed by (source id, target id), with an entry for each ordered pair, a node
// with itself included: 1,000 nodes make 1,000,000 entries.
PyObject* floyd_warshall_distances(WorkingGraphSource source, PyObject* const*) {
  const auto graph = source();
  const algo::DistanceMatrix table = algo::floyd_warshall(graph->graph());
  const std::size_t n = table.slots.size();
  IdObjects& ids = id_objects(*graph);
  PyRef dict = PyRef::steal(PyDict_New());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      charge_work(1);
      // The matrix is stored row by row over positions in `slots`, not over slot numbers: with n =
      // 3, i = 1 and j = 2 the entry is 1 * 3 + 2 = 5. `slots` maps both positions back to dense
      // indices.
      set_item(dict.get(), id_pair(ids, table.slots[i], table.slots[j]),
               float_object(table.matrix[i * n + j]));
    }
  }
  return dict.release();
}

// Gives a dict of dicts, {source id: {reached id: distance}}. A single search object serves all
// sources, so each row has to be built before the next run.
PyObject* all_pairs_distances(WorkingGraphSource source, PyObject* const*) {
  const auto graph = source();
  algo::DistanceSearch search(graph->graph());
  IdObjects& ids = id_objects(*graph);
  PyRef table = PyRef::steal(PyDict_New());
  for (NodeIndex s = 0; s < graph->graph().slot_count(); ++s) {
    if (!graph->graph().is_live(s)) continue;
    search.run(s);
    PyRef row = PyRef::steal(PyDict_New());
    for (NodeIndex v : search.reached()) {
      charge_work(1);
      set_item(row.get(), PyRef::steal(ids.get(v)), float_object(search.distance(v)));
    }
    // The row is added even if the search reached nothing, so each live node is a key of the outer
    // dict.
    set_item(table.get(), PyRef::steal(ids.get(s)), row);
  }
  return table.release();
}

// ---- spanning trees and DAGs --------------------------------------------------------------------

PyObject* minimum_spanning_tree(WorkingGraphSource source, PyObject* const*) {
  return spanning_tree(source, false);
}

PyObject* maximum_spanning_tree(WorkingGraphSource source, PyObject* const*) {
  return spanning_tree(source, true);
}

PyObject* topological_sort(WorkingGraphSource source, PyObject* const*) {
  const auto graph = source();
  const algo::TopologicalOrder sorted = algo::dag::topological_sort(graph->graph());
  if (sorted.is_dag()) return id_list(*graph, sorted.order).release();
  // For cyclic nodes with ids 3 and 7 the message ends in "[3, 7]". The dense indices are turned
  // into ids, the only numbers the caller knows.
  std::string message = "Graph has cycles involving nodes: [";
  for (std::size_t i = 0; i < sorted.cyclic.size(); ++i) {
    charge_work(1);
    if (i != 0) message += ", ";
    message += std::to_string(graph->id_of(sorted.cyclic[i]));
  }
  message += ']';
  // The interpreter makes its own string from the message, so the local one may go. PythonError
  // carries no text: the exception set here is what the caller gets.
  PyErr_SetString(PyExc_RuntimeError, message.c_str());
  throw PythonError{};
}

// Runs the full sort and keeps only its verdict, so it saves building the list but not the sorting
// itself.
PyObject* is_dag(WorkingGraphSource source, PyObject* const*) {
  const auto graph = source();
  return PyBool_FromLong(algo::dag::topological_sort(graph->graph()).is_dag() ? 1 : 0);
}

PyObject* find_cycles(WorkingGraphSource source, PyObject* const*) {
  const auto graph = source();
  return id_lists(*graph, algo::dag::find_cycles(graph->graph())).release();
}

PyObject* dag_longest_path(WorkingGraphSource source, PyObject* const*) {
  const auto graph = source();
  const auto longest = algo::dag::dag_longest_path(graph->graph());
  if (!longest.has_value()) return none();
  // The length is an int here, whereas dag_longest_path_weighted returns a float.
  return cost_path(int_object(longest->length), *graph, longest->path).release();
}

PyObject* dag_longest_path_weighted(WorkingGraphSource source, PyObject* const*) {
  const auto graph = source();
  const auto longest = algo::dag::dag_longest_path_weighted(graph->graph());
  if (!longest.has_value()) return none();
  return cost_path(float_object(longest->length), *graph, longest->path).release();
}

PyObject* transitive_closure(WorkingGraphSource source, PyObject* const*) {
  const auto graph = source();
  const std::vector<algo::ReachablePair> pairs = algo::dag::transitive_closure(graph->graph());
  // The span is spelled out because pair_list deduces `Pair` from its parameter, and template
  // deduction does not convert a vector to a span.
  return pair_list(*graph, std::span<const algo::ReachablePair>(pairs),
                   &algo::ReachablePair::source, &algo::ReachablePair::target);
}

// ---- flow ---------------------------------------------------------------------------------------

PyObject* max_flow(WorkingGraphSource source, PyObject* const* args) {
  const auto ends = node_pair(source, args, "source", "sink");
  if (!ends.has_value()) return none();
  const WorkingGraph* graph = ends->graph.get();
  const algo::MaxFlow flow = algo::edmonds_karp_max_flow(graph->graph(), ends->first, ends->second);
  IdObjects& ids = id_objects(*graph);
  PyRef flows = PyRef::steal(PyDict_New());
  // The keys are (source id, target id) pairs, so `flows` must name each pair once: a repeated
  // pair would overwrite the earlier flow instead of adding to it.
  for (const algo::PairFlow& pair : flow.flows) {
    charge_work(1);
    set_item(flows.get(), id_pair(ids, pair.source, pair.target), float_object(pair.flow));
  }
  PyRef result = PyRef::steal(PyTuple_New(2));
  PyTuple_SET_ITEM(result.get(), 0, float_object(flow.value).release());
  PyTuple_SET_ITEM(result.get(), 1, flows.release());
  return result.release();
}

PyObject* min_cut_capacity(WorkingGraphSource source, PyObject* const* args) {
  const auto ends = node_pair(source, args, "source", "sink");
  if (!ends.has_value()) return none();
  const WorkingGraph* graph = ends->graph.get();
  // Only the capacity is returned, as a plain float rather than the tuple max_flow gives.
  return float_object(algo::min_cut_capacity_value(graph->graph(), ends->first, ends->second).value)
      .release();
}

// ---- colouring and matching ---------------------------------------------------------------------

PyObject* node_coloring(WorkingGraphSource source, PyObject* const*) {
  const auto graph = source();
  // A slot marked kNoColor gets no entry in the dict.
  return id_int_dict(*graph, algo::coloring::node_coloring(graph->graph()), algo::kNoColor);
}

// Gives {(source id, target id): colour}, keyed in the order in which the algorithm names the two
// ends.
PyObject* edge_coloring(WorkingGraphSource source, PyObject* const*) {
  const auto graph = source();
  IdObjects& ids = id_objects(*graph);
  PyRef dict = PyRef::steal(PyDict_New());
  for (const algo::PairColor& pair : algo::coloring::edge_coloring(graph->graph())) {
    charge_work(1);
    set_item(dict.get(), id_pair(ids, pair.source, pair.target), int_object(pair.color));
  }
  return dict.release();
}

PyObject* chromatic_number(WorkingGraphSource source, PyObject* const*) {
  const auto graph = source();
  return int_object(algo::coloring::chromatic_number(graph->graph())).release();
}

PyObject* max_weight_matching(WorkingGraphSource source, PyObject* const*) {
  const auto graph = source();
  const auto pairs = algo::matching::max_weight_matching(graph->graph());
  return pair_list(*graph, std::span<const algo::MatchedPair>(pairs), &algo::MatchedPair::first,
                   &algo::MatchedPair::second);
}

PyObject* max_cardinality_matching(WorkingGraphSource source, PyObject* const*) {
  const auto graph = source();
  const auto pairs = algo::matching::max_cardinality_matching(graph->graph());
  return pair_list(*graph, std::span<const algo::MatchedPair>(pairs), &algo::MatchedPair::first,
                   &algo::MatchedPair::second);
}

// ---- communities and components -----------------------------------------------------------------

PyObject* louvain_communities(WorkingGraphSource source, PyObject* const* args) {
  std::optional<double> resolution;
  // None and a missing argument both leave `resolution` empty, and the empty value is passed on
  // for louvain to deal with.
  if (args[0] != nullptr && args[0] != Py_None) resolution = float_argument("resolution", args[0]);
  const auto graph = source();
  return community_dict(*graph, algo::community::louvain(graph->graph(), resolution, 100));
}

PyObject* label_propagation_communities(WorkingGraphSource source, PyObject* const*) {
  const auto graph = source();
  return community_dict(*graph, algo::community::label_propagation(graph->graph(), 50));
}

PyObject* girvan_newman_communities(WorkingGraphSource source, PyObject* const* args) {
  // There is no null test and no default, so `k` has to be given. It is converted under the same
  // rules as a node id.
  const std::uint64_t k = id_argument("k", args[0]);
  const auto graph = source();
  return community_dict(*graph, algo::community::girvan_newman(graph->graph(), k));
}

PyObject* connected_components(WorkingGraphSource source, PyObject* const*) {
  const auto graph = source();
  // The lists are filled in slot order, so each component's members come out in increasing dense
  // index, which need not be increasing id.
  return component_lists(*graph, algo::components::connected_components(graph->graph()));
}

PyObject* strongly_connected_components(WorkingGraphSource source, PyObject* const*) {
  const auto graph = source();
  return component_lists(*graph, algo::components::strongly_connected_components(graph->graph()));
}

}  // namespace kestrin::python::algorithms
