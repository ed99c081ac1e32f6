// The thirty graph-algorithm methods of the graph classes.
//
// Each body converts its arguments in parameter order (the first failure ends the call before any
// work), takes the store's working graph (built on first use and kept by the store until the store
// changes), resolves node-id arguments to dense indices, runs one core of src/kestrin/algo and
// builds the Python result directly from the core's answer in node ids (each node's id int is made
// once and kept beside the working graph, so results share it). A node id that names no
// node gives None; so do unreachable targets, negative cycles and cyclic graphs where the method
// says so. Results keyed by node or node pair come out in dense-index order, which callers must not
// rely on. Building a result charges the interrupt budget per item, as the cores charge theirs,
// so a signal stops a long conversion too. Bodies hold the interpreter lock throughout; only
// `astar_path` runs Python code (the heuristic) while the core runs.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "absl/functional/function_ref.h"
#include "kestrin/algo/working_graph.hpp"

namespace kestrin::python {

// Hands out the working graph of the store the method was called on.
using WorkingGraphSource = absl::FunctionRef<std::shared_ptr<const algo::WorkingGraph>()>;

namespace algorithms {

using Body = PyObject* (*)(WorkingGraphSource graph, PyObject* const* args);

PyObject* degree_centrality(WorkingGraphSource graph, PyObject* const* args);
PyObject* betweenness_centrality(WorkingGraphSource graph, PyObject* const* args);
PyObject* closeness_centrality(WorkingGraphSource graph, PyObject* const* args);
PyObject* pagerank(WorkingGraphSource graph, PyObject* const* args);
PyObject* bfs_path(WorkingGraphSource graph, PyObject* const* args);
PyObject* dijkstra_path(WorkingGraphSource graph, PyObject* const* args);
PyObject* astar_path(WorkingGraphSource graph, PyObject* const* args);
PyObject* bellman_ford_distances(WorkingGraphSource graph, PyObject* const* args);
PyObject* floyd_warshall_distances(WorkingGraphSource graph, PyObject* const* args);
PyObject* all_pairs_distances(WorkingGraphSource graph, PyObject* const* args);
PyObject* minimum_spanning_tree(WorkingGraphSource graph, PyObject* const* args);
PyObject* maximum_spanning_tree(WorkingGraphSource graph, PyObject* const* args);
PyObject* topological_sort(WorkingGraphSource graph, PyObject* const* args);
PyObject* is_dag(WorkingGraphSource graph, PyObject* const* args);
PyObject* find_cycles(WorkingGraphSource graph, PyObject* const* args);
PyObject* dag_longest_path(WorkingGraphSource graph, PyObject* const* args);
PyObject* dag_longest_path_weighted(WorkingGraphSource graph, PyObject* const* args);
PyObject* transitive_closure(WorkingGraphSource graph, PyObject* const* args);
PyObject* max_flow(WorkingGraphSource graph, PyObject* const* args);
PyObject* min_cut_capacity(WorkingGraphSource graph, PyObject* const* args);
PyObject* node_coloring(WorkingGraphSource graph, PyObject* const* args);
PyObject* edge_coloring(WorkingGraphSource graph, PyObject* const* args);
PyObject* chromatic_number(WorkingGraphSource graph, PyObject* const* args);
PyObject* max_weight_matching(WorkingGraphSource graph, PyObject* const* args);
PyObject* max_cardinality_matching(WorkingGraphSource graph, PyObject* const* args);
PyObject* louvain_communities(WorkingGraphSource graph, PyObject* const* args);
PyObject* label_propagation_communities(WorkingGraphSource graph, PyObject* const* args);
PyObject* girvan_newman_communities(WorkingGraphSource graph, PyObject* const* args);
PyObject* connected_components(WorkingGraphSource graph, PyObject* const* args);
PyObject* strongly_connected_components(WorkingGraphSource graph, PyObject* const* args);

}  // namespace algorithms

// The method body of algorithm `Run` on a class over `Store`.
template <algorithms::Body Run, typename Store>
PyObject* algorithm(Store& store, PyObject* const* args) {
  return Run([&store] { return algo::working_graph(store); }, args);
}

}  // namespace kestrin::python
