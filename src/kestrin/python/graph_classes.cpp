// The four graph classes, `Graph`, `NetworKitGraph`, `RustworkxGraph` and `GraphrsGraph`, and the
// one list of methods their method tables are built from (method_list.hpp).
//
// `Graph` documents its methods in prose and lists them in list order; the three classes beside it
// document them by their text signatures alone, but for `save` and `load`, and list `node_count`
// and `edge_count` first. `RustworkxGraph` and `GraphrsGraph` hold the twins of PropertyGraph and
// run on PropertyGraph's method bodies; what sets them apart is their own name, docstring, dump tag
// and the class `load` returns.
#include "kestrin/python/graph_classes.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <type_traits>

#include "kestrin/graph/backends/networkit_backend.hpp"
#include "kestrin/graph/backends/stable_graph_stores.hpp"
#include "kestrin/graph/property_graph.hpp"
#include "kestrin/python/algorithm_methods.hpp"
#include "kestrin/python/binding.hpp"
#include "kestrin/python/graph_methods.hpp"
#include "kestrin/python/method_list.hpp"

namespace kestrin::python {

namespace {

// Builds the method tables and descriptions of four Python graph classes at compile time and hands
// out their class objects. One list, graph_methods, is evaluated once per Info struct; the Info
// supplies the store type the bodies take, the bit that selects entries and texts, the name, the
// docstring and the dump tag. GraphClass joins an Info to its table, and each accessor at the end
// passes that type to class_object. The entries point at bodies in StoreMethods and at the
// algorithm templates, so a Python call goes from the table straight to a function over the
// class's BodyStore.
constexpr ClassSet kGraph = 1;
// Each class has a bit of its own (1, 2, 4, 8), so sets of classes are made with | and two classes
// can never be confused. A value of 3 here would mean Graph and NetworKitGraph together, not a
// third class.
constexpr ClassSet kNetworKitGraph = 2;
constexpr ClassSet kRustworkxGraph = 4;
constexpr ClassSet kGraphrsGraph = 8;
// 2 | 4 | 8 = 14, the classes without prose documentation for most methods. A further class would
// take the next free bit, 16, and has to be added here as well: kAllClasses is derived from this
// set, so a bit left out would match none of the entries in the list.
constexpr ClassSet kBesideGraph = kNetworKitGraph | kRustworkxGraph | kGraphrsGraph;
// 1 | 14 = 15. Entries marked with it are in the four tables alike; an entry marked kGraph alone,
// as the two bulk methods are, shares no bit with 14 and so stays out of the other three.
constexpr ClassSet kAllClasses = kGraph | kBesideGraph;

// save(path) on the class `Info`: the dump carries the class's own tag.
template <typename Info>
PyObject* save(typename Info::BodyStore& store, PyObject* const* args) {
  // This is a template over Info and not over the store because RustworkxGraph, GraphrsGraph and
  // Graph share the store type PropertyGraph: the store alone could not tell which tag to write.
  // args[0] is the single parameter, `path`. StoreMethods::save converts it, turns a store or file
  // Error into RuntimeError "Failed to save graph: ..." and returns None.
  return StoreMethods<typename Info::BodyStore>::save(store, Info::kDumpTag, args[0]);
}

// `body` for classes whose bodies take a PropertyGraph; none for the others.
template <typename Store>
constexpr std::optional<typename Method<Store>::Body> property_graph_only(
    PyObject* (*body)(PropertyGraph&, PyObject* const*)) {
  // The test has to be `if constexpr`: for NetworKitBackend the function pointer takes a
  // PropertyGraph& and does not convert to that store's Body type, so the first branch must be
  // discarded, not just skipped at run time. Since Store is a BodyStore, the test also holds for
  // RustworkxGraph and GraphrsGraph.
  if constexpr (std::is_same_v<Store, PropertyGraph>) {
    // Reached for three of the four classes. What keeps the bulk methods out of RustworkxGraph and
    // GraphrsGraph is therefore the class set kGraph on their entries, not this function.
    return body;
  } else {
    // Leaves the entry in the list without a body, so that the list has the same entries for each
    // store. An entry that can end up here must have a class set that excludes the classes over
    // other stores; with kAllClasses, NetworKitGraph would list a method that has nothing to run.
    return std::nullopt;
  }
}

// The methods of the graph classes, for the class `Info`. Each entry: name, parameters (name and
// default text), borrow, the classes that have it, documentation, body (and for `load` the
// factory).
template <typename Info>
constexpr auto graph_methods() {
  using Store = typename Info::BodyStore;
  using Bodies = StoreMethods<Store>;
  using M = ListedMethod<Store>;
  // The array's length is deduced from the entries, so adding a method means adding one entry.
  // Parameters must stand in the order in which the body reads args: create_relationship lists
  // from_node, to_node, rel_type, properties, and its body takes args[0] to args[3]. Default texts
  // only describe; the body gives an absent argument its meaning, as properties_argument does with
  // an empty map. Entries that change the object or its callback ask for Borrow::Exclusive,
  // reading ones for Shared. `load` asks for None and has an empty body, as its factory fills a
  // new store instead of using an existing object.
  return std::array{
      M{"execute",
        {{"query"}, {"params", "None"}},
        Borrow::Exclusive,
        kAllClasses,
        {{kGraph,
          "Execute an openCypher query\n"
          "\n"
          "Args:\n"
          "    query: The openCypher query text (str)\n"
          "    params: Optional dict of query parameters\n"
          "\n"
          "Returns:\n"
          "    A list of dicts, one per result row\n"
          "\n"
          "Example:\n"
          "    >>> g = Graph()\n"
          "    >>> g.execute(\"RETURN 1 AS num\")\n"
          "    [{'num': 1}]"}},
        &Bodies::execute},
      M{"metrics", {}, Borrow::Shared, kAllClasses, {}, &metrics<Store>},
      M{"on_execute", {{"_callback"}}, Borrow::Exclusive, kAllClasses, {}, &on_execute<Store>},
      M{"node_count",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Get the number of nodes in the graph\n"
          "\n"
          "Returns:\n"
          "    The number of nodes (int)"}},
        &Bodies::node_count},
      M{"edge_count",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Get the number of relationships in the graph\n"
          "\n"
          "Returns:\n"
          "    The number of relationships (int)"}},
        &Bodies::edge_count},
      M{"create_node",
        {{"labels"}, {"properties", "None"}},
        Borrow::Exclusive,
        kAllClasses,
        {{kGraph,
          "Create a single node directly (bypass Cypher parser)\n"
          "\n"
          "Args:\n"
          "    labels: Sequence of label strings (not a single str), e.g. [\"Person\"]\n"
          "    properties: Optional dict of property values, keyed by str\n"
          "\n"
          "Returns:\n"
          "    The id of the new node (int)\n"
          "\n"
          "Example:\n"
          "    >>> g = Graph()\n"
          "    >>> g.create_node([\"Person\"], {\"name\": \"Alice\", \"age\": 30})\n"
          "    1"}},
        &Bodies::create_node},
      M{"create_relationship",
        {{"from_node"}, {"to_node"}, {"rel_type"}, {"properties", "None"}},
        Borrow::Exclusive,
        kAllClasses,
        {{kGraph,
          "Create a single relationship directly (bypass Cypher parser)\n"
          "\n"
          "Args:\n"
          "    from_node: Id of the start node (int)\n"
          "    to_node: Id of the end node (int)\n"
          "    rel_type: Relationship type (str)\n"
          "    properties: Optional dict of property values, keyed by str\n"
          "\n"
          "Returns:\n"
          "    The id of the new relationship (int)\n"
          "\n"
          "Raises:\n"
          "    RuntimeError: when either node does not exist\n"
          "\n"
          "Example:\n"
          "    >>> g = Graph()\n"
          "    >>> alice = g.create_node([\"Person\"], {\"name\": \"Alice\"})\n"
          "    >>> bob = g.create_node([\"Person\"], {\"name\": \"Bob\"})\n"
          "    >>> g.create_relationship(alice, bob, \"KNOWS\", {\"since\": 2020})\n"
          "    1"}},
        &Bodies::create_relationship},
      M{"bulk_create_nodes",
        {{"nodes"}},
        Borrow::Exclusive,
        kGraph,
        {{kGraph,
          "Bulk create multiple nodes (optimized batch operation)\n"
          "\n"
          "The elements' shapes and types are checked before any node is made; after that the\n"
          "call is not atomic: when an element's properties fail to convert, or Ctrl-C stops it\n"
          "part-way, the nodes of the earlier elements stay and their ids are not returned.\n"
          "\n"
          "Args:\n"
          "    nodes: Sequence of (labels, properties) tuples; labels a sequence of str,\n"
          "        properties a dict keyed by str\n"
          "\n"
          "Returns:\n"
          "    The ids of the new nodes (list of int), in input order\n"
          "\n"
          "Example:\n"
          "    >>> g = Graph()\n"
          "    >>> g.bulk_create_nodes([([\"Person\"], {\"name\": \"Alice\"}), ([], {})])\n"
          "    [1, 2]"}},
        property_graph_only<Store>(&bulk_create_nodes)},
      M{"bulk_create_relationships",
        {{"relationships"}},
        Borrow::Exclusive,
        kGraph,
        {{kGraph,
          "Bulk create multiple relationships (optimized batch operation)\n"
          "\n"
          "The elements' shapes and types are checked before any relationship is made; after\n"
          "that the call is not atomic: when an element fails, or Ctrl-C stops it part-way, the\n"
          "relationships of the earlier elements stay and their ids are not returned.\n"
          "\n"
          "Args:\n"
          "    relationships: Sequence of (from_node, to_node, rel_type, properties) tuples\n"
          "\n"
          "Returns:\n"
          "    The ids of the new relationships (list of int), in input order\n"
          "\n"
          "Raises:\n"
          "    RuntimeError: when a node does not exist (the earlier relationships stay)\n"
          "\n"
          "Example:\n"
          "    >>> g = Graph()\n"
          "    >>> g.bulk_create_nodes([([\"Person\"], {}), ([\"Person\"], {})])\n"
          "    [1, 2]\n"
          "    >>> g.bulk_create_relationships([(1, 2, \"KNOWS\", {\"since\": 2020})])\n"
          "    [1]"}},
        property_graph_only<Store>(&bulk_create_relationships)},
      M{"degree_centrality",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Degree centrality for every node.\n"
          "\n"
          "Returns:\n"
          "    dict mapping node id to its out-degree (float)"}},
        &algorithm<algorithms::degree_centrality, Store>},
      M{"betweenness_centrality",
        {{"normalized", "True"}},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Betweenness centrality (Brandes 2001).\n"
          "\n"
          "Args:\n"
          "    normalized: Divide by (n - 1)(n - 2) when True (default True)\n"
          "\n"
          "Returns:\n"
          "    dict mapping node id to its score (float)"}},
        &algorithm<algorithms::betweenness_centrality, Store>},
      M{"closeness_centrality",
        {{"normalized", "True"}},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Closeness centrality (average inverse distance).\n"
          "\n"
          "Args:\n"
          "    normalized: Scale by the share of nodes reached when True (default True)\n"
          "\n"
          "Returns:\n"
          "    dict mapping node id to its score (float)"}},
        &algorithm<algorithms::closeness_centrality, Store>},
      M{"pagerank",
        {{"damping", "0.85"}, {"max_iter", "100"}},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "PageRank importance score.\n"
          "\n"
          "Args:\n"
          "    damping: Probability of following a relationship (default 0.85)\n"
          "    max_iter: Most iterations run (default 100)\n"
          "\n"
          "Returns:\n"
          "    dict mapping node id to its rank (float)"}},
        &algorithm<algorithms::pagerank, Store>},
      M{"bfs_path",
        {{"source"}, {"target"}},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Breadth-first shortest path (unweighted).\n"
          "\n"
          "Args:\n"
          "    source: Id of the start node (int)\n"
          "    target: Id of the end node (int)\n"
          "\n"
          "Returns:\n"
          "    list of node ids from source to target, or None when there is no path"}},
        &algorithm<algorithms::bfs_path, Store>},
      M{"dijkstra_path",
        {{"source"}, {"target"}},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Dijkstra weighted shortest path.\n"
          "\n"
          "Args:\n"
          "    source: Id of the start node (int)\n"
          "    target: Id of the end node (int)\n"
          "\n"
          "Returns:\n"
          "    (cost, [node ids]) tuple, or None when there is no path"}},
        &algorithm<algorithms::dijkstra_path, Store>},
      M{"astar_path",
        {{"source"}, {"target"}, {"heuristic", "None"}},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "A* shortest path with optional Python heuristic callable.\n"
          "\n"
          "Args:\n"
          "    source: Id of the start node (int)\n"
          "    target: Id of the end node (int)\n"
          "    heuristic: Callable taking a node id and returning an estimate of the remaining "
          "cost;\n"
          "        failures count as 0.0 (default None: no estimate)\n"
          "\n"
          "Returns:\n"
          "    (cost, [node ids]) tuple, or None when there is no path"}},
        &algorithm<algorithms::astar_path, Store>},
      M{"bellman_ford_distances",
        {{"source"}},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Bellman-Ford single-source distances (handles negative weights).\n"
          "\n"
          "Args:\n"
          "    source: Id of the start node (int)\n"
          "\n"
          "Returns:\n"
          "    dict mapping every node id to its distance (inf when unreachable),\n"
          "    or None when a negative cycle is reachable"}},
        &algorithm<algorithms::bellman_ford_distances, Store>},
      M{"floyd_warshall_distances",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Floyd-Warshall all-pairs shortest distances.\n"
          "\n"
          "Returns:\n"
          "    dict mapping (source id, target id) to the distance (inf when unreachable)\n"
          "\n"
          "Note: keeps an n x n table; meant for small and medium graphs."}},
        &algorithm<algorithms::floyd_warshall_distances, Store>},
      M{"all_pairs_distances",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "All-pairs shortest distances via Dijkstra from each node.\n"
          "\n"
          "Returns:\n"
          "    dict mapping each source id to a dict of reachable target ids and distances"}},
        &algorithm<algorithms::all_pairs_distances, Store>},
      M{"minimum_spanning_tree",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Minimum spanning tree (Kruskal).\n"
          "\n"
          "Returns:\n"
          "    list of (source id, target id, weight) tuples, one spanning tree per component"}},
        &algorithm<algorithms::minimum_spanning_tree, Store>},
      M{"maximum_spanning_tree",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Maximum spanning tree (Kruskal, inverted weights).\n"
          "\n"
          "Returns:\n"
          "    list of (source id, target id, weight) tuples, one spanning tree per component"}},
        &algorithm<algorithms::maximum_spanning_tree, Store>},
      M{"topological_sort",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Topological sort of a DAG.\n"
          "\n"
          "Returns:\n"
          "    list of node ids in topological order\n"
          "\n"
          "Raises:\n"
          "    RuntimeError: when the graph has cycles"}},
        &algorithm<algorithms::topological_sort, Store>},
      M{"is_dag",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Return True if the graph has no directed cycles.\n"
          "\n"
          "Returns:\n"
          "    bool"}},
        &algorithm<algorithms::is_dag, Store>},
      M{"find_cycles",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Find all directed cycles.\n"
          "\n"
          "Returns:\n"
          "    list of cycles, each a list of node ids"}},
        &algorithm<algorithms::find_cycles, Store>},
      M{"dag_longest_path",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Longest path in a DAG (unweighted — counts edges).\n"
          "\n"
          "Returns:\n"
          "    (length, [node ids]) tuple, or None when the graph has a cycle"}},
        &algorithm<algorithms::dag_longest_path, Store>},
      M{"dag_longest_path_weighted",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Longest path in a DAG using edge weights.\n"
          "\n"
          "Returns:\n"
          "    (cost, [node ids]) tuple, or None when the graph has a cycle"}},
        &algorithm<algorithms::dag_longest_path_weighted, Store>},
      M{"transitive_closure",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Transitive closure — all (src, tgt) pairs where tgt is reachable from src.\n"
          "\n"
          "Returns:\n"
          "    list of (source id, target id) tuples\n"
          "\n"
          "Note: the result can hold up to n * n pairs."}},
        &algorithm<algorithms::transitive_closure, Store>},
      M{"max_flow",
        {{"source"}, {"sink"}},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Edmonds-Karp maximum flow.\n"
          "\n"
          "Args:\n"
          "    source: Id of the source node (int)\n"
          "    sink: Id of the sink node (int)\n"
          "\n"
          "Returns:\n"
          "    (flow value, dict mapping (source id, target id) to the flow on that pair),\n"
          "    or None when a node does not exist"}},
        &algorithm<algorithms::max_flow, Store>},
      M{"min_cut_capacity",
        {{"source"}, {"sink"}},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Minimum cut capacity between source and sink.\n"
          "\n"
          "Args:\n"
          "    source: Id of the source node (int)\n"
          "    sink: Id of the sink node (int)\n"
          "\n"
          "Returns:\n"
          "    The capacity of a minimum cut (float), or None when a node does not exist"}},
        &algorithm<algorithms::min_cut_capacity, Store>},
      M{"node_coloring",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Greedy vertex coloring.\n"
          "\n"
          "Returns:\n"
          "    dict mapping node id to its colour (int)"}},
        &algorithm<algorithms::node_coloring, Store>},
      M{"edge_coloring",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Greedy edge coloring.\n"
          "\n"
          "Returns:\n"
          "    dict mapping (source id, target id) to its colour (int)"}},
        &algorithm<algorithms::edge_coloring, Store>},
      M{"chromatic_number",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Approximate chromatic number (minimum colors needed to color all nodes).\n"
          "\n"
          "Returns:\n"
          "    The number of colours (int)"}},
        &algorithm<algorithms::chromatic_number, Store>},
      M{"max_weight_matching",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Maximum weight matching (greedy).\n"
          "\n"
          "Returns:\n"
          "    list of matched (node id, node id) tuples"}},
        &algorithm<algorithms::max_weight_matching, Store>},
      M{"max_cardinality_matching",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Maximum cardinality matching (most edges possible).\n"
          "\n"
          "Returns:\n"
          "    list of matched (node id, node id) tuples"}},
        &algorithm<algorithms::max_cardinality_matching, Store>},
      M{"louvain_communities",
        {{"resolution", "None"}},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Louvain community detection.\n"
          "\n"
          "Args:\n"
          "    resolution: Resolution of the modularity gain (default None: 1.0)\n"
          "\n"
          "Returns:\n"
          "    dict with keys \"node_to_community\", \"communities\", \"modularity\", "
          "\"num_communities\""}},
        &algorithm<algorithms::louvain_communities, Store>},
      M{"label_propagation_communities",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Label propagation community detection.\n"
          "\n"
          "Returns:\n"
          "    dict with keys \"node_to_community\", \"communities\", \"modularity\", "
          "\"num_communities\""}},
        &algorithm<algorithms::label_propagation_communities, Store>},
      M{"girvan_newman_communities",
        {{"k"}},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Girvan-Newman community detection (edge betweenness removal).\n"
          "\n"
          "Args:\n"
          "    k: Number of communities wanted (int)\n"
          "\n"
          "Returns:\n"
          "    dict with keys \"node_to_community\", \"communities\", \"modularity\", "
          "\"num_communities\""}},
        &algorithm<algorithms::girvan_newman_communities, Store>},
      M{"connected_components",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Find weakly connected components (treats directed edges as undirected).\n"
          "\n"
          "Returns:\n"
          "    list of components, each a list of node ids"}},
        &algorithm<algorithms::connected_components, Store>},
      M{"strongly_connected_components",
        {},
        Borrow::Shared,
        kAllClasses,
        {{kGraph,
          "Find strongly connected components (Tarjan's algorithm).\n"
          "\n"
          "Returns:\n"
          "    list of components, each a list of node ids"}},
        &algorithm<algorithms::strongly_connected_components, Store>},
      M{"save",
        {{"path"}},
        Borrow::Shared,
        kAllClasses,
        {{kAllClasses,
          "Save the graph to a JSON file using the GraphDump format.\n"
          "\n"
          "Args:\n"
          "    path: Path of the file to write (str); an existing regular file is replaced whole\n"
          "        and keeps its permissions; a FIFO, a character device or an open file such\n"
          "        as /dev/stdout is written in place. Waiting on a FIFO or a pipe (for its\n"
          "        reader, or for room in it) holds the interpreter lock: no other thread of\n"
          "        this process runs meanwhile, so the reader must be another process\n"
          "        (Ctrl-C stops the wait)\n"
          "\n"
          "Raises:\n"
          "    RuntimeError: when the file cannot be written, or may not be written by this\n"
          "        process (a previous regular file stays as it was)"}},
        &save<Info>},
      M{"load",
        {{"path"}},
        Borrow::None,
        kAllClasses,
        {{kGraph,
          "Load a graph from a JSON file previously saved with `save()`.\n"
          "\n"
          "Args:\n"
          "    path: Path of the dump file (str)\n"
          "\n"
          "Returns:\n"
          "    A new {class} instance holding the loaded nodes and relationships\n"
          "\n"
          "Raises:\n"
          "    RuntimeError: when the file cannot be read or parsed"},
         {kBesideGraph,
          "Load a graph from a JSON file previously saved with `save()`.\n"
          "\n"
          "Args:\n"
          "    path: Path of the dump file (str)\n"
          "\n"
          "Returns:\n"
          "    A new {class} instance with the loaded data."}},
        {},
        &Bodies::load},
  };
}

// A variable template gives each Info one table with static storage, filled during compilation, so
// no start-up code runs and there is no initialization order to mind. The tables of
// RustworkxGraphInfo and GraphrsGraphInfo point at the same functions except for `save`, which is
// instantiated per Info.
template <typename Info>
constexpr auto kGraphMethods = graph_methods<Info>();

// The alias makes a distinct type for each Info even where BodyStore is the same. The accessors
// below depend on this: class_object is chosen by this type, so two classes that shared it would
// also share one class object.
template <typename Info>
using GraphClass = ListedClass<Info, kGraphMethods<Info>>;

// No names are moved to the front, so Graph keeps the order of the list: execute, metrics,
// on_execute, node_count, edge_count and so on. The names in the array below must match entry
// names in graph_methods exactly, since they are plain text that the compiler does not tie to the
// entries.
constexpr std::array<std::string_view, 0> kGraphLeading = {};
// The classes beside Graph list the two counts first.
constexpr std::array<std::string_view, 2> kBesideGraphLeading = {"node_count", "edge_count"};

// Compile-time description of `Graph`, made only of types and static constants, so no object of it
// is needed. Store is what an instance holds and BodyStore is what the method bodies take; here
// they are the same type. It is the only Info with the bit kGraph, and so the only one whose table
// includes bulk_create_nodes and bulk_create_relationships.
struct GraphInfo {
  using Store = PropertyGraph;
  using BodyStore = PropertyGraph;
  // Must be a single bit, not a union: it is matched against the class sets in the list, both for
  // having a method and for picking its documentation. For `load`, bit 1 picks the first of the
  // two texts, and bits 2, 4 and 8 pick the second.
  static constexpr ClassSet kClass = kGraph;
  static constexpr const char* kName = "Graph";
  // The opening "Graph()\n--\n\n" is the form from which CPython takes __text_signature__; it is
  // cut off from what __doc__ shows. It is recognised only when the text begins with the class's
  // own name, so this line and kName have to change together. The same holds for the three
  // docstrings below.
  static constexpr const char* kDoc =
      "Graph()\n--\n\n"
      "Python wrapper for PropertyGraph.\n\n"
      "Thread safety comes from the Python interpreter lock: methods that need exclusive access\n"
      "take an exclusive borrow of the object, so concurrent Python threads are serialised.";
  // Written into the dump by save<GraphInfo>. It differs from kName on purpose of the format:
  // files carry "PropertyGraph", not "Graph", so renaming the Python class must not touch it.
  // StoreMethods::load is given only the store and the path, so it has no tag of its own class to
  // compare with the one in a file.
  static constexpr std::string_view kDumpTag = "PropertyGraph";
  // Declared as a reference to `auto` because the arrays differ in type: this one is
  // std::array<std::string_view, 0>, while the other classes refer to an array of two. Code that
  // reads kLeading gets the length from the type.
  static constexpr const auto& kLeading = kGraphLeading;
};

// The one Info whose bodies do not run on PropertyGraph. StoreMethods, metrics, on_execute and the
// algorithm templates are instantiated for NetworKitBackend through it, so a new method in the
// list needs a body that compiles for this backend too, or has to go through property_graph_only
// with a class set that leaves this class out.
struct NetworKitGraphInfo {
  using Store = NetworKitBackend;
  using BodyStore = NetworKitBackend;
  // 2 & 15 is not zero, so the shared entries apply; 2 & 1 is zero, so the bulk entries, which
  // have no body for this store, do not. For most methods the documentation is marked kGraph
  // alone, which leaves this class with the text signature.
  static constexpr ClassSet kClass = kNetworKitGraph;
  static constexpr const char* kName = "NetworKitGraph";
  static constexpr const char* kDoc =
      "NetworKitGraph()\n--\n\n"
      "Python wrapper for the NetworKit adjacency-list backend.\n\n"
      "The backend keeps its own adjacency-list graph and runs its algorithms natively on its\n"
      "internal node ids, without building a separate working graph.";
  // The tag is neither the class name nor the name of the backend type. It is part of the files
  // users keep, so a change here alters what new dumps say while existing ones keep the old text.
  static constexpr std::string_view kDumpTag = "NetworKitRust";
  static constexpr const auto& kLeading = kBesideGraphLeading;
};

// Store and BodyStore differ here: an instance holds a RustworkxBackend, but its methods are the
// functions compiled for PropertyGraph. This requires that the held backend can be passed as a
// PropertyGraph&. BodyStore cannot simply be set to RustworkxBackend, because StoreMethods is
// explicitly instantiated only for PropertyGraph and NetworKitBackend, and its members are defined
// in graph_methods.cpp, where other stores get no code.
struct RustworkxGraphInfo {
  using Store = RustworkxBackend;
  using BodyStore = PropertyGraph;
  // This bit alone keeps the bulk methods out of the table: property_graph_only does return their
  // bodies here, since BodyStore is PropertyGraph, but 4 & 1 is zero.
  static constexpr ClassSet kClass = kRustworkxGraph;
  static constexpr const char* kName = "RustworkxGraph";
  static constexpr const char* kDoc =
      "RustworkxGraph()\n--\n\n"
      "Python wrapper for the RustworkxCore backend.\n\n"
      "The backend keeps a stable directed graph container (node and relationship indexes stay\n"
      "valid until their entity is removed); the shared algorithm suite runs on it.";
  // With bodies and store type shared with Graph, this constant is what makes a dump saved here
  // name another backend. It reaches the file by way of save<RustworkxGraphInfo>; a table entry
  // pointing at a function per store could not carry it.
  static constexpr std::string_view kDumpTag = "RustworkxCore";
  // Shares the two-name array with the other classes beside Graph, so the order of the three
  // tables stays the same and is changed in one place.
  static constexpr const auto& kLeading = kBesideGraphLeading;
};

// Built like RustworkxGraphInfo, with its own held backend and PropertyGraph's bodies. A change to
// a PropertyGraph body therefore reaches Graph, RustworkxGraph and this class at once, and only
// NetworKitGraph runs a separate instantiation.
struct GraphrsGraphInfo {
  using Store = GraphrsBackend;
  using BodyStore = PropertyGraph;
  // The highest bit in use. 8 is part of 14, so `load` takes its second text here, the one that
  // says {class} where a name would stand because three classes share it.
  static constexpr ClassSet kClass = kGraphrsGraph;
  static constexpr const char* kName = "GraphrsGraph";
  // The community-detection methods named in this text are not special entries:
  // louvain_communities, label_propagation_communities and girvan_newman_communities are marked
  // kAllClasses, so the other classes have them as well.
  static constexpr const char* kDoc =
      "GraphrsGraph()\n--\n\n"
      "Python wrapper for the Graphrs backend.\n\n"
      "The backend keeps a stable directed graph container (node and relationship indexes stay\n"
      "valid until their entity is removed) and offers community-detection algorithms besides the\n"
      "shared algorithm suite.";
  // Must stay different from the tags of the other classes, or a dump would no longer tell which
  // class wrote it.
  static constexpr std::string_view kDumpTag = "Graphrs";
  static constexpr const auto& kLeading = kBesideGraphLeading;
};

}  // namespace

// The Info types and GraphClass live in an unnamed namespace, so other source files can reach the
// class only through this function. As the reference is borrowed, a caller that stores it or hands
// it to an API that takes over a reference has to add one first.
PyTypeObject* graph_class() { return class_object<GraphClass<GraphInfo>>(); }

// The only accessor whose class has a table over NetworKitBackend; calling it does not make the
// other classes, as each is made by its own accessor.
PyTypeObject* networkit_graph_class() { return class_object<GraphClass<NetworKitGraphInfo>>(); }

// Yields a type object separate from Graph's although the bodies are the same functions, which is
// how `load` called on this class can return an instance of it and not a Graph.
PyTypeObject* rustworkx_graph_class() { return class_object<GraphClass<RustworkxGraphInfo>>(); }

// Differs from the accessor above only in the Info, which is enough to select another held store,
// docstring, dump tag and class object.
PyTypeObject* graphrs_graph_class() { return class_object<GraphClass<GraphrsGraphInfo>>(); }

}  // namespace kestrin::python
