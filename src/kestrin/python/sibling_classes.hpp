// The declaration shared by NetworKitGraph, RustworkxGraph and GraphrsGraph.
//
// The three classes beside `Graph` offer the same methods in the same order, each over its own
// store, documented by their text signatures alone. A method added to them is one entry of
// `sibling_methods`; each class's translation unit instantiates `SiblingClass` for its store.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

#include "kestrin/graph/graph_backend.hpp"
#include "kestrin/python/algorithm_methods.hpp"
#include "kestrin/python/binding.hpp"
#include "kestrin/python/graph_methods.hpp"

namespace kestrin::python {

// The docstring of load on the class named `Name`.
template <const char* Name>
constexpr auto load_doc() {
  // The opening `load(path)` line up to `--` and the blank line is the form from which CPython
  // takes a built-in's text signature, so it must keep the method's name and that exact spacing.
  // It has no `$self`, since load is called without an instance. The text stops after "A new "
  // with its trailing space, so that the class name can follow directly.
  constexpr std::string_view kHead =
      "load(path)\n--\n\n"
      "Load a graph from a JSON file previously saved with `save()`.\n\n"
      "Args:\n"
      "    path: Path of the dump file (str)\n\n"
      "Returns:\n"
      "    A new ";
  // The length is found at compile time by scanning to the terminating null, which works because
  // `Name` is a template argument and not a function parameter. All three pieces are constexpr so
  // that their sizes can form the array's length below.
  constexpr std::string_view kName = Name;
  constexpr std::string_view kTail = " instance with the loaded data.";
  // The `+ 1` leaves room for a terminating null, and the `{}` fills the array with zeros, so the
  // last place already holds that null and no copy below writes to it. With the name
  // "RustworkxGraph" the sizes are 142 + 14 + 31 + 1 = 188: the head fills places 0 to 141, the
  // name 142 to 155, the tail 156 to 186, and place 187 stays null.
  std::array<char, kHead.size() + kName.size() + kTail.size() + 1> text{};
  auto at = std::copy(kHead.begin(), kHead.end(), text.begin());
  // Each copy returns the place just after its last character, which is where the next piece
  // starts, so the order of the three copies is the order of the text.
  at = std::copy(kName.begin(), kName.end(), at);
  std::copy(kTail.begin(), kTail.end(), at);
  // Returned by value, so the caller must keep the array in static storage before handing out its
  // `data()`; a pointer into a temporary would dangle.
  return text;
}

// `load_doc` is the docstring of the class's load.
template <GraphBackend Store>
constexpr auto sibling_methods(const char* load_doc) {
  using M = Method<Store>;
  // The array's length is deduced from its entries, so a new method needs no count changed, but
  // every entry must be an `M`. An entry gives the Python name, the text signature, the kind of
  // borrow, the parameters and the function instantiated for `Store`. The signature and the
  // parameter list are separate texts that must be kept in step by hand: pagerank shows
  // `damping=0.85`, while its parameter entry says only that `damping` is optional. Methods that
  // run queries, create entities or set the callback borrow exclusively; metrics, the algorithms
  // and save share. load borrows nothing and leaves the usual function slot null, filling the one
  // after it.
  return std::array{
      M{"node_count", "node_count($self)\n--\n\n", Borrow::Shared, {}, &node_count<Store>},
      M{"edge_count", "edge_count($self)\n--\n\n", Borrow::Shared, {}, &edge_count<Store>},
      M{"execute",
        "execute($self, query, params=None)\n--\n\n",
        Borrow::Exclusive,
        {{"query"}, {"params", kOptional}},
        &execute<Store>},
      M{"metrics", "metrics($self)\n--\n\n", Borrow::Shared, {}, &metrics<Store>},
      M{"on_execute",
        "on_execute($self, _callback)\n--\n\n",
        Borrow::Exclusive,
        {{"_callback"}},
        &on_execute<Store>},
      M{"create_node",
        "create_node($self, labels, properties=None)\n--\n\n",
        Borrow::Exclusive,
        {{"labels"}, {"properties", kOptional}},
        &create_node<Store>},
      M{"create_relationship",
        "create_relationship($self, from_node, to_node, rel_type, properties=None)\n--\n\n",
        Borrow::Exclusive,
        {{"from_node"}, {"to_node"}, {"rel_type"}, {"properties", kOptional}},
        &create_relationship<Store>},
      M{"degree_centrality",
        "degree_centrality($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::degree_centrality, Store>},
      M{"betweenness_centrality",
        "betweenness_centrality($self, normalized=True)\n--\n\n",
        Borrow::Shared,
        {{"normalized", kOptional}},
        &algorithm<algorithms::betweenness_centrality, Store>},
      M{"closeness_centrality",
        "closeness_centrality($self, normalized=True)\n--\n\n",
        Borrow::Shared,
        {{"normalized", kOptional}},
        &algorithm<algorithms::closeness_centrality, Store>},
      M{"pagerank",
        "pagerank($self, damping=0.85, max_iter=100)\n--\n\n",
        Borrow::Shared,
        {{"damping", kOptional}, {"max_iter", kOptional}},
        &algorithm<algorithms::pagerank, Store>},
      M{"bfs_path",
        "bfs_path($self, source, target)\n--\n\n",
        Borrow::Shared,
        {{"source"}, {"target"}},
        &algorithm<algorithms::bfs_path, Store>},
      M{"dijkstra_path",
        "dijkstra_path($self, source, target)\n--\n\n",
        Borrow::Shared,
        {{"source"}, {"target"}},
        &algorithm<algorithms::dijkstra_path, Store>},
      M{"astar_path",
        "astar_path($self, source, target, heuristic=None)\n--\n\n",
        Borrow::Shared,
        {{"source"}, {"target"}, {"heuristic", kOptional}},
        &algorithm<algorithms::astar_path, Store>},
      M{"bellman_ford_distances",
        "bellman_ford_distances($self, source)\n--\n\n",
        Borrow::Shared,
        {{"source"}},
        &algorithm<algorithms::bellman_ford_distances, Store>},
      M{"floyd_warshall_distances",
        "floyd_warshall_distances($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::floyd_warshall_distances, Store>},
      M{"all_pairs_distances",
        "all_pairs_distances($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::all_pairs_distances, Store>},
      M{"minimum_spanning_tree",
        "minimum_spanning_tree($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::minimum_spanning_tree, Store>},
      M{"maximum_spanning_tree",
        "maximum_spanning_tree($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::maximum_spanning_tree, Store>},
      M{"topological_sort",
        "topological_sort($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::topological_sort, Store>},
      M{"is_dag",
        "is_dag($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::is_dag, Store>},
      M{"find_cycles",
        "find_cycles($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::find_cycles, Store>},
      M{"dag_longest_path",
        "dag_longest_path($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::dag_longest_path, Store>},
      M{"dag_longest_path_weighted",
        "dag_longest_path_weighted($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::dag_longest_path_weighted, Store>},
      M{"transitive_closure",
        "transitive_closure($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::transitive_closure, Store>},
      M{"max_flow",
        "max_flow($self, source, sink)\n--\n\n",
        Borrow::Shared,
        {{"source"}, {"sink"}},
        &algorithm<algorithms::max_flow, Store>},
      M{"min_cut_capacity",
        "min_cut_capacity($self, source, sink)\n--\n\n",
        Borrow::Shared,
        {{"source"}, {"sink"}},
        &algorithm<algorithms::min_cut_capacity, Store>},
      M{"node_coloring",
        "node_coloring($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::node_coloring, Store>},
      M{"edge_coloring",
        "edge_coloring($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::edge_coloring, Store>},
      M{"chromatic_number",
        "chromatic_number($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::chromatic_number, Store>},
      M{"max_weight_matching",
        "max_weight_matching($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::max_weight_matching, Store>},
      M{"max_cardinality_matching",
        "max_cardinality_matching($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::max_cardinality_matching, Store>},
      M{"louvain_communities",
        "louvain_communities($self, resolution=None)\n--\n\n",
        Borrow::Shared,
        {{"resolution", kOptional}},
        &algorithm<algorithms::louvain_communities, Store>},
      M{"label_propagation_communities",
        "label_propagation_communities($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::label_propagation_communities, Store>},
      M{"girvan_newman_communities",
        "girvan_newman_communities($self, k)\n--\n\n",
        Borrow::Shared,
        {{"k"}},
        &algorithm<algorithms::girvan_newman_communities, Store>},
      M{"connected_components",
        "connected_components($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::connected_components, Store>},
      M{"strongly_connected_components",
        "strongly_connected_components($self)\n--\n\n",
        Borrow::Shared,
        {},
        &algorithm<algorithms::strongly_connected_components, Store>},
      M{"save", kSaveDoc, Borrow::Shared, {{"path"}}, &save<Store>},
      M{"load", load_doc, Borrow::None, {{"path"}}, nullptr, &load<Store>},
  };
}

// The class description (binding.hpp) of a sibling class over `StoreType`.
template <GraphBackend StoreType, const char* Name, const char* Doc>
struct SiblingClass {
  using Store = StoreType;
  // Name and Doc point to arrays that the class's own translation unit defines, so these pointers
  // stay valid for the whole run. Since both are template arguments, each class gets its own
  // instantiation with its own tables.
  static constexpr const char* kName = Name;
  static constexpr const char* kDoc = Doc;
  // This must be a static member, not a local or a temporary: kMethods stores a pointer into it,
  // and a constant expression may hold a pointer only to an object with static storage. It must
  // also stay above kMethods, whose initializer reads it.
  static constexpr auto kLoadDoc = load_doc<Name>();
  // Built at compile time, with nothing to set up when the module loads. Initializing it takes the
  // address of every binding function for `Store`, so a store that one of the algorithms cannot be
  // compiled for fails here, even if that method is never called from Python. Only the docstring
  // of load is passed in, because it is the one entry whose text contains the class's name.
  static constexpr auto kMethods = sibling_methods<Store>(kLoadDoc.data());
};

}  // namespace kestrin::python
